/*
 * Counts each announcement for the owner, loading the pointer once so that test and increment
 * agree.
 */
#include "soundlib/audioendpointnotifier.h"

#include "systemlib/logger.h"

void AudioEndpointNotifier::OnDefaultDeviceChanged() {
    std::atomic<int32_t>* owner = mOwner.load();
    if (!owner) return;
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "WinAPI announced a new default audio device, setting FMOD to use it.");
    owner->fetch_add(1);
}
