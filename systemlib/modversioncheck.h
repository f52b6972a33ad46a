#pragma once
// The version check both workshops run for the scripts: for installed workshop mods, ask the store
// about their items page by page and report each mod whose installed version the item no longer
// allows: the store's "version:" differs from the installed one and either the item names no
// "version_compatible:" or the installed version is below it in plain byte order (so "10" is
// below "9"). Reports go to the check's callback; the check has no end report of its own.
#include <cstdint>
#include <functional>
#include <vector>

#include "systemlib/modworkshop.h"
#include "systemlib/storeugc.h"

class ModVersionCheck {
public:
    // A store failure ends the check with one of the two messages; the check is over also after
    // its last page, with an empty list and when a page's query cannot be made.
    using Failure = std::function<void(const char* message)>;
    using Finished = std::function<void()>;

    ModVersionCheck(Failure failure, Finished finished);

    // Replaces the records and the callback and asks for page 0 when there are any records.
    void Start(StoreUGC* ugc, const void* owner, std::vector<ModVersionRecord> records,
               ModWorkshop::VersionMismatch mismatch);
    // An owner that goes away: nothing reaches its callback from now on.
    void Forget(const void* owner);

private:
    void QueryPage(uint32_t page);
    void OnPage(uint32_t page, const StoreUGCQueryCompleted& completed, bool ioFailure);
    void Report(const ModVersionRecord& record, const StoreUGCDetails& details);

    Failure mFailure;
    Finished mFinished;
    StoreUGC* mUGC = nullptr;
    const void* mOwner = nullptr;
    std::vector<ModVersionRecord> mRecords;
    ModWorkshop::VersionMismatch mMismatch;
    UGCQueryCallResult mCall;
    uint64_t mGeneration = 0;
};
