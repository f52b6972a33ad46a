/*
 * Checks the save location record, a map from snapshot number to the shard that holds the player
 * from that snapshot on, and the counter that numbers snapshots. Make and Read both go through
 * Deserialize, one with bits built by hand and the other with raw file bytes, while Bytes goes
 * through Serialize, so the written form is compared byte for byte. The later tests cover changing
 * and trimming a record and the counter's limits.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "networklib/saves/savelocation.h"
#include "networklib/saves/snapshotcounter.h"
#include "support/test_support.h"
#include "transport/bitstream.h"

namespace {

using Entries = std::map<uint32_t, uint32_t>;

std::string Bytes(const cSaveLocation& record) {
    RakNet::BitStream out;
    record.Serialize(out);
    return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetNumberOfBytesUsed());
}

// Exactly these entries, read from the pair form (SetShardId would drop a leading master entry).
cSaveLocation Make(const Entries& entries) {
    RakNet::BitStream raw;
    raw.Write(true);
    const unsigned char version = 1;
    // One flag bit and seven version bits fill the single byte 0x81, so the pairs after it start
    // on a byte boundary.
    raw.WriteBits(&version, 7);
    for (const auto& [snapshot, shard] : entries) {
        raw.Write(snapshot);
        raw.Write(shard);
    }
    cSaveLocation record;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot stand in a
    // function that returns a value.
    EXPECT_TRUE(record.Deserialize(raw));
    return record;
}

// Reads bytes as the storage layer hands them over: a view of exactly the file.
bool Read(const std::string& bytes, cSaveLocation& record) {
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                           RakNet::BitStream::BytesToBits(bytes.size()));
    return record.Deserialize(in);
}

TEST(SaveLocation, WritesOnlyTheShardChangesAndReadsThemBack) {
    const cSaveLocation record = Make({{2, 1}, {5, 2}, {9, 2}, {12, 1}});
    // One header byte and two pairs of 4-byte big-endian numbers make 17. Of the four entries, 2
    // -> 1 only states the default shard and 9 -> 2 repeats 5 -> 2, so neither is written. The
    // length is given because the text holds zero bytes.
    const std::string golden("\x81\x00\x00\x00\x05\x00\x00\x00\x02\x00\x00\x00\x0c\x00\x00\x00\x01", 17);
    EXPECT_EQ(Bytes(record), golden);

    cSaveLocation back;
    ASSERT_TRUE(Read(golden, back));
    EXPECT_EQ(back.GetEntries(), (Entries{{5, 2}, {12, 1}}));
    // Nothing lies at or below 4, so the answer is the master, shard 1; 7 falls under the entry at
    // 5.
    EXPECT_EQ(back.GetShardId(4), 1u);
    EXPECT_EQ(back.GetShardId(7), 2u);
    EXPECT_EQ(back.GetShardId(100), 1u);

    EXPECT_EQ(Bytes(cSaveLocation{}), "\x81");
    ASSERT_TRUE(Read("\x81", back));
    EXPECT_TRUE(back.GetEntries().empty());
}

TEST(SaveLocation, ReadsLegacyTextAndRefusesDamagedFiles) {
    const struct {
        std::string bytes;
        bool ok;
        Entries entries;
        const char* logged;
    } cases[] = {
        {"2", true, {{1, 2}}, nullptr},
        {" +7\n", true, {{1, 7}}, nullptr},
        {"", true, {}, nullptr},
        {std::string("\0\0", 2), true, {}, nullptr},
        {"0", false, {}, "Failed to read savelocation Shard ID"},
        {"caves", false, {}, "Failed to read savelocation Shard ID"},
        {"\x82", false, {}, "Unsupported savelocation version: 2"},
        {std::string("\x81\0\0\0\5\0\0", 7), false, {}, "Failed to read savelocation record"},
        // A pair read before the damage stays.
        {std::string("\x81\0\0\0\5\0\0\0\2\0\0\0\x0c\0", 14), false, {{5, 2}}, "Failed to read savelocation record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        testsupport::LogCapture log;
        // Starting from an entry no case contains shows that reading replaces the old content,
        // even when it fails.
        cSaveLocation record = Make({{3, 9}});
        EXPECT_EQ(Read(c.bytes, record), c.ok);
        EXPECT_EQ(record.GetEntries(), c.entries);
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged));
        }
    }
}

TEST(SaveLocation, SetAndTrim) {
    cSaveLocation record = Make({{6, 2}});
    // Snapshot 8 is already governed by 6 -> 2, so no entry is added.
    record.SetShardId(8, 2);
    EXPECT_EQ(record.GetEntries(), (Entries{{6, 2}}));
    record.SetShardId(8, 1);
    EXPECT_EQ(record.GetEntries(), (Entries{{6, 2}, {8, 1}}));
    record.SetShardId(7, 3);  // entries above stay
    EXPECT_EQ(record.GetEntries(), (Entries{{6, 2}, {7, 3}, {8, 1}}));

    // Trimming to 5..10 keeps the last entry at or below 5, since it still decides the shard for
    // 5: with 1 -> 2 and 3 -> 1, only the latter stays. Entries above 10 go.
    const struct {
        Entries before;
        bool changed;
        Entries after;
    } trims[] = {
        {{{1, 2}, {3, 1}, {6, 2}, {11, 1}}, true, {{3, 1}, {6, 2}}},
        {{{3, 1}}, false, {{3, 1}}},
        {{{5, 2}, {10, 1}}, false, {{5, 2}, {10, 1}}},
        {{{12, 2}}, true, {}},
    };
    for (const auto& t : trims) {
        cSaveLocation r = Make(t.before);
        EXPECT_EQ(r.Trim(5, 10), t.changed);
        EXPECT_EQ(r.GetEntries(), t.after);
    }
}

TEST(SnapshotCounter, CountsFromTwoOnAServerAndNeverReachesZero) {
    cSnapshotCounter counter;
    counter.OnServerStarted();
    EXPECT_EQ(counter.GetCurrent(), 2u);
    counter.SetCurrent(UINT32_MAX);
    // Stepping past the largest number skips 0, which is no valid snapshot name, and lands on 1.
    counter.Increment();
    EXPECT_EQ(counter.GetCurrent(), 1u);
    counter.OnClientConnecting();
    EXPECT_EQ(counter.GetCurrent(), 1u);

    EXPECT_EQ(counter.GetMaxSnapshots(), 6u);
    // The lowest kept is current - max + 1, but at least 1: 7 - 6 + 1 = 2 and 100 - 6 + 1 = 95.
    EXPECT_EQ(counter.GetLowestKept(6), 1u);
    EXPECT_EQ(counter.GetLowestKept(7), 2u);
    EXPECT_EQ(counter.GetLowestKept(100), 95u);
    // A maximum of 0 is raised to 1, so the current snapshot itself is kept.
    counter.SetMaxSnapshots(0);
    EXPECT_EQ(counter.GetMaxSnapshots(), 1u);
    EXPECT_EQ(counter.GetLowestKept(9), 9u);
    counter.SetMaxSnapshots(UINT32_MAX);  // keeps everything rather than wrapping round
    EXPECT_EQ(counter.GetLowestKept(10), 1u);
    EXPECT_EQ(counter.GetLowestKept(UINT32_MAX), 1u);
}

}  // namespace
