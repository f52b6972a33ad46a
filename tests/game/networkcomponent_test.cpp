/*
 * Checks how a networked entity packs its components' state into an update, how a receiver unpacks
 * it, and which users are sent the entity. Updates travel as strings of 0 and 1: Update serializes
 * an entity on one side, Receive feeds the bits to its counterpart on the other, and the fake
 * channels record what reached them. EndTick separates the steps, because a build is cached within
 * a tick and a change made after it shows up only in the next. The later tests cover sleep and
 * limbo, ownership, the handover of a player to a new entity, and a round trip with real
 * Transforms.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component_sides.h"
#include "networklib/replication/networkclientobject.h"
#include "simlib/networkserializable.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

using RakNet::BitStream;
using testsupport::Bits;
using testsupport::Field;
using testsupport::Fill;
using testsupport::Strip;

namespace componenttest {
namespace {

// A connected user of the side's network manager: its client object with that slot bit.
void AddUser(cNetworkManager& net, uint64_t slotBit, uint64_t guid, bool ready) {
    auto object = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid));
    // The move leaves `object` null, so the returned reference is how the rest of this function
    // reaches the client.
    cNetworkClientObject2& client = net.AssignClientSlot(std::move(object));
    client.SetClientSlotBit(slotBit);
    // Readiness decides whether a user is sent constructions: of two users for whom an entity is
    // relevant, the one not marked here gets no action.
    if (ready) client.MarkReadyAndJoined();
}

// A networked component whose channel is a fixed pattern (or a run of zero bits) and which
// records what it is handed.
template <uint32_t ID, bool Large = false>
class FakeChannel : public cComponent, public NetworkSerializable {
public:
    // The ID is a template argument, so each alias below is a component type of its own and one
    // entity can carry several of them.
    static constexpr uint32_t kComponentID = ID;
    uint32_t ComponentID() const override { return ID; }
    // The name is shared by every instantiation, so a log line about a "Fake channel" does not
    // tell which of them it concerns.
    const char* GetName() const override { return "Fake"; }
    NetworkSerializable* GetNetworkSerializable() override { return this; }
    // A large channel is announced with a 32-bit length instead of 16 bits, so it can carry more
    // than 65535 bits.
    bool HasLargeNetChannel() const override { return Large; }
    // Writes the pattern, then the zero bits, and returns true only if there was something to
    // write. The counters go up even when nothing is written, so they show how often the component
    // was asked, which is how the caching test tells a fresh build from a reused one.
    bool Serialize(BitStream& out, bool full) override {
        ++writes;
        fullWrites += full ? 1 : 0;
        Fill(out, pattern);
        for (uint32_t i = 0; i < zeroBits; ++i) out.Write(false);
        return !pattern.empty() || zeroBits > 0;
    }
    // Stores one entry per call, an empty string for an empty channel. A reader that was handed
    // nothing can thus be told from one that was never called.
    bool Deserialize(BitStream& in) override {
        received.push_back(Bits(in, in.GetReadOffset()));
        return true;
    }
    void ClearDirty() override { ++clears; }

    std::string pattern;
    // Makes a channel of any length without a long pattern; 70000 is more than a 16-bit length can
    // express.
    uint32_t zeroBits = 0;
    int writes = 0, fullWrites = 0, clears = 0;
    std::vector<std::string> received;
};

using FakeA = FakeChannel<0x70000001>;
using FakeB = FakeChannel<0x70000002>;
using FakeC = FakeChannel<0x70000003>;
using FakeLarge = FakeChannel<0x70000004, true>;

// Holds a server and a client side that can both create the fake components, and two users on the
// server: u1 is ready with slot bit 0x1, u2 is not ready with slot bit 0x2.
class NetworkComponentTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        for (Side* side : {&server, &client}) {
            // The pools are registered on both sides because Channels adds the same components to
            // a server entity and to its client copy.
            auto& factory = side->manager().GetFactory();
            factory.RegisterPool<FakeA>(8);
            factory.RegisterPool<FakeB>(8);
            factory.RegisterPool<FakeC>(8);
            factory.RegisterPool<FakeLarge>(8);
        }
        u1.g = 101;
        u2.g = 202;
        AddUser(server.net, 0x1, u1.g, true);
        AddUser(server.net, 0x2, u2.g, false);
    }

    // An entity with the Network component and the three fake channels, its own state sent.
    Entity* Channels(Side& side) {
        Entity* e = side.manager().CreateEntity();
        // The prefab name appears in the log messages the tests look for, as in "thing[guid]".
        e->SetPrefabName("thing");
        side.manager().AddComponent<cNetworkComponent>(e);
        // The expected bit strings count on the channels going out in the order A, B, C, after the
        // entity's own channel.
        side.manager().AddComponent<FakeA>(e);
        side.manager().AddComponent<FakeB>(e);
        side.manager().AddComponent<FakeC>(e);
        return e;
    }
    // The update for a connection last served at `last` (0: never).
    static std::string Update(Entity* e, RakNet::Time last, RakNet::RM3SerializationResult* result = nullptr) {
        // The time chooses the kind of update: 0 asks for the full state, and any other value used
        // here asks for the changes since the last tick.
        RakNet::SerializeParameters parameters;
        parameters.whenLastSerialized = last;
        const auto answer = Side::N(e).Serialize(&parameters);
        if (result) *result = answer;
        return Bits(parameters.outputBitstream[0]);
    }
    static void Receive(Entity* e, const std::string& bits) {
        RakNet::DeserializeParameters parameters;
        Fill(parameters.serializationBitstream[0], bits);
        Side::N(e).Deserialize(&parameters);
    }
    // A tick ends: the entity's own state is then sent and quiet.
    static void EndTick(Entity* e) { Side::N(e).OnUserReplicaPreSerializeTick(); }

    RakNet::RakNetGUID u1, u2;
};

TEST_F(NetworkComponentTest, UpdatesCarryChannelsUpToTheLastThatWrote) {
    Entity* e = Channels(server);
    // Ends the tick in which the entity was made, so that its initial state does not count as a
    // change in the updates below.
    EndTick(e);
    RakNet::RM3SerializationResult result;
    EXPECT_EQ(Update(e, 5, &result), "");
    EXPECT_EQ(result, RakNet::RM3SR_DO_NOT_SERIALIZE);
    EndTick(e);

    // An empty entity channel before a later component's channel.
    e->GetComponent<FakeB>()->pattern = "101";
    // The lengths are 0 for the entity, 0 for FakeA and 3 for FakeB, then the three bits. FakeA
    // needs its empty entry so that the receiver can match lengths to components by position;
    // FakeC comes after the last writer and is left out.
    EXPECT_EQ(Update(e, 5, &result), Field(0, 16) + Field(0, 16) + Field(3, 16) + "101");
    EXPECT_EQ(result, RakNet::RM3SR_BROADCAST_IDENTICALLY_FORCE_SERIALIZATION);
    EndTick(e);

    // Only the first writes: the update ends after it; the receiver hands the others nothing.
    e->GetComponent<FakeB>()->pattern = "";
    e->GetComponent<FakeA>()->pattern = "11";
    const std::string bits = Update(e, 5);
    EXPECT_EQ(bits, Field(0, 16) + Field(2, 16) + "11");
    Entity* copy = Channels(client);
    Receive(copy, bits);
    EXPECT_EQ(copy->GetComponent<FakeA>()->received, std::vector<std::string>{"11"});
    // The update stopped after FakeA, yet B and C are still called, each with an empty channel:
    // one entry holding "", not an empty list.
    EXPECT_EQ(copy->GetComponent<FakeB>()->received, std::vector<std::string>{""});
    EXPECT_EQ(copy->GetComponent<FakeC>()->received, std::vector<std::string>{""});

    // Channels start on byte boundaries.
    EndTick(e);
    e->GetComponent<FakeB>()->pattern = "0110";
    const std::string two = Update(e, 5);
    // Two lengths of 16 bits and the two bits of FakeA end at bit 34, so six zeros pad to bit 40,
    // where FakeB's length begins. The last channel gets no padding.
    EXPECT_EQ(two, Field(0, 16) + Field(2, 16) + "11000000" + Field(4, 16) + "0110");
    Receive(copy, two);
    EXPECT_EQ(copy->GetComponent<FakeB>()->received.back(), "0110");
}

// The AnimStateComponent is added after the Transform that Make provides, yet its channel goes
// first. Both sides must agree on this order, since the update carries lengths but no component
// IDs.
TEST_F(NetworkComponentTest, TheAnimStateChannelComesBeforeTheTransforms) {
    Entity* e = server.Make(true);
    AnimStateComponent& anim = *server.manager().AddComponent<AnimStateComponent>(e);
    e->SetPristine();
    EndTick(e);
    Side::T(e).SetRotation(90.0f, true, true);
    // Quiet: an empty channel of its own, then the Transform's.
    const std::string transform = "01" + FloatBits(Side::T(e).GetRotationDegrees());
    EXPECT_EQ(Update(e, 5), Field(0, 16) + Field(0, 16) + Field(transform.size(), 16) + transform);
    EndTick(e);

    anim.SetBuild(HashedString("hero"));
    Side::T(e).SetRotation(45.0f, true, true);
    const std::string build = "001" + Field(HashedString("hero").GetHash(), 32);
    const std::string turned = "01" + FloatBits(Side::T(e).GetRotationDegrees());
    const std::string bits = Update(e, 5);
    // The build takes 3 + 32 = 35 bits, and 35 % 8 is 3, so five zeros follow. The length field
    // still says 35, without the padding.
    const std::string toByte(8 - build.size() % 8, '0');  // the next channel starts on a byte
    EXPECT_EQ(bits, Field(0, 16) + Field(build.size(), 16) + build + toByte + Field(turned.size(), 16) + turned);

    Entity* copy = client.Make(true);
    client.manager().AddComponent<AnimStateComponent>(copy);
    Receive(copy, bits);
    EXPECT_EQ(static_cast<AnimStateComponent*>(copy->GetAnimStateComponent())->GetBuild(), HashedString("hero"));
    EXPECT_NEAR(Side::T(copy).GetRotationDegrees(), 45.0f, 1e-4f);
}

// Connections served in the same tick share one build of each kind, so the cost does not grow with
// the number of users. The write counter proves it: 1 after the full build, 2 after the delta, and
// no change when either is asked for again.
TEST_F(NetworkComponentTest, OneFullAndOneDeltaBuildPerTick) {
    Entity* e = Channels(server);
    FakeA& a = *e->GetComponent<FakeA>();
    a.pattern = "1";
    const std::string full = Update(e, 0);
    EXPECT_EQ(a.writes, 1);
    EXPECT_EQ(a.fullWrites, 1);
    EXPECT_EQ(Side::N(e).GetSerializeCacheKind(), 1u);
    EXPECT_EQ(Update(e, 0), full);  // a second new connection gets the same bits
    EXPECT_EQ(a.writes, 1);

    const std::string delta = Update(e, 9);
    EXPECT_EQ(a.writes, 2);
    EXPECT_EQ(a.fullWrites, 1);
    // Last served at 12 instead of 9, this connection still gets the same delta: the exact time
    // does not matter once it is not 0.
    EXPECT_EQ(Update(e, 12), delta);
    EXPECT_EQ(a.writes, 2);

    // Ending the tick clears the components' changes once and drops the cached build, so the next
    // request writes again.
    EndTick(e);
    EXPECT_EQ(a.clears, 1);
    EXPECT_EQ(Side::N(e).GetSerializeCacheKind(), 0u);
    Update(e, 9);
    EXPECT_EQ(a.writes, 3);

    // Clients neither serialize nor clear.
    Entity* remote = Channels(client);
    RakNet::RM3SerializationResult result;
    EXPECT_EQ(Update(remote, 0, &result), "");
    EXPECT_EQ(result, RakNet::RM3SR_DO_NOT_SERIALIZE);
}

// FakeA's 70000 bits do not fit a 16-bit length. Its channel must go out empty rather than with a
// truncated length, which would make the receiver misread everything after it.
TEST_F(NetworkComponentTest, AnOversizedChannelIsDroppedButKeepsItsChanges) {
    Entity* e = Channels(server);
    server.manager().AddComponent<FakeLarge>(e)->zeroBits = 70000;
    FakeA& big = *e->GetComponent<FakeA>();
    FakeB& small = *e->GetComponent<FakeB>();
    big.zeroBits = 70000;
    small.pattern = "1";
    EndTick(e);
    // The EndTick above may already have cleared the channels, so the counts start again from
    // here.
    big.clears = small.clears = 0;
    for (int tick = 0; tick < 2; ++tick) {
        const std::string bits = Update(e, 5);
        // The big 16-bit channel goes out empty; the next one and the large channel still go.
        ASSERT_GT(bits.size(), 70000u);
        EXPECT_EQ(bits.substr(16, 16), Field(0, 16));
        // FakeB ends at bit 49 and is padded to 56, FakeC's empty length fills bits 56 to 71, and
        // the large channel's 32-bit length therefore starts at bit 72.
        EXPECT_EQ(bits.substr(32, 17), Field(1, 16) + "1");
        EXPECT_EQ(bits.substr(72, 32), Field(70000, 32));
        EndTick(e);
    }
    // The dropped channel is not cleared, so its changes stay pending and are tried again on the
    // next tick, while FakeB is cleared on both. The error is logged once although it occurs
    // twice.
    EXPECT_EQ(big.clears, 0);
    EXPECT_EQ(small.clears, 2);
    EXPECT_EQ(log.Count("Exceeded maximum data length serializing Fake channel for entity thing[" +
                        std::to_string(e->GetGUID()) + "]"),
              1u);
}

TEST_F(NetworkComponentTest, MalformedUpdatesStopAtTheFirstError) {
    Entity* e = Channels(client);
    const std::string guid = std::to_string(e->GetGUID());
    struct Case {
        std::string bits;
        std::string message;
        size_t readersCalled;
    };
    // In order: 4 bits where a 16-bit length belongs; 200 entity bits announced but 4 present; a
    // good FakeA channel padded to a byte, then 2 bits of FakeB's length; 100 bits announced for
    // FakeA but 8 present. Only the third gets as far as calling a reader.
    const Case cases[] = {
        {"1010", "Error deserializing entity channel length for entity thing[" + guid + "]", 0},
        {Field(200, 16) + "1111", "Error deserializing entity channel data for entity thing[" + guid + "]", 0},
        {Field(0, 16) + Field(1, 16) + "1" + "0000000" + "10", "Error deserializing Fake channel length", 1},
        {Field(0, 16) + Field(100, 16) + "11111111", "Error deserializing Fake channel data for entity thing[", 0},
    };
    for (const Case& c : cases) {
        // One entity serves every case, so the lists are emptied first; otherwise the sum below
        // would include readers called by earlier cases.
        e->GetComponent<FakeA>()->received.clear();
        e->GetComponent<FakeB>()->received.clear();
        e->GetComponent<FakeC>()->received.clear();
        log.Clear();
        Receive(e, c.bits);
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
        EXPECT_EQ(e->GetComponent<FakeA>()->received.size() + e->GetComponent<FakeB>()->received.size() +
                      e->GetComponent<FakeC>()->received.size(),
                  c.readersCalled)
            << c.message;
    }
}

TEST_F(NetworkComponentTest, RelevanceFollowsSleepLimboParentsAndLeaders) {
    Entity* e = server.Make(true);
    cNetworkComponent& n = Side::N(e);
    EXPECT_TRUE(n.IsRelevantTo(u1, 0x1));
    // A set bit means asleep for the user with that slot bit, so the mask 0x1 hides the entity
    // from u1 and leaves it relevant to u2.
    n.SetNetSleepMask(true, 0x1);
    EXPECT_FALSE(n.IsRelevantTo(u1, 0x1));
    EXPECT_TRUE(n.IsRelevantTo(u2, 0x2));
    n.SetNetSleepMask(true, ~0ull);
    EXPECT_FALSE(n.IsRelevantTo(u2, 0x2));
    EXPECT_TRUE(n.HasAllNetworkFlags(~0ull));
    // Wakes the entity for everyone again, so that limbo alone decides the next checks.
    n.SetNetSleepMask(true, 0);

    // In limbo: only a classified target still gets it.
    e->SetInLimbo(true);
    EXPECT_FALSE(n.IsRelevantTo(u1, 0x1));
    n.SetClassifiedTarget(u1);
    EXPECT_TRUE(n.IsRelevantTo(u1, 0x1));
    EXPECT_FALSE(n.IsRelevantTo(u2, 0x2));

    // A child goes where its parent goes, except to its owner.
    Entity* parent = server.Make(true);
    Entity* child = server.Make(true);
    child->SetParent(parent, false);
    parent->SetInLimbo(true);
    EXPECT_FALSE(Side::N(child).IsRelevantTo(u1, 0x1));
    // Ownership outranks the hidden parent, but for the owner alone: u2 still does not get the
    // child.
    Side::N(child).SetOwner(u1);
    EXPECT_TRUE(Side::N(child).IsRelevantTo(u1, 0x1));
    EXPECT_FALSE(Side::N(child).IsRelevantTo(u2, 0x2));

    // A follower goes where its leader goes.
    Entity* leader = server.Make(true);
    Entity* follower = server.Make(true);
    leader->SetCanSleep(false);
    follower->SetCanSleep(false);
    server.manager().PostUpdate();
    server.manager().AddComponent<FollowerComponent>(follower)->FollowSymbol(leader->GetGUID(), HashedString("hat"),
                                                                             Vector3{}, false, false);
    leader->SetInLimbo(true);
    EXPECT_FALSE(Side::N(follower).IsRelevantTo(u1, 0x1));
    leader->SetInLimbo(false);
    EXPECT_TRUE(Side::N(follower).IsRelevantTo(u1, 0x1));

    // Construction waits for a ready user and sends only what is relevant to it.
    RakNet::Connection_RM3 first(u1), second(u2), stranger(RakNet::RakNetGUID(999));
    EXPECT_EQ(Side::N(leader).QueryConstruction(&first), RakNet::RM3CS_SEND_CONSTRUCTION);
    EXPECT_EQ(Side::N(leader).QueryConstruction(&second), RakNet::RM3CS_NO_ACTION);
    EXPECT_EQ(Side::N(leader).QueryDestruction(&stranger), RakNet::RM3DS_SEND_DESTRUCTION);
    EXPECT_EQ(Side::N(leader).QueryDestruction(&first), RakNet::RM3DS_NO_ACTION);
    // Entities on a client are never constructed from there; only the server replicates them.
    EXPECT_EQ(Side::N(client.Make(true)).QueryConstruction(&first), RakNet::RM3CS_NEVER_CONSTRUCT);
}

TEST_F(NetworkComponentTest, OwnersAndTheirEvents) {
    Entity* e = server.Make(true, "hero");
    cNetworkComponent& n = Side::N(e);
    // The entity has no owner yet, so setting none changes nothing and raises no event.
    n.SetOwner(RakNet::UNASSIGNED_RAKNET_GUID);
    EXPECT_EQ(server.TakeEvents(), "");
    // The tag comes before the owner is set, as the user's player entity is expected to follow
    // from SetOwner.
    e->AddTag(cNetworkComponent::kTagPlayer);
    n.SetOwner(u1);
    EXPECT_EQ(server.TakeEvents(), std::to_string(e->GetGUID()) + ":setowner");
    EXPECT_EQ(server.net.FindUser(u1.g)->mPlayerEntity, e);
    n.SetOwner(u1);
    EXPECT_EQ(server.TakeEvents(), "");
    EXPECT_EQ(asserts.Count(), 0u);
    // Taking an entity from another owner without releasing it first trips an assertion, but the
    // new owner is set all the same.
    n.SetOwner(u2);
    EXPECT_EQ(asserts.Count(), 1u);  // already owned
    EXPECT_EQ(n.GetOwner(), u2.g);
    n.SetOwner(RakNet::UNASSIGNED_RAKNET_GUID);
    // Covers both changes since the events were last taken, the one to u2 and the release;
    // together they leave a single setowner.
    EXPECT_EQ(server.TakeEvents(), std::to_string(e->GetGUID()) + ":setowner");

    // Construction names the prefab and, while owned, the owner.
    BitStream construction;
    n.SerializeConstruction(&construction, nullptr);
    BitStream expected;
    RakNet::RakString("hero").Serialize(expected);
    EXPECT_EQ(Bits(construction), Bits(expected));
    n.SetOwner(u1);
    BitStream owned;
    n.SerializeConstruction(&owned, nullptr);
    // The owner follows the prefab name as a 64-bit GUID; without an owner the field is missing,
    // not zero.
    EXPECT_EQ(Bits(owned), Bits(expected) + Field(u1.g, 64));
}

TEST_F(NetworkComponentTest, ALocalSeamlessSwapKeepsThePlayer) {
    // The swap counts as local because the client's own GUID is the user's.
    client.net.SetMyGUID(u1.g);
    AddUser(client.net, 0x1, u1.g, true);
    Entity* old = client.Make(true, "hero");
    Entity* fresh = client.Make(true, "hero");
    for (Entity* e : {old, fresh}) {
        e->AddTag(cNetworkComponent::kTagPlayer);
        // Gives the scripts a table for each entity under its GUID, so that ThePlayer.guid can be
        // read below.
        client.Run("Ents[" + std::to_string(e->GetGUID()) + "] = { guid = " + std::to_string(e->GetGUID()) + " }");
    }
    Side::N(old).HandleSeamlessPlayerSwap(u1);
    EXPECT_EQ(client.net.GetLocalPlayerEntity(), old);
    EXPECT_EQ(client.Eval("ThePlayer.guid"), std::to_string(old->GetGUID()));
    client.TakeEvents();

    Side::N(fresh).HandleSeamlessPlayerSwap(u1);
    const std::string o = std::to_string(old->GetGUID()), f = std::to_string(fresh->GetGUID());
    // The order matters to the scripts: the old player hears of the swap first, then the new one
    // as its target, and only then does the new one's owner change.
    EXPECT_EQ(client.TakeEvents(),
              o + ":local_seamlessplayerswap " + f + ":local_seamlessplayerswaptarget " + f + ":setowner");
    EXPECT_EQ(client.net.GetLocalPlayerEntity(), fresh);
    EXPECT_EQ(Side::N(old).GetOwner(), RakNet::RakNetGUID::kUnassignedValue);
    EXPECT_EQ(client.Eval("ThePlayer.guid"), o);
}

// The host spawns a replacement player for a user and hands it over through the Network
// component's seamless swap: the new entity becomes the user's player and the old one is let go,
// the scripts hearing of both (the host's own user keeps ThePlayer until the scripts switch).
TEST_F(NetworkComponentTest, ASeamlessReplacementSwapsTheOwnerToTheNewPlayer) {
    constexpr uint64_t kHost = 909;
    // Detaches the simulation when the test function is left, including the early return of a
    // failing ASSERT, and before TearDown runs.
    struct HostsTheSimulation {
        cNetworkManager& net;
        ~HostsTheSimulation() { net.SetSimulation(nullptr); }
    } hosts{server.net};
    server.net.SetSimulation(server.sim.get());
    server.net.SetMyGUID(kHost);
    server.net.AssumeNetworkGame(RakNet::RakNetGUID(kHost), false);
    AddUser(server.net, 0x4, kHost, true);
    server.Run(R"(
        spawned = {}
        function VerifySpawnNewPlayerOnServerRequest() return true end
        function ValidateSpawnPrefabRequest(user, character, s1, s2, s3, s4, s5) return character, s1, s2, s3, s4, s5 end
        function SpawnPrefabFromSim(name) return next_entity end
        function SpawnSeamlessPlayerReplacementFromSim(...) spawned = {...} end
    )");
    const std::string skins[cNetworkManager::kSpawnSkins] = {"cloak", "", "", "", ""};
    struct Case {
        const char* name;
        uint64_t guid;
        const char* events;  // the swap's events, "local_" or "master_"
        bool keepsThePlayer;
    };
    for (const Case& c :
         {Case{"a client's user", u1.g, "master", false}, Case{"the host's own user", kHost, "local", true}}) {
        SCOPED_TRACE(c.name);
        cNetworkClientObject2& user = *server.net.GetClientObjectByGUID(RakNet::RakNetGUID(c.guid));
        user.SetUserID(c.guid == kHost ? "QU_host" : "QU_scout");
        Entity* old = server.Make(true, "hero");
        Entity* fresh = server.Make(true, "hero");
        for (Entity* e : {old, fresh}) {
            e->AddTag(cNetworkComponent::kTagPlayer);
            server.Run("Ents[" + std::to_string(e->GetGUID()) + "] = { guid = " + std::to_string(e->GetGUID()) + " }");
        }
        Side::N(old).SetOwner(RakNet::RakNetGUID(c.guid));
        ASSERT_EQ(server.net.FindUser(c.guid)->mPlayerEntity, old);
        // Both entities exist already, so the "spawn" only has to name the fresh one. ThePlayer is
        // cleared so that a value found after the swap must have been set during it.
        server.Run("ThePlayer = nil next_entity = " + std::to_string(fresh->GetGUID()));
        server.TakeEvents();

        server.net.SpawnSeamlessPlayerReplacement("hero", skins, user);
        const std::string o = std::to_string(old->GetGUID()), f = std::to_string(fresh->GetGUID());
        EXPECT_EQ(Side::N(fresh).GetOwner(), c.guid);
        EXPECT_EQ(Side::N(old).GetOwner(), RakNet::RakNetGUID::kUnassignedValue);
        EXPECT_EQ(server.net.FindUser(c.guid)->mPlayerEntity, fresh);
        EXPECT_EQ(user.GetPlayerEntity(), fresh);
        const std::string events = server.TakeEvents();
        const std::string swap =
            o + ":" + c.events + "_seamlessplayerswap " + f + ":" + c.events + "_seamlessplayerswaptarget";
        // rfind from position 0 tests for a prefix: the two swap events must come first, while
        // setowner may follow anywhere after them.
        EXPECT_EQ(events.rfind(swap, 0), 0u) << events;
        EXPECT_NE(events.find(f + ":setowner"), std::string::npos) << events;
        // The scripts hear of the new entity, the one it replaces and the skins.
        EXPECT_EQ(server.Eval("table.concat(spawned, ',')"), f + "," + o + ",cloak,,,,");
        EXPECT_EQ(server.Eval("ThePlayer and ThePlayer.guid"), c.keepsThePlayer ? o : "nil");
    }
}

TEST_F(NetworkComponentTest, AServerAndAClientExchangeUpdates) {
    Entity* mine = server.Make(true);
    Entity* theirs = client.Make(true);
    Side::T(mine).SetPosition({3.0f, 0.0f, 5.0f});
    Side::T(mine).SetRotation(45.0f, true, true);
    // The first update is a full one, carrying position and rotation to a copy that has neither.
    Receive(theirs, Update(mine, 0));
    EndTick(mine);
    EXPECT_EQ(Side::T(theirs).GetLocalPosition().x, 3.0f);
    EXPECT_EQ(Side::T(theirs).GetLocalPosition().z, 5.0f);
    EXPECT_NEAR(Side::T(theirs).GetRotationDegrees(), 45.0f, 1e-4f);

    Side::T(mine).SetScale({2.0f, 2.0f, 2.0f});
    Receive(theirs, Update(mine, 5));
    EndTick(mine);
    EXPECT_EQ(Side::T(theirs).GetScale().y, 2.0f);
    // The second update is a delta with the new scale, so the position received earlier must
    // survive it.
    EXPECT_EQ(Side::T(theirs).GetLocalPosition().x, 3.0f);
    EXPECT_EQ(Update(mine, 5), "");  // nothing changed since
}

}  // namespace
}  // namespace componenttest
