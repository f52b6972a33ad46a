// The Follower on a leader's symbol, on a server and a client in one process: placement on the
// figure written by tools/animarchive, hiding when the frame lacks the symbol, the tail of the
// Transform channel with its golden bits, the edge cases of leaders and offsets, and follow
// cycles of sleeping entities.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "animlib/animmanager.h"
#include "component_sides.h"
#include "game/components/followerluaproxy.h"
#include "game/components/transformluaproxy.h"
#include "renderlib/gamerenderer.h"
#include "support/anim_fixture.h"
#include "transport/bitstream.h"

namespace componenttest {
namespace {

using RakNet::BitStream;
using testsupport::Bits;
using testsupport::Field;
using testsupport::Fill;
using testsupport::Strip;

constexpr uint64_t kLeaderID = 7;
const HashedString kPart1("part1");

class FollowerTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        SetHashStringLookup(&names);
        std::filesystem::create_directories(Sub("data/anim"));
        ASSERT_TRUE(animarchive::WriteZip(Sub("data/anim/hero.zip"),
                                          animarchive::ArchiveMembers(animtest::FigureArchive(
                                              AnimStateComponent::kPickForced, AnimStateComponent::kNoClickLayer))));
        ASSERT_NE(anims.Load("anim/hero.zip", true, false), INVALID_RESOURCE_HANDLE);
        for (Side* side : {&server, &client}) {
            side->game.SetAnimManager(&anims);
            side->game.SetRenderer(&renderer);
            LuaBinder<FollowerLuaProxy>::RegisterComponentProxy(side->L());
            LuaBinder<TransformLuaProxy>::RegisterComponentProxy(side->L());
            // The follow step runs in the post-update pass of awake entities, as the game has it.
            side->manager().RegisterForPostUpdate(FollowerComponent::kComponentID, true);
        }
        serverLeader = Leader(server);
        clientLeader = Leader(client);
    }
    void TearDown() override {
        server.sim.reset();
        client.sim.reset();
        SidesTest::TearDown();
    }
    // A networked figure at (4, 0, 2), one figure unit a world unit, awake.
    Entity* Leader(Side& side) {
        Entity* e = side.NetEntity(kLeaderID, "leader");
        side.manager().AddComponent<TransformComponent>(e)->SetPosition({4.0f, 0.0f, 2.0f});
        AnimStateComponent* anim = side.manager().AddComponent<AnimStateComponent>(e);
        anim->SetBank("hero");
        anim->SetBuild(HashedString("hero"));
        anim->PlayAnimation(HashedString("pose"), true);
        anim->SetScale(150.0f, 150.0f);
        e->SetCanSleep(false);
        side.manager().PostUpdate();
        return e;
    }
    static FollowerComponent& Follower(Side& side, Entity* e) {
        return *side.manager().AddComponent<FollowerComponent>(e);
    }
    static Vector3 SymbolAt(Entity* leader, const HashedString& symbol, const Vector3& offset = Vector3::Zero) {
        Matrix4 m;
        leader->GetComponent<AnimStateComponent>()->GetSymbolPosition(symbol, offset, m);
        return Vector3(m[3], m[7], m[11]);
    }
    static Vector3 WorldOf(Entity* e) { return Side::T(e).GetWorldPosition(); }
    static bool Hidden(Entity* e) { return e->GetNode()->mHidden; }
    // The server entity's Transform channel read by the client entity.
    static bool Replicate(Entity* from, Entity* to, bool full = false) {
        BitStream out;
        Side::T(from).Serialize(out, full);
        Side::T(from).ClearDirty();
        return Side::T(to).Deserialize(out);
    }

    HashStringLookup names;
    GameRenderer renderer;
    AnimManager anims{&renderer};
    Entity* serverLeader = nullptr;
    Entity* clientLeader = nullptr;
};

TEST_F(FollowerTest, AHatFollowsTheSymbolOnBothSidesAndHidesWithoutIt) {
    Entity* hat = server.Make(true, "hat");
    Entity* copy = client.Make(true, "hat");
    hat->SetCanSleep(false);
    Follower(server, hat).FollowSymbol(serverLeader->GetGUID(), HashedString("part1"), Vector3::Zero, false, false);
    const Vector3 symbol = SymbolAt(serverLeader, kPart1);
    EXPECT_NEAR((symbol - Vector3(4.0f, 0.0f, 2.0f)).Length(), 3.0f, 1e-4f);
    EXPECT_EQ(WorldOf(hat), symbol);

    ASSERT_TRUE(Replicate(hat, copy, true));
    FollowerComponent* follower = copy->GetComponent<FollowerComponent>();
    ASSERT_NE(follower, nullptr);
    EXPECT_EQ(follower->GetLeader(), clientLeader);
    EXPECT_EQ(WorldOf(copy), SymbolAt(clientLeader, kPart1));
    EXPECT_FALSE(Hidden(copy));

    // The leader moves; the post-update pass carries the hats along.
    for (Side* side : {&server, &client}) {
        Entity* leader = side == &server ? serverLeader : clientLeader;
        Side::T(leader).SetPosition({-2.0f, 0.0f, 0.0f});
        side->manager().PostUpdate();
    }
    EXPECT_EQ(WorldOf(hat), SymbolAt(serverLeader, kPart1));
    EXPECT_EQ(WorldOf(copy), SymbolAt(clientLeader, kPart1));

    // A frame without the symbol hides both hats, where they stand.
    const Vector3 before = WorldOf(copy);
    EXPECT_EQ(before, SymbolAt(clientLeader, kPart1));
    for (Side* side : {&server, &client}) {
        Entity* leader = side == &server ? serverLeader : clientLeader;
        leader->GetComponent<AnimStateComponent>()->PlayAnimation(HashedString("missing"), true);
        side->manager().PostUpdate();
    }
    EXPECT_TRUE(Hidden(hat));
    EXPECT_TRUE(Hidden(copy));
    EXPECT_TRUE(copy->GetComponent<FollowerComponent>()->HidesEntity());
    for (Side* side : {&server, &client}) {
        Entity* leader = side == &server ? serverLeader : clientLeader;
        leader->GetComponent<AnimStateComponent>()->PlayAnimation(HashedString("pose"), true);
        side->manager().PostUpdate();
    }
    EXPECT_FALSE(Hidden(hat));
    EXPECT_FALSE(Hidden(copy));
}

TEST_F(FollowerTest, GoldenBitsOfTheTransformChannelsTail) {
    Entity* hat = server.Make(true, "hat");
    FollowerComponent& f = Follower(server, hat);
    f.FollowSymbol(serverLeader->GetGUID(), HashedString("part1"), {0.0f, 0.5f, 0.0f}, true, false);
    // Seven empty Transform groups (a follower's position is never sent), then the follower.
    const std::string tail =
        "1" + Field(kLeaderID, 64) + "1" + Field(HashStringNoCase("part1"), 32) + "01" + "0 1" + FloatBits(0.5f) + "0";
    BitStream out;
    ASSERT_TRUE(Side::T(hat).Serialize(out, false));
    EXPECT_EQ(Bits(out), Strip("0000000" + tail));

    // Only the flags changed: cut after them. Nothing changed: the channel is empty.
    Side::T(hat).ClearDirty();
    f.FollowSymbol(serverLeader->GetGUID(), HashedString("part1"), {0.0f, 0.5f, 0.0f}, true, true);
    BitStream flags;
    Side::T(hat).Serialize(flags, false);
    EXPECT_EQ(Bits(flags), Strip("0000000 0 0 11"));
    Side::T(hat).ClearDirty();
    BitStream none;
    EXPECT_FALSE(Side::T(hat).Serialize(none, false));
    EXPECT_EQ(Bits(none), "");

    // A full update after the pristine mark writes nothing either.
    Side::T(hat).SetPristine();
    BitStream full;
    EXPECT_FALSE(Side::T(hat).Serialize(full, true));
    EXPECT_EQ(Bits(full), "");

    // Leader 0 ends the follower's bits after the changed bit.
    f.StopFollowing();
    BitStream stop;
    Side::T(hat).Serialize(stop, false);
    EXPECT_EQ(Bits(stop), Strip("0000000 1"));
}

TEST_F(FollowerTest, LeadersAndOffsetsAtTheEdges) {
    Entity* hat = server.Make(true, "hat");
    Entity* copy = client.Make(true, "hat");
    FollowerComponent& f = Follower(server, hat);
    const uint32_t leader = serverLeader->GetGUID();
    f.FollowSymbol(leader, HashedString("part1"), {1.0f, 2.0f, 3.0f}, false, false);
    ASSERT_TRUE(Replicate(hat, copy));
    FollowerComponent& c = *copy->GetComponent<FollowerComponent>();
    EXPECT_EQ(c.GetOffset(), Vector3(1.0f, 2.0f, 3.0f));

    // Leader 0: the server keeps its offset, the client zeroes it and keeps what it received.
    f.FollowSymbol(0, HashedString(), {5.0f, 5.0f, 5.0f}, false, false);
    EXPECT_EQ(f.GetOffset(), Vector3(1.0f, 2.0f, 3.0f));
    f.SetOffset({6.0f, 6.0f, 6.0f});
    EXPECT_EQ(f.GetOffset(), Vector3(1.0f, 2.0f, 3.0f));
    ASSERT_TRUE(Replicate(hat, copy));
    EXPECT_EQ(c.GetLeaderGUID(), 0u);
    EXPECT_EQ(c.GetOffset(), Vector3::Zero);
    EXPECT_EQ(c.GetReceivedOffset(), Vector3(1.0f, 2.0f, 3.0f));
    // A new follow that changes z alone still brings the client to the server's offset.
    f.FollowSymbol(leader, HashedString("part1"), {1.0f, 2.0f, 9.0f}, false, false);
    ASSERT_TRUE(Replicate(hat, copy));
    EXPECT_EQ(c.GetOffset(), Vector3(1.0f, 2.0f, 9.0f));

    // A NaN axis always counts as changed.
    Side::T(hat).ClearDirty();
    f.SetOffset({std::numeric_limits<float>::quiet_NaN(), 2.0f, 9.0f});
    EXPECT_EQ(f.GetDirty(), FollowerComponent::kDirtyOffsetX);
    f.SetOffset({std::numeric_limits<float>::quiet_NaN(), 2.0f, 9.0f});
    EXPECT_EQ(f.GetDirty(), FollowerComponent::kDirtyOffsetX);

    // A leader without a Network component is sent as all ones: the client stops following.
    Entity* local = server.Make(false, "local");
    f.FollowSymbol(local->GetGUID(), HashedString("part1"), Vector3::Zero, false, false);
    ASSERT_TRUE(Replicate(hat, copy));
    EXPECT_EQ(c.GetLeaderGUID(), 0u);

    // ...which has no AnimState: the hat hides and stays where it was.
    EXPECT_TRUE(Hidden(hat));
    EXPECT_EQ(f.GetLeader(), local);

    // Symbol hash 0 never counts as missing: the figure's place moved by the offset.
    f.FollowSymbol(leader, HashedString(), {0.0f, 1.0f, 0.0f}, false, false);
    EXPECT_FALSE(Hidden(hat));
    EXPECT_EQ(WorldOf(hat), SymbolAt(serverLeader, HashedString(), {0.0f, 1.0f, 0.0f}));
    EXPECT_NEAR((WorldOf(hat) - Vector3(4.0f, 0.0f, 2.0f)).Length(), 1.0f, 1e-5f);
}

TEST_F(FollowerTest, AParentedFollowerLandsOnTheSymbolInWorldSpace) {
    Entity* parent = server.Make(false, "cart");
    Side::T(parent).SetPosition({10.0f, 0.0f, 0.0f});
    Entity* hat = server.Make(false, "hat");
    hat->SetParent(parent, false);
    Follower(server, hat).FollowSymbol(serverLeader->GetGUID(), HashedString("part1"), Vector3::Zero, false, false);
    const Vector3 world = WorldOf(hat), symbol = SymbolAt(serverLeader, kPart1);
    EXPECT_NEAR(world.x, symbol.x, 1e-4f);
    EXPECT_NEAR(world.y, symbol.y, 1e-4f);
    EXPECT_NEAR(world.z, symbol.z, 1e-4f);
    EXPECT_NEAR(Side::T(hat).GetLocalPosition().x, symbol.x - 10.0f, 1e-4f);
}

TEST_F(FollowerTest, AFailedFollowerReadChangesNeitherPart) {
    Entity* copy = client.Make(true, "hat");
    Follower(client, copy);
    BitStream in;
    // A new heading, then a leader id cut short.
    Fill(in, "0 1" + FloatBits(90.0f) + "00000 1" + Field(kLeaderID, 20));
    EXPECT_FALSE(Side::T(copy).Deserialize(in));
    EXPECT_TRUE(log.Contains("[Follower] Error deserializing leader"));
    EXPECT_EQ(Side::T(copy).GetRotationDegrees(), 0.0f);
    EXPECT_EQ(copy->GetComponent<FollowerComponent>()->GetLeaderGUID(), 0u);
}

TEST_F(FollowerTest, SleepingFollowersMoveWithTheirLeaderAndCyclesEnd) {
    Entity* hat = server.Make(false, "hat");
    FollowerComponent& f = Follower(server, hat);
    f.FollowSymbol(serverLeader->GetGUID(), HashedString("part1"), Vector3::Zero, false, false);
    server.manager().PostUpdate();
    server.manager().SetEntitySleeping(hat, true);
    Side::T(serverLeader).SetPosition({0.0f, 0.0f, 8.0f});
    EXPECT_EQ(WorldOf(hat), SymbolAt(serverLeader, kPart1));

    // a follows b follows a, both asleep: one move runs each step once.
    Entity* a = server.Make(false, "a");
    Entity* b = server.Make(false, "b");
    server.manager().PostUpdate();
    Follower(server, a).FollowSymbol(b->GetGUID(), HashedString(), Vector3::Zero, false, false);
    Follower(server, b).FollowSymbol(a->GetGUID(), HashedString(), Vector3::Zero, false, false);
    server.manager().SetEntitySleeping(a, true);
    server.manager().SetEntitySleeping(b, true);
    Side::T(a).SetPosition({1.0f, 0.0f, 0.0f});
    SUCCEED();
}

TEST_F(FollowerTest, ScriptClass) {
    Entity* hat = server.Make(false, "hat");
    server.InstallScriptTable(hat, "hat");
    const std::string leader = std::to_string(serverLeader->GetGUID());
    server.Run("f = hat.entity:AddFollower() f:FollowSymbol(" + leader + ", 'part1', 0, 1, 0, true)");
    FollowerComponent& f = *hat->GetComponent<FollowerComponent>();
    EXPECT_EQ(f.GetLeader(), serverLeader);
    EXPECT_EQ(f.GetFollowFlags(), FollowerComponent::kFlagAttach);
    EXPECT_EQ(f.GetOffset(), Vector3(0.0f, 1.0f, 0.0f));
    server.Run("f:SetOffset(0, 2, 0)");
    EXPECT_EQ(f.GetOffset(), Vector3(0.0f, 2.0f, 0.0f));
    server.Run("f:StopFollowing()");
    EXPECT_EQ(f.GetLeaderGUID(), 0u);
    EXPECT_EQ(server.Eval("pcall(f.FollowSymbol, f, 1, nil, 0)"), "false");  // x without y and z
    // GUIDs beyond 32 bits and numbers that are none are read without undefined conversions.
    server.Run("f:FollowSymbol(0/0) f:FollowSymbol(-1) hat.entity:AddTransform():SetFromProxy(0/0)");
    EXPECT_EQ(f.GetLeaderGUID(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace componenttest
