/*
 * Runs one event of the sound project: its phase, its parameters and the voice it may hold. Start
 * picks a source and asks the system for a voice, Stop ends the event or begins a fade, and End is
 * the common way out, giving the voice back. Settings combines definition, parameters, fade and
 * category into what a voice needs, and Audibility reduces that to one number. mDef is null once
 * the event is freed, so the methods check it before use.
 */
#include "soundlib/soundevent.h"

#include <algorithm>
#include <cmath>

#include "soundlib/soundcategory.h"
#include "soundlib/soundeventsystem.h"
#include "soundlib/soundproject.h"
#include "util/pcg32.h"

namespace {

// GetPath returns a reference, so the empty path has to outlive the call.
const std::string kNoPath;

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

bool SoundEvent::Start(std::string& error) {
    if (!mDef) {
        error = "the event's project was unloaded";
        return false;
    }
    // A restart gives up the voice of the previous run first.
    FreeVoice();
    // The random index is below the count, so it is a valid source; a single source needs no draw.
    mSource = mDef->sources.size() > 1 ? pcg32_boundedrand(static_cast<uint32_t>(mDef->sources.size())) : 0;
    mFade = 1.0f;
    mPhase = Phase::kPlaying;
    mStartOrder = ++mSystem->mStarts;
    if (!mSystem->AcquireVoice(*this, error)) {
        // An error text means a real failure; an empty one means only that no voice was free, and
        // Start still returns true.
        if (!error.empty()) {
            End();
            return false;
        }
        // No voice to be had: a loop waits for one, anything else is over before it began.
        if (!mDef->loop) End();
    }
    return true;
}

void SoundEvent::Stop(bool immediate) {
    if (!Active()) return;
    if (immediate || !mDef || mDef->fadeOut <= 0.0f || mVoice == SoundOutput::kNoVoice) {
        End();
        return;
    }
    // A second soft stop must not move mFadeStart, or the fade would begin again.
    if (mPhase == Phase::kFading) return;
    mPhase = Phase::kFading;
    mFadeStart = mSystem->Now();
}

void SoundEvent::Release() {
    if (mPhase == Phase::kFree) return;
    // Set before Stop, because End reads it to choose between kFree and kEnded. A loop is stopped
    // here, as it would not finish by itself; other sounds play out.
    mReleased = true;
    if (mDef && mDef->loop) Stop(false);
    if (!Active()) End();
}

uint32_t SoundEvent::GetState() const {
    switch (mPhase) {
        case Phase::kPlaying:
            return kStatePlaying | kStateChannelsActive;
        case Phase::kFading:
            // A fading event no longer counts as playing, though its channels are still active.
            return kStateChannelsActive;
        default:
            return 0;
    }
}

void SoundEvent::SetVolume(float volume) { mVolume = std::isfinite(volume) ? std::max(volume, 0.0f) : 0.0f; }

void SoundEvent::Set3DAttributes(const Vector3& position) {
    if (std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z)) mPosition = position;
}

bool SoundEvent::SetParameter(std::string_view name, float value) {
    if (!mDef) return false;
    for (size_t i = 0; i < mDef->parameters.size(); ++i) {
        const SoundParameterDef& p = mDef->parameters[i];
        if (p.name != name) continue;
        // The value stays within the parameter's range, and one that is not finite falls back to
        // the initial value. mParameters runs parallel to the definition's list.
        mParameters[i] = std::isfinite(value) ? std::clamp(value, p.min, p.max) : p.initial;
        return true;
    }
    return false;
}

bool SoundEvent::GetParameter(std::string_view name, float& value) const {
    if (!mDef) return false;
    for (size_t i = 0; i < mDef->parameters.size(); ++i)
        if (mDef->parameters[i].name == name) {
            value = mParameters[i];
            return true;
        }
    return false;
}

const std::string& SoundEvent::GetPath() const { return mDef ? mDef->path : kNoPath; }

SoundVoiceSettings SoundEvent::Settings() const {
    SoundVoiceSettings s;
    if (!mDef) return s;
    float gain = mDef->volume * mVolume * mFade;
    float pitch = 1.0f;
    for (size_t i = 0; i < mDef->parameters.size(); ++i) {
        const SoundParameterDef& p = mDef->parameters[i];
        // Places the value within its range: 2.5 in 0 to 10 gives t = 0.25, and a volume running
        // from 1 to 0 then scales the gain by 0.75. Several parameters multiply.
        const float t = (mParameters[i] - p.min) / (p.max - p.min);
        if (p.drivesVolume) gain *= Lerp(p.volumeAtMin, p.volumeAtMax, t);
        if (p.drivesPitch) pitch *= Lerp(p.pitchAtMin, p.pitchAtMax, t);
    }
    if (const SoundCategory* category = mDef->category) {
        gain *= category->volume;
        s.lowPassCutoff = category->LowPassCutoff();
        s.highPassCutoff = category->HighPassCutoff();
    }
    s.gain = gain;
    s.pitch = pitch;
    s.positional = mDef->is3D;
    s.position = mPosition;
    s.minDistance = mDef->minDistance;
    s.maxDistance = mDef->maxDistance;
    return s;
}

// Gain falls with the inverse of distance: gain 0.8 with a minimum of 2 gives 0.2 at distance 8.
// Nearer than the minimum it stays 0.8, and beyond the maximum it falls no further.
float SoundEvent::Audibility(const Vector3& listener) const {
    const SoundVoiceSettings s = Settings();
    if (!s.positional) return s.gain;
    const float distance = (s.position - listener).Length();
    const float clamped = std::clamp(distance, s.minDistance, s.maxDistance);
    return s.gain * s.minDistance / clamped;
}

void SoundEvent::FreeVoice() {
    if (mVoice == SoundOutput::kNoVoice) return;
    mSystem->mOutput->StopVoice(mVoice);
    // Forgetting the id makes a repeated call harmless, so End can run twice.
    mVoice = SoundOutput::kNoVoice;
}

void SoundEvent::End() {
    FreeVoice();
    // An unreleased event keeps its definition and can be started again; a released one lets go of
    // it.
    mPhase = mReleased ? Phase::kFree : Phase::kEnded;
    if (mPhase == Phase::kFree) {
        mDef = nullptr;
        mProject = nullptr;
    }
}
