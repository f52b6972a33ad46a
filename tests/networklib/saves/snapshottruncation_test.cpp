#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "networklib/saves/savelocation.h"
#include "networklib/saves/sessionsnapshots.h"
#include "networklib/saves/snapshottruncation.h"
#include "networklib/saves/usersessionserializer.h"
#include "session_storage_fixture.h"
#include "support/disk_faults.h"
#include "transport/bitstream.h"

namespace {

using Entries = std::map<uint32_t, uint32_t>;
using Names = std::vector<std::string>;

class SnapshotTruncationTest : public testsession::SessionRootTest {
protected:
    static std::string W(uint32_t n) { return SnapshotPath("session/S", n); }
    static std::string P(uint32_t n) { return SnapshotPath("session/S/QU_p", n); }
    static constexpr const char* kSaveLocation = "session/S/QU_p/savelocation";

    SnapshotTruncationPlan Truncate(uint32_t target, uint32_t lower, bool recovery) {
        SnapshotTruncationPlan plan = PlanSnapshotTruncation(location, "session/S", target, lower, recovery);
        ApplySnapshotTruncation(location, plan, target);
        return plan;
    }
    void PutSaveLocation(const Entries& entries) {
        cSaveLocation record;
        for (const auto& [snapshot, shard] : entries) record.SetShardId(snapshot, shard);
        location.SaveSaveLocation(kSaveLocation, record);
    }
    Entries SaveLocation() {
        cSaveLocation record;
        location.LoadSaveLocation(kSaveLocation, record);
        return record.GetEntries();
    }
    // Every snapshot name from 1 to 12 in both folders, with the ".meta" files.
    Names Present() {
        Names all;
        for (uint32_t n = 1; n <= 12; ++n)
            for (const std::string& name : {W(n), W(n) + ".meta", P(n), P(n) + ".meta"}) all.push_back(name);
        return Existing(all);
    }
};

TEST_P(SnapshotTruncationTest, KeepsTheRangeAndWhatThePlayersNeed) {
    for (uint32_t n = 2; n <= 12; ++n) Put(W(n), "world " + std::to_string(n));
    PutAll({W(3) + ".meta", W(11) + ".meta", P(3), P(4), P(6), P(11), "session/S/QU_p/notes"});
    PutSaveLocation({{3, 2}, {4, 1}, {6, 2}, {11, 1}});
    const SnapshotTruncationPlan plan = Truncate(10, 5, false);
    EXPECT_EQ(plan.lowestKept, 5u);
    EXPECT_EQ(plan.highestKept, 10u);
    EXPECT_EQ(Present(), (Names{P(4), W(5), W(6), P(6), W(7), W(8), W(9), W(10)}));
    EXPECT_EQ(Get("session/S/QU_p/notes"), "data of session/S/QU_p/notes");
    // 3 -> 2 no longer governs anything; 4 -> 1, back on the master, needs no entry.
    EXPECT_EQ(SaveLocation(), (Entries{{6, 2}}));
    EXPECT_TRUE(log.Contains("Truncating to snapshot #10..."));
    EXPECT_TRUE(log.Contains("   7 file(s) removed"));
    EXPECT_EQ(log.Contains("   1 file(s) updated"), !GetParam().clusterSlot);
}

TEST_P(SnapshotTruncationTest, WithoutRecoveryTheSmallestSnapshotStays) {
    PutAll({W(6), W(7), P(5), P(6), P(8)});
    const SnapshotTruncationPlan plan = Truncate(4, 1, false);
    EXPECT_EQ(plan.lowestKept, 6u);
    EXPECT_EQ(plan.highestKept, 6u);
    EXPECT_EQ(Present(), (Names{W(6), P(6)}));
}

TEST_P(SnapshotTruncationTest, RecoveryCopiesTheOldestSnapshotToTheTarget) {
    const struct {
        const char* what;
        bool withMeta;
    } cases[] = {{"with metadata", true}, {"without metadata", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(W(6), "world six");
        Put(W(7), "world seven");
        Put(P(6), "");  // a deleted player: copied as the empty record it is
        Put(P(8), "player eight");
        if (c.withMeta) {
            Put(W(6) + ".meta", "meta six");
        } else {
            Put(W(4) + ".meta", "stale");  // the missing ".meta" is copied as missing
        }
        PutSaveLocation({{6, 2}});
        log.Clear();

        const SnapshotTruncationPlan plan = Truncate(4, 1, true);
        EXPECT_EQ(plan.lowestKept, 1u);
        EXPECT_EQ(plan.highestKept, 4u);
        EXPECT_EQ(Get(W(4)), "world six");
        EXPECT_EQ(Get(W(4) + ".meta"), c.withMeta ? std::optional<std::string>("meta six") : std::nullopt);
        EXPECT_EQ(Get(P(4)), "");
        EXPECT_EQ(Present(), c.withMeta ? (Names{W(4), W(4) + ".meta", P(4)}) : (Names{W(4), P(4)}));
        EXPECT_EQ(SaveLocation(), (Entries{{4, 2}}));
        EXPECT_TRUE(log.Contains("Recovering snapshot #4..."));
        EXPECT_TRUE(log.Contains(GetParam().clusterSlot ? "SaveFileInClusterSlot" : "SaveFile"));
        EXPECT_FALSE(log.Contains("Keeping"));
        for (const std::string& name : Present()) location.Erase(name);
    }
}

TEST_P(SnapshotTruncationTest, AWorldWithoutSnapshotsKeepsTheRangeAndRecoversPlayers) {
    PutAll({P(6), P(9), "session/S/QU_q/0000000002"});
    PutSaveLocation({{6, 2}});
    const SnapshotTruncationPlan plan = Truncate(4, 1, true);
    EXPECT_EQ(plan.lowestKept, 1u);
    EXPECT_EQ(plan.highestKept, 4u);
    EXPECT_EQ(Present(), (Names{P(4)}));  // no world file is written
    EXPECT_EQ(Get(P(4)), "data of " + P(6));
    EXPECT_EQ(Get("session/S/QU_q/0000000002"), "data of session/S/QU_q/0000000002");
    EXPECT_EQ(SaveLocation(), (Entries{{4, 2}}));
    EXPECT_TRUE(log.Contains("Success: False, len: 0, snapshotRecoveryResult"));
}

TEST_P(SnapshotTruncationTest, AFailedCopyKeepsItsSource) {
    // Noise that does not compress, too big for the file-size limit below.
    std::mt19937 random(7);
    std::string big;
    for (uint32_t i = 0; i < 64 * 1024; ++i) big.push_back(static_cast<char>(random()));
    Put(W(6), big);
    Put(W(6) + ".meta", "meta six");
    Put(W(7), "world seven");
    Put(P(6), big);
    Put(P(8), "player eight");
    PutSaveLocation({{6, 2}});
    {
        testdisk::FileSizeLimit limit(16 * 1024);
        Truncate(4, 1, true);
    }
    EXPECT_TRUE(Get(W(6)) == big);
    EXPECT_EQ(Get(W(6) + ".meta"), "meta six");
    EXPECT_TRUE(Get(P(6)) == big);
    EXPECT_EQ(Existing({W(4), W(4) + ".meta", P(4)}), Names{});  // nothing half-copied stays
    EXPECT_EQ(SaveLocation(), (Entries{{6, 2}}));
    EXPECT_TRUE(log.Contains("Keeping session/S/0000000006: its recovery copy failed"));
    if (!GetParam().zipped) {
        // The files newer than the target still go (a zipped folder cannot be rewritten at all here).
        EXPECT_EQ(Present(), (Names{W(6), W(6) + ".meta", P(6)}));
    }
}

class PlainSessionTest : public testsession::SessionStorageTest {
protected:
    bool Zipped() const override { return false; }
    bool ClusterSlot() const override { return false; }
};

// A save cut short (kill -9) leaves its temporary file beside the snapshot; truncation clears
// those of the session's own files, by their name of our writers' own form only, and never one
// whose writer is still at work. An empty one goes; any other may hold a whole save and is moved
// aside. An operator's files named like temporary files (a whole snapshot copy kept as
// "0000000002.tmp-backup", the form temporary files once had) stay byte for byte.
TEST_F(PlainSessionTest, TruncationClearsWhatInterruptedSavesLeftAndNothingElse) {
    const std::string w4 = SnapshotPath("session/S", 4), p4 = SnapshotPath("session/S/QU_p", 4);
    PutAll({SnapshotPath("session/S", 2), SnapshotPath("session/S", 3), w4, p4});
    const std::string mark = FileUtil::kWriterTempMark;
    const Names mayBeWhole = {w4 + mark + "Ab12Cd34Ef56Gh78", w4 + ".meta" + mark + "xY34zW56aB78cD90",
                              p4 + mark + "Qw56Er78Ty90Ui12",
                              "session/S/QU_p/savelocation" + mark + "aaaaaaaaaaaaaaaa"};
    const std::string empty = SnapshotPath("session/S", 5) + mark + "Zz00Zz00Zz00Zz00";
    const Names foreign = {SnapshotPath("session/S", 2) + ".tmp-backup",
                           "session/S/x.tmp-abc123",
                           w4 + ".tmp-Ab12Cd",
                           p4 + ".tmp-Qw56Er",
                           "session/S/notes" + mark + "abcdefghijklmnop",
                           w4 + mark + "Ab12Cd34Ef56Gh7",
                           w4 + mark + "Ab12Cd34Ef56Gh-8",
                           "session/S/0000000004.tmp"};
    // Each ends as a whole file of its kind may: a world's text and a ".meta" with their zero byte.
    const auto content = [&](const std::string& name) {
        const std::string text = "perhaps the whole of " + name;
        return name.rfind("QU_p/") == std::string::npos || name.find(".meta") != std::string::npos
                   ? text + std::string(1, '\0')
                   : text;
    };
    for (const std::string& name : mayBeWhole) Put(name, content(name));
    Put(empty, "");
    for (const std::string& name : foreign) Put(name, *Get(SnapshotPath("session/S", 2)));
    // A save in progress (another process's, say) holds its temporary file until it is renamed.
    FileUtil::AtomicFileWriter live;
    ASSERT_TRUE(live.Open(location.GetRoot() + SnapshotPath("session/S", 5)));
    ASSERT_TRUE(live.Write("five", 4));

    PlanSnapshotTruncation(location, "session/S", 4, 1, false);  // a plan alone clears nothing
    EXPECT_EQ(Existing(mayBeWhole), mayBeWhole);
    const SnapshotTruncationPlan plan = PlanSnapshotTruncation(location, "session/S", 4, 1, false);
    ApplySnapshotTruncation(location, plan, 4);

    EXPECT_EQ(Existing(mayBeWhole), Names{});
    for (const std::string& name : mayBeWhole) {
        const size_t at = name.rfind(mark);
        const std::string aside = name.substr(0, at) + ".unfinished-" + name.substr(at + mark.size());
        EXPECT_EQ(Get(aside), content(name)) << aside;
        EXPECT_TRUE(log.Contains("[WARNING] Moved " + name + " to " + aside +
                                 ": a save that never finished left it, and it may be whole"))
            << name;
    }
    EXPECT_FALSE(location.Exists(empty));
    EXPECT_TRUE(log.Contains(" - " + empty + " (an unfinished save, empty)"));
    for (const std::string& name : foreign) EXPECT_EQ(Get(name), Get(SnapshotPath("session/S", 2))) << name;
    ASSERT_TRUE(live.Commit()) << "the live writer's file was left alone";
    EXPECT_EQ(Get(SnapshotPath("session/S", 5)), "five");
    EXPECT_EQ(Existing({SnapshotPath("session/S", 3), w4, p4}), (Names{SnapshotPath("session/S", 3), w4, p4}));
}

// A player's record as the server writes it.
std::string PlayerRecord(const std::string& text) {
    RakNet::BitStream record;
    EXPECT_TRUE(UserSessionSerializer::Serialize(record, text));
    return std::string(reinterpret_cast<const char*>(record.GetData()), record.GetNumberOfBytesUsed());
}

// Saves killed again and again inside a session's first save leave a leftover each time. One
// whose own form shows it cut short goes: a world's text or a ".meta" without its closing zero
// byte, a player's record shorter than its text, a save location cut inside a pair. One that may be
// whole is moved aside, and of the copies of one file moved aside (by this truncation or earlier
// ones, by an older build without looking at their form) the cut ones go and of the rest the newest
// three stay. Each file removed is said in the log; files of other names stay.
TEST_F(PlainSessionTest, CutLeftoversGoAndTheNewestThreeCopiesOfAFileStay) {
    const std::string w2 = SnapshotPath("session/S", 2), p2 = SnapshotPath("session/S/QU_p", 2);
    const std::string saveLocation = "session/S/QU_p/savelocation";
    PutAll({SnapshotPath("session/S", 3), SnapshotPath("session/S/QU_p", 3)});
    const std::string world(4096, 'w'), record = PlayerRecord("return { user = \"QU_p\", tick = 90 }");
    const std::string mark = FileUtil::kWriterTempMark;
    const std::map<std::string, std::string> cut = {
        {w2 + mark + "Cut1Cut1Cut1Cut1", world},
        {w2 + ".meta" + mark + "Cut2Cut2Cut2Cut2", "nights = 2"},
        {p2 + mark + "Cut3Cut3Cut3Cut3", record.substr(0, 12)},
        {saveLocation + mark + "Cut4Cut4Cut4Cut4", std::string("\x81\0\0\0\2\0\0\0\1\0\0", 11)},
    };
    const std::map<std::string, std::string> whole = {
        {w2 + mark + "Whole1Whole1Whol", world + std::string(1, '\0')},
        {p2 + mark + "Whole2Whole2Whol", record},
        {saveLocation + mark + "Whole3Whole3Whol", std::string("\x81\0\0\0\2\0\0\0\1", 9)},
    };
    for (const auto& [name, bytes] : cut) Put(name, bytes);
    for (const auto& [name, bytes] : whole) Put(name, bytes);
    // Copies of the world's snapshot 2 moved aside by earlier truncations, an hour apart; one of them
    // cut short.
    const std::string aside = w2 + FileUtil::kUnfinishedMark;
    const Names earlier = {aside + "Early1Early1Earl", aside + "Early2Early2Earl", aside + "Early3Early3Earl",
                           aside + "Early4Early4Earl"};
    const auto now = std::filesystem::file_time_type::clock::now();
    for (size_t i = 0; i < earlier.size(); ++i) {
        Put(earlier[i], i == 1 ? world : world + std::string(1, '\0'));
        std::filesystem::last_write_time(location.GetRoot() + earlier[i], now - std::chrono::hours(i + 1));
    }
    const Names foreign = {aside + "backup", aside + "Early5Early5Earl.old",
                           "session/S/notes" + std::string(FileUtil::kUnfinishedMark) + "Early6Early6Earl"};
    for (const std::string& name : foreign) Put(name, world);

    ApplySnapshotTruncation(location, PlanSnapshotTruncation(location, "session/S", 3, 1, false), 3);

    for (const auto& [name, bytes] : cut) {
        EXPECT_FALSE(location.Exists(name)) << name;
        EXPECT_TRUE(log.Contains(" - " + name + " (an unfinished save, cut short)")) << name;
    }
    for (const auto& [name, bytes] : whole) {
        const size_t at = name.rfind(mark);
        EXPECT_EQ(Get(name.substr(0, at) + FileUtil::kUnfinishedMark + name.substr(at + mark.size())), bytes) << name;
    }
    // The world's copies: the one moved aside now and the two newest whole ones of before.
    EXPECT_EQ(Existing(earlier), (Names{earlier[0], earlier[2]}));
    EXPECT_TRUE(log.Contains(" - " + earlier[1] + " (a copy of an unfinished save, cut short)"));
    EXPECT_TRUE(log.Contains(" - " + earlier[3] + " (an older copy of an unfinished save; the newest 3 stay)"));
    for (const std::string& name : foreign) EXPECT_EQ(Get(name), world) << name;
    EXPECT_EQ(Existing({SnapshotPath("session/S", 3), SnapshotPath("session/S/QU_p", 3)}).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Roots, SnapshotTruncationTest, ::testing::ValuesIn(testsession::kRoots),
                         testsession::RootName);

}  // namespace
