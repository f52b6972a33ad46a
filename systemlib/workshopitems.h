#pragma once
// What both workshops (the client's and the dedicated server's) share: the records of what the
// store said about items, details queries page by page, recording a query's results ("ModQuery"),
// the workshop folders under "../mods" and the id lists they keep.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "systemlib/modworkshop.h"
#include "systemlib/storeugc.h"

inline constexpr const char kWorkshopModsFolder[] = "../mods";

struct WorkshopItemRecord {
    std::string title;
    std::string version;  // "version:" tag, trimmed and lower-cased; empty without it
    std::string version_compatible;
    bool ugc = false;  // the store installs it itself: not a legacy zip archive
    bool client_only = false;
};
// By item id; a record is never removed while its workshop lives.
using WorkshopItemRecords = std::map<uint64_t, WorkshopItemRecord>;

// The ids of details-query page p: positions 50p up to 50 of them.
std::vector<uint64_t> WorkshopPageIds(const std::vector<uint64_t>& ids, uint32_t page);
// Whether the ids go on past page p.
bool HasWorkshopPageAfter(uint32_t page, size_t count);
// A details query over page p's ids; kInvalidUGCQueryHandle when there are none or the store
// refuses.
StoreUGCQueryHandle CreateWorkshopDetailsQuery(StoreUGC& ugc, const std::vector<uint64_t>& ids, uint32_t page);

// What a query asks for beyond the items' details.
struct WorkshopQueryOptions {
    bool english = false;  // titles in English
    bool metadata = false;
    bool children = false;
};
// Sets the query up, sends it and binds its answer to the holder; false, with the query released,
// when it cannot be sent.
bool SendWorkshopQuery(StoreUGC& ugc, StoreUGCQueryHandle query, WorkshopQueryOptions options,
                       UGCQueryCallResult& holder, StoreUGC::QueryHandler handler);

// Records a completed query's good results and appends their ids to target ("ModQuery").
// Without a version query every good result is queued; with one (the dedicated server's) a result
// whose installed version equals the store's is listed as already there instead.
void RecordWorkshopQueryResults(StoreUGC& ugc, const StoreUGCQueryCompleted& completed, WorkshopItemRecords& records,
                                std::vector<uint64_t>& target, const ModWorkshop::ModVersionQuery* installed);

// An installed copy of an item the store now installs itself: its folder is to be deleted and the
// item downloaded (once).
void MarkForStoreInstall(uint64_t id, std::vector<uint64_t>& deletes, std::vector<uint64_t>& downloads);

// The ids of the "workshop-" folders in "../mods".
std::vector<uint64_t> FindInstalledWorkshopMods();
// The download phase's start: deletes the mod folders marked for deletion (emptying the list)
// and logs what is left to download; false when nothing is.
bool BeginWorkshopDownloads(std::vector<uint64_t>& deletes, const std::vector<uint64_t>& downloads);

bool ContainsItem(const std::vector<uint64_t>& ids, uint64_t id);
// Removes the first occurrence; false when there is none.
bool RemoveFirstItem(std::vector<uint64_t>& ids, uint64_t id);
