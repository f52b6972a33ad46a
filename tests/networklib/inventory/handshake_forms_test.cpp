// The inventory's three wire forms: the client's handshake inventory, its appended items and the
// world-to-world form of a player's checked inventory. Written streams are compared with streams
// built field by field; the readers are fed cut, oversized and mismatched streams.
#include <random>

#include "inventory_fixture.h"

namespace invtest {
namespace {

using RakNet::BitStream;

// Whether two streams hold the same bits (their last bytes' unused bits aside).
::testing::AssertionResult SameBits(const BitStream& actual, const BitStream& expected) {
    // Lengths are compared first, so the loop below can read both streams to the same end and a
    // missing tail is reported as such.
    if (actual.GetNumberOfBitsUsed() != expected.GetNumberOfBitsUsed())
        return ::testing::AssertionFailure()
               << actual.GetNumberOfBitsUsed() << " bits written, " << expected.GetNumberOfBitsUsed() << " expected";
    // Reading through views leaves the read positions of the two const streams alone, so a caller
    // can still read them from the start.
    BitStream a = BitStream::ReadOnlyView(actual.GetData(), actual.GetNumberOfBitsUsed());
    BitStream b = BitStream::ReadOnlyView(expected.GetData(), expected.GetNumberOfBitsUsed());
    // Going bit by bit gives the position of the first difference and never touches the padding of
    // the last byte.
    for (uint32_t bit = 0; bit < actual.GetNumberOfBitsUsed(); ++bit) {
        bool x = false, y = false;
        a.Read(x);
        b.Read(y);
        if (x != y) return ::testing::AssertionFailure() << "bits differ at " << bit;
    }
    return ::testing::AssertionSuccess();
}

// The width of the count follows from the maximum: 3000 needs 12 bits. The alignment comes only
// when entries follow. At the start of a stream, a count of 0 ends at bit 12, while a count of 2
// is padded to bit 16.
void WriteCountField(BitStream& out, uint16_t count, uint16_t maximum) {
    out.WriteBitsFromIntegerRange<uint16_t>(count, 0, maximum);
    if (count) out.AlignWriteToByteBoundary();
}

// Host-side fixture with records for kScout. The same manager plays both ends: its local items and
// vanity feed the handshake and append writers, while the scout's records feed the migration
// writer and receive what the readers accept.
class InventoryForms : public InventoryTest {
protected:
    InventoryForms() {
        network.server = true;
        network.clientTokens[kScout] = "token-scout";
        inventory->CreateClientRecords(kScout, false);
        drops.AddClient(kScout, false);
    }
    // An entry with id 0 and the derived flag, which the writers leave out of their claims.
    InventoryItem Derived(const char* type) {
        InventoryItem item = Item(0, type, InventoryItem::kOpened);
        item.derived = true;
        return item;
    }
    // Whether the local inventory's handshake is the expected stream.
    ::testing::AssertionResult HandshakeIs(const BitStream& expected) {
        BitStream out;
        inventory->SerializeHandshakeInventory(out);
        return SameBits(out, expected);
    }
};

// --- Writers ------------------------------------------------------------------------------------------

TEST_F(InventoryForms, HandshakeOfDerivedEntriesOnlyWritesCountZeroWithoutAlignment) {
    network.online = false;
    inventory->AddItem(Derived("hat"));
    inventory->AddItem(Derived("scarf"));
    BitStream expected;
    expected.Write(false);
    WriteCountField(expected, 0, 3000);
    expected.WriteBitsFromIntegerRange<uint8_t>(0, 0, 2);
    // One online bit, 12 bits of count and 2 of vanity count. An alignment after the zero count
    // would have moved the vanity count from bit 13 to bit 16.
    EXPECT_EQ(expected.GetNumberOfBitsUsed(), 1u + 12 + 2);
    EXPECT_TRUE(HandshakeIs(expected));
}

TEST_F(InventoryForms, OnlineHandshakeClaimsItemIdsSortedAndKeepsAnExcludedBuildWornAsVanity) {
    // Both builds are excluded, but only the cape is worn below. That makes the difference:
    // online, the cape's id is still claimed and the boots' id is not.
    inventory->AddRestrictedBuildFromLua("build_cape", "cape", true);
    inventory->AddRestrictedBuildFromLua("build_boots", "boots", true);
    inventory->AddItem(Item(70, "scarf", InventoryItem::kUnopened));
    inventory->AddItem(Item(12, "hat", InventoryItem::kOpened));
    inventory->AddItem(Item(13, "hat", InventoryItem::kOpened));  // a second copy of an opened type
    inventory->AddItem(Item(40, "cape", InventoryItem::kOpened));
    inventory->AddItem(Item(41, "boots", InventoryItem::kOpened));  // excluded, not worn
    inventory->AddItem(Item(60, "smile", InventoryItem::kUnopened));
    inventory->AddItem(Derived("set_hero"));
    inventory->SetLocalVanityItems({Type("cape")});

    // Opened entries by type hash (the first copy of hat stays), then the others by id.
    std::vector<InventoryItem> opened = {Item(12, "hat", 1), Item(40, "cape", 1)};
    // The order of the hashes does not follow from the names, so the test sorts by hash instead of
    // fixing an order for hat and cape.
    std::sort(opened.begin(), opened.end(),
              [](const InventoryItem& a, const InventoryItem& b) { return a.itemType.GetHash() < b.itemType.GetHash(); });
    BitStream expected;
    expected.Write(true);
    // Seven entries were added and four are claimed: 12, 40, 60 and 70. Missing are 13 as a second
    // hat, 41 as an excluded build that is not worn, and the derived set.
    WriteCountField(expected, 4, 3000);
    for (const InventoryItem& item : opened) expected.Write(item.itemId);
    // Unopened items go by id: 60 comes before 70 although 70 was added first.
    expected.Write(uint64_t{60});
    expected.Write(uint64_t{70});
    expected.WriteBitsFromIntegerRange<uint8_t>(1, 0, 2);
    // The vanity count ends at bit 274 (16 + 4 * 64 + 2), so the alignment pads to 280 before the
    // 32-bit hash.
    expected.AlignWriteToByteBoundary();
    expected.Write(Type("cape").GetHash());
    EXPECT_TRUE(HandshakeIs(expected));
}

TEST_F(InventoryForms, OfflineHandshakeClaimsOpenedTypesOnlyAndDropsExcludedBuildsEvenWhenWorn) {
    network.online = false;
    inventory->AddRestrictedBuildFromLua("build_cape", "cape", true);
    inventory->AddItem(Item(12, "hat", InventoryItem::kOpened));
    inventory->AddItem(Item(40, "cape", InventoryItem::kOpened));
    inventory->AddItem(Item(70, "scarf", InventoryItem::kUnopened));
    inventory->SetLocalVanityItems({Type("cape")});
    BitStream expected;
    expected.Write(false);
    // One claim is left of three items: the scarf is unopened, and offline an excluded build is
    // dropped even while worn.
    WriteCountField(expected, 1, 3000);
    // Offline claims are 32-bit type hashes, where the online form has 64-bit item ids.
    expected.Write(Type("hat").GetHash());
    expected.WriteBitsFromIntegerRange<uint8_t>(1, 0, 2);
    expected.AlignWriteToByteBoundary();
    // Dropping the claim does not touch the vanity list: the cape is still named as worn.
    expected.Write(Type("cape").GetHash());
    EXPECT_TRUE(HandshakeIs(expected));
}

TEST_F(InventoryForms, ThreeVanityItemsAreWrittenAsTwoWithOneLine) {
    network.online = false;
    inventory->SetLocalVanityItems({Type("hat"), Type("scarf"), Type("cape")});
    BitStream expected;
    expected.Write(false);
    WriteCountField(expected, 0, 3000);
    // The range 0 to 2 leaves no room for a count of 3, so the list has to be cut before its count
    // is written. The first two entries stay, in their order.
    expected.WriteBitsFromIntegerRange<uint8_t>(2, 0, 2);
    expected.AlignWriteToByteBoundary();
    expected.Write(Type("hat").GetHash());
    expected.Write(Type("scarf").GetHash());
    EXPECT_TRUE(HandshakeIs(expected));
    EXPECT_EQ(log.Count("Exceeded maximum serializable vanity size; truncating 3 to 2."), 1u);
}

TEST_F(InventoryForms, AppendedItemsAreCountedIdsAndNothingIsWrittenOfflineOrWhenAllAreFiltered) {
    BitStream out;
    // The ids 9, 5, 9 become 5, 9: sorted, with the repeat dropped. The three different contexts
    // make no difference here.
    EXPECT_TRUE(inventory->SerializeAppendItems(
        {Item(9, "scarf", InventoryItem::kUnopened), Item(5, "hat", 1), Item(9, "scarf", 3)}, out));
    BitStream expected;
    WriteCountField(expected, 2, 3000);
    expected.Write(uint64_t{5});
    expected.Write(uint64_t{9});
    EXPECT_TRUE(SameBits(out, expected));

    BitStream filtered;
    // When every entry is filtered out, not even a count of zero is written; the false return
    // tells the caller that there is nothing to send.
    EXPECT_FALSE(inventory->SerializeAppendItems({Derived("hat")}, filtered));
    EXPECT_EQ(filtered.GetNumberOfBitsUsed(), 0u);
    // The item itself would be accepted, so this false comes from being offline alone. The same
    // stream can be reused because the call before left it empty.
    network.online = false;
    EXPECT_FALSE(inventory->SerializeAppendItems({Item(5, "hat", 1)}, filtered));
    EXPECT_TRUE(log.Contains("[Warning] Not sending appended inventory items in offline mode"));
}

TEST_F(InventoryForms, MigrationFormIsCutBackAfterItsLastNonEmptySection) {
    struct Case {
        const char* name;
        uint16_t level;
        bool withItem;
        uint32_t bits;
    };
    // The sums behind the sizes: level 255 gives 12 + 1 + 8 = 21 bits, padded to 24; level 300
    // needs the wide field, 12 + 1 + 16 = 29, padded to 32; one item gives 12 padded to 16, plus a
    // 32-bit hash.
    const Case cases[] = {
        {"all empty", 0, false, 0},
        // 12-bit count, then flag and 8 bits, aligned.
        {"level 255", 255, false, 24},
        // 12-bit count, then flag and 16 bits, aligned.
        {"level 300", 300, false, 32},
        // count, align, one type; the empty sections after it are cut.
        {"one item", 0, true, 16 + 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each pass from new records, so an item read back in one case cannot add to the
        // size measured in the next.
        inventory->CreateClientRecords(kScout, false);
        if (c.withItem) inventory->AddClientItem(kScout, Type("hat"));
        network.eventLevels[kScout] = c.level;
        BitStream out;
        inventory->SerializeInventory(kScout, out);
        EXPECT_EQ(out.GetNumberOfBitsUsed(), c.bits);

        // Level, item and gift are set to values the stream does not hold. The reader has to
        // replace them, also for sections that were cut off: a missing level must come back as 0,
        // not stay 7.
        network.eventLevels[kScout] = 7;
        inventory->AddClientItem(kScout, Type("boots"));
        drops.AddGiftItem(kScout, 5, Type("cape"));
        EXPECT_TRUE(inventory->DeserializeShardInventory(kScout, out));
        EXPECT_EQ(network.eventLevels[kScout], c.level);
        EXPECT_EQ(inventory->GetClientItems(kScout)->Size(), c.withItem ? 1u : 0u);
        EXPECT_EQ(drops.GetGiftCount(kScout), 0u);
    }
}

TEST_F(InventoryForms, GiftSectionOf150IsWrittenAs100WithTheLine) {
    for (uint64_t id = 1; id <= 150; ++id) drops.AddGiftItem(kScout, id, Type("hat"));
    BitStream out;
    inventory->SerializeInventory(kScout, out);
    EXPECT_TRUE(log.Contains("Exceeded maximum serializable gift items; truncating 150 to 100."));
    // Item count, level, vanity count, gift count with its alignment, 100 gifts.
    EXPECT_EQ(out.GetNumberOfBitsUsed(), 12u + 9 + 2 + 7 + 2 + 100 * 96);
    EXPECT_TRUE(inventory->DeserializeShardInventory(kScout, out));
    ASSERT_EQ(drops.GetGiftCount(kScout), 100u);
    // Ids were added from 1 to 150, so a last id of 100 shows that the cut keeps the first gifts.
    EXPECT_EQ(drops.GetGifts(kScout)->back().itemId, 100u);
}

// --- Readers ------------------------------------------------------------------------------------------

TEST_F(InventoryForms, HandshakeReaderRefusesWhatItCannotTrust) {
    // A null line means that the case checks the refusal alone and expects no particular log text.
    struct Case {
        const char* name;
        std::function<void(BitStream&)> write;
        bool accepted;
        const char* line;
    };
    // The host is online here, so a first bit of false is a mismatch; the other cases write true
    // to get past that check and reach the section they test.
    const Case cases[] = {
        {"online bit differs", [](BitStream& s) { s.Write(false); }, false, nullptr},
        {"count 3001",
         [](BitStream& s) {
             s.Write(true);
             // 3001 does not fit the writer's range of 0 to 3000. The range 0 to 4095 takes the
             // same 12 bits, so the reader finds the count in its usual place.
             s.WriteBitsFromIntegerRange<uint16_t>(3001, 0, 4095);
         },
         false, "Exceeded maximum deserializable inventory size; 3001 > 3000."},
        {"vanity 3",
         [](BitStream& s) {
             s.Write(true);
             WriteCountField(s, 0, 3000);
             // The same trick with 2 bits: 0 to 3 is as wide as 0 to 2 but can hold a 3.
             s.WriteBitsFromIntegerRange<uint8_t>(3, 0, 3);
         },
         false, "Exceeded maximum deserializable vanity size; 3 > 2."},
        {"ids cut off",
         [](BitStream& s) {
             s.Write(true);
             WriteCountField(s, 2, 3000);
             s.Write(uint64_t{31});
             // The second id has 32 of its 64 bits, so the stream ends inside an entry and not
             // between two.
             s.Write(uint32_t{0});
         },
         false, nullptr},
        {"count cut off",
         [](BitStream& s) {
             s.Write(true);
             // After the online bit 8 bits are left, fewer than the 12 the count needs.
             s.Write(uint8_t{1});
         },
         false, nullptr},
        {"vanity cut off",
         [](BitStream& s) {
             s.Write(true);
             WriteCountField(s, 0, 3000);
             s.WriteBitsFromIntegerRange<uint8_t>(2, 0, 2);
             s.AlignWriteToByteBoundary();
             // Two vanity types are announced and one 32-bit hash follows.
             s.Write(uint32_t{7});
         },
         false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        BitStream in;
        c.write(in);
        EXPECT_EQ(inventory->DeserializeInventory(kScout, in), c.accepted);
        if (c.line) { EXPECT_TRUE(log.Contains(c.line)); }
    }
    // A refused handshake leaves no trace outside: the client is not admitted and the item service
    // is not asked.
    EXPECT_TRUE(network.completed.empty());
    EXPECT_TRUE(webtest::Service().Requests().empty());
}

TEST_F(InventoryForms, EmptyHandshakeAdmitsTheClientWithEmptyLists) {
    // Leftovers in all three lists, to show that an empty handshake clears them rather than
    // leaving them as they were.
    inventory->AddClientItem(kScout, Type("hat"));
    inventory->SetClientVanityItems(kScout, {Type("hat")});
    drops.AddGiftItem(kScout, 4, Type("cape"));
    // A stream without a single bit counts as a valid empty inventory, unlike one that breaks off
    // after its online bit.
    BitStream empty;
    EXPECT_TRUE(inventory->DeserializeInventory(kScout, empty));
    EXPECT_EQ(network.completed, std::vector<std::string>{kScout});
    EXPECT_TRUE(inventory->GetClientItems(kScout)->Empty());
    EXPECT_TRUE(inventory->GetClientVanityItems(kScout)->empty());
    EXPECT_EQ(drops.GetGiftCount(kScout), 0u);
}

TEST_F(InventoryForms, ShardReaderRefusesOversizedSectionsAndUsersWithoutRecords) {
    struct Case {
        const char* name;
        std::function<void(BitStream&)> write;
        const char* line;
    };
    const Case cases[] = {
        {"items 3001", [](BitStream& s) { s.WriteBitsFromIntegerRange<uint16_t>(3001, 0, 4095); },
         "Exceeded maximum deserializable inventory size; 3001 > 3000."},
        {"vanity 3",
         [](BitStream& s) {
             WriteCountField(s, 0, 3000);
             s.Write(false);
             // The level section for a small level: the false flag before it selects the 8-bit
             // field. It has to be written in full for the reader to reach the vanity count.
             s.WriteBitsFromIntegerRange<uint16_t>(0, 0, 255);
             s.WriteBitsFromIntegerRange<uint8_t>(3, 0, 3);
         },
         "Exceeded maximum deserializable vanity size; 3 > 2."},
        {"gifts 101",
         [](BitStream& s) {
             WriteCountField(s, 0, 3000);
             s.Write(false);
             s.WriteBitsFromIntegerRange<uint16_t>(0, 0, 255);
             s.WriteBitsFromIntegerRange<uint8_t>(0, 0, 2);
             // 0 to 127 takes the same 7 bits as 0 to 100, so the count of 101 arrives intact.
             s.WriteBitsFromIntegerRange<uint8_t>(101, 0, 127);
         },
         "Exceeded maximum deserializable gift items; 101 > 100."},
        {"items cut off",
         [](BitStream& s) {
             WriteCountField(s, 3, 3000);
             s.Write(uint32_t{1});
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        // Filled again on each pass, because the checks below expect a refused stream to leave the
        // scout with no items and no gifts. That holds even where the items section was well
        // formed and a later one was not.
        inventory->AddClientItem(kScout, Type("hat"));
        drops.AddGiftItem(kScout, 4, Type("cape"));
        BitStream in;
        c.write(in);
        EXPECT_FALSE(inventory->DeserializeShardInventory(kScout, in));
        if (c.line) { EXPECT_TRUE(log.Contains(c.line)); }
        EXPECT_TRUE(inventory->GetClientItems(kScout)->Empty());
        EXPECT_EQ(drops.GetGiftCount(kScout), 0u);
    }
    // An empty stream is accepted for a user with records, so the refusal here comes from the
    // missing records.
    BitStream none;
    EXPECT_FALSE(inventory->DeserializeShardInventory("QU_stranger", none));
}

TEST_F(InventoryForms, RandomInventoriesSurviveAllThreeForms) {
    const char* types[] = {"hat", "scarf", "boots", "cape", "smile", "festival_winter"};
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated by
    // its number.
    std::mt19937 random(72);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // The migration form.
        inventory->CreateClientRecords(kScout, false);
        drops.AddClient(kScout, false);
        std::vector<uint32_t> owned;
        for (const char* type : types)
            if (random() % 2) {
                inventory->AddClientItem(kScout, Type(type));
                owned.push_back(Type(type).GetHash());
            }
        std::vector<HashedString> vanity;
        // At most two entries, the most the form carries, so nothing is truncated and the list can
        // be compared whole. The same type may occur twice.
        for (uint32_t i = random() % 3; i > 0; --i) vanity.push_back(Type(types[random() % 6]));
        inventory->SetClientVanityItems(kScout, vanity);
        // A third of the rounds force level 0, which can be cut from the stream; the others mostly
        // need the 16-bit field. Values past 65535 wrap in the cast, so 65536 becomes 0.
        const uint16_t level = static_cast<uint16_t>(random() % 3 == 0 ? 0 : random() % 70000);
        network.eventLevels[kScout] = level;
        std::vector<ItemDropManager::Gift> gifts;
        for (uint32_t i = random() % 5; i > 0; --i) drops.AddGiftItem(kScout, random() % 50 + 1, Type("cape"));
        // The ids are drawn from 1 to 50 and may repeat, so the expected list is taken from what
        // the drop manager holds and not from what was passed in.
        gifts = *drops.GetGifts(kScout);
        // Taken before the stream is read back, since reading replaces the records it is compared
        // with.
        const std::vector<uint32_t> items = inventory->GetClientItems(kScout)->Types();

        BitStream migration;
        inventory->SerializeInventory(kScout, migration);
        // A level other than the written one, so that a reader which skips the level is noticed,
        // above all when level 0 was cut off.
        network.eventLevels[kScout] = 1;
        ASSERT_TRUE(inventory->DeserializeShardInventory(kScout, migration));
        EXPECT_EQ(inventory->GetClientItems(kScout)->Types(), items);
        EXPECT_EQ(*inventory->GetClientVanityItems(kScout), vanity);
        EXPECT_EQ(network.eventLevels[kScout], level);
        ASSERT_EQ(drops.GetGiftCount(kScout), gifts.size());
        for (size_t i = 0; i < gifts.size(); ++i) EXPECT_EQ((*drops.GetGifts(kScout))[i].itemId, gifts[i].itemId);

        // The offline handshake: the opened types come back as the client's records.
        network.online = false;
        std::vector<InventoryItem> local;
        for (uint32_t hash : owned) local.push_back(Item(random() % 1000 + 1, HashedString::FromHash(hash).GetString(), 1));
        while (!inventory->GetItems().empty()) inventory->RemoveItem(inventory->GetItems().front().itemId);
        for (const InventoryItem& item : local) inventory->AddItem(item);
        inventory->SetLocalVanityItems({});
        BitStream handshake;
        inventory->SerializeHandshakeInventory(handshake);
        ASSERT_TRUE(inventory->DeserializeInventory(kScout, handshake));
        // The claims travel as hashes, so the comparison is by type and the random ids given above
        // play no part in it.
        for (uint32_t hash : owned) EXPECT_TRUE(inventory->GetClientItems(kScout)->Contains(hash));
        // Needed before the append below, which writes nothing offline, and for the next round.
        network.online = true;

        // Appended items: the ids, ascending and without repeats.
        std::vector<InventoryItem> appended;
        std::vector<uint64_t> ids;
        for (uint32_t i = random() % 6 + 1; i > 0; --i) {
            // Up to six draws from nine ids make repeats common, and at least one draw means there
            // is something to write, so the writer must return true.
            const uint64_t id = random() % 9 + 1;
            appended.push_back(Item(id, "scarf", InventoryItem::kUnopened));
            ids.push_back(id);
        }
        std::sort(ids.begin(), ids.end());
        // unique removes only equal neighbours, so the sort has to come first.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        BitStream append;
        ASSERT_TRUE(inventory->SerializeAppendItems(appended, append));
        uint16_t count = 0;
        ASSERT_TRUE(append.ReadBitsFromIntegerRange<uint16_t>(count, 0, 3000));
        // The count is at least 1 here, so the writer has padded the 12 bits to 16 and the reader
        // must skip the same 4.
        append.AlignReadToByteBoundary();
        std::vector<uint64_t> read(count);
        for (uint64_t& id : read) ASSERT_TRUE(append.Read(id));
        EXPECT_EQ(read, ids);
    }
}

}  // namespace
}  // namespace invtest
