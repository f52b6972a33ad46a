#pragma once
// The store's user-generated-content interface (its workshop): which items the user subscribed
// to, what the store says about items (queries answered page by page), downloads and where the
// store installed an item. Queries and downloads answer later, through the store's callback pump
// on the thread that runs it: a sent query's call result goes to the handler bound to its call,
// every download's result to the registered download handlers.
//
// The client reaches the user's interface through GetStoreUGC; the dedicated server's game server
// has an instance of its own (StoreGameServerLink).
#include <cstdint>
#include <functional>
#include <string>

// Item state bits of a workshop item.
enum StoreItemState : uint32_t {
    kStoreItemStateNone = 0,
    kStoreItemStateSubscribed = 1,
    kStoreItemStateLegacyItem = 2,
    kStoreItemStateInstalled = 4,
    kStoreItemStateNeedsUpdate = 8,
    kStoreItemStateDownloading = 16,
    kStoreItemStateDownloadPending = 32,
};

// Result codes of queries, items and downloads.
enum StoreResult : int32_t {
    kStoreResultOK = 1,
    kStoreResultFail = 2,
    kStoreResultFileNotFound = 9,
    kStoreResultAccessDenied = 15,
    kStoreResultLockingFailed = 33,
};

enum StoreWorkshopFileType : int32_t {
    kStoreWorkshopFileTypeItem = 0,
    kStoreWorkshopFileTypeCollection = 2,
};

// The kinds of user list, item and order that queries ask for.
enum class StoreUserUGCList { kSubscribed };
enum class StoreUGCMatchingType { kItemsReadyToUse };
enum class StoreUserUGCListSortOrder { kCreationOrderDesc };
enum class StoreUGCQueryType { kRankedByVote };

using StoreUGCQueryHandle = uint64_t;
inline constexpr StoreUGCQueryHandle kInvalidUGCQueryHandle = UINT64_MAX;
using StoreAPICall = uint64_t;
inline constexpr StoreAPICall kInvalidStoreAPICall = 0;
// The most results one query page holds, and so the most ids one details query may name.
inline constexpr uint32_t kStoreUGCResultsPerPage = 50;

// What a query result says about one item.
struct StoreUGCDetails {
    uint64_t itemId = 0;
    int32_t result = 0;
    int32_t fileType = kStoreWorkshopFileTypeItem;
    uint32_t creatorAppId = 0;
    uint32_t consumerAppId = 0;
    std::string title;
    std::string tags;  // comma-separated
    bool banned = false;
    uint32_t numChildren = 0;
};

struct StoreUGCQueryCompleted {
    StoreUGCQueryHandle handle = kInvalidUGCQueryHandle;
    int32_t result = 0;
    uint32_t numResultsReturned = 0;
    uint32_t totalMatchingResults = 0;
};

struct StoreDownloadItemResult {
    uint32_t appId = 0;
    uint64_t itemId = 0;
    int32_t result = 0;
};

class StoreUGC {
public:
    // ioFailure: no answer came; the record then says nothing.
    using QueryHandler = std::function<void(const StoreUGCQueryCompleted& completed, bool ioFailure)>;
    using DownloadHandler = std::function<void(const StoreDownloadItemResult& result)>;

    virtual ~StoreUGC() = default;

    // --- Items ---
    // StoreItemState bits of the item.
    virtual uint32_t GetItemState(uint64_t itemId) = 0;
    // The item's install location (zero-terminated, at most folderSize bytes with the terminator):
    // the folder of an item the store installs itself, the archive file of a legacy item; with its
    // size on disk and install time. False when the item is not installed.
    virtual bool GetItemInstallInfo(uint64_t itemId, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                                    uint32_t* timeStamp) = 0;
    // Asks for the item's download; its result comes to the download handlers. False when the
    // store refuses.
    virtual bool DownloadItem(uint64_t itemId, bool highPriority) = 0;
    // The call's result is not needed to go on: the subscription holds from now on.
    virtual StoreAPICall SubscribeItem(uint64_t itemId) = 0;
    virtual uint32_t GetNumSubscribedItems() = 0;
    // Fills at most count ids in the store's order; the number filled.
    virtual uint32_t GetSubscribedItems(uint64_t* itemIds, uint32_t count) = 0;

    // --- Queries: created, set up, sent, answered, read, then released ---
    // Pages count from 1.
    virtual StoreUGCQueryHandle CreateQueryUserUGCRequest(uint32_t accountId, StoreUserUGCList list,
                                                          StoreUGCMatchingType type, StoreUserUGCListSortOrder order,
                                                          uint32_t creatorAppId, uint32_t consumerAppId,
                                                          uint32_t page) = 0;
    virtual StoreUGCQueryHandle CreateQueryAllUGCRequest(StoreUGCQueryType query, StoreUGCMatchingType type,
                                                         uint32_t creatorAppId, uint32_t consumerAppId,
                                                         uint32_t page) = 0;
    // At most kStoreUGCResultsPerPage ids.
    virtual StoreUGCQueryHandle CreateQueryUGCDetailsRequest(const uint64_t* itemIds, uint32_t count) = 0;
    virtual bool SetLanguage(StoreUGCQueryHandle handle, const char* language) = 0;
    virtual bool SetReturnMetadata(StoreUGCQueryHandle handle, bool on) = 0;
    virtual bool SetReturnChildren(StoreUGCQueryHandle handle, bool on) = 0;
    // kInvalidStoreAPICall when it cannot be sent.
    virtual StoreAPICall SendQueryUGCRequest(StoreUGCQueryHandle handle) = 0;
    virtual bool GetQueryUGCResult(StoreUGCQueryHandle handle, uint32_t index, StoreUGCDetails& details) = 0;
    // The item's metadata text, cut to fit size bytes with its terminator; only for a query that
    // asked for metadata.
    virtual bool GetQueryUGCMetadata(StoreUGCQueryHandle handle, uint32_t index, char* metadata, uint32_t size) = 0;
    // The first count children of a collection; only for a query that asked for children.
    virtual bool GetQueryUGCChildren(StoreUGCQueryHandle handle, uint32_t index, uint64_t* itemIds,
                                     uint32_t count) = 0;
    virtual bool ReleaseQueryUGCRequest(StoreUGCQueryHandle handle) = 0;

    // --- Answers ---
    // The handler runs once, when the call completes; binding cannot outlive the binder (see
    // UGCQueryCallResult).
    virtual void SetQueryCallResult(StoreAPICall call, QueryHandler handler) = 0;
    virtual void CancelCallResult(StoreAPICall call) = 0;
    virtual void RegisterDownloadItemResult(const void* owner, DownloadHandler handler) = 0;
    virtual void UnregisterDownloadItemResult(const void* owner) = 0;
};

// The registered user interface, or null when no store runs. Set before the file systems are used.
StoreUGC* GetStoreUGC();
void SetStoreUGC(StoreUGC* ugc);

// Holds at most one sent query bound to a handler, as a member of the object whose handler it
// is: binding a new one cancels the pending one, and so does the holder's end; a cancelled query
// is released. An answered query is the handler's to release.
class UGCQueryCallResult {
public:
    UGCQueryCallResult() = default;
    ~UGCQueryCallResult() { Cancel(); }
    UGCQueryCallResult(const UGCQueryCallResult&) = delete;
    UGCQueryCallResult& operator=(const UGCQueryCallResult&) = delete;

    void Set(StoreUGC& ugc, StoreUGCQueryHandle query, StoreAPICall call, StoreUGC::QueryHandler handler);
    void Cancel();
    bool IsActive() const { return mCall != kInvalidStoreAPICall; }

private:
    StoreUGC* mUGC = nullptr;
    StoreUGCQueryHandle mQuery = kInvalidUGCQueryHandle;
    StoreAPICall mCall = kInvalidStoreAPICall;
};

// The store's game server as the dedicated server's workshop reaches it.
class StoreGameServerLink {
public:
    virtual ~StoreGameServerLink() = default;
    // The game server started (its initialisation succeeded).
    virtual bool IsStarted() const = 0;
    // The store has answered the log-on: connected, failed to connect, or disconnected.
    virtual bool HasLogOnAnswer() const = 0;
    virtual bool BLoggedOn() const = 0;
    // Delivers the game server's callbacks and call results, its workshop's included.
    virtual void RunCallbacks() = 0;
    // The game server's own workshop interface; null until the game server started.
    virtual StoreUGC* GetUGC() = 0;
};
