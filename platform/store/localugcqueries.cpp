// LocalStoreUGC: queries. A query is created, set up, sent, answered by RunCallbacks, read and
// released; its results are the item ids it names (details), the user's subscriptions (user
// list) or the product's items by votes (ranked), a page of at most 50 at a time.
#include <algorithm>
#include <cstring>

#include "platform/store/localugc.h"
#include "platform/store/storeworld.h"
#include "systemlib/storeplatform.h"

StoreUGCQueryHandle LocalStoreUGC::AddQuery(SentQuery asked) {
    std::lock_guard lock(mMutex);
    const StoreUGCQueryHandle handle = mNextQuery++;
    mQueries[handle].asked = std::move(asked);
    return handle;
}

LocalStoreUGC::Query* LocalStoreUGC::FindQuery(StoreUGCQueryHandle handle) {
    auto found = mQueries.find(handle);
    return found == mQueries.end() ? nullptr : &found->second;
}

StoreUGCQueryHandle LocalStoreUGC::CreateQueryUserUGCRequest(uint32_t, StoreUserUGCList, StoreUGCMatchingType,
                                                             StoreUserUGCListSortOrder, uint32_t, uint32_t consumerAppId,
                                                             uint32_t page) {
    if (page == 0 || consumerAppId != kStoreAppId) return kInvalidUGCQueryHandle;
    SentQuery asked;
    asked.kind = QueryKind::kUser;
    asked.page = page;
    return AddQuery(std::move(asked));
}

StoreUGCQueryHandle LocalStoreUGC::CreateQueryAllUGCRequest(StoreUGCQueryType, StoreUGCMatchingType, uint32_t,
                                                            uint32_t consumerAppId, uint32_t page) {
    if (page == 0 || consumerAppId != kStoreAppId) return kInvalidUGCQueryHandle;
    SentQuery asked;
    asked.kind = QueryKind::kAll;
    asked.page = page;
    return AddQuery(std::move(asked));
}

StoreUGCQueryHandle LocalStoreUGC::CreateQueryUGCDetailsRequest(const uint64_t* itemIds, uint32_t count) {
    if (!itemIds || count == 0 || count > kStoreUGCResultsPerPage) return kInvalidUGCQueryHandle;
    SentQuery asked;
    asked.ids.assign(itemIds, itemIds + count);
    return AddQuery(std::move(asked));
}

bool LocalStoreUGC::SetLanguage(StoreUGCQueryHandle handle, const char* language) {
    std::lock_guard lock(mMutex);
    Query* query = FindQuery(handle);
    if (!query || query->call != kInvalidStoreAPICall || !language) return false;
    query->asked.language = language;
    return true;
}

bool LocalStoreUGC::SetReturnMetadata(StoreUGCQueryHandle handle, bool on) {
    std::lock_guard lock(mMutex);
    Query* query = FindQuery(handle);
    if (!query || query->call != kInvalidStoreAPICall) return false;
    query->asked.metadata = on;
    return true;
}

bool LocalStoreUGC::SetReturnChildren(StoreUGCQueryHandle handle, bool on) {
    std::lock_guard lock(mMutex);
    Query* query = FindQuery(handle);
    if (!query || query->call != kInvalidStoreAPICall) return false;
    query->asked.children = on;
    return true;
}

StoreAPICall LocalStoreUGC::SendQueryUGCRequest(StoreUGCQueryHandle handle) {
    std::lock_guard lock(mMutex);
    Query* query = FindQuery(handle);
    if (!query || query->call != kInvalidStoreAPICall) return kInvalidStoreAPICall;
    query->call = mNextCall++;
    mSent.push_back(handle);
    mSentLog.push_back(query->asked);
    return query->call;
}

LocalStoreUGC::Answer LocalStoreUGC::Complete(StoreUGCQueryHandle handle, Query& query) {
    Answer answer{query.call, {}, false};
    answer.completed.handle = handle;
    query.completed = true;
    const LocalUGCSettings* settings = mWorld ? &mWorld->GetUGC() : nullptr;
    if (settings && settings->ioFailure) {
        answer.ioFailure = true;
        return answer;
    }
    answer.completed.result = settings ? settings->queryResult : kStoreResultOK;
    if (answer.completed.result != kStoreResultOK) return answer;
    std::vector<uint64_t> listed;
    if (query.asked.kind == QueryKind::kDetails) {
        listed = query.asked.ids;
    } else if (query.asked.kind == QueryKind::kUser) {
        listed = mSubscriptions;
    } else if (settings) {
        for (const auto& [id, item] : settings->items) {
            if (!item.collection && item.appId == kStoreAppId) listed.push_back(id);
        }
        // More votes first; the store's order (by id) among equals.
        std::stable_sort(listed.begin(), listed.end(),
                         [&](uint64_t a, uint64_t b) { return settings->items.at(a).votes > settings->items.at(b).votes; });
    }
    query.total = static_cast<uint32_t>(listed.size());
    if (query.asked.kind == QueryKind::kDetails) {
        query.resultIds = listed;
    } else {
        const size_t first = static_cast<size_t>(query.asked.page - 1) * kStoreUGCResultsPerPage;
        if (first < listed.size()) {
            const size_t count = std::min<size_t>(kStoreUGCResultsPerPage, listed.size() - first);
            query.resultIds.assign(listed.begin() + first, listed.begin() + first + count);
        }
    }
    answer.completed.numResultsReturned = static_cast<uint32_t>(query.resultIds.size());
    answer.completed.totalMatchingResults = query.total;
    return answer;
}

StoreUGCDetails LocalStoreUGC::Details(uint64_t itemId) const {
    StoreUGCDetails details;
    details.itemId = itemId;
    details.creatorAppId = kStoreCreatorAppId;
    details.consumerAppId = kStoreAppId;
    const LocalUGCItem* item = Item(itemId);
    if (!item) {
        details.result = kStoreResultFileNotFound;
        return details;
    }
    details.result = item->result;
    details.fileType = item->collection ? kStoreWorkshopFileTypeCollection : kStoreWorkshopFileTypeItem;
    details.consumerAppId = item->appId;
    details.title = item->title;
    details.tags = item->tags;
    details.banned = item->banned;
    details.numChildren = static_cast<uint32_t>(item->children.size());
    return details;
}

bool LocalStoreUGC::GetQueryUGCResult(StoreUGCQueryHandle handle, uint32_t index, StoreUGCDetails& details) {
    std::lock_guard lock(mMutex);
    Query* query = FindQuery(handle);
    if (!query || !query->completed || index >= query->resultIds.size()) return false;
    details = Details(query->resultIds[index]);
    return true;
}

bool LocalStoreUGC::GetQueryUGCMetadata(StoreUGCQueryHandle handle, uint32_t index, char* metadata, uint32_t size) {
    std::lock_guard lock(mMutex);
    Query* query = FindQuery(handle);
    if (!query || !query->completed || !query->asked.metadata || index >= query->resultIds.size() || !metadata ||
        size == 0)
        return false;
    const LocalUGCItem* item = Item(query->resultIds[index]);
    const std::string text = item ? item->metadata : std::string();
    const size_t length = std::min<size_t>(text.size(), size - 1);
    std::memcpy(metadata, text.data(), length);
    metadata[length] = '\0';
    return true;
}

bool LocalStoreUGC::GetQueryUGCChildren(StoreUGCQueryHandle handle, uint32_t index, uint64_t* itemIds,
                                        uint32_t count) {
    std::lock_guard lock(mMutex);
    Query* query = FindQuery(handle);
    if (!query || !query->completed || !query->asked.children || index >= query->resultIds.size() || !itemIds)
        return false;
    const LocalUGCItem* item = Item(query->resultIds[index]);
    if (!item) return false;
    std::copy_n(item->children.begin(), std::min<size_t>(count, item->children.size()), itemIds);
    return true;
}

bool LocalStoreUGC::ReleaseQueryUGCRequest(StoreUGCQueryHandle handle) {
    std::lock_guard lock(mMutex);
    std::erase(mSent, handle);
    return mQueries.erase(handle) != 0;
}

size_t LocalStoreUGC::GetOpenQueryCount() const {
    std::lock_guard lock(mMutex);
    return mQueries.size();
}

std::vector<LocalStoreUGC::SentQuery> LocalStoreUGC::GetSentQueries() const {
    std::lock_guard lock(mMutex);
    return mSentLog;
}
