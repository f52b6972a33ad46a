#include "networklib/networkmanager.h"

bool cNetworkManager::UpdateAutoPause(float dt, bool enabled, bool current) {
    if (!enabled) {
        mAutoPauseTimer = 0.0f;
        return false;
    }
    // No session exists that would ask for a pause: only a pause already in force continues.
    if (!current) return false;
    if (mIsServer && mAutoPauseTimer < kAutoPauseListingDelay) {
        mAutoPauseTimer += dt;
        if (mAutoPauseTimer >= kAutoPauseListingDelay) mListingPaused = true;
    }
    return true;
}

void cNetworkManager::SetIsWorldSaving(bool saving) {
    if (mWorldSaving && !saving) mWorldSaveEnded = true;
    mWorldSaving = saving;
}

bool cNetworkManager::TakeWorldSaveEnded() {
    bool ended = mWorldSaveEnded;
    mWorldSaveEnded = false;
    return ended;
}

void cNetworkManager::OnPauseStateChanged(bool serverPause, bool autoPause, bool networkHold) {
    if (mIsServer) mListingPaused = serverPause || autoPause || networkHold;
}
