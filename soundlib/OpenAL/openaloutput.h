#pragma once
// The client's sound device on OpenAL Soft: each voice is an OpenAL source fed by a queue of
// buffers that a streaming thread keeps full (decoded Ogg Vorbis or a PCM callback); categories'
// filters are EFX filters on the voices' direct and reverb paths; the reverb is one EFX reverb on
// an auxiliary slot. A loss of the device shows through ALC_EXT_disconnect.
//
// The loopback form (ALC_SOFT_loopback) has no streaming thread and no sound card: its owner
// renders the mix into memory, the voices being refilled before every block.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "soundlib/OpenAL/efx.h"
#include "soundlib/soundoutput.h"

class OpenALVoice;

class OpenALOutput : public SoundOutput {
public:
    // Buffers queued per voice, and sample frames per buffer.
    static constexpr int kBuffersPerVoice = 4;
    static constexpr int kFramesPerBuffer = 4096;

    // The system's default device (Open picks it).
    OpenALOutput();
    // A loopback device rendering 48 kHz stereo float samples; null when OpenAL Soft lacks it.
    static std::unique_ptr<OpenALOutput> CreateLoopback();
    ~OpenALOutput() override;

    bool Open(std::string& error) override;
    bool IsConnected() override;
    int32_t ReopenDefault() override;

    int32_t GetFreeVoices() override;
    VoiceId StartFile(const std::string& path, bool loop, const SoundVoiceSettings& settings,
                      std::string& error) override;
    VoiceId StartStream(const SoundPcmSource& source, const SoundVoiceSettings& settings, bool paused) override;
    void SetVoice(VoiceId voice, const SoundVoiceSettings& settings) override;
    void SetVoicePaused(VoiceId voice, bool paused) override;
    SoundVoiceState GetVoiceState(VoiceId voice) override;
    uint64_t GetVoiceFramesPlayed(VoiceId voice) override;
    void StopVoice(VoiceId voice) override;
    void SetListener(const Vector3& position, const Vector3& forward, const Vector3& up) override;
    void SetReverb(const SoundReverbProperties& properties) override;

    // Loopback only: refills the voices and renders `frames` interleaved stereo frames.
    void Render(float* out, int frames);
    bool IsLoopback() const { return mLoopback; }

private:
    explicit OpenALOutput(bool loopback);
    bool OpenDevice(std::string& error);
    void CloseDevice();
    void StartThread();
    void StopThread();
    void StreamMain();
    // Refills every voice; the lock is held.
    void RefillAll();
    OpenALVoice* Find(VoiceId voice);
    OpenALVoice* FreeVoice();
    // A new id for the voice, unlike any it had before.
    VoiceId NextId(const OpenALVoice& voice);
    void Apply(OpenALVoice& voice, const SoundVoiceSettings& settings);
    void ApplyReverb(const SoundReverbProperties& properties);

    const bool mLoopback;
    std::mutex mMutex;
    ALCdevice* mDevice = nullptr;
    ALCcontext* mContext = nullptr;
    EfxFunctions mEfx;
    bool mHasEfx = false;
    bool mHasFloat = false;
    ALuint mFilter = 0;
    ALuint mReverbEffect = 0;
    ALuint mReverbSlot = 0;
    LoopbackFunctions mLoopbackFunctions;
    std::vector<std::unique_ptr<OpenALVoice>> mVoices;
    uint32_t mGeneration = 0;

    std::thread mThread;
    std::condition_variable mWake;
    bool mStopThread = false;
};

// Makes OpenAL Soft the device of every sound system this process creates.
void RegisterOpenALSoundOutput();
