/*
 * Keeps one PCM source playing on a voice while the system under it may switch its device or go
 * away. A stream enters itself in mStreams when made and leaves when destroyed; if the system goes
 * first, Detach cuts the link and later calls no longer reach a device.
 */
#include "soundlib/soundpcmstream.h"

#include <algorithm>
#include <cmath>

#include "soundlib/soundeventsystem.h"

SoundPcmStream::SoundPcmStream(SoundEventSystem& system, const SoundPcmSource& source)
    : mSystem(&system), mSource(source) {
    mSystem->mStreams.push_back(this);
}

SoundPcmStream::~SoundPcmStream() {
    if (!mSystem) return;
    Stop();
    std::erase(mSystem->mStreams, this);
}

void SoundPcmStream::Detach() {
    mVoice = SoundOutput::kNoVoice;
    mSystem = nullptr;
}

SoundVoiceSettings SoundPcmStream::Settings() const {
    SoundVoiceSettings settings;
    settings.gain = mVolume;
    settings.reverbSend = false;
    return settings;
}

bool SoundPcmStream::Start(bool paused) {
    if (!mSystem || !mSource.read || mSource.channels < 1 || mSource.channels > 2 || mSource.rate <= 0) return false;
    Stop();
    mFramesBefore = 0;
    mPaused = paused;
    mVoice = mSystem->GetOutput().StartStream(mSource, Settings(), paused);
    return mVoice != SoundOutput::kNoVoice;
}

void SoundPcmStream::SetPaused(bool paused) {
    // Remembered even without a voice, because Restart passes it to the new one.
    mPaused = paused;
    if (mSystem && mVoice != SoundOutput::kNoVoice) mSystem->GetOutput().SetVoicePaused(mVoice, paused);
}

void SoundPcmStream::Stop() {
    if (!mSystem || mVoice == SoundOutput::kNoVoice) return;
    mSystem->GetOutput().StopVoice(mVoice);
    mVoice = SoundOutput::kNoVoice;
}

uint32_t SoundPcmStream::GetPositionMs() const {
    uint64_t frames = mFramesBefore;
    if (mSystem && mVoice != SoundOutput::kNoVoice) frames += mSystem->GetOutput().GetVoiceFramesPlayed(mVoice);
    // At a rate of 48000, 48000 frames from before a switch and 24000 since give 1500.
    return static_cast<uint32_t>(frames * 1000 / static_cast<uint64_t>(mSource.rate));
}

void SoundPcmStream::SetVolume(float volume) {
    // NaN, infinities and negative values become silence; there is no upper limit.
    mVolume = std::isfinite(volume) ? std::max(volume, 0.0f) : 0.0f;
    if (mSystem && mVoice != SoundOutput::kNoVoice) mSystem->GetOutput().SetVoice(mVoice, Settings());
}

void SoundPcmStream::Restart() {
    if (!mSystem) return;
    // Unlike Start, this leaves mFramesBefore alone, so the position runs on.
    mVoice = mSystem->GetOutput().StartStream(mSource, Settings(), mPaused);
}
