// SteamModWorkshop: the two lookups, the most voted items as a JSON document for the scripts and
// one item's title. A lookup that fails does not call its callback; one at a time of each kind.
#include <jansson.h>

#include <cstdlib>

#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/steammodworkshop.h"
#include "systemlib/storeplatform.h"

void SteamModWorkshop::QueryTopMods(const void* owner, TopModsComplete completion) {
    // There is one slot, so a second request would overwrite a callback that is still waiting.
    ORVU_ASSERT_TEXT(!mTopMods.callback, "!mQueryTopCallback");
    mTopMods = {owner, std::move(completion)};
    if (!mUGC) return;
    const StoreUGCQueryHandle query =
        mUGC->CreateQueryAllUGCRequest(StoreUGCQueryType::kRankedByVote, StoreUGCMatchingType::kItemsReadyToUse,
                                       kStoreCreatorAppId, kStoreAppId, 1);
    if (query == kInvalidUGCQueryHandle) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Getting top mod details...");
    SendWorkshopQuery(*mUGC, query, {}, mTopModsCall,
                      [this](const StoreUGCQueryCompleted& completed, bool ioFailure) { OnTopMods(completed, ioFailure); });
}

void SteamModWorkshop::OnTopMods(const StoreUGCQueryCompleted& completed, bool ioFailure) {
    // Emptying the slot first lets the callback ask for the top mods again without tripping the
    // assertion in QueryTopMods.
    TopModsComplete completion = std::move(mTopMods.callback);
    mTopMods = {};
    if (completion && !ioFailure && completed.result == kStoreResultOK) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "GOT top mod details...%d",
            static_cast<int>(completed.numResultsReturned));
        // Names keep the store's order, while links are looked up by title. Items "A" (id 10) and
        // "B" (id 11) give modnames ["A","B"] and modlinks with A ending in id=10 and B in id=11.
        // If two items share a title, it is listed twice but only the later link is kept.
        json_t* names = json_array();
        json_t* links = json_object();
        for (uint32_t i = 0; i < completed.numResultsReturned; ++i) {
            StoreUGCDetails details;
            if (!mUGC->GetQueryUGCResult(completed.handle, i, details)) continue;
            // The library refuses a title that is not UTF-8: the item is left out.
            json_t* title = json_string(details.title.c_str());
            if (!title) continue;
            const std::string link = kItemPageLink + std::to_string(details.itemId);
            // The "_new" calls take over the reference, so title must not be released here.
            json_array_append_new(names, title);
            json_object_set_new(links, details.title.c_str(), json_string(link.c_str()));
        }
        json_t* document = json_object();
        json_object_set_new(document, "modnames", names);
        json_object_set_new(document, "modlinks", links);
        char* text = json_dumps(document, 0);
        // The document owns both containers by now, so this one release frees the whole tree. The
        // dumped text is a separate allocation and stays valid.
        json_decref(document);
        // json_dumps gives null on failure, and a std::string must not be built from null.
        const std::string json = text ? text : "";
        std::free(text);
        completion(true, json);
    }
    // Reached on failure and without a callback too, as the query handle has to be given back in
    // each case. It comes after the loop because the results are read through the handle.
    mUGC->ReleaseQueryUGCRequest(completed.handle);
}

void SteamModWorkshop::QueryModName(const void* owner, uint64_t itemId, ModNameComplete completion) {
    // A second lookup replaces the first, whose answer is then dropped.
    mModName = {owner, std::move(completion)};
    // Without a store the callback stays in its slot, uncalled, until another lookup replaces it
    // or its owner is forgotten.
    if (!mUGC) return;
    const StoreUGCQueryHandle query = mUGC->CreateQueryUGCDetailsRequest(&itemId, 1);
    if (query == kInvalidUGCQueryHandle) return;
    SendWorkshopQuery(*mUGC, query, {}, mModNameCall,
                      [this](const StoreUGCQueryCompleted& completed, bool ioFailure) { OnModName(completed, ioFailure); });
}

void SteamModWorkshop::OnModName(const StoreUGCQueryCompleted& completed, bool ioFailure) {
    ModNameComplete completion = std::move(mModName.callback);
    mModName = {};
    StoreUGCDetails details;
    // The order matters: result 0 is read only once the query is known to have succeeded and to
    // hold at least one result.
    const bool ok = !ioFailure && completed.result == kStoreResultOK && completed.numResultsReturned > 0 &&
                    mUGC->GetQueryUGCResult(completed.handle, 0, details);
    mUGC->ReleaseQueryUGCRequest(completed.handle);
    // The details were copied out, so the callback can run after the release. It gets the id from
    // the answer rather than the one asked for.
    if (completion && ok) completion(true, details.itemId, details.title);
}
