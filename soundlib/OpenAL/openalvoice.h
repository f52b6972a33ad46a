#pragma once
// One voice of the OpenAL device: a source with its queue of buffers, fed from a Vorbis decoder
// or a PCM callback. The device's lock is held around every call.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/OpenAL/efx.h"
#include "soundlib/OpenAL/vorbisdecoder.h"
#include "soundlib/soundoutput.h"

class OpenALVoice {
public:
    static constexpr int kBuffers = 4;

    OpenALVoice();
    ~OpenALVoice();
    OpenALVoice(const OpenALVoice&) = delete;
    OpenALVoice& operator=(const OpenALVoice&) = delete;
    // False when OpenAL gives no more sources.
    bool Create();

    // Queues the first buffers of the decoder (or source) and plays, unless paused.
    void StartFile(std::unique_ptr<VorbisDecoder> decoder, std::string path, bool loop, SoundOutput::VoiceId id);
    void StartStream(const SoundPcmSource& source, bool paused, SoundOutput::VoiceId id);
    // Takes back the buffers played and queues new ones; restarts a source that ran dry.
    void Refill();
    void SetPaused(bool paused);
    SoundVoiceState GetState() const;
    uint64_t GetFramesPlayed() const;
    // Silences it and frees its decoder: the voice is free again.
    void Reset();

    bool InUse() const { return mId != SoundOutput::kNoVoice; }
    SoundOutput::VoiceId GetId() const { return mId; }
    ALuint GetSource() const { return mSource; }
    int32_t GetChannels() const { return mChannels; }

private:
    bool Fill(ALuint buffer);
    void Prime();

    ALuint mSource = 0;
    ALuint mBuffers[kBuffers] = {};
    SoundOutput::VoiceId mId = SoundOutput::kNoVoice;
    std::unique_ptr<VorbisDecoder> mDecoder;
    std::string mPath;
    SoundPcmSource mPcm;
    bool mLoop = false;
    bool mPaused = false;
    bool mSourceEnded = false;
    ALenum mFormat = 0;
    int32_t mChannels = 0;
    int32_t mRate = 0;
    std::deque<int32_t> mQueuedFrames;  // per queued buffer, oldest first
    uint64_t mFramesDone = 0;           // frames of the buffers taken back
    std::vector<int16_t> mSamples16;
    std::vector<float> mSamples32;
};
