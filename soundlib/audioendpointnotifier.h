#pragma once
// Tells the sound system that the default audio device changed. It may be called from any
// thread: it only logs and counts; the sound system switches at its next update. Until the sound
// system has registered itself (a successful initialisation) announcements are ignored.
#include <atomic>
#include <cstdint>

class AudioEndpointNotifier {
public:
    // The counter the owner reads at its update; null forgets the owner.
    void SetOwner(std::atomic<int32_t>* pendingChanges) { mOwner.store(pendingChanges); }
    bool HasOwner() const { return mOwner.load() != nullptr; }

    // Logs "WinAPI announced a new default audio device, setting FMOD to use it." and counts one
    // pending change when an owner is set.
    void OnDefaultDeviceChanged();

private:
    std::atomic<std::atomic<int32_t>*> mOwner{nullptr};
};
