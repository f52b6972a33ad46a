/*
 * Plays sound through one OpenAL source by cycling a small set of buffers: Prime fills and queues
 * them at the start, and Refill takes back those played and passes them through Fill again.
 * mQueuedFrames mirrors the source's queue with one frame count per queued buffer, and the play
 * position is worked out from it. Create comes first, then a start and regular calls of Refill.
 * Reset belongs between two sounds, because it empties the queue and drops the decoder, which Fill
 * would otherwise prefer to the callback.
 */
#include "soundlib/OpenAL/openalvoice.h"

#include <numeric>

#include "soundlib/OpenAL/openaloutput.h"
#include "systemlib/logger.h"

OpenALVoice::OpenALVoice() = default;

OpenALVoice::~OpenALVoice() {
    if (!mSource) return;
    // Detaches the buffers first: OpenAL refuses to delete a buffer that a source still holds.
    Reset();
    alDeleteSources(1, &mSource);
    alDeleteBuffers(kBuffers, mBuffers);
}

bool OpenALVoice::Create() {
    // Clears any older error, so that the checks below see only what these calls raise.
    alGetError();
    alGenSources(1, &mSource);
    if (alGetError() != AL_NO_ERROR) {
        mSource = 0;
        return false;
    }
    alGenBuffers(kBuffers, mBuffers);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &mSource);
        // A zero source tells the destructor that there is nothing to delete.
        mSource = 0;
        return false;
    }
    return true;
}

void OpenALVoice::StartFile(std::unique_ptr<VorbisDecoder> decoder, std::string path, bool loop,
                            SoundOutput::VoiceId id) {
    mDecoder = std::move(decoder);
    mPath = std::move(path);
    mChannels = mDecoder->GetChannels();
    mRate = mDecoder->GetRate();
    mFormat = mChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    mLoop = loop;
    mPaused = false;
    mId = id;
    Prime();
}

void OpenALVoice::StartStream(const SoundPcmSource& source, bool paused, SoundOutput::VoiceId id) {
    mPcm = source;
    mChannels = source.channels;
    mRate = source.rate;
    mFormat = mChannels == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32;
    mLoop = false;
    mPaused = paused;
    mId = id;
    Prime();
}

void OpenALVoice::Prime() {
    mSourceEnded = false;
    mFramesDone = 0;
    mQueuedFrames.clear();
    // A file of 5000 frames fills one buffer with 4096 and a second with 904; the second sets
    // mSourceEnded, so the others stay unqueued.
    for (ALuint buffer : mBuffers) {
        if (mSourceEnded || !Fill(buffer)) break;
        alSourceQueueBuffers(mSource, 1, &buffer);
    }
    if (!mPaused && !mQueuedFrames.empty()) alSourcePlay(mSource);
}

bool OpenALVoice::Fill(ALuint buffer) {
    const int frames = OpenALOutput::kFramesPerBuffer;
    if (mDecoder) {
        mSamples16.resize(static_cast<size_t>(frames) * mChannels);
        std::string error;
        const long got = mDecoder->Read(mSamples16.data(), frames, mLoop, error);
        if (got < 0) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Sound file %s ends early: %s", mPath.c_str(), error.c_str());
            mSourceEnded = true;
            return false;
        }
        // A short read marks the end, but the frames it did bring are still queued below.
        if (got < frames) mSourceEnded = true;
        if (got == 0) return false;
        alBufferData(buffer, mFormat, mSamples16.data(), static_cast<ALsizei>(got * mChannels * sizeof(int16_t)),
                     mRate);
        mQueuedFrames.push_back(static_cast<int32_t>(got));
        return true;
    }
    // The zeros turn whatever the callback leaves unwritten into silence. The buffer counts as
    // full either way and mSourceEnded stays false, so a stream lasts until the voice is reset.
    mSamples32.assign(static_cast<size_t>(frames) * mChannels, 0.0f);
    mPcm.read(mPcm.user, mSamples32.data(), static_cast<uint32_t>(mSamples32.size() * sizeof(float)));
    alBufferData(buffer, mFormat, mSamples32.data(), static_cast<ALsizei>(mSamples32.size() * sizeof(float)), mRate);
    mQueuedFrames.push_back(frames);
    return true;
}

void OpenALVoice::Refill() {
    if (!InUse()) return;
    ALint processed = 0;
    alGetSourcei(mSource, AL_BUFFERS_PROCESSED, &processed);
    // Each buffer taken back moves its frame count from the queue to mFramesDone, which keeps the
    // position continuous. Once the source has ended, the buffers stay off the queue and it
    // drains.
    for (; processed > 0 && !mQueuedFrames.empty(); --processed) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(mSource, 1, &buffer);
        mFramesDone += mQueuedFrames.front();
        mQueuedFrames.pop_front();
        if (!mSourceEnded && Fill(buffer)) alSourceQueueBuffers(mSource, 1, &buffer);
    }
    ALint state = AL_STOPPED;
    alGetSourcei(mSource, AL_SOURCE_STATE, &state);
    // A source that ran dry before its refill plays on from its next buffer.
    if (!mPaused && state != AL_PLAYING && !mQueuedFrames.empty()) alSourcePlay(mSource);
}

void OpenALVoice::SetPaused(bool paused) {
    if (mPaused == paused) return;
    mPaused = paused;
    if (paused)
        alSourcePause(mSource);
    else if (!mQueuedFrames.empty())
        alSourcePlay(mSource);
}

SoundVoiceState OpenALVoice::GetState() const {
    if (!InUse()) return SoundVoiceState::kNone;
    if (mPaused) return SoundVoiceState::kPaused;
    // Between refills a source may run dry for a moment; while there is more to decode, that still
    // counts as playing.
    if (!mSourceEnded) return SoundVoiceState::kPlaying;
    ALint state = AL_STOPPED;
    alGetSourcei(mSource, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING && !mQueuedFrames.empty() ? SoundVoiceState::kPlaying : SoundVoiceState::kEnded;
}

uint64_t OpenALVoice::GetFramesPlayed() const {
    if (!InUse()) return 0;
    ALint state = AL_STOPPED;
    alGetSourcei(mSource, AL_SOURCE_STATE, &state);
    // A stopped source has played its whole queue.
    if (state == AL_STOPPED) return mFramesDone + std::accumulate(mQueuedFrames.begin(), mQueuedFrames.end(), 0ull);
    ALint offset = 0;
    // The offset counts from the head of the queue, including played buffers not yet taken back.
    // With 8192 frames in mFramesDone and an offset of 100, the result is 8292.
    alGetSourcei(mSource, AL_SAMPLE_OFFSET, &offset);
    return mFramesDone + static_cast<uint64_t>(offset);
}

void OpenALVoice::Reset() {
    if (mSource) {
        alSourceStop(mSource);
        // Buffer 0 releases the whole queue at once; OpenAL allows this only on a source that is
        // not playing or paused, hence the stop before it.
        alSourcei(mSource, AL_BUFFER, 0);
    }
    mQueuedFrames.clear();
    mDecoder.reset();
    mPcm = SoundPcmSource();
    mId = SoundOutput::kNoVoice;
}
