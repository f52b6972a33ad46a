// A joining client's handshake inventory through the host's checks on the fake item service, and
// the items a client appends during play: sent, checked and answered.
#include "inventory_fixture.h"
#include "networklib/messages/gamemessageids.h"

namespace invtest {
namespace {

using RakNet::BitStream;

// Each test runs as the host with one joining user, kScout. Input comes from a client's writer or
// from a stream built by hand, and the item service's scripted answers arrive once a test pumps.
// Results show in three places: the scout's records, the messages in network.toClients and the
// local outcomes in appended.
class HandshakeAdmission : public InventoryTest {
protected:
    HandshakeAdmission() {
        network.server = true;
        network.activeEvent = "festival_winter";
        network.clientTokens[kScout] = "token-scout";
        inventory->CreateClientRecords(kScout, false);
        drops.AddClient(kScout, false);
        // Hears the outcome of items this process appends for itself; answers to a remote client
        // go out through network.toClients instead.
        inventory->SetAppendedListener([this](bool success) { appended.push_back(success); });
    }
    void SetUp() override { AcceptSkins(); }

    // What a client with these items writes.
    static void ClientHandshake(const std::vector<InventoryItem>& items, const std::vector<HashedString>& vanity,
                                BitStream& out) {
        // A second manager plays the client, so its items and vanity stay apart from the host's
        // records, and the stream comes from the real writer rather than from a copy of its
        // format.
        cInventoryManager client;
        for (const InventoryItem& item : items) client.AddItem(item);
        client.SetLocalVanityItems(vanity);
        client.SerializeHandshakeInventory(out);
    }
    // The host's answer to the scout, as the client reads it.
    std::optional<bool> AnswerToScout() const {
        // The first message to the scout is the one returned, so a test must clear
        // network.toClients before it asks about a later answer. No message gives nullopt, which
        // lets Pump wait for one.
        for (const auto& [user, bytes] : network.toClients) {
            if (user != kScout) continue;
            BitStream in = BitStream::ReadOnlyView(bytes.data(), static_cast<uint32_t>(bytes.size() * 8));
            uint8_t id = 0;
            in.Read(id);
            EXPECT_EQ(id, ID_GLR_NOTIFY_INVENTORY_APPENDED);
            // The answer is its id and at most one bit: the rest of the byte is padding.
            bool failed = false;
            // A success is the id byte alone: no bit is left, the read fails and failed keeps its
            // false. A failure has a set bit after the id, which reads as true.
            in.Read(failed);
            return !failed;
        }
        return std::nullopt;
    }

    std::vector<bool> appended;
    const std::string kLevel4 = Reply(R"({"KU": "k", "Experience": 50, "Level": 4, "UnlockedAchievements": []})");
};

TEST_F(HandshakeAdmission, ClaimedItemsAreValidatedAndTheConnectionCompletedOnce) {
    // The service's answer decides what each claim becomes. Hat, scarf and boots come back with
    // context 1 and are owned; cape comes back with context 3 and becomes a gift, hence the failed
    // ownership check and the gift count of 1.
    Answers({{"/clientitems/GLR/ValidateItems",
              {Reply(R"({"Error": false, "UserID": "QU_scout", "Items": [
                  {"ItemID": 31, "ItemType": "hat", "Context": 1}, {"ItemID": 32, "ItemType": "scarf", "Context": 1},
                  {"ItemID": 33, "ItemType": "boots", "Context": 1}, {"ItemID": 34, "ItemType": "cape", "Context": 3}]})")}},
             {"/gameevents/GLR/GetStatus", {kLevel4}}});
    BitStream handshake;
    ClientHandshake({Item(31, "hat", 1), Item(32, "scarf", 1), Item(33, "boots", 1), Item(34, "cape", 3)},
                    {Type("hat")}, handshake);
    ASSERT_TRUE(inventory->DeserializeInventory(kScout, handshake));
    EXPECT_TRUE(network.completed.empty());  // held until the service has answered
    ASSERT_TRUE(Pump([&] { return !network.completed.empty(); }));
    // Pumping on after the first completion gives a second one time to show up; without it the
    // comparison with a single entry could pass too early.
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(network.completed, std::vector<std::string>{kScout});

    const auto requests = webtest::Service().Requests();
    ASSERT_GE(requests.size(), 1u);
    JsonDocument body(requests[0].body);
    EXPECT_EQ(json_array_size(body.Get("ItemIDs")), 4u);
    for (const char* owned : {"hat", "scarf", "boots"}) EXPECT_TRUE(inventory->CheckOwnership(kScout, Type(owned)));
    EXPECT_FALSE(inventory->CheckOwnership(kScout, Type("cape")));
    EXPECT_EQ(drops.GetGiftCount(kScout), 1u);
    EXPECT_EQ(*inventory->GetClientVanityItems(kScout), std::vector<HashedString>{Type("hat")});
    EXPECT_EQ(network.eventLevels[kScout], 4);
}

TEST_F(HandshakeAdmission, OfflineTheClaimedTypesAreCheckedHereAndUnknownOnesSkipped) {
    // Must be set before the handshake is written: the writer chooses between types and item ids
    // by this flag, and the host refuses a stream whose online bit differs from its own state.
    network.online = false;
    BitStream handshake;
    ClientHandshake({Item(31, "hat", 1)}, {HashedString::FromHash(4242)}, handshake);
    ASSERT_TRUE(inventory->DeserializeInventory(kScout, handshake));
    EXPECT_TRUE(log.Contains("ValidateItemsOffline skipping unknown item 4242"));
    EXPECT_TRUE(inventory->CheckOwnership(kScout, Type("hat")));
    // Nothing was pumped: offline, the join completes inside DeserializeInventory, and the unknown
    // vanity type does not hold it up.
    EXPECT_EQ(network.completed, std::vector<std::string>{kScout});
    EXPECT_TRUE(webtest::Service().Requests().empty());
}

TEST_F(HandshakeAdmission, TheHostPlayingAddsItsAppendedItemsLocallyAndSendsNothing) {
    // The host is now the scout itself, so there is no one to ask. The opened cape goes straight
    // into the records, the boots with context 3 do not count as owned, and the listener hears
    // true within the call.
    network.localUserId = kScout;
    inventory->SendAppendedInventory({Item(50, "cape", InventoryItem::kOpened), Item(51, "boots", 3)});
    EXPECT_TRUE(inventory->CheckOwnership(kScout, Type("cape")));
    EXPECT_FALSE(inventory->CheckOwnership(kScout, Type("boots")));
    EXPECT_TRUE(network.toHost.empty());
    EXPECT_EQ(appended, std::vector<bool>{true});
}

TEST_F(HandshakeAdmission, AClientsAppendedItemsGoToTheHostOrFailAtOnce) {
    network.server = false;
    inventory->SendAppendedInventory({Item(50, "cape", 3)});
    ASSERT_EQ(network.toHost.size(), 1u);
    EXPECT_EQ(network.toHost[0][0], ID_GLR_APPEND_CLIENT_INVENTORY);
    EXPECT_TRUE(appended.empty());  // the host's answer decides

    // Id 0 leaves nothing for the host to check, so no second message goes out and the listener
    // hears false at once.
    InventoryItem derived = Item(0, "hat", 1);
    inventory->SendAppendedInventory({derived});
    EXPECT_EQ(network.toHost.size(), 1u);
    // With the send refused no answer can follow, so the failure is reported locally; this is the
    // second false in appended.
    network.hostAccepts = false;
    inventory->SendAppendedInventory({Item(52, "cape", 3)});
    EXPECT_TRUE(log.Contains("[Warning] Failed to send appended client inventory for validation"));
    EXPECT_EQ(appended, (std::vector<bool>{false, false}));

    // The host's notice, in both forms, as the network manager reads it.
    for (bool success : {true, false}) {
        BitStream notice;
        // Only a failure writes a bit. The success notice is an empty stream, which the reader
        // must take as true.
        if (!success) notice.Write(true);
        inventory->OnInventoryAppendedNotified(cInventoryManager::ReadInventoryAppendedResult(notice));
    }
    EXPECT_EQ(appended, (std::vector<bool>{false, false, true, false}));
}

TEST_F(HandshakeAdmission, TheHostChecksAppendedItemsAndAnswersEveryMessage) {
    Answers({{"/clientitems/GLR/ValidateItems",
              {Reply(R"({"Error": false, "UserID": "QU_scout", "Items": [{"ItemID": 50, "ItemType": "cape", "Context": 1}]})")}}});
    BitStream message;
    // A range of 0 to 3000 takes 12 bits, the alignment pads them to 16 and the 64-bit id follows:
    // 80 bits in all.
    message.WriteBitsFromIntegerRange<uint16_t>(1, 0, 3000);
    message.AlignWriteToByteBoundary();
    message.Write(uint64_t{50});
    inventory->DeserializeAppendItems(kScout, message);
    ASSERT_TRUE(Pump([&] { return AnswerToScout().has_value(); }));
    EXPECT_EQ(AnswerToScout(), true);
    EXPECT_TRUE(inventory->CheckOwnership(kScout, Type("cape")));

    struct Case {
        const char* name;
        std::function<void(BitStream&)> write;
        const char* line;
    };
    // Each of these is answered with a failure inside the call, so no pumping is needed. 3001 is
    // written with the range 0 to 4095, which takes the same 12 bits as 0 to 3000, so the reader
    // meets the oversized count where it expects one.
    const Case cases[] = {
        {"empty", [](BitStream&) {}, "no unread bits in bitstream"},
        {"count 0", [](BitStream& s) { s.WriteBitsFromIntegerRange<uint16_t>(0, 0, 3000); }, "or no item_count"},
        {"count 3001", [](BitStream& s) { s.WriteBitsFromIntegerRange<uint16_t>(3001, 0, 4095); },
         "Exceeded maximum deserializable append inventory size; 3001 > 3000."},
        {"ids cut off",
         [](BitStream& s) {
             s.WriteBitsFromIntegerRange<uint16_t>(2, 0, 3000);
             s.AlignWriteToByteBoundary();
             s.Write(uint64_t{50});
         },
         "failed to deserialize item_id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AnswerToScout returns the earliest message, so an answer left from the previous case
        // would hide this one's.
        network.toClients.clear();
        log.Clear();
        BitStream in;
        c.write(in);
        inventory->DeserializeAppendItems(kScout, in);
        EXPECT_EQ(AnswerToScout(), false);
        EXPECT_TRUE(log.Contains(c.line));
    }
    inventory->NotifyInventoryAppended("QU_gone", true);
    EXPECT_TRUE(log.Contains("[Warning] Failed to notify inventory appended for missing client QU_gone"));
}

// The appended id of one message, as a client writes it.
void WriteAppendMessage(BitStream& message, uint64_t id) {
    message.WriteBitsFromIntegerRange<uint16_t>(1, 0, 3000);
    message.AlignWriteToByteBoundary();
    message.Write(id);
}

TEST_F(HandshakeAdmission, AClientHasOneValidationInFlightAndClientsAFewInAll) {
    // Counts by path, because the service can also receive event status requests.
    const auto validations = [] {
        size_t count = 0;
        for (const auto& request : webtest::Service().Requests())
            count += request.path == "/clientitems/GLR/ValidateItems" ? 1 : 0;
        return count;
    };
    Answers(
        {{"/clientitems/GLR/ValidateItems",
          {Reply(
              R"({"Error": false, "UserID": "QU_scout", "Items": [{"ItemID": 50, "ItemType": "cape", "Context": 1}]})")}}});
    // A flood while the first is asked about: the rest are answered as failed at once.
    for (int i = 0; i < 50; ++i) {
        BitStream message;
        WriteAppendMessage(message, 50);
        inventory->DeserializeAppendItems(kScout, message);
    }
    // Nothing pumps during the loop, so the first message keeps its place: 50 sent, 1 in flight,
    // 49 refused.
    EXPECT_EQ(inventory->GetClientValidationsInFlight(), 1u);
    EXPECT_EQ(network.toClients.size(), 49u);
    EXPECT_EQ(AnswerToScout(), false);
    EXPECT_TRUE(
        log.Contains("[Warning] Not validating the items of QU_scout: the user's last validation is not "
                     "answered yet"));
    // The join's own claims while it is asked about are not asked again.
    BitStream handshake;
    ClientHandshake({Item(31, "hat", 1)}, {}, handshake);
    // The repeat is accepted as a stream but starts no request, as the validation count of 1 below
    // confirms.
    EXPECT_TRUE(inventory->DeserializeInventory(kScout, handshake));
    EXPECT_TRUE(log.Contains("[Warning] Ignoring repeated inventory claims of QU_scout"));
    ASSERT_TRUE(Pump([&] { return inventory->GetClientValidationsInFlight() == 0; }));
    EXPECT_EQ(validations(), 1u);

    // Other users' validations fill the places of all of them; a join still gets its own.
    for (size_t i = 0; i < cInventoryManager::kClientValidationsInAll; ++i) {
        BitStream message;
        WriteAppendMessage(message, 50);
        // A different user each time keeps the limit of one per user out of play, so these
        // messages fill exactly the shared places.
        inventory->DeserializeAppendItems("QU_user" + std::to_string(i), message);
    }
    network.toClients.clear();
    BitStream message;
    WriteAppendMessage(message, 50);
    inventory->DeserializeAppendItems(kScout, message);
    // The scout has nothing in flight by now, so this refusal comes from the shared limit and not
    // from its own.
    EXPECT_EQ(AnswerToScout(), false);
    EXPECT_TRUE(log.Contains("too many validations are in flight"));
    BitStream join;
    ClientHandshake({Item(31, "hat", 1)}, {}, join);
    EXPECT_TRUE(inventory->DeserializeInventory(kScout, join));
    // The join's validation goes on top of the full shared places, hence the extra one.
    EXPECT_EQ(inventory->GetClientValidationsInFlight(), cInventoryManager::kClientValidationsInAll + 1);
    ASSERT_TRUE(Pump([&] { return inventory->GetClientValidationsInFlight() == 0; }));
    // One from the flood, one for each user that filled a place and one for the join; the refused
    // append and the repeated claims added none.
    EXPECT_EQ(validations(), 2u + cInventoryManager::kClientValidationsInAll);
}

}  // namespace
}  // namespace invtest
