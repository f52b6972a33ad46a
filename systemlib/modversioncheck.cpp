/*
 * Compares installed mod versions with the tags of the store's items, one result page at a time.
 * Start stores the records and queries page 0; OnPage reports that page's mismatches, then queries
 * the next page or calls mFinished. mGeneration counts the starts, so OnPage can tell when a
 * callback has replaced the records under it.
 */
#include "systemlib/modversioncheck.h"

#include <utility>

#include "systemlib/workshopitems.h"
#include "systemlib/workshopnames.h"

ModVersionCheck::ModVersionCheck(Failure failure, Finished finished)
    : mFailure(std::move(failure)), mFinished(std::move(finished)) {}

void ModVersionCheck::Start(StoreUGC* ugc, const void* owner, std::vector<ModVersionRecord> records,
                            ModWorkshop::VersionMismatch mismatch) {
    ++mGeneration;
    mUGC = ugc;
    mOwner = owner;
    mRecords = std::move(records);
    mMismatch = std::move(mismatch);
    if (mRecords.empty() || !mUGC) {
        // An earlier check may still have a page on its way; its results must not be matched
        // against the new records.
        mCall.Cancel();
        mFinished();
        return;
    }
    QueryPage(0);
}

void ModVersionCheck::Forget(const void* owner) {
    if (owner != mOwner) return;
    // Only the callback is dropped: the remaining pages are still fetched, and mFinished is still
    // called at the end.
    mMismatch = nullptr;
    mOwner = nullptr;
}

void ModVersionCheck::QueryPage(uint32_t page) {
    std::vector<uint64_t> ids;
    ids.reserve(mRecords.size());
    // The ids keep the order of mRecords, because OnPage finds a result's record by position
    // alone.
    for (const ModVersionRecord& record : mRecords) ids.push_back(ParseWorkshopModId(record.name));
    const StoreUGCQueryHandle query = CreateWorkshopDetailsQuery(*mUGC, ids, page);
    if (query == kInvalidUGCQueryHandle ||
        !SendWorkshopQuery(*mUGC, query, {}, mCall, [this, page](const StoreUGCQueryCompleted& completed, bool ioFailure) {
            OnPage(page, completed, ioFailure);
        }))
        mFinished();
}

void ModVersionCheck::OnPage(uint32_t page, const StoreUGCQueryCompleted& completed, bool ioFailure) {
    StoreUGC& ugc = *mUGC;
    if (ioFailure || completed.result != kStoreResultOK) {
        ugc.ReleaseQueryUGCRequest(completed.handle);
        mFailure(ioFailure ? "Steam IO error getting version check details." : "Failed getting version check details");
        mFinished();
        return;
    }
    // A report may start another check: this page's results then belong to nobody.
    const uint64_t generation = mGeneration;
    // Result 2 of page 1 belongs to record kStoreUGCResultsPerPage + 2; the loop also stops at the
    // last record should the store return more.
    const size_t first = static_cast<size_t>(page) * kStoreUGCResultsPerPage;
    for (uint32_t i = 0; i < completed.numResultsReturned && first + i < mRecords.size(); ++i) {
        StoreUGCDetails details;
        if (ugc.GetQueryUGCResult(completed.handle, i, details)) Report(mRecords[first + i], details);
        if (generation != mGeneration) break;
    }
    ugc.ReleaseQueryUGCRequest(completed.handle);
    // The newer check calls mFinished for itself, so this one ends silently once its handle is
    // released.
    if (generation != mGeneration) return;
    if (HasWorkshopPageAfter(page, mRecords.size()))
        QueryPage(page + 1);
    else
        mFinished();
}

void ModVersionCheck::Report(const ModVersionRecord& record, const StoreUGCDetails& details) {
    std::string version;
    if (!ParseVersionTag(details.tags, version) || version == record.version) return;
    std::string compatible;
    const bool named = ParseVersionCompatibleTag(details.tags, compatible);
    // With store version "1.3" and compatible version "1.1", an installed "1.2" passes, while
    // "1.0" is reported.
    if (named && !(record.version < compatible)) return;
    // Copies: the callback may start another check, which replaces both.
    const ModWorkshop::VersionMismatch mismatch = mMismatch;
    const std::string name = record.name;
    if (mismatch) mismatch(name);
}
