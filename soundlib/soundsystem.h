#pragma once
// The game's sound system: the event layer on the process's sound device, and everything global
// about sound: event projects, category volumes, per-category low-pass and high-pass filters,
// reverb presets, the listener, a table that plays one event in place of another, PCM streams
// and the switch to the default device when the device is lost or a new default is announced.
//
// The simulation reaches it as its sound service (simlib/soundservice.h). The game object makes
// it (unless "-nosound" was given), initialises it on the sound folder, loads the game's event
// projects through it and updates it once per frame. Until Initialize succeeds it has no event
// system: the volume, reverb, listener and stop operations do nothing (and report failure), no
// project loads and no filter is made; only event remaps are recorded. The dedicated server's
// sound system stays so for its whole life: it is never initialised.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "simlib/soundservice.h"
#include "soundlib/audioendpointnotifier.h"
#include "soundlib/soundcategory.h"
#include "soundlib/soundeventsystem.h"
#include "soundlib/soundpcmstream.h"
#include "soundlib/soundproject.h"
#include "util/hashedstring.h"

class SoundSystem : public SoundService {
public:
    SoundSystem();
    ~SoundSystem() override;
    SoundSystem(const SoundSystem&) = delete;
    SoundSystem& operator=(const SoundSystem&) = delete;

    // Creates the event system on the process's sound device (see soundlib/soundoutput.h) unless
    // one exists; "FMOD Error: %s" for the step that failed. True when an event system exists.
    bool Initialize(const char* mediaFolder, int option);
    bool IsInitialized() const { return mEventSystem != nullptr; }
    // The event system, or null before a successful Initialize.
    SoundEventSystem* GetFMODSystem() const { return mEventSystem.get(); }
    // Tests give the event system a clock of their own (seconds); before Initialize.
    void SetClock(std::function<double()> clock) { mClock = std::move(clock); }

    // The project of a data file, or null: "--- ERROR LOADING %s" and a failed check when the file
    // cannot be read, "FMOD Error: %s" when it is no project. Null without a word (nothing read)
    // while there is no event system.
    SoundEventProject* LoadEventProject(const char* path);
    void UnloadEventProject(SoundEventProject* project);

    // Once per frame, at the end of the game's update.
    void Update();
    // Switches to the default device; the result is logged.
    void SelectDefaultAudioDriver();
    AudioEndpointNotifier& GetNotifier() { return mNotifier; }
    int32_t GetPendingDeviceChanges() const { return mPendingDeviceChanges.load(); }

    // The replacement of an event name, or the name itself (one level only).
    const std::string& GetRemappedEvent(const std::string& event) const;
    // A stream fed by the callback, or null without an event system.
    std::unique_ptr<SoundPcmStream> CreateStream(const SoundPcmSource& source);
    // The filter kept under the category name and "_low" or "_high", or null.
    const SoundFilter* FindFilter(const std::string& category, SoundFilter::Type type) const;

    // SoundService
    void StopAllEvents() override;
    void ClearAllDSP() override;
    bool SetCategoryVolume(const std::string& category, float volume) override;
    bool GetCategoryVolume(const std::string& category, float& volume) override;
    void SetLowPassFilter(const std::string& category, float cutoff) override;
    void SetHighPassFilter(const std::string& category, float cutoff) override;
    void ClearDSP(const std::string& category) override;
    void SetReverbPreset(const std::string& name) override;
    void TurnOffReverb() override;
    void RemapEvent(const std::string& event, const std::string& target) override;
    void RemoveEventRemap(const std::string& event) override;
    void SetListener(const Vector3& position, const Vector3& forward, const Vector3& up) override;

private:
    bool CreateEventSystem(const char* mediaFolder);
    void SetFilter(const std::string& category, SoundFilter::Type type, float cutoff);
    void ReleaseFilter(const HashedString& key);
    void PollDevice();

    std::unique_ptr<SoundEventSystem> mEventSystem;
    std::function<double()> mClock;
    std::map<HashedString, std::unique_ptr<SoundFilter>> mFilters;
    std::map<std::string, std::string> mEventRemap;
    AudioEndpointNotifier mNotifier;
    std::atomic<int32_t> mPendingDeviceChanges{0};
    // The device was found lost and has not come back; when the last switch failed, the time
    // of the next attempt.
    bool mDeviceLost = false;
    double mRetryAt = 0.0;
};
