#pragma once
// The workshop of the local store stand-in. The items, the signed-in user's subscriptions and the
// injected outcomes come from the store world's settings (ugcsettings.h). Items install under one
// content folder, "<root>/content/<app id>/<id>/": a current item as that folder (a copy of its
// "content"), a legacy item as the zip archive "item.zip" in it. A folder found there for an id
// the settings do not name is an installed, subscribed current item.
//
// Sent queries and requested downloads are answered by the next RunCallbacks, on its thread, in
// the order they were made; a download installs the item before its result is delivered. The
// item questions (state, install folder) may come from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "systemlib/storeugc.h"

class StoreWorld;
struct LocalUGCItem;

class LocalStoreUGC : public StoreUGC {
public:
    static constexpr const char* kLegacyArchiveName = "item.zip";

    enum class QueryKind { kUser, kAll, kDetails };
    // What a sent query asked (tests read the pages).
    struct SentQuery {
        QueryKind kind = QueryKind::kDetails;
        std::vector<uint64_t> ids;  // details queries
        uint32_t page = 0;          // user and all queries
        std::string language;
        bool metadata = false;
        bool children = false;
    };

    // world: the store's items and the user's subscriptions (none without a world).
    LocalStoreUGC(const StoreWorld* world, std::string root);
    ~LocalStoreUGC() override = default;

    // Where items install from now on; nothing installs while it is empty.
    void SetRoot(std::string root);
    std::string GetContentFolder() const;
    // A store that never answers: queries and downloads are taken, nothing comes back.
    void SetAnswering(bool answering);
    // Delivers the answers of everything sent or requested before the call.
    void RunCallbacks();
    // Queries created and not yet released.
    size_t GetOpenQueryCount() const;
    std::vector<SentQuery> GetSentQueries() const;

    uint32_t GetItemState(uint64_t itemId) override;
    bool GetItemInstallInfo(uint64_t itemId, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                            uint32_t* timeStamp) override;
    bool DownloadItem(uint64_t itemId, bool highPriority) override;
    StoreAPICall SubscribeItem(uint64_t itemId) override;
    uint32_t GetNumSubscribedItems() override;
    uint32_t GetSubscribedItems(uint64_t* itemIds, uint32_t count) override;

    // localugcqueries.cpp
    StoreUGCQueryHandle CreateQueryUserUGCRequest(uint32_t accountId, StoreUserUGCList list, StoreUGCMatchingType type,
                                                  StoreUserUGCListSortOrder order, uint32_t creatorAppId,
                                                  uint32_t consumerAppId, uint32_t page) override;
    StoreUGCQueryHandle CreateQueryAllUGCRequest(StoreUGCQueryType query, StoreUGCMatchingType type,
                                                 uint32_t creatorAppId, uint32_t consumerAppId,
                                                 uint32_t page) override;
    StoreUGCQueryHandle CreateQueryUGCDetailsRequest(const uint64_t* itemIds, uint32_t count) override;
    bool SetLanguage(StoreUGCQueryHandle handle, const char* language) override;
    bool SetReturnMetadata(StoreUGCQueryHandle handle, bool on) override;
    bool SetReturnChildren(StoreUGCQueryHandle handle, bool on) override;
    StoreAPICall SendQueryUGCRequest(StoreUGCQueryHandle handle) override;
    bool GetQueryUGCResult(StoreUGCQueryHandle handle, uint32_t index, StoreUGCDetails& details) override;
    bool GetQueryUGCMetadata(StoreUGCQueryHandle handle, uint32_t index, char* metadata, uint32_t size) override;
    bool GetQueryUGCChildren(StoreUGCQueryHandle handle, uint32_t index, uint64_t* itemIds, uint32_t count) override;
    bool ReleaseQueryUGCRequest(StoreUGCQueryHandle handle) override;

    void SetQueryCallResult(StoreAPICall call, QueryHandler handler) override;
    void CancelCallResult(StoreAPICall call) override;
    void RegisterDownloadItemResult(const void* owner, DownloadHandler handler) override;
    void UnregisterDownloadItemResult(const void* owner) override;

private:
    struct Query {
        SentQuery asked;
        StoreAPICall call = kInvalidStoreAPICall;
        bool completed = false;
        std::vector<uint64_t> resultIds;
        uint32_t total = 0;
    };
    struct Answer {
        StoreAPICall call;
        StoreUGCQueryCompleted completed;
        bool ioFailure;
    };

    const LocalUGCItem* Item(uint64_t itemId) const;
    std::string ItemFolder(uint64_t itemId) const;
    // The item's install location when it is installed, else empty.
    std::string InstallLocation(uint64_t itemId) const;
    int32_t FinishDownload(uint64_t itemId);
    StoreUGCQueryHandle AddQuery(SentQuery asked);
    Query* FindQuery(StoreUGCQueryHandle handle);
    // localugcqueries.cpp: fills the results of a sent query and says how it ended.
    Answer Complete(StoreUGCQueryHandle handle, Query& query);
    StoreUGCDetails Details(uint64_t itemId) const;

    const StoreWorld* mWorld;
    mutable std::mutex mMutex;
    std::string mRoot;
    bool mAnswering = true;
    std::vector<uint64_t> mSubscriptions;
    std::vector<uint64_t> mPendingDownloads;
    std::map<uint64_t, size_t> mDownloadsDone;
    std::map<StoreUGCQueryHandle, Query> mQueries;
    std::vector<StoreUGCQueryHandle> mSent;
    std::vector<SentQuery> mSentLog;
    std::map<StoreAPICall, QueryHandler> mCallResults;
    std::vector<std::pair<const void*, DownloadHandler>> mDownloadHandlers;
    StoreUGCQueryHandle mNextQuery = 1;
    StoreAPICall mNextCall = 1;
};
