#pragma once
// The device under the event layer: a fixed set of voices that each play one Ogg Vorbis file of
// the data folder (decoded by the device) or one PCM stream fed by a callback, placed on the
// listener or in the world, with per-voice gain, pitch and a low/high-pass filter, a shared
// reverb and the listener. The event layer decides everything else (which event gets a voice,
// fades, categories, parameters) and pushes the results here.
//
// The client's device is OpenAL Soft (soundlib/OpenAL/), registered by the client program; a
// process that registers none has no device and so no sound system. Coordinates are the game's:
// x right, y up, z forward (left-handed).
#include <cstdint>
#include <memory>
#include <string>

#include "mathlib/vector.h"
#include "soundlib/soundreverb.h"

struct SoundVoiceSettings {
    float gain = 1.0f;
    float pitch = 1.0f;
    // In the world at position, else on the listener.
    bool positional = false;
    Vector3 position;
    float minDistance = 1.0f;
    float maxDistance = 10000.0f;
    // Hz; 0 for none. Both together make a band-pass.
    float lowPassCutoff = 0.0f;
    float highPassCutoff = 0.0f;
    // Whether the voice feeds the reverb.
    bool reverbSend = true;

    bool operator==(const SoundVoiceSettings&) const = default;
};

// A stream of interleaved 32-bit float samples pulled by the device. The read callback fills
// exactly the asked number of bytes (zeros when it has nothing) and may run on the device's
// streaming thread.
struct SoundPcmSource {
    int32_t channels = 2;
    int32_t rate = 48000;
    void (*read)(void* user, void* destination, uint32_t bytes) = nullptr;
    void* user = nullptr;
};

enum class SoundVoiceState { kPlaying, kPaused, kEnded, kNone };

class SoundOutput {
public:
    static constexpr int32_t kSampleRate = 48000;
    static constexpr int32_t kVoices = 64;
    // Streams read their files in pieces of this size.
    static constexpr uint32_t kStreamReadBytes = 16384;

    using VoiceId = uint32_t;
    static constexpr VoiceId kNoVoice = 0;

    virtual ~SoundOutput() = default;

    // Opens the default device (48 kHz stereo, kVoices voices); false with the reason.
    virtual bool Open(std::string& error) = 0;
    // False once the open device was lost (unplugged, its server gone).
    virtual bool IsConnected() = 0;
    // Closes the device and opens the system's default one; every voice is gone afterwards.
    // 0 on success, else the device's error number.
    virtual int32_t ReopenDefault() = 0;

    virtual int32_t GetFreeVoices() = 0;
    // A voice playing the file, or kNoVoice: with an empty error when no voice is free, else
    // with the reason (missing, not Ogg Vorbis, damaged).
    virtual VoiceId StartFile(const std::string& path, bool loop, const SoundVoiceSettings& settings,
                              std::string& error) = 0;
    // A voice pulling the source, started paused when asked; kNoVoice when none is free.
    virtual VoiceId StartStream(const SoundPcmSource& source, const SoundVoiceSettings& settings, bool paused) = 0;
    virtual void SetVoice(VoiceId voice, const SoundVoiceSettings& settings) = 0;
    virtual void SetVoicePaused(VoiceId voice, bool paused) = 0;
    // kEnded once a file has played out or failed to decode; kNone for an unknown voice.
    virtual SoundVoiceState GetVoiceState(VoiceId voice) = 0;
    // Sample frames heard so far.
    virtual uint64_t GetVoiceFramesPlayed(VoiceId voice) = 0;
    // Silences and frees the voice at once.
    virtual void StopVoice(VoiceId voice) = 0;

    virtual void SetListener(const Vector3& position, const Vector3& forward, const Vector3& up) = 0;
    virtual void SetReverb(const SoundReverbProperties& properties) = 0;
};

// The device of this process: the registered factory's, else none.
using SoundOutputFactory = std::unique_ptr<SoundOutput> (*)();
void RegisterSoundOutputFactory(SoundOutputFactory factory);
std::unique_ptr<SoundOutput> CreateSoundOutput();
