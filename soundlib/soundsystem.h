#pragma once
// The sound system as the simulation sees it. Without an event system every operation does
// nothing, which is all a headless process has.
class SoundSystem {
public:
    virtual ~SoundSystem() = default;
    // Every loaded event project stops all its events at once.
    virtual void StopAllEvents() {}
    // Releases every DSP effect kept by the sound system.
    virtual void ClearAllDSP() {}
};
