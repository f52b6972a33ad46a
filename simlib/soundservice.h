#pragma once
// What the simulation asks of the game's sound system. Categories and events are named by their
// event-system paths. The default has no event system: every operation does nothing and every
// query fails, as in a headless process.
#include <string>

#include "mathlib/vector.h"

class SoundService {
public:
    virtual ~SoundService() = default;
    // Every loaded event project stops all its events at once.
    virtual void StopAllEvents() {}
    // Releases every DSP effect kept by the sound system.
    virtual void ClearAllDSP() {}

    // False when the category does not exist.
    virtual bool SetCategoryVolume(const std::string& category, float volume) { return false; }
    virtual bool GetCategoryVolume(const std::string& category, float& volume) { return false; }
    virtual void SetLowPassFilter(const std::string& category, float cutoff) {}
    virtual void SetHighPassFilter(const std::string& category, float cutoff) {}
    // Releases the filters kept for the category.
    virtual void ClearDSP(const std::string& category) {}
    virtual void SetReverbPreset(const std::string& name) {}
    virtual void TurnOffReverb() {}
    // Playing the event plays the target instead (inserting or replacing the mapping).
    virtual void RemapEvent(const std::string& event, const std::string& target) {}
    virtual void RemoveEventRemap(const std::string& event) {}
    // Listener 0, without velocity.
    virtual void SetListener(const Vector3& position, const Vector3& forward, const Vector3& up) {}
};
