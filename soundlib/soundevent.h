#pragma once
// One playing instance of an event of a loaded project: started, stopped (with the event's fade),
// released by its holder, and adjusted while it plays (volume, place, parameters). The event
// system owns every instance; a holder keeps the pointer from SoundEventSystem::GetEvent until it
// releases it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mathlib/vector.h"
#include "soundlib/soundoutput.h"

struct SoundEventDef;
class SoundEventProject;
class SoundEventSystem;

class SoundEvent {
public:
    // GetState bits.
    static constexpr uint32_t kStatePlaying = 0x08;         // started and not stopped or ended
    static constexpr uint32_t kStateChannelsActive = 0x10;  // it is heard (or waits for a voice)

    // Starts from the beginning with one of the event's sources; false with the reason when the
    // event can no longer play (its project was unloaded, its file cannot be decoded).
    bool Start(std::string& error);
    // With immediate (or no fade), silent at once; otherwise it fades out over the event's time.
    void Stop(bool immediate = false);
    // The holder gives the instance back; a looping event still playing is stopped with its
    // fade, anything else plays out first.
    void Release();
    uint32_t GetState() const;

    void SetVolume(float volume);
    float GetVolume() const { return mVolume; }
    void Set3DAttributes(const Vector3& position);
    const Vector3& GetPosition() const { return mPosition; }
    // False when the event has no parameter of that name; values are clamped to its range.
    bool SetParameter(std::string_view name, float value);
    bool GetParameter(std::string_view name, float& value) const;

    const std::string& GetPath() const;
    const SoundEventDef* GetDef() const { return mDef; }
    SoundOutput::VoiceId GetVoice() const { return mVoice; }

private:
    friend class SoundEventSystem;
    enum class Phase { kFree, kReady, kPlaying, kFading, kEnded };

    // What the voice is told now.
    SoundVoiceSettings Settings() const;
    // The level the event would be heard at, for the choice of voices.
    float Audibility(const Vector3& listener) const;
    bool Active() const { return mPhase == Phase::kPlaying || mPhase == Phase::kFading; }
    void FreeVoice();
    void End();

    SoundEventSystem* mSystem = nullptr;
    const SoundEventDef* mDef = nullptr;
    const SoundEventProject* mProject = nullptr;
    Phase mPhase = Phase::kFree;
    bool mReleased = false;
    SoundOutput::VoiceId mVoice = SoundOutput::kNoVoice;
    SoundVoiceSettings mSent;
    size_t mSource = 0;
    float mVolume = 1.0f;
    Vector3 mPosition;
    std::vector<float> mParameters;
    double mFadeStart = 0.0;
    float mFade = 1.0f;
    uint64_t mStartOrder = 0;
};
