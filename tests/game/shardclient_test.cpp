/*
 * Checks how a player list travels from a server's ShardClientComponent to a client's, both in one
 * process. Tests change the server's shard manager through Join and Leave, Tick serializes the
 * server component and stores the bytes, and Deliver feeds the stored bytes to the client
 * component. The expected bits are built separately by Channel and compared as text. Order
 * matters: each Tick ends by clearing the dirty state and overwrites the stored bytes, so Deliver
 * has to follow the Tick it belongs to. The tests of broken input skip the server and give
 * handmade streams to the client.
 */
#include <gtest/gtest.h>

#include "component_sides.h"
#include "game/components/shardclientcomponent.h"
#include "networklib/Shard/shardmanager.h"
#include "transport/rakstring.h"

namespace componenttest {
namespace {

using testsupport::Bits;

// The expected channel, written field by field in one stream (the ids align to its bytes).
struct Channel {
    RakNet::BitStream stream;
    // A true bit announces each record. No count is written, so a reader learns from this bit, or
    // from the end of the stream, whether another record follows.
    Channel& Record(const cPlayerListingData& listing, bool full) {
        stream.Write(true);
        RakNet::RakString(listing.GetUserId()).Serialize(stream);
        listing.SerializeAll(stream, full);
        return *this;
    }
    // One false bit ends the records, and the ids then run to the end of the stream without a
    // count. Removals therefore has to be the last part written.
    Channel& Removals(std::initializer_list<const char*> ids) {
        stream.Write(false);
        for (const char* id : ids) RakNet::RakString(id).Serialize(stream);
        return *this;
    }
    std::string Text() const { return Bits(stream); }
};

class ShardClientTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        for (Side* side : {&server, &client}) side->manager().GetFactory().RegisterPool<ShardClientComponent>(2);
        sent = server.manager().AddComponent<ShardClientComponent>(server.manager().CreateEntity());
        received = client.manager().AddComponent<ShardClientComponent>(client.manager().CreateEntity());
    }

    cShardManager& Shards() { return server.net.GetShardManager(); }

    static cPlayerListingData Listing(const char* userId, uint32_t colour) {
        cPlayerListingData listing(userId);
        // The name is derived from the id, so a test can tell that a later colour change left the
        // name of the right user alone.
        listing.SetName(std::string("name of ") + userId);
        listing.SetColour(colour);
        listing.SetPrefab(HashedString("hero"));
        return listing;
    }
    // The server's record of a listing as its first delta finds it: what changed from empty.
    static cPlayerListingData Fresh(const cPlayerListingData& listing) {
        cPlayerListingData record(listing.GetUserId());
        record.UpdateFrom(listing);
        return record;
    }
    // Also serves as an update: joining with an id that is already listed replaces that listing,
    // as the colour change of QU_bob does below.
    void Join(const cPlayerListingData& listing) {
        Shards().PutUserRecord(listing);
        Shards().PlayerListChanged();
    }
    void Leave(const char* userId) {
        Shards().EraseUserRecord(userId);
        Shards().PlayerListChanged();
    }
    // One serialization tick of the server: its delta (or full update), then the tick's end.
    std::string Tick(bool full = false) {
        RakNet::BitStream out;
        const bool wrote = sent->Serialize(out, full);
        // The return value has to agree with the stream: true with no bits written, or false with
        // some, fails here in every test that ticks.
        EXPECT_EQ(wrote, out.GetNumberOfBitsUsed() > 0);
        sent->ClearDirty();
        // The exact bit count is kept beside the bytes because the last byte may be partly used.
        // Reading its padding as data could look like a false bit followed by a cut-off id.
        lastBits = out.GetNumberOfBitsUsed();
        last.assign(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
        return Bits(out);
    }
    bool Deliver() {
        RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(last.data(), lastBits);
        return received->Deserialize(in);
    }
    std::vector<std::string> ClientIds() const {
        std::vector<std::string> ids;
        for (const cPlayerListingData* listing : received->GetListings()) ids.push_back(listing->GetUserId());
        return ids;
    }

    ShardClientComponent* sent = nullptr;
    ShardClientComponent* received = nullptr;
    std::vector<unsigned char> last;
    RakNet::BitSize_t lastBits = 0;
};

TEST_F(ShardClientTest, BothSidesRegisterAsThePlayerList) {
    EXPECT_EQ(Shards().GetPlayerListObject(), sent);
    EXPECT_EQ(client.net.GetShardManager().GetPlayerListObject(), received);
    EXPECT_TRUE(sent->IsDirty());  // registering marks it
    EXPECT_FALSE(sent->HasLargeNetChannel());
    sent->GetEntity()->Retire();
    server.manager().PostUpdate();
    EXPECT_EQ(Shards().GetPlayerListObject(), nullptr);
}

TEST_F(ShardClientTest, ALeavingUserIsSentAsARemovalOnce) {
    const cPlayerListingData alice = Listing("QU_alice", 0x11223344), bob = Listing("QU_bob", 0x55667788);
    Join(alice);
    Join(bob);
    // Both listings are new, so each record carries what differs from an empty one, in the order
    // of joining. No false bit follows, as nobody has left.
    EXPECT_EQ(Tick(), Channel().Record(Fresh(alice), false).Record(Fresh(bob), false).Text());
    ASSERT_TRUE(Deliver());
    EXPECT_EQ(ClientIds(), (std::vector<std::string>{"QU_alice", "QU_bob"}));

    Leave("QU_bob");
    // Alice is unchanged and gets no record, so the channel is just the false bit and one id.
    EXPECT_EQ(Tick(), Channel().Removals({"QU_bob"}).Text());
    ASSERT_TRUE(Deliver());
    EXPECT_EQ(ClientIds(), (std::vector<std::string>{"QU_alice"}));
    EXPECT_EQ(Tick(), "");

    // A new connection's full update simply lacks the user.
    EXPECT_EQ(Tick(true), Channel().Record(sent->GetRecords()[0], true).Text());
}

TEST_F(ShardClientTest, AUserWhoComesAndGoesBetweenTicksSendsNothing) {
    Join(Listing("QU_alice", 1));
    Tick();
    Join(Listing("OU_76561198000000001", 2));
    // No tick has carried this id yet, so the client does not know it. Neither a record nor a
    // removal may go out for it.
    Leave("OU_76561198000000001");
    EXPECT_EQ(Tick(), "");
    EXPECT_EQ(sent->GetRecords().size(), 1u);
}

TEST_F(ShardClientTest, ADeltaWithoutRemovalsEndsAfterItsLastRecord) {
    Join(Listing("QU_alice", 1));
    Join(Listing("QU_bob", 2));
    Tick();
    ASSERT_TRUE(Deliver());

    cPlayerListingData changed = Listing("QU_bob", 3);
    Join(changed);
    cPlayerListingData expected = Listing("QU_bob", 2);
    // Clearing the flags first leaves only the difference found by UpdateFrom, colour 2 to 3, so
    // the expected record holds that single field.
    expected.ClearDirty();
    expected.UpdateFrom(changed);
    EXPECT_EQ(expected.GetDirty(), cPlayerListingData::kDirtyColour);
    EXPECT_EQ(Tick(), Channel().Record(expected, false).Text());
    ASSERT_TRUE(Deliver());
    ASSERT_NE(received->FindListing("QU_bob"), nullptr);
    EXPECT_EQ(received->FindListing("QU_bob")->GetColour(), 3u);
    // The name was not in the delta; it must survive from the first delivery.
    EXPECT_EQ(received->FindListing("QU_bob")->GetName(), "name of QU_bob");

    // An empty channel changes nothing.
    RakNet::BitStream empty;
    EXPECT_TRUE(received->Deserialize(empty));
    EXPECT_EQ(ClientIds(), (std::vector<std::string>{"QU_alice", "QU_bob"}));
}

TEST_F(ShardClientTest, ABadRecordKeepsThoseReadBefore) {
    Channel good;
    good.Record(Listing("QU_alice", 1), true);
    // QU_alice and QU_carol have equal lengths, as do their derived names, so this size also fits
    // Carol's record below. Copying wholeRecord - 8 bits cuts off its last byte.
    const RakNet::BitSize_t wholeRecord = good.stream.GetNumberOfBitsUsed();

    // The second record's id is cut off.
    Channel cutId;
    cutId.Record(Listing("QU_alice", 1), true);
    cutId.stream.Write(true);
    // Eight bits are too few even for the 16-bit length that starts a serialized string.
    cutId.stream.Write(uint8_t{0});
    EXPECT_FALSE(received->Deserialize(cutId.stream));
    EXPECT_EQ(ClientIds(), (std::vector<std::string>{"QU_alice"}));
    EXPECT_TRUE(log.Contains("[ShardClient] Error deserializing user ID for entity"));

    // The second record's fields are cut off: the record appended for it goes again.
    Channel cutFields;
    cutFields.Record(Listing("QU_carol", 1), true);
    RakNet::BitStream truncated;
    truncated.Write(cutFields.stream, wholeRecord - 8);
    EXPECT_FALSE(received->Deserialize(truncated));
    EXPECT_EQ(ClientIds(), (std::vector<std::string>{"QU_alice"}));

    // A removal whose id is cut off: removals read before it stay applied.
    RakNet::BitStream removal;
    removal.Write(false);
    RakNet::RakString("QU_alice").Serialize(removal);
    // Again half a length field, this time after a complete removal of QU_alice, which must
    // already have taken effect.
    removal.Write(uint8_t{7});
    EXPECT_FALSE(received->Deserialize(removal));
    EXPECT_TRUE(ClientIds().empty());
}

TEST_F(ShardClientTest, CopiesCarryEveryField) {
    cPlayerListingData listing = Listing("QU_alice", 9);
    listing.SetLobbyCharacter(HashedString("scout"));
    listing.SetUserFlags(0x10);
    listing.SetPlayerAge(12);
    listing.SetServerAdmin(true);
    listing.SetSkin(3, HashedString("legs_blue"));
    listing.SetEquip(2, HashedString("hat"));
    listing.SetVanityItems({HashedString("cape")});
    listing.SetEventLevel(300);
    listing.SetSkillSelection(5);
    const cPlayerListingData copy = listing;
    // Starts without an id, so the assignment has to bring the id over along with the fields, just
    // as the copy constructor does.
    cPlayerListingData assigned;
    assigned = listing;
    for (const cPlayerListingData* other : std::initializer_list<const cPlayerListingData*>{&copy, &assigned}) {
        RakNet::BitStream a, b;
        listing.SerializeAll(a, true);
        other->SerializeAll(b, true);
        EXPECT_EQ(Bits(a), Bits(b));
        EXPECT_EQ(other->GetUserId(), "QU_alice");
        EXPECT_EQ(other->GetDirty(), listing.GetDirty());
        EXPECT_EQ(other->GetEquipment().size(), listing.GetEquipment().size());
    }
}

}  // namespace
}  // namespace componenttest
