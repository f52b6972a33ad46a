#pragma once
// The event layer over a sound device: loaded projects, the categories they share, a pool of
// event instances (kMaxEvents) that compete for the device's voices, reverb, the listener and the
// PCM streams. Each update fades stopping events, ends those whose voice has finished, hands free
// voices to looping events that wait for one and pushes every change to the device.
//
// Voices: an event that starts while every voice is busy takes the voice of the least audible
// playing event when it would be heard better; otherwise a looping event waits for a voice and
// any other event ends at once. An event that loses its voice likewise waits (looping) or ends.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "soundlib/soundcategory.h"
#include "soundlib/soundevent.h"
#include "soundlib/soundoutput.h"
#include "soundlib/soundproject.h"
#include "soundlib/soundreverb.h"

class SoundPcmStream;

class SoundEventSystem {
public:
    static constexpr size_t kMaxEvents = 256;

    // The device must be open; the clock gives seconds (a steady clock unless a test sets one).
    explicit SoundEventSystem(std::unique_ptr<SoundOutput> output, std::function<double()> clock = {});
    ~SoundEventSystem();
    SoundEventSystem(const SoundEventSystem&) = delete;
    SoundEventSystem& operator=(const SoundEventSystem&) = delete;

    void SetMediaPath(std::string path) { mMediaPath = std::move(path); }
    const std::string& GetMediaPath() const { return mMediaPath; }

    // A project of a JSON text, or null with the reason.
    SoundEventProject* Load(const uint8_t* data, size_t size, std::string& error);
    // Stops the project's events at once and forgets it.
    void Unload(SoundEventProject* project);
    const std::vector<std::unique_ptr<SoundEventProject>>& GetProjects() const { return mProjects; }
    void StopAllEvents(const SoundEventProject& project);

    // A free instance of the event named by its full path, or null with the reason.
    SoundEvent* GetEvent(std::string_view path, std::string& error);
    SoundCategory* GetCategory(std::string_view path);
    const SoundReverbProperties* GetReverbPreset(std::string_view name) const;
    void SetReverbProperties(const SoundReverbProperties& properties);
    const SoundReverbProperties& GetReverbProperties() const { return mReverb; }
    void Set3DListenerAttributes(const Vector3& position, const Vector3& forward, const Vector3& up);

    void Update();
    // Reopens the system's default device and starts again every event and stream that played;
    // 0 on success, else the device's error number.
    int32_t ReopenDefaultDevice();

    SoundOutput& GetOutput() { return *mOutput; }
    double Now() const { return mClock(); }
    size_t CountEventsInUse() const;

private:
    friend class SoundEvent;
    friend class SoundPcmStream;

    // A voice for the event (see above); false when it gets none.
    bool AcquireVoice(SoundEvent& event, std::string& error);
    SoundEvent* LeastAudible(float below);
    void UpdateEvent(SoundEvent& event, double now);

    std::unique_ptr<SoundOutput> mOutput;
    std::function<double()> mClock;
    std::string mMediaPath;
    std::vector<std::unique_ptr<SoundEventProject>> mProjects;
    std::map<std::string, std::unique_ptr<SoundCategory>, std::less<>> mCategories;
    std::array<SoundEvent, kMaxEvents> mEvents;
    std::vector<SoundPcmStream*> mStreams;
    SoundReverbProperties mReverb = kReverbOff;
    Vector3 mListener;
    Vector3 mListenerForward{0.0f, 0.0f, 1.0f};
    Vector3 mListenerUp{0.0f, 1.0f, 0.0f};
    uint64_t mStarts = 0;
};
