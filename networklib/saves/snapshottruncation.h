#pragma once
// Truncating a session to a range of snapshots: the world snapshots outside lower..target go, and
// each player keeps the records that the kept world snapshots need. When recovery is allowed and
// every world snapshot is newer than the target, the oldest one is copied to the target number
// (and each player's oldest record likewise) before the rest are removed, and the players'
// save-location records are moved along.
//
// A copy that fails keeps its source: the source stays off the removal list and, in a player
// folder, the save-location record is left as it was. A missing ".meta" is copied as missing and
// an empty file as empty; only a failed read of the source or a failed write fails a copy.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "networklib/saves/snapshotlocation.h"
#include "networklib/saves/unfinishedsaves.h"

struct SnapshotRecoveryPair {
    std::string source;  // paths relative to the root
    std::string target;
    bool sourceListed = false;  // false: the folder had no snapshot to copy
};

struct SnapshotTruncationPlan {
    std::vector<SnapshotRecoveryPair> recoveryPairs;
    std::vector<std::string> removals;  // erased with their ".meta"
    std::vector<std::string> savelocation_files;
    // One (from, to) per save-location file, only when a world recovery pair was planned; (0, 0)
    // for a player folder that needed no recovery.
    std::vector<std::pair<uint32_t, uint32_t>> savelocation_recovery_snapshots;
    uint32_t lowestKept = UINT32_MAX;
    uint32_t highestKept = 1;
    // Temporary files of interrupted writes of snapshots, their ".meta" and save locations, in
    // the session folder and its player folders, and the copies of them moved aside (names of our
    // writers' own forms only); cleared as networklib/saves/unfinishedsaves.h says.
    std::vector<SessionLeftover> leftovers;
};

// Plans the truncation of the session folder to target (the newest kept) and lower (the oldest).
// An unreadable zipped folder gives an empty plan.
SnapshotTruncationPlan PlanSnapshotTruncation(const SnapshotLocation& location, const std::string& sessionFolder,
                                              uint32_t target, uint32_t lower, bool allowRecovery);
// Carries the plan out: recovery copies, removals (and the temporary files that no live writer
// holds), then the save-location records. Every storage call completes before the next step. The
// snapshot counter is not touched.
void ApplySnapshotTruncation(const SnapshotLocation& location, const SnapshotTruncationPlan& plan, uint32_t target);
