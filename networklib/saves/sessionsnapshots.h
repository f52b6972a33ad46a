#pragma once
// Numbered snapshots of a saved session. A session folder ("session/" + identifier) holds world
// snapshot n as the file named n in ten zero-padded digits (with an optional ".meta" beside it)
// and one folder per player, which holds the player's user-session records under the same names
// and the "savelocation" record. Only a name of exactly ten digits other than "0000000000" is a
// snapshot; everything else in a folder is ignored wherever snapshots are counted.
//
// These queries find and list snapshots in a location (networklib/saves/snapshotlocation.h); an
// unreadable zipped folder answers as an empty one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "networklib/saves/snapshotlocation.h"

// Appends "/" and n as ten decimal digits (42 gives "/0000000042").
void FormatSnapshotName(std::string& path, uint32_t n);
// folder, without a trailing "/", followed by FormatSnapshotName(n): exactly one separator.
std::string SnapshotPath(std::string folder, uint32_t n);
// The number of a snapshot name; none for any other name.
std::optional<uint32_t> ParseSnapshotName(const std::string& name);
// The folder with exactly one "/" at its end.
std::string WithTrailingSlash(std::string folder);

// The greatest snapshot n with lo <= n <= hi among the files of root + folder.
std::optional<uint32_t> FindLatestSnapshot(const SnapshotLocation& location, const std::string& folder, uint32_t lo,
                                           uint32_t hi);
std::optional<uint32_t> GetSessionSnapshotFile(const std::string& folder, uint32_t lo, uint32_t hi);
std::optional<uint32_t> GetSessionSnapshotFileInClusterSlot(uint32_t slot, const std::string& shard,
                                                            const std::string& folder, uint32_t lo, uint32_t hi);

// One listed snapshot; paths relative to the location's root. userFile is empty when no player
// folder was given or the player has no record at or below the snapshot.
struct SnapshotEntry {
    uint32_t snapshot_id = 0;
    std::string world_file;
    std::string user_file;
};

// Appends the world snapshots of the session folder, newest first, at most max of them (all when
// max is negative); for each, with a player folder, the player's newest record from 2 up to it.
// True when more snapshots exist than were listed.
bool ListSessionSnapshots(const SnapshotLocation& location, const std::string& sessionFolder,
                          const std::string& playerFolder, std::vector<SnapshotEntry>& entries, int32_t max);
