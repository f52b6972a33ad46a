/*
 * Turns snapshot numbers into file names and back, and answers queries by listing a folder,
 * keeping the names that parse and sorting their numbers. The searches read that ascending list
 * from its end, so the newest match comes first. Nothing is cached between calls.
 * FormatSnapshotName and ParseSnapshotName must agree on the ten-digit form, or saved snapshots
 * would no longer be found.
 */
#include "networklib/saves/sessionsnapshots.h"

#include <algorithm>
#include <cstdio>

#include "systemlib/fileutil.h"

namespace {

// Ten digits hold the largest 32-bit number, 4294967295, so one width serves all snapshot numbers.
constexpr size_t kSnapshotNameLength = 10;

// The snapshot numbers among the files of the folder, ascending.
std::vector<uint32_t> ListSnapshots(const SnapshotLocation& location, const std::string& folder) {
    std::vector<std::string> names;
    std::vector<uint32_t> snapshots;
    if (!location.List(folder, FileUtil::kEntryFile, names)) return snapshots;
    for (const std::string& name : names)
        if (auto n = ParseSnapshotName(name)) snapshots.push_back(*n);
    // The order matters: the reverse scans and the binary search for player records both rely on
    // it.
    std::sort(snapshots.begin(), snapshots.end());
    return snapshots;
}

}  // namespace

void FormatSnapshotName(std::string& path, uint32_t n) {
    char name[16];
    // A slash, ten digits and the closing null take 12 of the 16 bytes.
    std::snprintf(name, sizeof name, "/%.10u", n);
    path += name;
}

std::string SnapshotPath(std::string folder, uint32_t n) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    FormatSnapshotName(folder, n);
    return folder;
}

std::optional<uint32_t> ParseSnapshotName(const std::string& name) {
    if (name.size() != kSnapshotNameLength) return std::nullopt;
    uint64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can reach 9999999999, which fits the 64-bit sum but not the result, so
    // "4294967296" is refused here.
    if (value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::string WithTrailingSlash(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "/";
}

std::optional<uint32_t> FindLatestSnapshot(const SnapshotLocation& location, const std::string& folder, uint32_t lo,
                                           uint32_t hi) {
    const std::vector<uint32_t> snapshots = ListSnapshots(location, folder);
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it)
        if (*it >= lo && *it <= hi) return *it;
    return std::nullopt;
}

std::optional<uint32_t> GetSessionSnapshotFile(const std::string& folder, uint32_t lo, uint32_t hi) {
    return FindLatestSnapshot(SnapshotLocation::SavePath(), folder, lo, hi);
}

std::optional<uint32_t> GetSessionSnapshotFileInClusterSlot(uint32_t slot, const std::string& shard,
                                                            const std::string& folder, uint32_t lo, uint32_t hi) {
    return FindLatestSnapshot(SnapshotLocation::ClusterSlot(slot, shard), folder, lo, hi);
}

bool ListSessionSnapshots(const SnapshotLocation& location, const std::string& sessionFolder,
                          const std::string& playerFolder, std::vector<SnapshotEntry>& entries, int32_t max) {
    const std::vector<uint32_t> snapshots = ListSnapshots(location, sessionFolder);
    std::vector<uint32_t> records;
    if (!playerFolder.empty() && !snapshots.empty()) records = ListSnapshots(location, playerFolder);
    size_t listed = 0;
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
        // Tested before a snapshot is added, so true means at least one was left out: with 3, 4
        // and 5 and a max of 2, 5 and 4 are listed and 3 ends the loop; a max of 3 returns false.
        if (max >= 0 && listed >= static_cast<size_t>(max)) return true;
        SnapshotEntry entry;
        entry.snapshot_id = *it;
        entry.world_file = SnapshotPath(sessionFolder, *it);
        // The player's newest record from 2 (snapshot 1 never holds a player) up to this one.
        auto record = std::upper_bound(records.begin(), records.end(), *it);
        // For snapshot 6 and records 2, 4 and 7 the search stops at 7 and the step back gives 4. A
        // lone record 1 leaves user_file empty.
        if (record != records.begin() && *std::prev(record) >= 2)
            entry.user_file = SnapshotPath(playerFolder, *std::prev(record));
        entries.push_back(std::move(entry));
        ++listed;
    }
    return false;
}
