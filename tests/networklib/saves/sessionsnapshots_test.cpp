/*
 * Checks how snapshot files are named, searched by range and listed for a session folder. The name
 * functions are tested on plain strings. The queries run against real storage: the fixture
 * prepares a root, Put and PutAll write files through its location, and the query then reads
 * through that same location. A separate zipped fixture covers an archive that cannot be opened.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "networklib/saves/sessionsnapshots.h"
#include "session_storage_fixture.h"

namespace {

class SnapshotQueryTest : public testsession::SessionRootTest {};

TEST(SessionSnapshots, NamesAreTenDigitsOtherThanZero) {
    std::string path = "session/ABC";
    // The name is appended to the path in place, with a separator added; SnapshotPath does not
    // double one that is already there.
    FormatSnapshotName(path, 42);
    EXPECT_EQ(path, "session/ABC/0000000042");
    EXPECT_EQ(SnapshotPath("session/ABC/", UINT32_MAX), "session/ABC/4294967295");
    EXPECT_EQ(ParseSnapshotName("0000000042"), 42u);
    EXPECT_EQ(ParseSnapshotName("4294967295"), UINT32_MAX);
    // 4294967296 is one past the 32-bit range, so it must be refused and not wrap to 0.
    for (const char* other : {"0000000000", "4294967296", "000000042", "0000000042.meta", "savelocation", "00000a0042"})
        EXPECT_EQ(ParseSnapshotName(other), std::nullopt) << other;
}

TEST_P(SnapshotQueryTest, FindsTheNewestSnapshotInARange) {
    // Only 3 and 10 count: the ".meta" file, the other name, the zero name and the 99 inside the
    // player's subfolder must not be found.
    PutAll({"session/S/0000000003", "session/S/0000000003.meta", "session/S/0000000010", "session/S/abc",
            "session/S/0000000000", "session/S/player/0000000099"});
    const struct {
        uint32_t lo, hi;
        std::optional<uint32_t> found;
    } cases[] = {{1, UINT32_MAX, 10}, {1, 9, 3}, {11, 20, std::nullopt}, {3, 3, 3}, {0, 2, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(FindLatestSnapshot(location, "session/S", c.lo, c.hi), c.found) << c.lo << ".." << c.hi;
    }
    EXPECT_EQ(FindLatestSnapshot(location, "session/missing", 1, UINT32_MAX), std::nullopt);
    // These forms take no location, so each is called only on the kind of root it can reach.
    if (GetParam().clusterSlot) {
        EXPECT_EQ(GetSessionSnapshotFileInClusterSlot(1, "Master", "session/S", 1, 9), 3u);
    } else {
        EXPECT_EQ(GetSessionSnapshotFile("session/S", 1, 9), 3u);
    }
}

TEST_P(SnapshotQueryTest, ListsNewestFirstUpToMax) {
    for (uint32_t n = 2; n <= 9; ++n) Put(SnapshotPath("session/S", n), "world");
    PutAll({"session/S/p_/0000000003", "session/S/p_/0000000007", "session/S/p_/0000000001"});
    // The result tells whether snapshots were left out: a maximum of 0 lists nothing yet returns
    // true, 8 fits all eight exactly, and -1 means no limit.
    const struct {
        int32_t max;
        std::vector<uint32_t> listed;
        bool more;
    } cases[] = {{3, {9, 8, 7}, true},
                 {-1, {9, 8, 7, 6, 5, 4, 3, 2}, false},
                 {0, {}, true},
                 {8, {9, 8, 7, 6, 5, 4, 3, 2}, false}};
    for (const auto& c : cases) {
        std::vector<SnapshotEntry> entries;
        EXPECT_EQ(ListSessionSnapshots(location, "session/S", "", entries, c.max), c.more) << c.max;
        std::vector<uint32_t> listed;
        for (const SnapshotEntry& e : entries) {
            listed.push_back(e.snapshot_id);
            EXPECT_EQ(e.world_file, SnapshotPath("session/S", e.snapshot_id));
            EXPECT_EQ(e.user_file, "");
        }
        EXPECT_EQ(listed, c.listed) << c.max;
    }

    // With a player folder: the player's newest record from 2 up to each snapshot.
    std::vector<SnapshotEntry> entries;
    EXPECT_FALSE(ListSessionSnapshots(location, "session/S/", "session/S/p_", entries, -1));
    std::vector<std::string> users;
    for (const SnapshotEntry& e : entries) users.push_back(e.user_file);
    const std::string r3 = "session/S/p_/0000000003", r7 = "session/S/p_/0000000007";
    // In listing order, 9 to 7 take record 7 and 6 to 3 take record 3. Snapshot 2 gets none, as
    // record 1 lies below the lower bound.
    EXPECT_EQ(users, (std::vector<std::string>{r7, r7, r7, r3, r3, r3, r3, ""}));

    std::vector<SnapshotEntry> none;
    // With no snapshots nothing is left out, so even a maximum of 0 returns false.
    EXPECT_FALSE(ListSessionSnapshots(location, "session/empty", "", none, 0));
}

class ZippedSnapshotQueryTest : public testsession::SessionStorageTest {
protected:
    bool Zipped() const override { return true; }
    bool ClusterSlot() const override { return false; }
};

TEST_F(ZippedSnapshotQueryTest, AnUnreadableArchiveAnswersAsEmpty) {
    Put("session/S/0000000004", "world");
    // Flushed before the file is replaced, so that the queries have to open the junk; the log line
    // checked at the end shows that they tried.
    PersistentStorage::FlushSharedArchive(false);
    testsupport::TempDir scratch;
    std::filesystem::copy_file(scratch.Write("junk", "not an archive"), shard + ".zip",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(FindLatestSnapshot(location, "session/S", 1, UINT32_MAX), std::nullopt);
    std::vector<SnapshotEntry> entries;
    // The result is the same as for an empty folder, so only the log tells the two apart.
    EXPECT_FALSE(ListSessionSnapshots(location, "session/S", "", entries, -1));
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(log.Contains("PersistentStorage::OpenZip: cannot open archive"));
}

INSTANTIATE_TEST_SUITE_P(Roots, SnapshotQueryTest, ::testing::ValuesIn(testsession::kRoots), testsession::RootName);

}  // namespace
