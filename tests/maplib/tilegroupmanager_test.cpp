/*
 * Checks which tiles a TileGroupManager's groups hold and how its roles, special tiles and
 * process-wide installation behave. A group answers from its own range, valid set and exclusions
 * together with those of its base, and a role such as Land answers through the group assigned to
 * it. The fixture configures six groups once per test, and a table then asks about membership.
 * Later tests stretch the same rules over a chain of 200 groups and over two threads, one changing
 * groups while the other asks.
 */
#include "maplib/tilegroupmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_support.h"

namespace {

// The groups every membership case below is asked about.
class TileGroups : public ::testing::Test {
protected:
    // The order of calls matters: ids are handed out in order from 1, a base has to exist before a
    // group can name it, and several steps undo or narrow an earlier one.
    void SetUp() override {
        testsupport::AssertCounter asserts;
        fresh = m.AddTileGroup(0);          // 1: range [0, 0]
        base = m.AddTileGroup(0);           // 2
        // An unknown base id still yields a usable group, just without inheritance.
        orphan = m.AddTileGroup(99);        // 3: no group 99, so no base
        derived = m.AddTileGroup(base);     // 4
        fromFresh = m.AddTileGroup(fresh);  // 5

        m.SetValidTileRange(base, 0, 30);
        // The second range replaces the first instead of adding to it. Tiles 5 and 25 in the table
        // check both cut ends.
        m.SetValidTileRange(base, 10, 20);  // shrinking clears 0..9 and 21..30 below too
        m.AddValidTile(base, 40);
        m.AddInvalidTile(base, 15);
        m.AddValidTile(base, 41);
        // The valid set keeps no count, so one removal is enough however often a tile was added.
        m.AddValidTile(base, 41);  // twice, then removed once: gone
        m.RemoveValidTile(base, 41);
        m.RemoveInvalidTile(base, 77);  // absent: nothing

        // An exclusion anywhere along the base chain beats a valid entry further down, so derived
        // does not hold 15 in spite of this call.
        m.AddValidTile(derived, 15);  // the base's exclusion wins
        m.SetValidTileRange(derived, 50, 60);
        m.AddInvalidTile(derived, 55);
        m.AddInvalidTile(derived, 56);
        m.RemoveInvalidTile(derived, 56);

        // The single assert expected of the whole setup. Tile 95 lies between the two ends and
        // still has to be added by hand below.
        m.SetValidTileRange(orphan, 100, 90);  // inverted: reported, holds nothing
        m.AddValidTile(orphan, 95);
        // The counter is local to this method, so its result is saved for the test to check.
        invertedReports = asserts.Count();

        // Configured like derived but without entries of its own, to show that a group takes over
        // its base's state at creation and not only later changes.
        late = m.AddTileGroup(base);  // made after its base was configured

        m.SetRoleGroup(TileRole::Land, derived);
        m.SetRoleGroup(TileRole::Land, 999);  // missing: the land group stays
        // Two roles may share one group, so a tile can be impassable and invalid at once.
        m.SetRoleGroup(TileRole::Impassable, base);
        m.SetRoleGroup(TileRole::Invalid, base);
    }

    TileGroupManager m;
    uint32_t fresh = 0, base = 0, orphan = 0, derived = 0, fromFresh = 0, late = 0;
    uint64_t invertedReports = 0;
};

TEST_F(TileGroups, MembershipFollowsRangesSetsAndBaseChains) {
    EXPECT_EQ(fresh, 1u);
    EXPECT_EQ(base, 2u);
    EXPECT_EQ(orphan, 3u);
    EXPECT_EQ(invertedReports, 1u);

    struct Case {
        const char* what;
        uint32_t group;
        Tile tile;
        bool expected;
    };
    // Every group starts with its own range [0, 0]. That is why late holds 0 although its base
    // covers 10 to 20 and 40 only, and why orphan loses nothing else when it has no base.
    const Case cases[] = {
        {"a new group holds 0", fresh, 0, true},
        {"a new group holds nothing else", fresh, 1, false},
        {"a group derived from a new one holds 0", fromFresh, 0, true},
        {"own range", base, 12, true},
        {"range shrunk: old low end gone", base, 5, false},
        {"range shrunk: old high end gone", base, 25, false},
        {"own exclusion beats own range", base, 15, false},
        {"valid set", base, 40, true},
        {"added twice, removed once", base, 41, false},
        {"base range inherited", derived, 12, true},
        {"base valid set inherited", derived, 40, true},
        {"base exclusion beats own valid set", derived, 15, false},
        {"shrunk base range seen by the derived group", derived, 25, false},
        {"own range of the derived group", derived, 50, true},
        {"own exclusion of the derived group", derived, 55, false},
        {"exclusion removed again", derived, 56, true},
        {"the derived range does not reach the base", base, 50, false},
        {"inverted range holds nothing", orphan, 92, false},
        {"valid set beside an inverted range", orphan, 95, true},
        {"a missing base id gives no base", orphan, 12, false},
        {"the top tile is no member by default", base, 0xFFFF, false},
        {"a group made late holds its base's range", late, 12, true},
        {"a group made late holds its base's valid set", late, 40, true},
        {"a group made late keeps its base's exclusion", late, 15, false},
        {"a group made late holds 0 unless excluded", late, 0, true},
    };
    for (const Case& c : cases) {
        const TileGroup* group = m.FindGroup(c.group);
        // Asserted, since the next line goes through the pointer.
        ASSERT_NE(group, nullptr) << c.what;
        EXPECT_EQ(group->Contains(c.tile), c.expected) << c.what;
    }
    // 0 is the id that means no base, so it never names a group.
    EXPECT_EQ(m.FindGroup(0), nullptr);
    EXPECT_EQ(m.FindGroup(99), nullptr);
}

TEST_F(TileGroups, RolesAnswerThroughTheirGroupAndFalseWhileUnset) {
    EXPECT_TRUE(m.IsLandTile(50)) << "a missing id kept the land group";
    EXPECT_TRUE(m.IsLandTile(12));
    EXPECT_FALSE(m.IsLandTile(55));
    EXPECT_TRUE(m.IsImpassableTile(12)) << "one group, two roles";
    EXPECT_TRUE(m.IsInvalidTile(12));
    // Tile 15 lies in the base's range 10 to 20 but is excluded there, and the role follows the
    // group's answer.
    EXPECT_FALSE(m.IsInvalidTile(15));
    // These three roles were not assigned in the setup, so even tile 0, which a new group would
    // hold, gets false.
    for (Tile tile : {Tile{0}, Tile{12}, Tile{0xFFFF}}) {
        EXPECT_FALSE(m.IsOceanTile(tile));
        EXPECT_FALSE(m.IsTransparentOceanTile(tile));
        EXPECT_FALSE(m.IsNoiseTile(tile));
    }
    TileGroupManager empty;
    EXPECT_FALSE(empty.IsInvalidTile(0));
    EXPECT_FALSE(empty.IsLandTile(0));
    empty.SetRoleGroup(TileRole::Land, 1);  // no groups yet
    EXPECT_FALSE(empty.IsLandTile(0));
}

// A chain of groups each derived from the one before, each excluding a tile of its own and adding
// one: every group answers by its whole chain, also after the first group's range changes.
TEST(TileGroupManagerTest, ADeepChainAnswersByItsWholeChain) {
    constexpr uint32_t kDepth = 200;
    TileGroupManager m;
    const uint32_t first = m.AddTileGroup(0);
    m.SetValidTileRange(first, 0, 2000);
    for (uint32_t id = first + 1; id <= kDepth; ++id) {
        // The expected values below are computed from the ids, so the ids must run without gaps.
        ASSERT_EQ(m.AddTileGroup(id - 1), id);
        // Group 2 excludes 6, group 57 excludes 171 and group 200 excludes 600; the next line adds
        // 5002 up to 5200 in the same way.
        m.AddInvalidTile(id, static_cast<Tile>(3 * id));
        m.AddValidTile(id, static_cast<Tile>(5000 + id));
    }
    // Works out the answer without the manager. Tile 171 = 3 * 57 is excluded from group 57 on;
    // tile 5058 is included from group 58 on, or everywhere once the first range is wide.
    auto expect = [&](uint32_t id, Tile tile, bool wideBase) {
        const bool excluded = tile % 3 == 0 && tile / 3 >= 2 && tile / 3 <= id;
        const bool included =
            tile <= (wideBase ? 0xFFFF : 2000) || (tile > 5001 && tile <= 5000 + id) || (id > 1 && tile == 0);
        return !excluded && included;
    };
    for (const bool wide : {false, true}) {
        // Changing the root after the chain is built has to reach all its descendants: tiles 2001
        // and 60000 turn from false to true.
        if (wide) m.SetValidTileRange(first, 0, 0xFFFF);
        for (const uint32_t id : {1u, 2u, 57u, kDepth})
            for (const Tile tile : {Tile{0}, Tile{6}, Tile{171}, Tile{600}, Tile{601}, Tile{2001}, Tile{5057},
                                    Tile{5058}, Tile{5200}, Tile{60000}})
                EXPECT_EQ(m.FindGroup(id)->Contains(tile), expect(id, tile, wide)) << id << ": " << tile;
    }
    m.RemoveInvalidTile(57, 171);
    EXPECT_TRUE(m.FindGroup(kDepth)->Contains(171)) << "the exclusion is gone along the chain";
    // 174 = 3 * 58 belongs to the next group's exclusion, which the removal must leave alone.
    EXPECT_FALSE(m.FindGroup(kDepth)->Contains(174));
}

TEST(TileGroupManagerTest, SpecialTilesStartAtZeroAndWrapAsTiles) {
    TileGroupManager m;
    EXPECT_EQ(m.GetInvalidTile(), 0);
    EXPECT_EQ(m.GetDefaultImpassableTile(), 0);
    EXPECT_EQ(m.GetFakeGroundTile(), 0);
    // Tile is an unsigned 16-bit type, so -1 becomes 65535.
    m.SetInvalidTile(static_cast<Tile>(-1));
    m.SetDefaultImpassableTile(7);
    m.SetFakeGroundTile(9);
    EXPECT_EQ(m.GetInvalidTile(), 65535);
    EXPECT_EQ(m.GetDefaultImpassableTile(), 7);
    EXPECT_EQ(m.GetFakeGroundTile(), 9);
}

TEST(TileGroupManagerTest, InstalledManagerIsTheProcessWideOneUntilItDies) {
    // Holds only while no other manager is installed, so earlier tests must have let theirs die.
    EXPECT_FALSE(TileGroupManager::Exists());
    EXPECT_FALSE(GetTileGroupManager().IsLandTile(0)) << "the stand-in answers false";
    {
        // The inner scope ends the manager's life before the last check.
        TileGroupManager m;
        InstallTileGroupManager(&m);
        EXPECT_TRUE(TileGroupManager::Exists());
        EXPECT_EQ(&GetTileGroupManager(), &m);
    }
    EXPECT_FALSE(TileGroupManager::Exists()) << "a dying manager uninstalls itself";
}

// One thread configures (as a script state does) while another queries: every answer about a
// tile the configuration never touches stays right, and the run is clean under ThreadSanitizer.
TEST(TileGroupManagerTest, QueriesRunBesideConfiguration) {
    TileGroupManager m;
    const uint32_t land = m.AddTileGroup(0);
    m.SetValidTileRange(land, 1, 9);
    m.SetRoleGroup(TileRole::Land, land);
    const uint32_t water = m.AddTileGroup(0);
    m.SetRoleGroup(TileRole::Ocean, water);

    std::atomic<bool> done{false};
    // The reader counts its wrong answers and the main thread checks the total after the join.
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Land keeps 1 to 9 throughout, and 1000 is never added to it. The derived groups do
            // cover 1000, which must not reach their base.
            if (!m.IsLandTile(5) || m.IsLandTile(1000)) wrong.fetch_add(1);
            m.IsOceanTile(300);  // being toggled: either answer is right
            // The pointer is used while the other thread adds groups, so a group must stay
            // readable as their number grows.
            if (const TileGroup* group = m.FindGroup(land); !group || !group->Contains(3)) wrong.fetch_add(1);
            (void)m.GetInvalidTile();
        }
    });
    for (int i = 0; i < 100; ++i) {
        const uint32_t derived = m.AddTileGroup(land);
        m.SetValidTileRange(derived, static_cast<Tile>(100 + i), static_cast<Tile>(5000 + i));
        m.AddValidTile(land, 20000);
        m.RemoveValidTile(land, 20000);
        // The low end alternates between 300 and 200. The last round, i = 99, leaves 200 to 400,
        // which the final ocean check relies on.
        m.SetValidTileRange(water, i % 2 ? 200 : 300, 400);
        m.AddInvalidTile(water, 350);
        m.RemoveInvalidTile(water, 350);
        // The role moves to a new group each round.
        m.SetRoleGroup(TileRole::Noise, derived);
        m.SetInvalidTile(static_cast<Tile>(i));
    }
    done = true;
    // The reader uses m, so it has to end before m is destroyed.
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(m.IsOceanTile(300));
    // Tile 5 is outside the last derived range, 199 to 5099, and is held through the land base.
    EXPECT_TRUE(m.IsNoiseTile(5));
}

}  // namespace
