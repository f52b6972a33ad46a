/*
 * Turns lists of workshop item ids into paged details queries, and the store's answers into item
 * records and download lists. A query from CreateWorkshopDetailsQuery goes to SendWorkshopQuery,
 * which binds the answer to a holder; RecordWorkshopQueryResults then reads the completed query
 * and appends the ids worth downloading. BeginWorkshopDownloads deletes the marked folders before
 * it reports whether anything is left to fetch. No state is kept here: the callers own the records
 * and id lists.
 */
#include "systemlib/workshopitems.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <utility>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/workshopnames.h"

namespace {
// The metadata buffer: longer metadata is cut and then reads as no metadata.
constexpr uint32_t kWorkshopMetadataSize = 256;
constexpr const char kExistingModInfoKey[] = "use_existing_mod_info";
}  // namespace

// With 50 ids a page, 120 ids give page 2 the 20 from position 100, while page 3 would start at
// 150 and comes back empty.
std::vector<uint64_t> WorkshopPageIds(const std::vector<uint64_t>& ids, uint32_t page) {
    const size_t first = static_cast<size_t>(page) * kStoreUGCResultsPerPage;
    // Must come before the subtraction below, which is unsigned and would wrap for a page past the
    // end.
    if (first >= ids.size()) return {};
    const size_t count = std::min<size_t>(kStoreUGCResultsPerPage, ids.size() - first);
    return std::vector<uint64_t>(ids.begin() + first, ids.begin() + first + count);
}

bool HasWorkshopPageAfter(uint32_t page, size_t count) {
    // Strictly less, so a full last page has no successor: for 100 ids page 0 gives 50 < 100, but
    // page 1 gives 100 < 100 and ends the paging.
    return (static_cast<size_t>(page) + 1) * kStoreUGCResultsPerPage < count;
}

StoreUGCQueryHandle CreateWorkshopDetailsQuery(StoreUGC& ugc, const std::vector<uint64_t>& ids, uint32_t page) {
    const std::vector<uint64_t> pageIds = WorkshopPageIds(ids, page);
    if (pageIds.empty()) return kInvalidUGCQueryHandle;
    return ugc.CreateQueryUGCDetailsRequest(pageIds.data(), static_cast<uint32_t>(pageIds.size()));
}

bool SendWorkshopQuery(StoreUGC& ugc, StoreUGCQueryHandle query, WorkshopQueryOptions options,
                       UGCQueryCallResult& holder, StoreUGC::QueryHandler handler) {
    if (options.english) ugc.SetLanguage(query, "english");
    if (options.metadata) ugc.SetReturnMetadata(query, true);
    if (options.children) ugc.SetReturnChildren(query, true);
    const StoreAPICall call = ugc.SendQueryUGCRequest(query);
    if (call == kInvalidStoreAPICall) {
        // The holder never got this query, so it is released here; the handler is dropped without
        // a call.
        ugc.ReleaseQueryUGCRequest(query);
        return false;
    }
    holder.Set(ugc, query, call, std::move(handler));
    return true;
}

void RecordWorkshopQueryResults(StoreUGC& ugc, const StoreUGCQueryCompleted& completed, WorkshopItemRecords& records,
                                std::vector<uint64_t>& target, const ModWorkshop::ModVersionQuery* installed) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ModQuery got %d results",
        static_cast<int>(completed.numResultsReturned));
    std::string queued;
    std::string present;
    for (uint32_t i = 0; i < completed.numResultsReturned; ++i) {
        char metadata[kWorkshopMetadataSize] = {};
        // A failed metadata read counts as not UGC rather than dropping the item. The buffer is
        // zeroed for each result, and strnlen stops at its end even without a terminator.
        const bool ugcItem = ugc.GetQueryUGCMetadata(completed.handle, i, metadata, sizeof metadata) &&
                             IsUgcMetadata(std::string(metadata, strnlen(metadata, sizeof metadata)));
        StoreUGCDetails details;
        if (!ugc.GetQueryUGCResult(completed.handle, i, details)) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ModQuery failed to get mod details with index: %u", i);
            continue;
        }
        if (details.banned) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ModQuery skipping a banned mod with ID: %" PRIu64,
                details.itemId);
            continue;
        }
        if (details.result != kStoreResultOK) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ModQuery skipping bad result: %u, ID: %" PRIu64,
                static_cast<unsigned>(details.result), details.itemId);
            continue;
        }
        // Reached by good results only, so a skipped one leaves an older record of its id as it
        // was. An existing record is reused with every field overwritten; a missing version tag
        // clears the old version.
        WorkshopItemRecord& record = records[details.itemId];
        record.title = details.title;
        ParseVersionTag(details.tags, record.version);
        ParseVersionCompatibleTag(details.tags, record.version_compatible);
        record.ugc = ugcItem;
        record.client_only = HasClientOnlyTag(details.tags);
        const std::string id = FormatWorkshopModId(details.itemId);
        if (installed) {
            // A null pointer skips this check altogether, whereas a pointer to an empty function
            // gives an empty version, and the item is queued.
            const std::string have =
                *installed ? (*installed)(FormatWorkshopModFolder(details.itemId), kExistingModInfoKey) : std::string();
            // An unknown installed version and an item without a version tag are both empty;
            // without the first test they would count as equal and the item would not be
            // downloaded.
            if (!have.empty() && have == record.version) {
                present += " {" + have + "," + id + "}";
                continue;
            }
        }
        target.push_back(details.itemId);
        queued += " " + id;
    }
    if (!queued.empty())
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ModQuery queued to download IDs:%s", queued.c_str());
    if (!present.empty())
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ModQuery already have IDs:%s", present.c_str());
}

void MarkForStoreInstall(uint64_t id, std::vector<uint64_t>& deletes, std::vector<uint64_t>& downloads) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
        "[Workshop] ItemQuery pending to delete mod from /mods/ folder due to it being UGC and not RemoteStorage "
        "with ID: %" PRIu64,
        id);
    deletes.push_back(id);
    if (!ContainsItem(downloads, id)) downloads.push_back(id);
}

std::vector<uint64_t> FindInstalledWorkshopMods() {
    std::vector<std::string> folders;
    FileUtil::ListSubfolders(std::string(kWorkshopModsFolder) + "/" + kWorkshopModPrefix + "*", folders);
    std::vector<uint64_t> ids;
    ids.reserve(folders.size());
    // A folder such as "workshop-abc" matches the pattern but has no digits, so it adds a 0 to the
    // list.
    for (const std::string& folder : folders) ids.push_back(ParseWorkshopModId(folder));
    return ids;
}

bool BeginWorkshopDownloads(std::vector<uint64_t>& deletes, const std::vector<uint64_t>& downloads) {
    // Runs even with nothing to download, and before the caller is told to go on, so that a fresh
    // copy is not deleted in place of the old one.
    if (!deletes.empty()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "[Workshop] ItemQuery deleting %" PRIu64 " pending mods marked to delete",
            static_cast<uint64_t>(deletes.size()));
        for (uint64_t id : deletes) {
            const std::string folder = std::string(kWorkshopModsFolder) + "/" + FormatWorkshopModFolder(id);
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] Deleting directory: %s", folder.c_str());
            FileUtil::DeleteDirectory(folder);
        }
        deletes.clear();
    }
    if (downloads.empty()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ItemQuery finished downloading everything");
        return false;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
        "[Workshop] ItemQuery downloading %" PRIu64 " pending mods marked to download",
        static_cast<uint64_t>(downloads.size()));
    return true;
}

bool ContainsItem(const std::vector<uint64_t>& ids, uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool RemoveFirstItem(std::vector<uint64_t>& ids, uint64_t id) {
    auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end()) return false;
    ids.erase(found);
    return true;
}
