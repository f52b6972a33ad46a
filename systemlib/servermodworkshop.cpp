/*
 * Collects the item and collection ids the scripts name, then runs the whole download inside one
 * blocking call. DownloadServerMods waits for the log-on, sends the first query and pumps the
 * callbacks; the handlers they run send the next steps and end the wait by setting mDone. Once
 * mDone is set, further setup and download calls do nothing.
 */
#include "systemlib/servermodworkshop.h"

#include <cinttypes>

#include "systemlib/logger.h"
#include "systemlib/thread.h"
#include "systemlib/workshopnames.h"

ServerModWorkshop::ServerModWorkshop(StoreGameServerLink* gameServer)
    : mGameServer(gameServer),
      mSleep(&Thread::Sleep),
      mFinish(&FinishServerModDownload),
      mVersionCheck([](const char* message) { LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", message); },
                    [this] { mCheckingVersions = false; }) {
    if (StoreUGC* ugc = UGC()) {
        mRegisteredUGC = ugc;
        ugc->RegisterDownloadItemResult(
            this, [this](const StoreDownloadItemResult& result) { OnDownloadPublishedFile(result); });
    }
}

// The pending queries' handlers and the registered listener capture this, so they are withdrawn
// before the members go. The listener is removed from the object it was registered with, even if
// UGC() would now give null.
ServerModWorkshop::~ServerModWorkshop() {
    mCollectionCall.Cancel();
    mItemCall.Cancel();
    if (mRegisteredUGC) mRegisteredUGC->UnregisterDownloadItemResult(this);
}

StoreUGC* ServerModWorkshop::UGC() const {
    return mGameServer && mGameServer->IsStarted() ? mGameServer->GetUGC() : nullptr;
}

void ServerModWorkshop::FinishDownload() {
    mDone = true;
    mFinish();
}

void ServerModWorkshop::ServerModSetup(const std::string& mod) {
    if (IsServerModDownloadSkipped() || mDone) return;
    // A bare id gets the prefix first, so both spellings parse alike; a name that gives 0 is
    // dropped.
    const uint64_t id = ParseWorkshopModId(IsWorkshopModName(mod) ? mod : kWorkshopModPrefix + mod);
    if (id != 0) mItems.push_back(id);
}

void ServerModWorkshop::ServerModCollectionSetup(const std::string& collection) {
    if (IsServerModDownloadSkipped() || mDone) return;
    const uint64_t id = ParseWorkshopItemId(collection.c_str());
    if (id != 0) mCollections.push_back(id);
}

void ServerModWorkshop::DownloadServerMods() {
    if (IsServerModDownloadSkipped() || mDone) return;
    StoreUGC* ugc = UGC();
    if (!ugc || (mItems.empty() && mCollections.empty())) {
        FinishDownload();
        return;
    }
    // The game server may have started only after the constructor ran; this registers the listener
    // then, and not twice.
    if (!mRegisteredUGC) {
        mRegisteredUGC = ugc;
        ugc->RegisterDownloadItemResult(
            this, [this](const StoreDownloadItemResult& result) { OnDownloadPublishedFile(result); });
    }
    mInstalled = FindInstalledWorkshopMods();
    // The store always answers a log-on; until it has, nothing can be asked.
    while (!mGameServer->HasLogOnAnswer()) {
        mGameServer->RunCallbacks();
        if (mGameServer->HasLogOnAnswer()) break;
        mSleep(kLogOnPollMs);
    }
    if (!mGameServer->BLoggedOn()) {
        FinishDownload();
        return;
    }
    if (!mCollections.empty())
        QueryCollectionPage(0);
    else
        QueryItemPage(0);
    // Every answer and every download that arrives or retries sets the watchdog back.
    mWatchdog = 0;
    // A first query that could not be sent has already set mDone, and the loop is skipped. Without
    // progress it ends at step 901, after about 901 * 34 ms = 30.6 s of sleep.
    while (!mDone) {
        mSleep(kWatchdogStepMs);
        mGameServer->RunCallbacks();
        if (++mWatchdog > kWatchdogLimit) break;
    }
    FinishDownload();
}

void ServerModWorkshop::VerifyModVersions(const void* owner, const std::vector<ModVersionRecord>& mods,
                                          VersionMismatch mismatch) {
    StoreUGC* ugc = UGC();
    if (!ugc || mCheckingVersions) return;
    // Set before Start, so that a finish callback run inside Start is not overwritten. A request
    // made while a check runs is dropped.
    mCheckingVersions = true;
    mVersionCheck.Start(ugc, owner, mods, std::move(mismatch));
}
