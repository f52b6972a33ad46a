// Replication in one process: the player listing's and the client object's bit forms, the
// replica manager's scope pass, frames and cadence over a replica of the test's own, connection
// quality grades and the colour pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../hosting_fixture.h"
#include "../network_fixture.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkreplicamanager.h"
#include "networklib/hosting/playercolourpool.h"
#include "networklib/listings/playerlistingdata.h"
#include "support/bit_strings.h"
#include "support/test_support.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

using namespace RakNet;
using testsupport::Bits;
using testsupport::Field;
using testsupport::Fill;
using testsupport::Strip;

namespace {

// A ranged integer's bits: the value's little-endian bytes, the last giving only its low bits.
std::string Ranged(uint64_t value, int width) {
    std::string bits;
    // Each round takes the lowest byte still left, and the last round asks Field for only the bits
    // that remain. Ranged(0x3C7FF, 18) therefore joins Field(0xFF, 8), Field(0xC7, 8) and Field(3,
    // 2). A width that is a multiple of 8 ends on a full byte.
    for (int done = 0; done < width; done += 8, value >>= 8) bits += Field(value & 0xFF, std::min(8, width - done));
    return bits;
}

// --- Player listing ---

TEST(PlayerListing, AFullClientWriteCarriesEveryClientFieldInOrder) {
    cPlayerListingData listing;
    listing.SetPerformance(1);
    listing.SetPlayerAge(12);
    listing.SetUserFlags(0x10);
    listing.SetPrefab(HashedString::FromHash(0xAABBCCDD));
    listing.SetColour(0x11223344);
    listing.SetFeetSkin(HashedString::FromHash(5));
    listing.SetEventLevel(3);
    listing.SetLobbyCharacter(HashedString::FromHash(6));
    listing.SetSkillSelection(7);
    // The name is set so that its absence can be checked: the bits compared below have no place
    // for it, and the copy read from them ends with an empty name.
    listing.SetName("never sent here");
    BitStream out;
    EXPECT_EQ(listing.SerializeForClient(out, true), cPlayerListingData::kClientFields);
    // The mask 0x3C7FF has bits 0 to 10 and 14 to 17 set, so 11 to 13 are the fields this form
    // leaves out. Fields that were not set still take their room, such as the two zero runs of 64
    // bits. After the feet skin come a lone 0 for the empty equipment list, the 0 that marks the
    // short event level with its 7 bits, and 00 for no vanity items.
    EXPECT_EQ(Bits(out), Strip(Ranged(0x3C7FF, 18) + Ranged(1, 2) + Ranged(12, 14) + Field(0x10, 8) +
                               Field(0xAABBCCDD, 32) + Field(0x11223344, 32) + Field(0, 64) + Field(0, 64) +
                               Field(5, 32) + "0" + "0" + Ranged(3, 7) + "00" + Field(6, 32) + Field(7, 32)));
    // The widths add up as 18 + 2 + 14 + 8 + 32 + 32 + 64 + 64 + 32 + 1 + 1 + 7 + 2 + 32 + 32 =
    // 341. A new client field or a changed width has to show up here as well as in the string
    // above.
    EXPECT_EQ(out.GetNumberOfBitsUsed(), 341u);

    cPlayerListingData copy;
    // The reader is given the exact bit count. 341 bits occupy 43 bytes, which is 344 bits, and
    // the three spare bits are no part of the message.
    BitStream in = BitStream::ReadOnlyView(out.GetData(), out.GetNumberOfBitsUsed());
    ASSERT_TRUE(copy.Deserialize(in, cPlayerListingData::kClientFields));
    EXPECT_EQ(copy.GetColour(), 0x11223344u);
    EXPECT_EQ(copy.GetSkillSelection(), 7u);
    EXPECT_EQ(copy.GetName(), "");
    EXPECT_EQ(copy.GetDirty() & cPlayerListingData::kDirtyColour, cPlayerListingData::kDirtyColour)
        << "the reader marks what changed";
}

TEST(PlayerListing, DirtyFieldsTakeTheirWireForms) {
    struct Case {
        const char* name;
        void (*change)(cPlayerListingData&);
        std::string bits;  // after the mask
    };
    // Each row changes one field, and its bits are all that may follow the mask. Event level 127
    // is the last to fit 7 bits, while 128 switches the flag to 1 and takes 16. Equipment puts a 1
    // before each slot, then a bit telling whether it is filled: slot 1 is 1 1 and its hash, the
    // empty slot 2 is 1 0, slot 3 is 1 1 and its hash, and a final 0 ends the list. Of three
    // vanity items the first two go out, under a count of 2.
    const std::vector<Case> cases = {
        {"event level 127", [](cPlayerListingData& l) { l.SetEventLevel(127); }, "0" + Ranged(127, 7)},
        {"event level 128", [](cPlayerListingData& l) { l.SetEventLevel(128); }, "1" + Field(128, 16)},
        {"equipment slots 1 and 3",
         [](cPlayerListingData& l) {
             l.SetEquip(1, HashedString::FromHash(0x11));
             l.SetEquip(3, HashedString::FromHash(0x33));
         },
         "1 1" + Field(0x11, 32) + "1 0" + "1 1" + Field(0x33, 32) + "0"},
        {"three vanity items",
         [](cPlayerListingData& l) {
             l.SetVanityItems({HashedString::FromHash(1), HashedString::FromHash(2), HashedString::FromHash(3)});
         },
         Ranged(2, 2) + Field(1, 32) + Field(2, 32)},
        {"performance clamped", [](cPlayerListingData& l) { l.SetPerformance(9); }, Ranged(2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new listing for each row keeps the changes apart. It also has to start with nothing
        // marked, since a field dirty from the beginning would add its own bits after the mask.
        cPlayerListingData listing;
        c.change(listing);
        BitStream out;
        // The returned mask is the one written at the head of the stream, so the expected string
        // can be built from it and the rows need not name their dirty bit.
        const uint32_t mask = listing.SerializeForClient(out, false);
        EXPECT_EQ(Bits(out), Strip(Ranged(mask, 18) + c.bits));
    }
}

TEST(PlayerListing, AReaderRefusesThreeVanityItemsAndTakesEquipmentUnmarked) {
    BitStream vanity;
    // The message is put together by hand because the listing's own writer stops at two items. The
    // 2-bit count can still hold a 3, so a reader may meet one, and it must fail instead of taking
    // the items.
    vanity.WriteBitsFromIntegerRange<uint32_t>(cPlayerListingData::kDirtyVanity, 0, cPlayerListingData::kClientFields);
    vanity.WriteBitsFromIntegerRange<uint8_t>(3, 0, 3);
    for (uint32_t i = 0; i < 3; ++i) vanity.Write(i);
    cPlayerListingData listing;
    EXPECT_FALSE(listing.Deserialize(vanity, cPlayerListingData::kClientFields));

    cPlayerListingData sender;
    sender.SetEquip(2, HashedString::FromHash(9));
    BitStream out;
    sender.SerializeForClient(out, true);
    cPlayerListingData receiver;
    ASSERT_TRUE(receiver.Deserialize(out, cPlayerListingData::kClientFields));
    // Slots count from 1 and the list from 0: setting slot 2 makes a list of two, with the item at
    // index 1 and an empty entry before it.
    ASSERT_EQ(receiver.GetEquipment().size(), 2u);
    EXPECT_EQ(receiver.GetEquipment()[1].item.GetHash(), 9u);
    // Equipment differs here from the colour in the full write, which the reader marks as changed.
    // Code that waits for the equipment's dirty bit after a read would not see this change.
    EXPECT_EQ(receiver.GetDirty() & cPlayerListingData::kDirtyEquipment, 0u);
}

// --- Client object ---

TEST(ClientObject, TheConstructionCarriesTheNameOnlyWhenThereIsOne) {
    for (const std::string name : {"Ada", ""}) {
        SCOPED_TRACE(name);
        cNetworkClientObject2 client(RakNetGUID(0x0102030405060708));
        client.SetUserID("OU_5");
        client.SetServerAdmin(true);
        if (!name.empty()) client.SetName(name);
        BitStream out;
        client.SerializeConstruction(&out, nullptr);
        // The expected stream is written field by field in the order the reader needs: owner, user
        // id, network id, admin bit, name. No flag tells whether a name follows. The two streams
        // differ only in their length, so the reader has to judge by the data that is left.
        BitStream expected;
        expected.Write(uint64_t{0x0102030405060708});
        RakString("OU_5").Serialize(expected);
        NetID().Serialize(expected);
        expected.Write(true);
        if (!name.empty()) RakString(name).Serialize(expected);
        EXPECT_EQ(Bits(out), Bits(expected));

        // The copy starts with the unassigned GUID and no user id, name or admin right, so
        // whatever the checks find in it came out of the stream.
        cNetworkClientObject2 copy(UNASSIGNED_RAKNET_GUID);
        ASSERT_TRUE(copy.DeserializeConstruction(&out, nullptr));
        EXPECT_EQ(copy.GetOwner(), RakNetGUID(0x0102030405060708));
        EXPECT_EQ(copy.GetUserId(), "OU_5");
        EXPECT_EQ(copy.GetListing().GetName(), name);
        EXPECT_TRUE(copy.IsServerAdmin());
        EXPECT_EQ(copy.GetPendingSetup(), 0);
    }
}

TEST(ClientObject, QualityGradesFollowTheWindow) {
    struct Case {
        float ping, loss, spikes;
        int grade;
    };
    // A higher grade is a worse connection. What loss and spikes may amount to depends on the
    // ping: a spike share of 0.2 at 100 ms already gives 2, while 0.3 at 50 ms gives 1. At 160 ms
    // a clean line is graded 1, and a share of 0.1 of either kind brings it down to 2.
    for (const Case& c : std::vector<Case>{{300, 0, 0, 2},
                                           {160, 0, 0, 1},
                                           {160, 0.1f, 0, 2},
                                           {160, 0, 0.1f, 2},
                                           {70, 0, 0, 0},
                                           {100, 0.1f, 0.05f, 1},
                                           {100, 0, 0.2f, 2},
                                           {50, 0.2f, 0.1f, 1},
                                           {50, 0.4f, 0, 2},
                                           {50, 0, 0.3f, 1}})
        EXPECT_EQ(cNetworkClientObject2::GradeConnection(c.ping, c.loss, c.spikes), c.grade)
            << c.ping << " ms, loss " << c.loss << ", spikes " << c.spikes;

    // The first sample fills the window; then a spike is a ping above 1.5 times the average.
    cNetworkClientObject2 client(RakNetGUID(2));
    // One sample of 10 ms sets the average to 10, which puts the limit for a spike at 15. The 21
    // ms samples start above it and lift the share of spikes, though the average itself stays far
    // too low to cost a grade.
    client.AddQualitySample(10, 0.0f);
    EXPECT_EQ(client.GetListing().GetPerformance(), 0);
    for (int i = 0; i < 25; ++i) client.AddQualitySample(21, 0.0f);
    EXPECT_EQ(client.GetListing().GetPerformance(), 1) << "25 spikes of 60 at a low average";
    cNetworkClientObject2 steady(RakNetGUID(3));
    steady.AddQualitySample(10, 0.0f);
    // 20 ms is also more than 1.5 times the first average of 10, yet the grade stays 0. The ratio
    // alone does not make a spike, and the two clients stand one millisecond apart, on either side
    // of the lowest ping that counts.
    for (int i = 0; i < 59; ++i) steady.AddQualitySample(20, 0.0f);
    EXPECT_EQ(steady.GetListing().GetPerformance(), 0) << "20 ms is never a spike";
    cNetworkClientObject2 unknown(RakNetGUID(4));
    // A negative ping stands for one that is not known. It gives the worst grade at once and must
    // not be averaged in as a very fast answer.
    unknown.AddQualitySample(-1, 0.0f);
    EXPECT_EQ(unknown.GetListing().GetPerformance(), 2);
}

// --- Colour pool ---

TEST(ColourPool, HandsOutFreeColoursAndRemembersOwners) {
    cPlayerColourPool pool({0xA, 0xB, 0xFF, 0xC}, 0xFF);
    EXPECT_EQ(pool.GetFreeColours(), (std::vector<uint32_t>{0xA, 0xB, 0xC})) << "the default is no free colour";
    EXPECT_EQ(pool.AcquireColour("ann", true), 0xAu);
    EXPECT_EQ(pool.AcquireColour("bob", true), 0xBu);
    // Both colours go back before anyone asks again, so 0xA, 0xB and 0xC are all free while the
    // pool still knows who had the first two. "bob" then gets 0xB and not the first free colour,
    // and "cid" takes 0xC, which leaves 0xA for "ann".
    pool.ReleaseColour(0xA);
    pool.ReleaseColour(0xB);
    EXPECT_EQ(pool.AcquireColour("bob", true), 0xBu) << "a returning user gets its colour back";
    EXPECT_EQ(pool.AcquireColour("cid", true), 0xCu);
    EXPECT_EQ(pool.AcquireColour("ann", true), 0xAu);
    EXPECT_EQ(pool.AcquireColour("dan", true), 0xFFu) << "exhausted: the default";
    // The default may be held by several users at once when the pool runs dry. Giving it back must
    // not put it among the free colours, or it would later be handed out as if it belonged to one
    // user.
    pool.ReleaseColour(0xFF);
    EXPECT_TRUE(pool.GetFreeColours().empty());
    // "bob" has not given back 0xB, the colour remembered for him, so asking again cannot return
    // it. The only free colour is the 0xC released here.
    pool.ReleaseColour(0xC);
    EXPECT_EQ(pool.AcquireColour("bob", true), 0xCu) << "bob's colour is taken: the first free one";
}

// --- Replica manager ---

// A replica whose answers the test sets; it counts the construction questions.
class FakeReplica : public Replica3 {
public:
    RM3ConstructionState answer = RM3CS_SEND_CONSTRUCTION;
    // The default result sends the state in each pass even if it is the same as before. Tests that
    // expect silence after an unchanged pass set a result without forcing, such as
    // RM3SR_BROADCAST_IDENTICALLY.
    RM3SerializationResult result = RM3SR_BROADCAST_IDENTICALLY_FORCE_SERIALIZATION;
    // Constructed for this connection alone when set.
    Connection_RM3* onlyFor = nullptr;
    int asked = 0;
    int updatesAsked = 0;
    std::string construction = "1010";
    // Bits as a string of 0 and 1. While it is empty the replica answers that it has nothing to
    // send, so a test can silence an update by clearing it.
    std::string state;

    void WriteAllocationID(Connection_RM3*, BitStream* out) const override { out->Write(false); }
    RM3ConstructionState QueryConstruction(Connection_RM3* destination) override {
        // The question is counted before the answer is chosen, so refusals count too. That is what
        // lets the tests tell a replica that was asked and declined from one that was not asked at
        // all.
        ++asked;
        if (onlyFor && destination != onlyFor) return RM3CS_NEVER_CONSTRUCT;
        return answer;
    }
    // Destroyed where it sleeps.
    RM3DestructionState QueryDestruction(Connection_RM3*) override {
        // Any bit in the mask asks for destruction, whichever connection is meant. A test with
        // several users that puts the replica to sleep for one of them would need an answer that
        // looks at the connection.
        return mReportedSleepMask ? RM3DS_SEND_DESTRUCTION : RM3DS_NO_ACTION;
    }
    bool QueryRemoteConstruction(Connection_RM3*) override { return true; }
    bool QueryRelayDestruction(Connection_RM3*) const override { return false; }
    void SerializeConstruction(BitStream* out, Connection_RM3*) override { Fill(*out, construction); }
    bool DeserializeConstruction(BitStream*, Connection_RM3*) override { return true; }
    // A connection that goes away leaves the replica as it is. The tests own their replicas and go
    // on using them for the remaining users, for the same reason that DeallocReplica below frees
    // nothing.
    RM3ActionOnPopConnection QueryActionOnPopConnection(Connection_RM3*) const override { return RM3AOPC_DO_NOTHING; }
    void DeallocReplica(Connection_RM3*) override {}
    RM3QuerySerializationResult QuerySerialization(Connection_RM3*) override { return RM3QSR_CALL_SERIALIZE; }
    RM3SerializationResult Serialize(SerializeParameters* parameters) override {
        // Counted before the state is looked at, so a question answered with "nothing" still
        // shows. The parking tests depend on this count.
        ++updatesAsked;
        if (state.empty()) return RM3SR_DO_NOT_SERIALIZE;
        Fill(parameters->outputBitstream[0], state);
        return result;
    }
    void Deserialize(DeserializeParameters*) override {}
    const char* GetReplicaName() const override { return "fake"; }
    bool IsReplicaRetired() const override { return false; }
};

class ReplicaManagerTest : public nettest::NetworkTest {
protected:
    static constexpr uint64_t kHost = 1;
    static constexpr uint64_t kUser = 2;

    void SetUp() override {
        nettest::NetworkTest::SetUp();
        net = std::make_unique<cNetworkManager>();
        net->SetRoles(true, false);
        net->SetMyGUID(kHost);
        // The user's object holds slot 0; its setup is incomplete, so it is not constructed.
        net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNetGUID(kUser)));
        // The sender takes the place of a link: each frame ends as a string of bits in the list,
        // and no peer is needed. Tests that must know who received a frame put their own sender
        // here, after which Pass() has nothing to return.
        rm().SetSender([this](cNetworkConnection&, const BitStream& frame) { frames.push_back(Bits(frame)); });
        connection = rm().PushConnection(UNASSIGNED_SYSTEM_ADDRESS, RakNetGUID(kUser));
    }
    void TearDown() override {
        // The replicas go while the manager still exists, because destroying one is noticed by the
        // manager, which then owes its users a destruction. With the order turned round they would
        // report to a manager that is gone.
        replicas.clear();
        net.reset();
        nettest::NetworkTest::TearDown();
    }
    cNetworkReplicaManager& rm() { return net->GetReplicaManager(); }
    FakeReplica& Add(RM3ConstructionState answer = RM3CS_SEND_CONSTRUCTION) {
        replicas.push_back(std::make_unique<FakeReplica>());
        replicas.back()->answer = answer;
        rm().Reference(replicas.back().get(), ~uint64_t{0});
        return *replicas.back();
    }
    // The frames of one pass, without the download notices.
    std::vector<std::string> Pass() {
        frames.clear();
        rm().RunPass();
        std::vector<std::string> out;
        // A download notice has no more than its 8-bit id, while a frame with records is longer.
        // The size is therefore enough to tell them apart without looking at the id.
        for (const std::string& frame : frames)
            if (frame.size() > 8) out.push_back(frame);
        return out;
    }
    // Network ids travel as a 24-bit ranged value, low byte first: 0x4001 is written as the bytes
    // 01, 40 and 00. The id has to be read while the replica is alive, so tests that destroy one
    // keep this string beforehand.
    std::string Id(Replica3& replica) { return Ranged(replica.GetNetworkID(), 24); }
    // What a user's frame holds when the given replicas changed: their updates in the order of
    // the user's own list (none when it holds none of them).
    std::vector<std::string> ExpectedFrames(cNetworkConnection& user, const std::set<FakeReplica*>& changed) {
        const std::string serialize = Field(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE, 8);
        std::string frame = serialize;
        // The walk follows the order of this user's list, which can differ from user to user. An
        // entry whose replica is gone stays as a null and is skipped. The cast needs each listed
        // replica to be a FakeReplica, and the length is written in its short form, so states must
        // stay within 0x7FFF bits.
        for (const cNetworkConnection::SerializeEntry& entry : user.GetSerializeList()) {
            auto* replica = static_cast<FakeReplica*>(entry.replica);
            if (replica && changed.count(replica))
                frame += Id(*replica) + "0" + Ranged(replica->state.size(), 15) + replica->state;
        }
        // A frame with nothing after its id is not sent, so an unchanged list must give no frame
        // at all and not an empty one.
        return frame == serialize ? std::vector<std::string>{} : std::vector<std::string>{frame};
    }

    std::unique_ptr<cNetworkManager> net;
    std::vector<std::unique_ptr<FakeReplica>> replicas;
    cNetworkConnection* connection = nullptr;
    std::vector<std::string> frames;
};

TEST_F(ReplicaManagerTest, TheScopePassClassifiesPendingReplicasOnce) {
    struct Case {
        RM3ConstructionState answer;
        int askedAfterTwoPasses;
        bool pending, constructed, preExisting;
    };
    // Only RM3CS_NO_ACTION leaves the matter open, so that replica stays pending and is asked
    // again in the second pass. The other four answers settle it in the first pass and take the
    // replica out of the pending set, each into its own set or into none.
    const std::vector<Case> cases = {
        {RM3CS_SEND_CONSTRUCTION, 1, false, true, false},
        {RM3CS_NO_ACTION, 2, true, false, false},
        {RM3CS_NEVER_CONSTRUCT, 1, false, false, false},
        {RM3CS_ALREADY_EXISTS_REMOTELY, 1, false, false, true},
        {RM3CS_ALREADY_EXISTS_REMOTELY_DO_NOT_CONSTRUCT, 1, false, false, true},
    };
    for (const Case& c : cases) Add(c.answer);
    Pass();
    Pass();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        FakeReplica* replica = replicas[i].get();
        EXPECT_EQ(replica->asked, cases[i].askedAfterTwoPasses);
        EXPECT_EQ(rm().Pending(0).count(replica), cases[i].pending ? 1u : 0u);
        EXPECT_EQ(rm().Constructed(0).count(replica), cases[i].constructed ? 1u : 0u);
        EXPECT_EQ(rm().PreExisting(0).count(replica), cases[i].preExisting ? 1u : 0u);
    }
}

TEST_F(ReplicaManagerTest, FramesCarryConstructionsUpdatesAndDestructions) {
    FakeReplica& replica = Add();
    replica.state = "11";
    const std::string host = Field(kHost, 64);
    // The leading 1 and the count announce one construction. The length 69 covers the host's GUID
    // (64), the single 0 from WriteAllocationID (1) and the construction bits 1010 (4). The
    // replica's first update follows in the same frame: its id, a 0 for the short length form, the
    // length 2 in 15 bits and the state 11.
    const std::string construction = Field(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE, 8) + "1" + "0" +
                                     Ranged(1, 10) + "0" + Id(replica) + "1" + "0" + Ranged(69, 10) + host + "0" +
                                     "1010" + Id(replica) + "0" + Ranged(2, 15) + "11";
    EXPECT_EQ(Pass(), std::vector<std::string>{construction});
    EXPECT_EQ(Pass(), std::vector<std::string>{Field(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE, 8) + Id(replica) + "0" +
                                               Ranged(2, 15) + "11"});
    // 0x8000 is the first length that 15 bits cannot hold, since they end at 0x7FFF. The flag
    // turns to 1 and the length takes 31 bits, so the header grows from 16 to 32 bits.
    replica.state.assign(0x8000, '1');
    const std::vector<std::string> big = Pass();
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].substr(8, 24 + 32), Id(replica) + "1" + Ranged(0x8000, 31)) << "long updates take 31 bits";

    // Kept before the replicas are destroyed, since the destruction names the id and there is no
    // object left to ask for it afterwards.
    const std::string id = Id(replica);
    replicas.clear();
    EXPECT_EQ(Pass(), std::vector<std::string>{Field(ID_GLR_REPLICA_MANAGER_DESTRUCTION, 8) + id + host});
}

// Users whose frames of a pass are alike share one frame; each still receives, once, the bytes
// its own frame would hold, and a user with more in its frame gets a frame of its own.
TEST_F(ReplicaManagerTest, UsersWithAlikeFramesEachGetTheSameBytesOnce) {
    std::map<uint64_t, std::vector<std::string>> got;
    rm().SetSender([&](cNetworkConnection& to, const BitStream& frame) {
        if (frame.GetNumberOfBitsUsed() > 8) got[to.GetRakNetGUID().g].push_back(Bits(frame));
    });
    cNetworkConnection* last = nullptr;
    for (uint64_t guid = 10; guid < 26; ++guid) {
        net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNetGUID(guid)));
        last = rm().PushConnection(UNASSIGNED_SYSTEM_ADDRESS, RakNetGUID(guid));
    }
    // Two updates every user gets alike, and one the last user alone holds.
    FakeReplica& first = Add();
    FakeReplica& second = Add();
    FakeReplica& own = Add();
    // These two share one answer among all users and are sent only when it changed. The third
    // replica keeps the forcing default, so its bits go out in each pass without a change, which
    // the last part of the test relies on.
    first.result = second.result = RM3SR_BROADCAST_IDENTICALLY;
    own.onlyFor = last;
    first.state = "1";
    second.state = "0";
    own.state = "11";
    Pass();
    // The fixture's user has slot 0 and the GUIDs 10 to 25 take slots 1 to 16, so index 16 belongs
    // to the last user.
    EXPECT_EQ(rm().Constructed(16).count(&own), 1u);

    first.state = "0110";
    second.state = "1";
    got.clear();
    Pass();
    auto record = [&](FakeReplica& replica) {
        return Id(replica) + "0" + Ranged(replica.state.size(), 15) + replica.state;
    };
    const std::string serialize = Field(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE, 8);
    // A user's records follow its list, which took the replicas in the order of their addresses.
    std::vector<FakeReplica*> held = {&first, &second, &own};
    std::sort(held.begin(), held.end());
    std::string alike = serialize, lasts = serialize;
    for (FakeReplica* replica : held) {
        if (replica != &own) alike += record(*replica);
        lasts += record(*replica);
    }
    // The step goes from the fixture's user, 2, straight to 10 and then on by one up to 24. User
    // 25 is checked apart because its frame holds one record more.
    for (uint64_t guid = kUser; guid < 25; guid = guid == kUser ? 10 : guid + 1) {
        SCOPED_TRACE(guid);
        EXPECT_EQ(got[guid], std::vector<std::string>{alike});
    }
    EXPECT_EQ(got[25], std::vector<std::string>{lasts});

    // Nothing shared changed: the last user's own update goes alone.
    got.clear();
    Pass();
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got[25], std::vector<std::string>{serialize + record(own)});
}

// A frame of one update sent alike goes out byte for byte as built from its records: the bits past
// the update in its last byte are zero on the wire, even when the replica left others there (it
// wrote further, then moved its write position back).
TEST_F(ReplicaManagerTest, AFrameOfOneSharedUpdateEndsInZeroBits) {
    class CutBackReplica : public FakeReplica {
    public:
        bool scrap = false;
        RM3SerializationResult Serialize(SerializeParameters* parameters) override {
            BitStream& out = parameters->outputBitstream[0];
            const BitSize_t start = out.GetWriteOffset();
            // Ones are written 8 bits past the coming state, and the write position is then moved
            // back so that the real state covers only the front. A state of 5 bits leaves 8 ones
            // behind it in the buffer, enough to reach the end of its last byte wherever the
            // update starts.
            if (scrap) Fill(out, std::string(state.size() + 8, '1'));
            out.SetWriteOffset(start);
            return FakeReplica::Serialize(parameters);
        }
    };
    std::map<uint64_t, std::vector<std::string>> got;
    rm().SetSender([&](cNetworkConnection& to, const BitStream& frame) {
        if (frame.GetNumberOfBitsUsed() <= 8) return;
        std::string bits;
        // Whole bytes are recorded, up to the end of the last one in use, and not just the bits of
        // the frame. Otherwise the padding this test is about would not appear in the string.
        for (BitSize_t i = 0; i < frame.GetNumberOfBytesUsed(); ++i)
            for (int bit = 7; bit >= 0; --bit) bits += (frame.GetData()[i] >> bit) & 1 ? '1' : '0';
        got[to.GetRakNetGUID().g].push_back(bits);
    });
    for (uint64_t guid = 10; guid < 14; ++guid) {
        net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNetGUID(guid)));
        rm().PushConnection(UNASSIGNED_SYSTEM_ADDRESS, RakNetGUID(guid));
    }
    CutBackReplica replica;
    replica.result = RM3SR_BROADCAST_IDENTICALLY;
    replica.state = "1";
    rm().Reference(&replica, ~uint64_t{0});
    Pass();
    struct Case {
        size_t bits;
        bool scrap;
    };
    // Lengths within a byte, of whole bytes and long (a wider header), with and without bits left
    // past them; each twice in a row, so that both of the replica's kept updates are sent.
    const std::vector<Case> cases = {{5, true}, {5, false}, {5, true}, {16, true}, {16, false},
                                     {0x8003, true}, {0x8003, true}, {0x8003, false}, {1, false}};
    char flip = '0';
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.scrap ? " past bits set" : ""));
        // The last bit flips from case to case, so two states in a row differ even at equal
        // length, as with the two of 0x8003 bits. RM3SR_BROADCAST_IDENTICALLY would not send a
        // state that equals the one before, and the case would receive nothing.
        flip = flip == '0' ? '1' : '0';
        replica.state = std::string(c.bits - 1, '1') + flip;
        replica.scrap = c.scrap;
        got.clear();
        Pass();
        const std::string length = c.bits > 0x7FFF ? "1" + Ranged(c.bits, 31) : "0" + Ranged(c.bits, 15);
        std::string expected = Field(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE, 8) + Id(replica) + length + replica.state;
        // Rounds up to whole bytes with zeros. The 5-bit case has 8 + 24 + 16 + 5 = 53 bits and
        // grows to 56; the 16-bit case has 64 already and gains none.
        expected.resize((expected.size() + 7) / 8 * 8, '0');
        // The fixture's user and the four added here, each of which must hold exactly one frame.
        ASSERT_EQ(got.size(), 5u);
        for (const auto& [guid, frames] : got) {
            SCOPED_TRACE(guid);
            EXPECT_EQ(frames, std::vector<std::string>{expected});
        }
    }
}

// Users hold updates sent alike in lists of their own order: the same as the first user's, part
// of it, the same replicas in another order, one more, or one of their own besides. Whatever the
// sharing, each user receives, once, the frame its own list gives (the model built here).
TEST_F(ReplicaManagerTest, SharedUpdatesFollowEachUsersOwnList) {
    // Constructed for a connection once the test lets it.
    class ChosenReplica : public FakeReplica {
    public:
        std::set<Connection_RM3*> to;
        RM3ConstructionState QueryConstruction(Connection_RM3* destination) override {
            // RM3CS_NO_ACTION keeps the replica pending, so a connection added to the set later is
            // still offered it in the next pass. A refusal for good would end the matter at the
            // first question.
            return to.count(destination) ? RM3CS_SEND_CONSTRUCTION : RM3CS_NO_ACTION;
        }
    };
    std::map<uint64_t, std::vector<std::string>> got;
    rm().SetSender([&](cNetworkConnection& to, const BitStream& frame) {
        if (frame.GetNumberOfBitsUsed() > 8) got[to.GetRakNetGUID().g].push_back(Bits(frame));
    });
    std::vector<cNetworkConnection*> users;
    for (uint64_t guid = 10; guid < 16; ++guid) {
        net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNetGUID(guid)));
        users.push_back(rm().PushConnection(UNASSIGNED_SYSTEM_ADDRESS, RakNetGUID(guid)));
    }
    std::vector<std::unique_ptr<ChosenReplica>> alike;
    for (int i = 0; i < 4; ++i) {
        alike.push_back(std::make_unique<ChosenReplica>());
        alike.back()->result = RM3SR_BROADCAST_IDENTICALLY;
        alike.back()->state = "1";
    }
    ChosenReplica& a = *alike[0];
    ChosenReplica& b = *alike[1];
    ChosenReplica& c = *alike[2];
    ChosenReplica& d = *alike[3];
    ChosenReplica own;
    // This result sends the state whether or not it changed. The state stays at 11, yet the
    // replica belongs in the changed set of both checked passes below.
    own.result = RM3SR_SERIALIZED_ALWAYS_IDENTICALLY;
    own.state = "11";
    own.to = {users[5]};
    // users[0] takes everything the first user takes; users[2] takes c a pass before a and b.
    const std::vector<std::vector<ChosenReplica*>> firstPass = {
        {&a, &b, &c}, {&a}, {&c}, {&a, &c}, {&a, &b, &c, &d}, {&a, &b, &c}};
    for (ChosenReplica* replica : {&a, &b, &c}) replica->to.insert(connection);
    for (size_t user = 0; user < users.size(); ++user)
        for (ChosenReplica* replica : firstPass[user]) replica->to.insert(users[user]);
    for (auto& replica : alike) rm().Reference(replica.get(), ~uint64_t{0});
    rm().Reference(&own, ~uint64_t{0});
    Pass();
    // The third user holds only c so far. Taking a and b a pass later puts them behind it in that
    // user's list, whatever their addresses are, so its order differs from the first user's.
    a.to.insert(users[2]);
    b.to.insert(users[2]);
    Pass();

    ASSERT_EQ(users[2]->GetSerializeList().front().replica, &c) << "the third user's list starts with c";

    // Every shared update changed; then all but b (which nobody is sent again).
    const std::vector<std::set<FakeReplica*>> passes = {{&a, &b, &c, &d, &own}, {&a, &c, &d, &own}};
    for (const std::set<FakeReplica*>& changed : passes) {
        SCOPED_TRACE(changed.size());
        for (auto& replica : alike)
            if (changed.count(replica.get())) replica->state += replica->state.back() == '1' ? "0" : "1";
        got.clear();
        Pass();
        EXPECT_EQ(got[kUser], ExpectedFrames(*connection, changed));
        for (size_t user = 0; user < users.size(); ++user) {
            SCOPED_TRACE(user);
            EXPECT_EQ(got[users[user]->GetRakNetGUID().g], ExpectedFrames(*users[user], changed));
        }
    }
}

// A pass whose only reported change is one update sent alike lets users take it without walking
// their lists. Between such passes users join, leave, are scoped out of the replica and back in,
// take a second replica, hold one that never reports its changes, or see another replica report
// one: each still receives the frame its own list gives.
TEST_F(ReplicaManagerTest, UsersSkippingTheirWalkStillGetWhatTheirListsGive) {
    // Reports its changes like a tile region: asked again only after one; a new user gets its
    // state once. Constructed for, and kept at, the users the test names.
    class ReportingReplica : public FakeReplica {
    public:
        std::set<Connection_RM3*> to;
        bool changed = false;
        ReportingReplica() {
            // Both flags have to be on before the replica is referenced and asked. They promise a
            // report after each change, and in return the manager may park the replica's entries;
            // a change without a report would then go unnoticed.
            mReportsScopeChanges = true;
            mReportsUpdateChanges = true;
            result = RM3SR_BROADCAST_IDENTICALLY;
            state = "1";
        }
        void Change() {
            state += state.back() == '1' ? "0" : "1";
            changed = true;
            ReportChanged();
        }
        void Scope(Connection_RM3* user, bool in) {
            if (in)
                to.insert(user);
            else
                to.erase(user);
            // The report comes after the set has been changed, since it is what makes the manager
            // ask again about construction and destruction, and the answers are read from that
            // set.
            ReportChanged();
        }
        RM3ConstructionState QueryConstruction(Connection_RM3* destination) override {
            return to.count(destination) ? RM3CS_SEND_CONSTRUCTION : RM3CS_NO_ACTION;
        }
        RM3DestructionState QueryDestruction(Connection_RM3* destination) override {
            return to.count(destination) ? RM3DS_NO_ACTION : RM3DS_SEND_DESTRUCTION;
        }
        RM3SerializationResult Serialize(SerializeParameters* parameters) override {
            // A connection that has had nothing from this replica yet gets the state even without
            // a change. For the others the flag is cleared by the first question, so one answer in
            // a pass has to serve all users who share it; a second question would be told there is
            // nothing.
            if (!changed && parameters->whenLastSerialized != 0) return RM3SR_DO_NOT_SERIALIZE;
            changed = false;
            return FakeReplica::Serialize(parameters);
        }
    };
    std::map<uint64_t, std::vector<std::string>> got;
    rm().SetSender([&](cNetworkConnection& to, const BitStream& frame) {
        if (frame.GetNumberOfBitsUsed() > 8) got[to.GetRakNetGUID().g].push_back(Bits(frame));
    });
    auto join = [&](uint64_t guid) {
        net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNetGUID(guid)));
        return rm().PushConnection(UNASSIGNED_SYSTEM_ADDRESS, RakNetGUID(guid));
    };
    std::vector<cNetworkConnection*> users = {connection};
    for (uint64_t guid = 10; guid < 15; ++guid) users.push_back(join(guid));
    ReportingReplica run, second, other;
    FakeReplica quiet;  // reports nothing: its entry is asked every pass
    quiet.result = RM3SR_SERIALIZED_UNIQUELY;
    // The user is kept by its pointer and not by its place. A later step erases an earlier element
    // of the list, and the replica still belongs to the same connection.
    quiet.onlyFor = users[4];
    for (cNetworkConnection* user : users) run.to.insert(user);
    other.to = {users[1], users[2]};
    for (Replica3* replica : std::initializer_list<Replica3*>{&run, &second, &other, &quiet})
        rm().Reference(replica, ~uint64_t{0});
    Pass();
    // The first pass constructs the replicas. The second lets entries that have nothing more to
    // say be parked, so the steps begin from a settled state.
    Pass();

    struct Step {
        const char* name;
        std::function<void()> between;  // then a pass that settles it
        std::function<void()> with;     // in the checked pass, besides the run replica's change
        std::set<FakeReplica*> changed;
    };
    cNetworkConnection* late = nullptr;
    // The steps build on one another and cannot be reordered: the user who joins in the second is
    // scoped out in the last, and the second replica has to reach its user before it can change
    // there. The final set in each row names the replicas whose records are expected, and
    // ExpectedFrames leaves out those a user does not hold.
    const std::vector<Step> steps = {
        {"nothing between", [] {}, [] {}, {&run}},
        {"a user joins", [&] { users.push_back(late = join(20)); run.to.insert(late); }, [] {}, {&run}},
        {"a user leaves", [&] { rm().PopConnection(users[3]->GetRakNetGUID()); users.erase(users.begin() + 3); },
         [] {}, {&run}},
        {"a user is scoped out", [&] { run.Scope(users[2], false); }, [] {}, {&run}},
        {"and back in", [&] { run.Scope(users[2], true); }, [] {}, {&run}},
        {"a user takes a second replica", [&] { second.Scope(users[1], true); }, [] {}, {&run}},
        {"its second replica changes first", [] {}, [&] { second.Change(); }, {&second, &run}},
        {"another replica reports first", [] {}, [&] { other.Change(); }, {&other, &run}},
        {"a replica that reports nothing changes", [] {}, [&] { quiet.state += "1"; }, {&quiet, &run}},
        {"the late user is scoped out", [&] { run.Scope(late, false); }, [] {}, {&run}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.between();
        Pass();
        // The other replica's change is made before the run replica's own. When it reports, the
        // pass has more than one reported change, and users holding both must get both records in
        // the order of their list.
        step.with();
        run.Change();
        got.clear();
        Pass();
        for (size_t user = 0; user < users.size(); ++user) {
            SCOPED_TRACE(user);
            EXPECT_EQ(got[users[user]->GetRakNetGUID().g], ExpectedFrames(*users[user], step.changed));
        }
    }
}

// A walk asks its awake entries in runs between parked and dropped ones: every entry must still
// be asked exactly when a model of the rules says, in its list's order. Objects that report their
// changes and objects that do not share the lists; each pass their answers are drawn at random,
// and some report a change before it (a walk after reports, or a quiet one).
TEST_F(ReplicaManagerTest, EveryAwakeEntryIsAskedInListOrderAroundParkedAndDroppedOnes) {
    struct Answers {
        RM3QuerySerializationResult query = RM3QSR_CALL_SERIALIZE;
        RM3SerializationResult update = RM3SR_DO_NOT_SERIALIZE;
    };
    std::vector<std::string> log;
    class LoggedReplica : public FakeReplica {
    public:
        // A class inside a function cannot use that function's local variables, so each object
        // carries a pointer to the shared log. All objects write to the same one, which is what
        // makes the order of the questions visible.
        std::vector<std::string>* log = nullptr;
        std::string name;
        Answers answers;
        RM3QuerySerializationResult QuerySerialization(Connection_RM3*) override {
            log->push_back("query " + name);
            return answers.query;
        }
        RM3SerializationResult Serialize(SerializeParameters* parameters) override {
            log->push_back("update " + name);
            if (answers.update == RM3SR_DO_NOT_SERIALIZE) return RM3SR_DO_NOT_SERIALIZE;
            Fill(parameters->outputBitstream[0], "1");
            return answers.update;
        }
    };
    constexpr int kObjects = 12;
    std::vector<std::unique_ptr<LoggedReplica>> objects;
    for (int i = 0; i < kObjects; ++i) {
        auto& object = *objects.emplace_back(std::make_unique<LoggedReplica>());
        object.log = &log;
        object.name = std::to_string(i);
        // Runs of either kind, and single ones between.
        object.mReportsUpdateChanges = i % 5 == 1 || i % 5 == 2 || i == 7;
        rm().Reference(&object, ~uint64_t{0});
    }
    Pass();  // constructed, each asked for its first update
    // The model: an entry is dropped for good, or parked (reports changes, answered "nothing")
    // until its object reports a change.
    std::map<Replica3*, bool> dropped, parked;
    // In the first pass each object gave its default answer, nothing to send. That already parked
    // the entries of those that report, and the model has to start from there.
    for (const auto& object : objects) parked[object.get()] = object->mReportsUpdateChanges;

    // A fixed seed gives the same answers in each run. The draws are taken with a remainder and
    // not with a standard distribution, whose results may differ between library implementations,
    // so a failing pass number can be reproduced elsewhere.
    std::mt19937 random(47);
    for (int pass = 0; pass < 60; ++pass) {
        SCOPED_TRACE(pass);
        for (const auto& object : objects) {
            // One draw sets both answers. 0 drops the entry at the first question, 1 and 2 decline
            // for now, 3 drops it at the update, 4 to 7 send, and 8 to 15 have nothing to send.
            // For 0 to 2 the update answer is set too but is not reached.
            const unsigned draw = random() % 16;
            object->answers.query = draw == 0   ? RM3QSR_NEVER_CALL_SERIALIZE
                                    : draw < 3 ? RM3QSR_DO_NOT_CALL_SERIALIZE
                                               : RM3QSR_CALL_SERIALIZE;
            object->answers.update = draw == 3  ? RM3SR_NEVER_SERIALIZE_FOR_THIS_CONNECTION
                                     : draw < 8 ? RM3SR_SERIALIZED_ALWAYS
                                                : RM3SR_DO_NOT_SERIALIZE;
            // Every fourth pass nothing reports: the walk of a quiet world.
            if (pass % 4 != 0 && random() % 3 == 0) {
                object->ReportChanged();
                // A report wakes a parked entry but does not bring back a dropped one: the model
                // leaves the dropped mark alone and looks at it in each walk.
                parked[object.get()] = false;
            }
        }
        std::vector<std::string> expected;
        // The expectation is built before the pass, from the list as the pass will find it. The
        // same loop moves the model forward, marking what this pass drops or parks, so it must run
        // exactly once for each pass.
        for (const cNetworkConnection::SerializeEntry& entry : connection->GetSerializeList()) {
            auto* object = static_cast<LoggedReplica*>(entry.replica);
            if (!object || dropped[object] || parked[object]) continue;
            expected.push_back("query " + object->name);
            const Answers& answers = object->answers;
            if (answers.query == RM3QSR_NEVER_CALL_SERIALIZE) {
                dropped[object] = true;
                continue;
            }
            if (answers.query == RM3QSR_DO_NOT_CALL_SERIALIZE) {
                parked[object] = object->mReportsUpdateChanges;
                continue;
            }
            expected.push_back("update " + object->name);
            if (answers.update == RM3SR_NEVER_SERIALIZE_FOR_THIS_CONNECTION)
                dropped[object] = true;
            else if (answers.update == RM3SR_DO_NOT_SERIALIZE)
                parked[object] = object->mReportsUpdateChanges;
        }
        log.clear();
        Pass();
        // This stops the test at the first difference. After one the model and the manager no
        // longer agree on what is parked, and later passes would only repeat the failure.
        ASSERT_EQ(log, expected);
    }
}

// Through a real link: users with alike frames get one message queued for all of them, in its
// place before each user's destructions, with the bytes a frame of their own would have held.
class ReplicationOverLinks : public nettest::HostingTest {
protected:
    static std::string BitsOf(const peertest::Received& received) {
        std::string bits;
        for (unsigned char byte : received.bytes)
            for (int bit = 7; bit >= 0; --bit) bits += (byte >> bit) & 1 ? '1' : '0';
        return bits;
    }
    // A message arrives as whole bytes, so an expected string has to be filled up with zeros to
    // the next multiple of 8 before it can be compared.
    static std::string Padded(std::string bits) {
        while (bits.size() % 8 != 0) bits += '0';
        return bits;
    }
};

TEST_F(ReplicationOverLinks, AlikeFramesReachEachUserInTheirPlace) {
    peertest::TestPeer a, b, c;
    for (peertest::TestPeer* peer : {&a, &b, &c}) ASSERT_TRUE(Connect(*peer));
    cNetworkReplicaManager& rm = net.GetReplicaManager();
    cNetworkConnection* last = nullptr;
    for (peertest::TestPeer* peer : {&a, &b, &c}) {
        net.AssignClientSlot(std::make_unique<cNetworkClientObject2>(peer->peer.GetMyGUID()));
        // After the loop this is the third peer's connection, the only one that will hold the
        // replica named own.
        last = rm.PushConnection(UNASSIGNED_SYSTEM_ADDRESS, peer->peer.GetMyGUID());
    }
    FakeReplica shared, own;
    auto gone = std::make_unique<FakeReplica>();
    shared.result = RM3SR_BROADCAST_IDENTICALLY;
    shared.state = "1";
    own.onlyFor = last;
    own.state = "10";
    for (FakeReplica* replica : {&shared, &own, gone.get()}) rm.Reference(replica, ~uint64_t{0});
    rm.RunPass();
    // Between the two passes one shared state changes and one replica disappears, so the second
    // pass owes each user an update and a destruction. The id is stored first because the object
    // is gone when the expected message is built.
    shared.state = "0111";
    const std::string goneId = Ranged(gone->GetNetworkID(), 24);
    gone.reset();
    rm.RunPass();

    auto record = [](FakeReplica& replica) {
        return Ranged(replica.GetNetworkID(), 24) + "0" + Ranged(replica.state.size(), 15) + replica.state;
    };
    const std::string serialize = Field(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE, 8);
    // Both replicas were taken in the same pass, so their records come in the order of their
    // addresses, and the expected string has to follow whichever order the stack gave them.
    const std::string lasts = &shared < &own ? record(shared) + record(own) : record(own) + record(shared);
    const std::string destruction = Field(ID_GLR_REPLICA_MANAGER_DESTRUCTION, 8) + goneId +
                                    Field(net.GetReplicaManager().GetNetworkManager().GetMyGUID(), 64);
    for (peertest::TestPeer* peer : {&a, &b, &c}) {
        SCOPED_TRACE(peer == &c ? "own" : "alike");
        std::vector<std::string> seen;
        ASSERT_TRUE(peertest::Eventually([&] {
            peer->Drain();
            // The messages come over a real link and take time. The destruction is the last one
            // expected, so the wait ends when it stands at the end of the log; the two frames
            // should be in front of it by then.
            return !peer->log.empty() && peer->log.back().id == ID_GLR_REPLICA_MANAGER_DESTRUCTION;
        }));
        for (const peertest::Received& received : peer->log)
            if (received.id == ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE ||
                received.id == ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE || received.id == ID_GLR_REPLICA_MANAGER_DESTRUCTION)
                seen.push_back(BitsOf(received));
        ASSERT_EQ(seen.size(), 3u);
        // Only the id of the first frame is compared. The layout of a construction frame is
        // checked in the in-process test, and what matters here is that it comes first.
        EXPECT_EQ(seen[0].substr(0, 8), Field(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE, 8));
        EXPECT_EQ(seen[1], Padded(serialize + (peer == &c ? lasts : record(shared))));
        EXPECT_EQ(seen[2], Padded(destruction));
    }
}

TEST_F(ReplicaManagerTest, CountsAndLengthsTakeTheTenOrThirtyTwoBitForm) {
    // 1023 is the largest count ten bits can hold and still goes behind a 0. 1024 is the first
    // that needs the 1 and 32 bits, so the two lengths are 11 and 33 bits.
    for (const auto& [count, bits] : std::vector<std::pair<uint32_t, std::string>>{
             {0, "0" + Ranged(0, 10)}, {1023, "0" + Ranged(1023, 10)}, {1024, "1" + Ranged(1024, 32)}}) {
        BitStream out;
        WriteCount(out, count);
        EXPECT_EQ(Bits(out), bits);
        uint32_t read = 0;
        EXPECT_TRUE(ReadCount(out, read));
        EXPECT_EQ(read, count);
    }
}

TEST_F(ReplicaManagerTest, ASleepingReplicaLeavesItsUserAndReturnsWhenItWakes) {
    FakeReplica& replica = Add();
    Pass();
    ASSERT_EQ(rm().Constructed(0).count(&replica), 1u);
    replica.ReportSleepMask(1, 1);
    const std::vector<std::string> destroyed = Pass();
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].substr(0, 8 + 2), Field(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE, 8) + "01")
        << "no construction, one destruction";
    EXPECT_EQ(rm().Constructed(0).count(&replica), 0u);
    EXPECT_EQ(rm().Pending(0).count(&replica), 0u) << "asleep: not offered";
    EXPECT_TRUE(Pass().empty());
    replica.ReportSleepMask(0, 1);
    EXPECT_EQ(Pass().size(), 1u);
    // Asked once at the start and once after waking. The two passes while it slept did not ask, so
    // sleeping must take the replica out of the offered set and not merely have it refuse.
    EXPECT_EQ(replica.asked, 2);
    EXPECT_EQ(rm().Constructed(0).count(&replica), 1u);

    // The argument is the slot's bit and not its index: 1 means slot 0, whose sets are looked at
    // below. Releasing the slot also has to empty what was constructed there, or the next user
    // would be taken to hold replicas it has not received.
    rm().ReleaseClientSlot(1);
    EXPECT_EQ(rm().Constructed(0).count(&replica), 0u);
    EXPECT_EQ(rm().Pending(0).count(&replica), 1u) << "the next user of the slot starts from everything awake";
}

TEST_F(ReplicaManagerTest, AConnectionWithoutSlotGetsNothing) {
    Add();
    frames.clear();
    rm().PushConnection(UNASSIGNED_SYSTEM_ADDRESS, RakNetGUID(99));  // no client object
    // A slot bit of 0 means no slot. Now neither connection has one, the new one for want of a
    // client object and the fixture's because it was taken away, and so the replica is not even
    // asked.
    net->GetClientObjectByGUID(RakNetGUID(kUser))->SetClientSlotBit(0);
    EXPECT_TRUE(Pass().empty());
    EXPECT_EQ(replicas[0]->asked, 0);
}

TEST_F(ReplicaManagerTest, AReplicaThatReportsItsChangesIsAskedAgainOnlyAfterOne) {
    FakeReplica& waiting = Add(RM3CS_NO_ACTION);
    // The flags are set after the replica was referenced but before the first pass. That is early
    // enough, because nothing has been asked about it yet.
    waiting.mReportsScopeChanges = true;
    FakeReplica& quiet = Add();
    quiet.mReportsScopeChanges = quiet.mReportsUpdateChanges = true;
    FakeReplica& asking = Add();
    for (int pass = 0; pass < 3; ++pass) Pass();
    EXPECT_EQ(waiting.asked, 1) << "parked after its first \"not yet\"";
    EXPECT_EQ(rm().Parked(0).count(&waiting), 1u);
    EXPECT_EQ(rm().Pending(0).count(&waiting), 0u);
    EXPECT_EQ(quiet.updatesAsked, 1) << "parked after its first \"nothing\"";
    EXPECT_EQ(asking.updatesAsked, 4) << "a replica that reports nothing: at its construction and every pass";

    waiting.answer = RM3CS_SEND_CONSTRUCTION;
    waiting.ReportChanged();
    quiet.state = "101";
    quiet.ReportChanged();
    const std::vector<std::string> changed = Pass();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(waiting.asked, 2);
    EXPECT_EQ(rm().Constructed(0).count(&waiting), 1u);
    // The frame also carries the construction of the other replica, so the update is searched for
    // inside it and not compared with the whole.
    EXPECT_NE(changed[0].find(Id(quiet) + "0" + Ranged(3, 15) + "101"), std::string::npos);
    quiet.state.clear();
    Pass();
    Pass();
    // The first question came at construction and the second after the report, when 101 was sent.
    // An entry that has just sent something stays awake, so the next pass asks a third time, hears
    // "nothing" and parks it; the last pass does not ask.
    EXPECT_EQ(quiet.updatesAsked, 3) << "asked once more after its update, then parked again";

    // Falling asleep counts as a change: its destruction is asked for and sent.
    quiet.ReportSleepMask(1, 1);
    Pass();
    EXPECT_EQ(rm().Constructed(0).count(&quiet), 0u);

    // Something of the user changed: whatever waits for that user is asked again.
    FakeReplica& later = Add(RM3CS_NO_ACTION);
    later.mReportsScopeChanges = true;
    Pass();
    Pass();
    EXPECT_EQ(later.asked, 1);
    // The argument is a slot bit again, so 1 wakes what is parked for slot 0. No replica has
    // reported anything here, and the answer is unchanged, yet the question is put once more.
    rm().WakeSlot(1);
    Pass();
    EXPECT_EQ(later.asked, 2);
}

TEST_F(ReplicaManagerTest, TearingDownManyHeldReplicasKeepsEachUsersListInOrder) {
    std::map<const cNetworkConnection*, std::vector<std::string>> received;
    rm().SetSender([&](cNetworkConnection& to, const BitStream& frame) {
        if (frame.GetNumberOfBitsUsed() > 8) received[&to].push_back(Bits(frame));
    });
    std::vector<cNetworkConnection*> users = {connection};
    for (uint64_t guid : {3, 4}) {
        net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNetGUID(guid)));
        users.push_back(rm().PushConnection(UNASSIGNED_SYSTEM_ADDRESS, RakNetGUID(guid)));
    }
    for (int i = 0; i < 100; ++i) Add();
    rm().RunPass();
    // Each user took them in the order of their addresses (the order of the pending sets).
    std::vector<FakeReplica*> order;
    for (const auto& replica : replicas) order.push_back(replica.get());
    std::sort(order.begin(), order.end());

    // 70 of them go (more than the lists keep removed before compacting), the later ones first.
    const std::string host = Field(kHost, 64);
    std::string destructions = Field(ID_GLR_REPLICA_MANAGER_DESTRUCTION, 8);
    for (int i = 99; i >= 0; --i) {
        // Of each ten the indices ending in 7, 8 and 9 stay, which leaves 30 and removes 70. The
        // destruction records are gathered in the order of removal, from the highest index down,
        // because that is the order in which the users receive them.
        if (i % 10 >= 7) continue;
        destructions += Id(*replicas[i]) + host;
        std::erase(order, replicas[i].get());
        replicas[i].reset();
    }
    std::erase(replicas, nullptr);
    ASSERT_EQ(replicas.size(), 30u);
    // Replicas made now may take the addresses of those gone: they are new to every user, and
    // come after the others.
    const size_t kept = order.size();
    for (int i = 0; i < 10; ++i) order.push_back(&Add());
    // Only the new part is sorted. The replicas kept hold their places at the front of each list,
    // and the ten new ones are taken by address among themselves behind them.
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(kept), order.end());
    // Six bits are enough for the 40 replicas, and each state is different, so a record in the
    // wrong place shows in its contents as well as in its id.
    for (size_t i = 0; i < replicas.size(); ++i) replicas[i]->state = Field(i, 6);
    auto inOrder = [&](size_t count) {
        std::string records;
        for (size_t i = 0; i < count; ++i) records += Id(*order[i]) + "0" + Ranged(6, 15) + order[i]->state;
        return records;
    };
    std::string updates = Field(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE, 8) + inOrder(kept);
    received.clear();
    rm().RunPass();
    for (size_t slot = 0; slot < users.size(); ++slot) {
        SCOPED_TRACE(slot);
        const std::vector<std::string>& frames = received[users[slot]];
        ASSERT_EQ(frames.size(), 2u);
        // The constructions make this a frame of the other kind, so the 8-bit id is cut off the
        // expected updates before the ends are compared.
        EXPECT_TRUE(frames[0].ends_with(updates.substr(8))) << "the new replicas' constructions, then the others' updates";
        EXPECT_EQ(frames[1], destructions);
        EXPECT_EQ(rm().Constructed(static_cast<int>(slot)).size(), 40u);
        EXPECT_EQ(users[slot]->GetHeldCount(), 40u);
    }

    // The next updates follow the order the replicas came to each user.
    for (size_t i = 0; i < replicas.size(); ++i) replicas[i]->state = Field(i + 1, 6);
    updates = Field(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE, 8) + inOrder(order.size());
    received.clear();
    rm().RunPass();
    for (cNetworkConnection* user : users) EXPECT_EQ(received[user], std::vector<std::string>{updates});
}

TEST_F(ReplicaManagerTest, PassesFollowTheTickOrTheInterval) {
    uint32_t tick = 10;
    RakNet::Time now = 1000;
    rm().SetTickSource([&] { return tick; });
    rm().SetClock([&] { return now; });
    rm().SetSerializeEveryNTicks(2);
    std::string passes;
    for (int frame = 0; frame < 6; ++frame) {
        const uint32_t before = rm().GetNetworkUpdateCount();
        rm().Update();
        // The repeated call shows that ticks are counted and not calls. If calls counted, each
        // frame would hold two of them and so a pass, and the pattern would read PPPPPP.
        rm().Update();  // the same tick again
        passes += rm().GetNetworkUpdateCount() != before ? "P" : ".";
        ++tick;
    }
    EXPECT_EQ(passes, "P.P.P.") << "every second distinct tick";

    // With a tick step of 0 the clock takes over. After the pass at 1100, 1150 and 1199 are 50 and
    // 99 later and too early, 1200 is exactly 100 later and passes, and 1350 is past due.
    rm().SetSerializeEveryNTicks(0);
    rm().SetAutoSerializeInterval(100);
    passes.clear();
    for (RakNet::Time at : {1100, 1150, 1199, 1200, 1350}) {
        now = at;
        const uint32_t before = rm().GetNetworkUpdateCount();
        rm().Update();
        passes += rm().GetNetworkUpdateCount() != before ? "P" : ".";
    }
    EXPECT_EQ(passes, "P..PP");
}

}  // namespace

namespace {

// A game whose frame countdown the test sets.
class CountdownShell : public GameShell {
public:
    uint8_t GetFrameCountdown() const override { return countdown; }
    uint8_t countdown = 0;
};

TEST_F(ReplicaManagerTest, ACountdownTurnsTheTickCadenceToTheClock) {
    CountdownShell shell;
    net->SetGame(&shell);
    uint32_t tick = 10;
    RakNet::Time now = 1000;
    rm().SetTickSource([&] { return tick; });
    rm().SetClock([&] { return now; });
    rm().SetSerializeEveryNTicks(2);
    rm().SetAutoSerializeInterval(100);
    struct Step {
        uint8_t countdown;
        uint32_t tick;
        RakNet::Time now;
        bool pass;
    };
    // Ticks stand still while the countdown runs; the clock alone paces the passes then.
    const std::vector<Step> steps = {{0, 11, 1000, true},  {0, 12, 1010, false}, {3, 12, 1020, true},
                                     {2, 12, 1100, false}, {1, 12, 1150, true},  {0, 13, 1160, true},
                                     {0, 14, 1170, false}};
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        shell.countdown = steps[i].countdown;
        tick = steps[i].tick;
        now = steps[i].now;
        const uint32_t before = rm().GetNetworkUpdateCount();
        rm().Update();
        EXPECT_EQ(rm().GetNetworkUpdateCount() != before, steps[i].pass);
    }
    // The shell lives on this test's stack, while the manager lasts until TearDown, so the pointer
    // has to be taken back before the shell is gone.
    net->SetGame(nullptr);
}

TEST_F(ReplicaManagerTest, HostIdsStartAboveTheTileRegions) {
    // The user's object was the first to be registered and has the first id. The next replica gets
    // the one after it, so registering anything else in SetUp would shift both numbers.
    EXPECT_EQ(net->GetClientObjectByGUID(RakNetGUID(kUser))->GetNetworkID(), NetworkID{0x4000});
    EXPECT_EQ(Add().GetNetworkID(), NetworkID{0x4001});
}

class ClientReplicas : public nettest::NetworkTest {};

TEST_F(ClientReplicas, AClientSendsItsOwnReplicasAtItsIntervalAndNeverWithoutOne) {
    for (const RakNet::Time interval : {RakNet::Time{66}, RakNet::Time{0}}) {
        SCOPED_TRACE(interval);
        cNetworkManager net;
        net.SetRoles(false, true);
        net.SetMyGUID(7);
        net.AssumeNetworkGame(RakNetGUID(1), true);
        cNetworkReplicaManager& rm = net.GetReplicaManager();
        // This has to come before the replica is referenced, since that is when it receives its
        // id.
        rm.UseClientIdRange();
        RakNet::Time now = 1000;
        rm.SetClock([&] { return now; });
        rm.SetClientSendInterval(interval);
        std::vector<std::string> sent;
        rm.SetSender([&](cNetworkConnection& to, const BitStream& frame) {
            if (to.GetRakNetGUID() == RakNetGUID(1)) sent.push_back(Bits(frame));
        });
        rm.PushConnection(UNASSIGNED_SYSTEM_ADDRESS, RakNetGUID(1));
        FakeReplica own;
        own.state = "101";
        rm.Reference(&own);
        EXPECT_EQ(own.GetNetworkID(), NetworkID{0x1000000}) << "the client's own range";
        std::string pattern;
        for (const RakNet::Time at : {1000, 1030, 1066, 1100, 1132}) {
            now = at;
            sent.clear();
            rm.Update();
            pattern += sent.empty() ? "." : "S";
            if (at == 1000 && !sent.empty()) {
                EXPECT_EQ(sent[0].substr(0, 8), Field(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE, 8));
            }
            // The state changes after each step, so a silent step is due to the interval and not
            // to a lack of news.
            own.state = own.state == "101" ? "110" : "101";
        }
        // With an interval of 66 the passes fall at 1000, 1066 and 1132, each exactly 66 after the
        // last; 1030 and 1100 are 30 and 34 after one and wait. An interval of 0 turns sending off
        // and does not mean sending at each update.
        EXPECT_EQ(pattern, interval ? "S.S.S" : ".....");
        // The network manager was declared before the clock value, the list and the replica, so it
        // is destroyed after them. Clearing the replica manager here happens while all that its
        // callbacks refer to still exists.
        rm.Clear();
    }
}

}  // namespace
