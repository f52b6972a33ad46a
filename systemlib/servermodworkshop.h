#pragma once
// The dedicated server's workshop: the server gets its mods itself, once, while it starts. The
// scripts name items and collections (ServerModSetup, ServerModCollectionSetup) and run
// DownloadServerMods, which asks the store, as the game server, about them page by page, deletes
// installed copies of items the store now installs itself, downloads what is missing or older than
// the installed copy (the scripts' "GetModVersion" answers for that), unpacks legacy items into
// "../mods" at once (no cache, thread or lock) and returns when that is over: when everything
// arrived, a step failed, or about 30 s passed without progress. It also runs the scripts' version
// check. The client's workshop operations do nothing here (servermodworkshop_client.cpp).
//
// Everything runs on the main thread inside DownloadServerMods, whose waits pump the game server's
// callbacks themselves.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "systemlib/modversioncheck.h"
#include "systemlib/modworkshop.h"
#include "systemlib/storeugc.h"
#include "systemlib/workshopitems.h"

class ServerModWorkshop : public ModWorkshop {
public:
    static constexpr uint32_t kLogOnPollMs = 100;
    static constexpr uint32_t kWatchdogStepMs = 34;
    static constexpr uint16_t kWatchdogLimit = 900;

    using Sleep = std::function<void(uint32_t milliseconds)>;
    using Finish = std::function<void()>;

    // gameServer: null when the store's game server did not start.
    explicit ServerModWorkshop(StoreGameServerLink* gameServer);
    ~ServerModWorkshop() override;

    // Tests wait without waiting, and finish without ending the process.
    void SetSleep(Sleep sleep) { mSleep = std::move(sleep); }
    void SetFinish(Finish finish) { mFinish = std::move(finish); }

    void SetModVersionQuery(ModVersionQuery query) override { mVersionQuery = std::move(query); }
    void ServerModSetup(const std::string& mod) override;
    void ServerModCollectionSetup(const std::string& collection) override;
    void DownloadServerMods() override;
    void VerifyModVersions(const void* owner, const std::vector<ModVersionRecord>& mods,
                           VersionMismatch mismatch) override;
    void ForgetCallbacks(const void* owner) override { mVersionCheck.Forget(owner); }
    void Update() override {}

    // The client's operations: nothing on the server (servermodworkshop_client.cpp).
    void CancelPendingDownloads() override;
    void Subscribe(const std::string& mod) override;
    void CleanAllMods() override;
    void StartWorkshopQuery() override;
    void UpdateMod(const std::string& mod) override;
    bool QueueTempDownload(const std::string& mod, const std::string& unused) override;
    bool StartTempDownloads(const void* owner, DownloadsComplete completion) override;
    std::string GetVersion(const std::string& mod) override;
    std::string GetVersionCompatible(const std::string& mod) override;
    std::vector<ModDownloadRecord> GetClientModsDownloading() override;
    std::vector<ModDownloadRecord> GetServerModsDownloading() override;
    bool TryLockModDir() override;
    void LockModDir() override;
    void UnlockModDir() override;
    void QueryTopMods(const void* owner, TopModsComplete completion) override;
    void QueryModName(const void* owner, uint64_t itemId, ModNameComplete completion) override;
    std::vector<std::string> GetInstalledItemFolders() override;

    bool IsDone() const { return mDone; }
    bool IsCheckingVersions() const { return mCheckingVersions; }
    const std::vector<uint64_t>& GetItems() const { return mItems; }
    const std::vector<uint64_t>& GetCollections() const { return mCollections; }

private:
    StoreUGC* UGC() const;
    void FinishDownload();
    // servermodworkshop_download.cpp
    void QueryCollectionPage(uint32_t page);
    // Sends the details query of page p of ids; one that cannot be made or sent ends the download.
    void SendDetailsPage(const char* name, const std::vector<uint64_t>& ids, uint32_t page,
                         WorkshopQueryOptions options, UGCQueryCallResult& holder, StoreUGC::QueryHandler handler);
    void OnCollectionPage(uint32_t page, const StoreUGCQueryCompleted& completed, bool ioFailure);
    void QueueCollectionChildren(StoreUGC& ugc, const StoreUGCQueryCompleted& completed);
    void QueryItemPage(uint32_t page);
    void OnItemPage(uint32_t page, const StoreUGCQueryCompleted& completed, bool ioFailure);
    void DecideDownloads();
    void StartDownloads();
    bool DownloadPublishedFile(uint64_t itemId);
    void OnDownloadPublishedFile(const StoreDownloadItemResult& result);

    StoreGameServerLink* mGameServer;
    StoreUGC* mRegisteredUGC = nullptr;
    ModVersionQuery mVersionQuery;
    Sleep mSleep;
    Finish mFinish;
    WorkshopItemRecords mRecords;
    std::vector<uint64_t> mCollections;
    std::vector<uint64_t> mItems;
    std::vector<uint64_t> mInstalled;
    std::vector<uint64_t> mDeletes;
    std::vector<uint64_t> mDownloads;
    bool mDone = false;
    bool mCheckingVersions = false;
    uint16_t mWatchdog = 0;

    ModVersionCheck mVersionCheck;
    UGCQueryCallResult mCollectionCall;
    UGCQueryCallResult mItemCall;
};
