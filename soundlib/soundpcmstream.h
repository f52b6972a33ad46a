#pragma once
// A stream of PCM samples that its owner feeds through a read callback (the movie player's sound),
// played on one voice of the sound device on the listener, without reverb. Made by
// SoundSystem::CreateStream; it keeps playing across a switch of the default device.
#include <cstdint>

#include "soundlib/soundoutput.h"

class SoundEventSystem;

class SoundPcmStream {
public:
    SoundPcmStream(SoundEventSystem& system, const SoundPcmSource& source);
    ~SoundPcmStream();
    SoundPcmStream(const SoundPcmStream&) = delete;
    SoundPcmStream& operator=(const SoundPcmStream&) = delete;

    // Starts it paused (or playing); false when no voice is free.
    bool Start(bool paused);
    void SetPaused(bool paused);
    bool IsPaused() const { return mPaused; }
    // Stops and frees its voice; Start plays it again from the callback's next samples.
    void Stop();
    bool IsPlaying() const { return mVoice != SoundOutput::kNoVoice; }
    // Milliseconds of sound heard since Start.
    uint32_t GetPositionMs() const;
    void SetVolume(float volume);

private:
    friend class SoundEventSystem;
    // A new voice after a device switch (the old one went with the old device).
    void Restart();
    void Detach();
    SoundVoiceSettings Settings() const;

    SoundEventSystem* mSystem;
    SoundPcmSource mSource;
    SoundOutput::VoiceId mVoice = SoundOutput::kNoVoice;
    bool mPaused = false;
    float mVolume = 1.0f;
    // Frames heard on voices the device has since dropped (a device switch).
    uint64_t mFramesBefore = 0;
};
