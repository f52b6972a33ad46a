// The host's replica manager stops asking an entity that reported nothing since it last answered
// "nothing to send" (or "not yet" / "keep it" to a user): every change of what the entity sends
// or of where it may exist must then reach the users on the next pass, as it did when the
// entity was asked every pass.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "component_sides.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/replication/networkreplicamanager.h"
#include "simlib/networkserializable.h"
#include "transport/bitstream.h"

namespace componenttest {
namespace {

constexpr uint64_t kHost = 1;
// The fixture joins the users in this order, so slots[i] belongs to kUsers[i].
constexpr uint64_t kUsers[] = {101, 202};

// What one user heard of each network id in a pass.
struct Heard {
    // Keyed by network id. Looking up an id with [] adds a zero entry, which Nothing, going by
    // count(), would then take for a message.
    std::map<uint64_t, int> constructed, destroyed, updated;

    bool Nothing(uint64_t id) const { return !constructed.count(id) && !destroyed.count(id) && !updated.count(id); }
};

bool ReadId(RakNet::BitStream& in, uint64_t& id) {
    uint32_t value = 0;
    if (!in.ReadBitsFromIntegerRange<uint32_t>(value, 0, 0xFFFFFF)) return false;
    id = value;
    return true;
}

// The length is checked before the offset moves, so a payload said to be longer than the frame
// fails the parse instead of leaving the offset beyond the end.
bool Skip(RakNet::BitStream& in, uint32_t bits) {
    if (bits > in.GetNumberOfUnreadBits()) return false;
    in.SetReadOffset(in.GetReadOffset() + bits);
    return true;
}

// Reads a frame of the pass into what the user heard; false when it does not parse.
bool Hear(const RakNet::BitStream& frame, Heard& heard) {
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(frame.GetData(), frame.GetNumberOfBitsUsed());
    uint8_t kind = 0;
    if (!in.Read(kind)) return false;
    uint64_t id = 0;
    RakNet::RakNetGUID guid;
    if (kind == ID_GLR_REPLICA_MANAGER_DESTRUCTION) {
        // An id alone needs more than seven bits, so a shorter remainder is taken as padding and
        // ends the list without an error.
        while (in.GetNumberOfUnreadBits() > 7) {
            if (!ReadId(in, id) || !in.Read(guid)) return false;
            ++heard.destroyed[id];
        }
        return true;
    }
    // Constructions and destructions come first, each count behind a presence bit; an absent count
    // stays 0. What remains is a list of updates laid out as in the plain serialize frame, so this
    // branch runs on into the loop below.
    if (kind == ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE) {
        uint32_t counts[2] = {0, 0};
        for (uint32_t& count : counts) {
            bool present = false;
            if (!in.Read(present) || (present && !ReadCount(in, count))) return false;
        }
        for (uint32_t i = 0; i < counts[0]; ++i) {
            bool full = false;
            uint32_t length = 0;
            if (!ReadId(in, id) || !in.Read(full) || !ReadCount(in, length) || !Skip(in, length)) return false;
            ++heard.constructed[id];
        }
        for (uint32_t i = 0; i < counts[1]; ++i) {
            if (!ReadId(in, id) || !in.Read(guid)) return false;
            ++heard.destroyed[id];
        }
    } else if (kind != ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE) {
        return true;  // the download notices
    }
    while (in.GetNumberOfUnreadBits() > 7) {
        // The flag picks the range of the length that follows: up to 0x7FFF bits when clear, up to
        // 0x7FFFFFFF when set. Reading with the wrong range would take the wrong number of bits
        // and shift the records after it.
        bool wide = false;
        uint32_t length = 0;
        if (!ReadId(in, id) || !in.Read(wide) ||
            !in.ReadBitsFromIntegerRange<uint32_t>(length, 0, wide ? 0x7FFFFFFF : 0x7FFF) || !Skip(in, length))
            return false;
        ++heard.updated[id];
    }
    return true;
}

// A networked component that does not report its changes: it writes its pattern while it has
// one.
class Chatter : public cComponent, public NetworkSerializable {
public:
    static constexpr uint32_t kComponentID = 0x70000011;
    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Chatter"; }
    NetworkSerializable* GetNetworkSerializable() override { return this; }
    // Returns whether anything was written: "101" writes three bits and returns true, an empty
    // pattern writes none and returns false.
    bool Serialize(RakNet::BitStream& out, bool) override {
        for (char bit : pattern) out.Write(bit == '1');
        return !pattern.empty();
    }
    void ClearDirty() override { pattern.clear(); }

    std::string pattern = "101";
};

// Runs the server's replica manager with two joined users; the sender set here parses each frame
// into heard under the receiver's GUID. Tests change an entity, call Pass and read heard, then
// look into the connections' lists to see whether the manager has stopped asking.
class EntityReplicaParkingTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        server.manager().GetFactory().RegisterPool<Chatter>(4);
        server.net.SetMyGUID(kHost);
        for (uint64_t user : kUsers) {
            cNetworkClientObject2& client =
                server.net.AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(user)));
            client.MarkReadyAndJoined();
            slots.push_back(std::countr_zero(client.GetClientSlotBit()));
            rm().PushConnection(RakNet::UNASSIGNED_SYSTEM_ADDRESS, RakNet::RakNetGUID(user));
        }
        rm().SetSender([this](cNetworkConnection& to, const RakNet::BitStream& frame) {
            EXPECT_TRUE(Hear(frame, heard[to.GetRakNetGUID().g]));
        });
    }
    void TearDown() override {
        rm().Clear();
        SidesTest::TearDown();
    }
    cNetworkReplicaManager& rm() { return server.net.GetReplicaManager(); }

    // A networked entity the host has constructed at both users and has nothing more to send.
    Entity* Settled(bool animated = false) {
        Entity* e = server.Make(true);
        Side::T(e).SetPosition({1.0f, 0.0f, 2.0f});
        if (animated) server.manager().AddComponent<AnimStateComponent>(e)->SetBuild(HashedString("hero"));
        // Referenced after its components are added, so the build belongs to the construction and
        // not to a later update. The first pass below constructs it at the users; the second finds
        // nothing to send, which is what parks it.
        server.net.ReferenceReplica(e);
        Pass();
        Pass();
        return e;
    }
    void Pass() {
        heard.clear();
        rm().RunPass();
    }
    static uint64_t Id(Entity* e) { return Side::N(e).GetNetworkID(); }

    // Whether no connection asks the entity for an update.
    bool UpdateParked(Entity* e) {
        const RakNet::Replica3* replica = &Side::N(e);
        // Counts parked entries and wants one for each connection, so a connection without an
        // entry for the entity makes the answer false. This relies on a list holding a replica at
        // most once.
        int parked = 0;
        for (const auto& connection : rm().GetConnections())
            for (const cNetworkConnection::SerializeEntry& entry : connection->GetSerializeList())
                if (entry.replica == replica && entry.parked) ++parked;
        return parked == static_cast<int>(rm().GetConnections().size());
    }
    // Whether no user is asked whether to destroy what it holds.
    bool DestructionQuiet() {
        for (int slot : slots)
            if (rm().ConstructedNeedAsking(slot)) return false;
        return true;
    }

    std::vector<int> slots;
    std::map<uint64_t, Heard> heard;
};

// Each change is made to a fresh entity that is already parked, so the update can only come from
// the change having woken it. The pass after it must be silent and park the entity again.
TEST_F(EntityReplicaParkingTest, EveryChangeOfAParkedEntityGoesOutOnTheNextPass) {
    // Serves as parent and platform in the cases below, and is settled first so that the users
    // already have it when an entity names it.
    Entity* other = Settled();
    ASSERT_TRUE(DestructionQuiet());
    struct Case {
        const char* name;
        std::function<void(Entity*)> change;
        bool animated = false;
    };
    const std::vector<Case> cases = {
        {"position", [](Entity* e) { Side::T(e).SetPosition({4.0f, 0.0f, 2.0f}); }},
        {"moved by", [](Entity* e) { Side::T(e).OffsetPosition({0.0f, 0.5f, 0.0f}); }},
        {"rotation", [](Entity* e) { Side::T(e).SetRotation(90.0f, true, true); }},
        {"scale", [](Entity* e) { Side::T(e).SetScale({2.0f, 2.0f, 2.0f}); }},
        {"resync", [](Entity* e) { Side::T(e).ForceResync(); }},
        {"animation", [](Entity* e) { e->GetComponent<AnimStateComponent>()->SetBuild(HashedString("cloak")); }, true},
        {"paused twice", [](Entity* e) {
             auto* anim = e->GetComponent<AnimStateComponent>();
             // The state ends as it began, yet one update is still expected.
             anim->SetPaused(true);
             anim->SetPaused(false);
         }, true},
        {"tag added", [](Entity* e) { e->AddTag(0x1234); }},
        {"visibility", [](Entity* e) { e->SetVisible(false); }},
        {"parent", [other](Entity* e) { e->SetParent(other, false); }},
        {"platform", [other](Entity* e) { e->SetPlatform(other); }},
        {"network variable",
         [this](Entity* e) {
             // The table keeps the variable referenced; without a reference it could be collected,
             // and would leave the entity, before the pass.
             server.Run("vars = vars or {} vars[#vars + 1] = net_int(" + std::to_string(e->GetGUID()) +
                        ", 'health') vars[#vars]:set(7)");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entity* e = Settled(c.animated);
        ASSERT_TRUE(UpdateParked(e));
        c.change(e);
        Pass();
        for (uint64_t user : kUsers) {
            EXPECT_EQ(heard[user].updated[Id(e)], 1) << user;
            EXPECT_FALSE(heard[user].destroyed.count(Id(e))) << user;
        }
        Pass();
        EXPECT_TRUE(heard[kUsers[0]].Nothing(Id(e)));
        EXPECT_TRUE(UpdateParked(e));
    }
    // A tag goes as it came.
    Entity* e = Settled();
    // One pass sends the added tag and the next parks the entity, so the removal starts from a
    // parked state too.
    e->AddTag(0x1234);
    Pass();
    Pass();
    ASSERT_TRUE(UpdateParked(e));
    e->RemoveTag(0x1234);
    Pass();
    EXPECT_EQ(heard[kUsers[1]].updated[Id(e)], 1);
}

TEST_F(EntityReplicaParkingTest, AParkedEntityLeavesAndReturnsAsItsStandingChanges) {
    Entity* e = Settled();
    ASSERT_TRUE(DestructionQuiet());
    const uint64_t id = Id(e);
    const uint64_t first = uint64_t{1} << slots[0];
    // Makes a pass and compares who heard a construction or destruction. The keys of the maps name
    // the users; the mapped numbers are not looked at. Both users are checked, so one left out of
    // a map must have heard nothing of that kind.
    auto expect = [&](const char* step, const std::map<uint64_t, int>& constructed,
                      const std::map<uint64_t, int>& destroyed) {
        SCOPED_TRACE(step);
        Pass();
        for (uint64_t user : kUsers) {
            EXPECT_EQ(heard[user].constructed.count(id), constructed.count(user)) << user;
            EXPECT_EQ(heard[user].destroyed.count(id), destroyed.count(user)) << user;
        }
        // Nothing more until the next change: the pending and constructed replicas are parked.
        Pass();
        for (uint64_t user : kUsers) EXPECT_TRUE(heard[user].Nothing(id)) << user;
        EXPECT_TRUE(DestructionQuiet());
    };
    const std::map<uint64_t, int> none, both = {{kUsers[0], 1}, {kUsers[1], 1}}, firstOnly = {{kUsers[0], 1}};

    Side::N(e).SetNetSleepBits(true, first);
    expect("asleep for the first user", none, firstOnly);
    Side::N(e).SetNetSleepBits(false, first);
    expect("awake for it again", firstOnly, none);

    server.manager().SetEntitySleeping(e, true);
    expect("the entity sleeps", none, both);
    // An entity the user does not hold and may not have yet waits in this set, kept per slot, and
    // is not asked again until something changes.
    EXPECT_TRUE(rm().Parked(slots[0]).count(&Side::N(e)));
    server.manager().SetEntitySleeping(e, false);
    expect("it wakes", both, none);

    e->SetInLimbo(true);
    expect("in limbo", none, both);
    // The entity is still in limbo; being classified for a user lets it exist there all the same,
    // and taking the target away removes it again.
    Side::N(e).SetClassifiedTarget(RakNet::RakNetGUID(kUsers[0]));
    expect("classified for the first user", firstOnly, none);
    Side::N(e).SetClassifiedTarget(RakNet::UNASSIGNED_RAKNET_GUID);
    expect("no longer classified", none, firstOnly);
    e->SetInLimbo(false);
    expect("out of limbo", both, none);

    // Under a parent its standing follows the parent's.
    Entity* parent = Settled();
    e->SetParent(parent, false);
    Pass();
    // The child itself is not touched from here on, so its parked state has to be lifted by the
    // parent's change.
    parent->SetInLimbo(true);
    Pass();
    EXPECT_EQ(heard[kUsers[0]].destroyed.count(id), 1u);
    EXPECT_EQ(heard[kUsers[1]].destroyed.count(id), 1u);
    parent->SetInLimbo(false);
    Pass();
    EXPECT_EQ(heard[kUsers[0]].constructed.count(id), 1u);
    EXPECT_EQ(heard[kUsers[1]].constructed.count(id), 1u);
}

TEST_F(EntityReplicaParkingTest, AChannelThatDoesNotReportKeepsItsEntityAsked) {
    Entity* e = Settled();
    ASSERT_TRUE(UpdateParked(e));
    Chatter* chatter = server.manager().AddComponent<Chatter>(e);
    Pass();
    EXPECT_EQ(heard[kUsers[0]].updated[Id(e)], 1);
    Pass();
    // Two passes were enough to park the entity in Settled, but not now: a component that does not
    // report could change unnoticed, so the manager has to go on asking.
    EXPECT_FALSE(UpdateParked(e));
    // A change nobody reports still goes out.
    chatter->pattern = "11";
    Pass();
    EXPECT_EQ(heard[kUsers[1]].updated[Id(e)], 1);
}

}  // namespace
}  // namespace componenttest
