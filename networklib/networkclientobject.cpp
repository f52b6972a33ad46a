/*
 * Records the steps of one user's admission and measures how long the user has been idle. Each
 * setter stores its value in the listing or a member and flips its own bit of the pending mask.
 * Idle time is the banked stretches plus the running one, on a steady clock that wall time changes
 * don't move.
 */
#include "networklib/networkclientobject.h"

#include <chrono>

namespace {
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

cNetworkClientObject2::cNetworkClientObject2(const RakNet::RakNetGUID& owner)
    : mOwner(owner), mIdleMark(NowSeconds()) {}

void cNetworkClientObject2::SetUserID(const std::string& userId) {
    // The bit is toggled, not cleared: 0x7F becomes 0x7E, and a second call would make the step
    // pending again.
    mPendingSetup ^= kSetupUserId;
    mListing.SetUserId(userId);
}

void cNetworkClientObject2::SetNetID(const NetID& netId) {
    mPendingSetup ^= kSetupNetID;
    mListing.SetNetID(netId);
}

void cNetworkClientObject2::SetName(const std::string& name) {
    mPendingSetup ^= kSetupName;
    mListing.SetName(name);
}

void cNetworkClientObject2::SetServerAdmin(bool admin) {
    mPendingSetup ^= kSetupServerAdmin;
    mListing.SetServerAdmin(admin);
}

void cNetworkClientObject2::SetLANClient(bool lan) {
    mPendingSetup ^= kSetupLANClient;
    mLANClient = lan;
}

void cNetworkClientObject2::SetMigratingIn(bool migrating) {
    mPendingSetup ^= kSetupMigratingIn;
    mMigratingIn = migrating;
}

void cNetworkClientObject2::ResetForNewSession() {
    mReady = false;
    // Without shards every user is remote to the world: all of them are joining again.
    mListing.SetUserFlags(cPlayerListingData::kUserFlagJoining);
}

void cNetworkClientObject2::ResetIdleTimer() {
    mIdleMark = NowSeconds();
    mAccumulatedIdle = 0.0;
    mIdleLatched = false;
}

void cNetworkClientObject2::SetIdleTimerPaused(bool paused) {
    if (paused == mIdlePaused) return;
    mIdlePaused = paused;
    const double now = NowSeconds();
    // Banks the running stretch: with the mark at 100 and a pause at 130, 30 seconds are kept, and
    // a resume at 200 counts on from there without the 70 between.
    if (paused) mAccumulatedIdle += now - mIdleMark;
    mIdleMark = now;
}

bool cNetworkClientObject2::IsIdle(float limitSeconds) {
    if (mIdleLatched) return true;
    const double idle = mAccumulatedIdle + (mIdlePaused ? 0.0 : NowSeconds() - mIdleMark);
    mIdleLatched = idle > limitSeconds;
    return mIdleLatched;
}
