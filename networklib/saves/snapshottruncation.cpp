/*
 * Planning and carrying out are split: PlanSnapshotTruncation reads folder listings and fills a
 * SnapshotTruncationPlan, and ApplySnapshotTruncation makes the changes on storage. The world
 * folder is sorted first, because the range it ends up keeping is what the player folders are then
 * measured against. Recovery sources stand on the removal list too, so the copies have to run
 * before the removals, and a failed copy shields its source through a set of kept paths.
 * Save-location records come last, trimmed to the kept range noted in the plan.
 */
#include "networklib/saves/snapshottruncation.h"

#include <algorithm>
#include <optional>
#include <set>

#include "networklib/saves/savelocation.h"
#include "networklib/saves/sessionsnapshots.h"
#include "networklib/saves/unfinishedsaves.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/zippedfolder.h"

namespace {

constexpr char kSaveLocationName[] = "savelocation";
constexpr char kMetaSuffix[] = ".meta";

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// "s/p/savelocation" gives "s/p", and a path without a slash gives an empty string. Snapshot and
// save-location paths are matched by folder through this, so both sides lose the slash alike.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The file names of a folder in byte order, which for snapshot names is their numeric order.
bool ListFiles(const SnapshotLocation& location, const std::string& folder, std::vector<std::string>& names) {
    if (!location.List(folder, FileUtil::kEntryFile, names)) return false;
    std::sort(names.begin(), names.end());
    return true;
}

// One folder's snapshots sorted into kept and removed; the smallest removed one is remembered so
// that a folder with nothing kept can keep it after all.
struct FolderPass {
    uint32_t oldestSeen = UINT32_MAX;
    bool anySeen = false;
    // Start values for the min and max in See; they describe no range while kept is false.
    uint32_t lowestKept = UINT32_MAX;
    uint32_t highestKept = 1;
    bool kept = false;
    std::optional<size_t> smallestRemoved;  // its place in the removal list
    uint32_t smallestRemovedNumber = UINT32_MAX;

    // Each snapshot counts towards oldestSeen, but only one within lo..hi counts as kept. With lo
    // 3 and hi 5, the numbers 7 and 9 both go on the removal list and oldestSeen becomes 7, which
    // NeedsRecovery finds above hi. With 2 and 9 it becomes 2, so no recovery is due and
    // KeepSmallestRemoved takes 2 off the list again.
    void See(SnapshotTruncationPlan& plan, const std::string& path, uint32_t n, uint32_t lo, uint32_t hi) {
        oldestSeen = std::min(oldestSeen, n);
        anySeen = true;
        if (n > hi || n < lo) {
            if (n < smallestRemovedNumber) {
                smallestRemovedNumber = n;
                // Taken before the push, so it is the index the path is about to get.
                smallestRemoved = plan.removals.size();
            }
            plan.removals.push_back(path);
        } else {
            kept = true;
            lowestKept = std::min(lowestKept, n);
            highestKept = std::max(highestKept, n);
        }
    }
    // Recovery is due when every snapshot is newer than hi (also when there is none).
    bool NeedsRecovery(uint32_t hi) const { return !kept && oldestSeen > hi; }
    // Nothing kept: the smallest removed snapshot stays after all. Its number, or none.
    std::optional<uint32_t> KeepSmallestRemoved(SnapshotTruncationPlan& plan) const {
        if (kept || !smallestRemoved) return std::nullopt;
        // The index still holds because a pass only appends to the shared list, and this runs
        // before another folder's pass begins.
        plan.removals.erase(plan.removals.begin() + static_cast<std::ptrdiff_t>(*smallestRemoved));
        return smallestRemovedNumber;
    }
};

// Measures one player folder against the range set by the world's recovery. When all its records
// are newer than hi, the oldest is planned to be copied to hi, so that the recovered world
// snapshot finds a player record under its own number.
void PlanPlayerAfterRecovery(const SnapshotLocation& location, const std::string& folder, uint32_t lo, uint32_t hi,
                             SnapshotTruncationPlan& plan) {
    std::vector<std::string> names;
    if (!ListFiles(location, folder, names)) return;
    NoteSessionLeftovers(folder, true, names, plan.leftovers);
    FolderPass pass;
    bool hasSaveLocation = false;
    for (const std::string& name : names) {
        if (auto n = ParseSnapshotName(name)) {
            pass.See(plan, folder + name, *n, lo, hi);
        } else if (name == kSaveLocationName) {
            hasSaveLocation = true;
        }
    }
    // (0, 0) tells ApplySnapshotTruncation that no shard id has to move for this player.
    std::pair<uint32_t, uint32_t> entry{0, 0};
    if (pass.NeedsRecovery(hi)) {
        plan.recoveryPairs.push_back({SnapshotPath(folder, pass.oldestSeen), SnapshotPath(folder, hi), pass.anySeen});
        entry = {pass.oldestSeen, hi};
    } else {
        pass.KeepSmallestRemoved(plan);
    }
    if (hasSaveLocation) {
        plan.savelocation_files.push_back(folder + kSaveLocationName);
        // Pushed together with the file name, since the two lists are matched by index.
        plan.savelocation_recovery_snapshots.push_back(entry);
    }
}

// Without recovery a player keeps every record in lo+1..hi and, at or below lo, only the newest.
void PlanPlayer(const SnapshotLocation& location, const std::string& folder, uint32_t lo, uint32_t hi,
                SnapshotTruncationPlan& plan) {
    std::vector<std::string> names;
    if (!ListFiles(location, folder, names)) return;
    NoteSessionLeftovers(folder, true, names, plan.leftovers);
    // The lowest number still wanted. The walk goes from the newest name down, so the first record
    // at or below lo raises floor to its own number and the older ones fall under it. With lo 3,
    // hi 5 and records 1, 2, 4 and 6: 6 is above hi and goes, 4 stays, 2 stays and sets floor to
    // 2, and 1 goes.
    uint32_t floor = 1;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (auto n = ParseSnapshotName(*it)) {
            if (*n > hi || *n < floor) {
                plan.removals.push_back(folder + *it);
            } else if (*n <= lo) {
                floor = *n;
            }
        } else if (*it == kSaveLocationName) {
            plan.savelocation_files.push_back(folder + *it);
        }
    }
}

// The copy of one recovery pair: the ".meta" first, then the snapshot.
struct SnapshotRecoveryCopy {
    const SnapshotLocation& location;
    // Shared by both files of the pair: once it is false, a later load writes nothing.
    bool ok = true;
    // Where the next loaded file is written. The load callback reads it, so it must be set before
    // each Load.
    std::string target;

    static void OnRecoveryFileLoaded(void* self, bool success, const char*, const uint8_t* data, int32_t size, int32_t,
                                     void*) {
        auto& copy = *static_cast<SnapshotRecoveryCopy*>(self);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Success: %s, len: %u, snapshotRecoveryResult %s", TrueFalse(success),
            static_cast<unsigned>(size), TrueFalse(copy.ok));
        // An empty file is copied as empty; only a failed read fails the copy.
        if (!success || !copy.ok) {
            copy.ok = false;
            return;
        }
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s, %s", copy.location.GetRoot().c_str(), copy.target.c_str());
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s",
            copy.location.IsClusterSlot() ? "SaveFileInClusterSlot" : "SaveFile");
        // The save is issued from within the load callback, which hands the loaded bytes straight
        // on; its own callback then folds the result into ok.
        StorageCallback saved{self, OnRecoveryFileSaved};
        copy.location.Save(copy.target, data, size, &saved, 0, nullptr);
    }
    static void OnRecoveryFileSaved(void* self, bool success, const char*, const uint8_t*, int32_t, int32_t, void*) {
        auto& copy = *static_cast<SnapshotRecoveryCopy*>(self);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Success: %s, snapshotRecoveryResult %s", TrueFalse(success),
            TrueFalse(copy.ok));
        copy.ok = copy.ok && success;
    }
};

bool CopyRecoveryPair(const SnapshotLocation& location, const SnapshotRecoveryPair& pair) {
    const std::string sourceMeta = pair.source + kMetaSuffix;
    const std::string targetMeta = pair.target + kMetaSuffix;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s, %s, %s, %s, %s", location.GetRoot().c_str(), pair.source.c_str(),
        pair.target.c_str(), sourceMeta.c_str(), targetMeta.c_str());
    SnapshotRecoveryCopy copy{location, true, std::string()};
    StorageCallback loaded{&copy, SnapshotRecoveryCopy::OnRecoveryFileLoaded};
    const bool hasMeta = location.Exists(sourceMeta);
    if (hasMeta) {
        copy.target = targetMeta;
        location.Load(sourceMeta, &loaded, 0, nullptr);
    } else if (location.Exists(targetMeta)) {
        location.Erase(targetMeta);  // a missing ".meta" is copied as missing
    }
    // If copying the ".meta" failed, ok is already false and the callback drops this load without
    // writing the snapshot.
    copy.target = pair.target;
    location.Load(pair.source, &loaded, 0, nullptr);
    // A half-made copy leaves no ".meta" without its snapshot behind.
    if (!copy.ok && hasMeta && location.Exists(targetMeta)) location.Erase(targetMeta);
    return copy.ok;
}

}  // namespace

SnapshotTruncationPlan PlanSnapshotTruncation(const SnapshotLocation& location, const std::string& sessionFolder,
                                              uint32_t target, uint32_t lower, bool allowRecovery) {
    SnapshotTruncationPlan plan;
    const std::string session = WithTrailingSlash(sessionFolder);
    std::vector<std::string> names;
    if (!ListFiles(location, session, names)) return plan;
    NoteSessionLeftovers(session, false, names, plan.leftovers);
    FolderPass world;
    for (const std::string& name : names)
        if (auto n = ParseSnapshotName(name)) world.See(plan, session + name, *n, lower, target);
    // Players are measured against what the world really keeps, not against what was asked for.
    // With lower 3, target 8 and world snapshots 4 and 6, the range becomes 4..6, and a player's
    // newest record at or below 4 stays because world snapshot 4 needs it.
    plan.lowestKept = world.lowestKept;
    plan.highestKept = world.highestKept;
    const bool doSavelocationRecovery = allowRecovery && world.NeedsRecovery(target);
    if (doSavelocationRecovery) {
        // The oldest snapshot, newer than the target, moves to the target number.
        plan.recoveryPairs.push_back(
            {SnapshotPath(session, world.oldestSeen), SnapshotPath(session, target), world.anySeen});
        // The world pass kept nothing here, so its bounds are mere start values and the requested
        // range replaces them. With lower 3, target 5 and snapshots 7 and 9, 7 is copied to 5,
        // both originals are listed for removal, and the range is 3..5. Were recovery not allowed,
        // 7 would stay and both bounds would be 7.
        plan.highestKept = target;
        plan.lowestKept = lower;
    } else if (auto stays = world.KeepSmallestRemoved(plan)) {
        plan.lowestKept = plan.highestKept = *stays;
    }

    std::vector<std::string> players;
    // The world removals planned so far are dropped as well, so that world snapshots are not cut
    // while the players' records stay unplanned.
    if (!location.List(session, FileUtil::kEntryFolder, players)) return SnapshotTruncationPlan{};
    std::sort(players.begin(), players.end());
    for (const std::string& player : players) {
        const std::string folder = session + player + "/";
        if (doSavelocationRecovery) {
            PlanPlayerAfterRecovery(location, folder, plan.lowestKept, plan.highestKept, plan);
        } else {
            PlanPlayer(location, folder, plan.lowestKept, plan.highestKept, plan);
        }
    }
    return plan;
}

void ApplySnapshotTruncation(const SnapshotLocation& location, const SnapshotTruncationPlan& plan, uint32_t target) {
    // Sources whose copy failed stay, and so do the save locations of their folders.
    std::set<std::string> keptSources;
    std::set<std::string> untouchedFolders;
    if (!plan.recoveryPairs.empty()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Recovering snapshot #%u...", target);
        for (const SnapshotRecoveryPair& pair : plan.recoveryPairs) {
            // A pair whose folder had no snapshot has no source to keep, so its failure is passed
            // over.
            if (CopyRecoveryPair(location, pair) || !pair.sourceListed) continue;
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "Keeping %s: its recovery copy failed", pair.source.c_str());
            // Matched as text against the removal list, so SnapshotPath has to spell a path just
            // as the folder plus the listed name does.
            keptSources.insert(pair.source);
            untouchedFolders.insert(FolderOf(pair.source));
        }
    }

    if (!plan.removals.empty()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Truncating to snapshot #%u...", plan.highestKept);
        unsigned long long removed = 0;
        for (const std::string& file : plan.removals) {
            if (keptSources.count(file)) continue;
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, " - %s", file.c_str());
            // The ".meta" goes first, so stopping between the two calls leaves a snapshot without
            // its ".meta" and not the reverse.
            location.Erase(file + kMetaSuffix);
            location.Erase(file);
            ++removed;
        }
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "   %llu file(s) removed", removed);
    }
    // A zipped folder's archive holds no temporary files of its own.
    if (!IsPathInZippedFolder(location.GetRoot())) ClearSessionLeftovers(location.GetRoot(), plan.leftovers);

    unsigned long long updated = 0;
    for (size_t i = 0; i < plan.savelocation_files.size(); ++i) {
        const std::string& file = plan.savelocation_files[i];
        if (untouchedFolders.count(FolderOf(file))) continue;
        // The pair list is either as long as the file list or empty, and an empty one reads as (0,
        // 0) for each file.
        const auto [from, to] = i < plan.savelocation_recovery_snapshots.size()
                                    ? plan.savelocation_recovery_snapshots[i]
                                    : std::pair<uint32_t, uint32_t>{0, 0};
        cSaveLocation record;
        location.LoadSaveLocation(file, record);
        // The source number lies above the kept range, so its shard id is read before Trim cuts
        // the record down. With the pair (7, 5), the shard id of 7 is then stored under 5.
        const uint32_t shard = from != 0 ? record.GetShardId(from) : cSaveLocation::kMasterShard;
        // When Trim returns false the file is not rewritten, and the shard id is not moved either.
        if (!record.Trim(plan.lowestKept, plan.highestKept)) continue;
        if (from != 0 && to != 0) record.SetShardId(to, shard);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, " > %s", file.c_str());
        location.SaveSaveLocation(file, record);
        ++updated;
    }
    if (updated != 0 && !location.IsClusterSlot())
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "   %llu file(s) updated", updated);
}
