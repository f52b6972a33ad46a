/*
 * Implements the whole workshop interface with fixed refusals, so that a fake can override just
 * the calls its test depends on. The refusals agree with each other: no items are subscribed,
 * queries get no valid handle, and sending one gives no valid call. Nothing is stored between
 * calls.
 */
#pragma once
// A store workshop interface that knows nothing and refuses every request: test fakes derive from
// it and answer only what their test asks.
#include "systemlib/storeugc.h"

namespace testsupport {

class StubStoreUGC : public StoreUGC {
public:
    uint32_t GetItemState(uint64_t) override { return kStoreItemStateNone; }
    // Refusing leaves the output arguments unwritten, so a caller must check the result before
    // reading them.
    bool GetItemInstallInfo(uint64_t, uint64_t*, char*, uint32_t, uint32_t*) override { return false; }
    bool DownloadItem(uint64_t, bool) override { return false; }
    StoreAPICall SubscribeItem(uint64_t) override { return kInvalidStoreAPICall; }
    // Matches GetSubscribedItems, which fills nothing and also returns 0; a fake that overrides
    // one should override the other.
    uint32_t GetNumSubscribedItems() override { return 0; }
    uint32_t GetSubscribedItems(uint64_t*, uint32_t) override { return 0; }
    StoreUGCQueryHandle CreateQueryUserUGCRequest(uint32_t, StoreUserUGCList, StoreUGCMatchingType,
                                                  StoreUserUGCListSortOrder, uint32_t, uint32_t, uint32_t) override {
        return kInvalidUGCQueryHandle;
    }
    StoreUGCQueryHandle CreateQueryAllUGCRequest(StoreUGCQueryType, StoreUGCMatchingType, uint32_t, uint32_t,
                                                 uint32_t) override {
        return kInvalidUGCQueryHandle;
    }
    StoreUGCQueryHandle CreateQueryUGCDetailsRequest(const uint64_t*, uint32_t) override {
        return kInvalidUGCQueryHandle;
    }
    bool SetLanguage(StoreUGCQueryHandle, const char*) override { return false; }
    bool SetReturnMetadata(StoreUGCQueryHandle, bool) override { return false; }
    bool SetReturnChildren(StoreUGCQueryHandle, bool) override { return false; }
    StoreAPICall SendQueryUGCRequest(StoreUGCQueryHandle) override { return kInvalidStoreAPICall; }
    // The details are left as the caller passed them.
    bool GetQueryUGCResult(StoreUGCQueryHandle, uint32_t, StoreUGCDetails&) override { return false; }
    bool GetQueryUGCMetadata(StoreUGCQueryHandle, uint32_t, char*, uint32_t) override { return false; }
    bool GetQueryUGCChildren(StoreUGCQueryHandle, uint32_t, uint64_t*, uint32_t) override { return false; }
    bool ReleaseQueryUGCRequest(StoreUGCQueryHandle) override { return false; }
    // The handler is dropped and will not run. A fake that delivers query results must keep it and
    // call it itself.
    void SetQueryCallResult(StoreAPICall, QueryHandler) override {}
    void CancelCallResult(StoreAPICall) override {}
    // Download handlers are dropped as well, so unregistering has nothing to undo.
    void RegisterDownloadItemResult(const void*, DownloadHandler) override {}
    void UnregisterDownloadItemResult(const void*) override {}
};

}  // namespace testsupport
