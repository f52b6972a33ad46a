// The host's sleep pass around its players: each networked entity's sleep bit per user, kept
// awake by any player near it, and a player's old position visited again after a move.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "component_sides.h"
#include "networklib/replication/networkclientobject.h"
#include "simlib/sleeppredicate.h"

namespace {

using componenttest::Side;
using componenttest::SidesTest;

class NetSleepQueryTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        server.net.SetSimulation(server.sim.get());
        near = Player(1, 10.0f);
        far = Player(2, 90.0f);  // near enough to be visited, too far to keep it awake
        thing = server.Make(true, "thing");
        Side::T(thing).SetPosition(Vector3(0.0f, 0.0f, 0.0f));
        server.manager().Flush();  // into the grid
    }
    void TearDown() override {
        server.net.SetSimulation(nullptr);
        SidesTest::TearDown();
    }
    // A user with a networked player entity at x.
    Entity* Player(uint64_t guid, float x) {
        cNetworkClientObject2& client =
            server.net.AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid)));
        Entity* player = server.Make(true, "player");
        Side::T(player).SetPosition(Vector3(x, 0.0f, 0.0f));
        client.SetPlayerEntity(player);
        return player;
    }
    uint64_t Bit(uint64_t guid) {
        return server.net.GetClientObjectByGUID(RakNet::RakNetGUID(guid))->GetClientSlotBit();
    }
    void Apply() { server.net.ApplySleepPred(server.manager().GetEntityGrid(), 96.0f, positions); }

    Entity* near = nullptr;
    Entity* far = nullptr;
    Entity* thing = nullptr;
    std::map<uint32_t, Vector2> positions;
};

TEST_F(NetSleepQueryTest, AnEntityVisitedByTwoPlayersStaysAwakeWhenEitherKeepsIt) {
    server.manager().SetEntitySleeping(thing, true);
    Side::N(thing).SetNetSleepMask(true, ~uint64_t{0});
    Apply();
    const uint64_t mask = Side::N(thing).GetNetSleepMask();
    EXPECT_EQ(mask & Bit(1), 0u) << "near the first player";
    EXPECT_NE(mask & Bit(2), 0u) << "out of range of the second player, whose pass visits it too";
    EXPECT_FALSE(thing->IsSleeping());
    EXPECT_EQ(Side::N(far).GetNetSleepMask() & Bit(2), 0u) << "a player is awake for its own user";
    EXPECT_EQ(positions.size(), 2u);
}

TEST_F(NetSleepQueryTest, APlayerThatMovedMoreThanTwoUnitsIsQueriedAroundItsOldPositionToo) {
    struct Case {
        const char* name;
        float storedX;  // where the previous pass saw the near player
        bool leftBehind;
    };
    for (const Case& c : {Case{"moved far", 10.0f, true}, Case{"moved a unit", 199.0f, false}}) {
        SCOPED_TRACE(c.name);
        Side::T(near).SetPosition(Vector3(10.0f, 0.0f, 0.0f));
        Side::N(thing).SetNetSleepMask(true, 0);
        Apply();
        Side::T(near).SetPosition(Vector3(200.0f, 0.0f, 0.0f));
        positions[near->GetGUID()] = Vector2(c.storedX, 0.0f);
        Apply();
        EXPECT_EQ((Side::N(thing).GetNetSleepMask() & Bit(1)) != 0, c.leftBehind);
        EXPECT_EQ(positions[near->GetGUID()].x, 200.0f);
    }
}

// The pass as the host runs it, visit by visit on the entities themselves: each player's visits
// around its position (and its old one after a move), each visit reading the entity's sleep, mask
// and root position where they live. What it leaves: every mask, and the sleep changes in order.
struct ModelPass {
    std::map<Entity*, uint64_t> masks;
    std::map<Entity*, int> states;
    std::vector<Entity*> visited;
    uint64_t bit = 0;
    Entity* player = nullptr;

    uint64_t& Mask(Entity* e) { return masks.try_emplace(e, Side::N(e).GetNetSleepMask()).first->second; }
    void Visit(cEntityManager& manager, Entity* e) {
        int& state = states[e];
        if (state == 3) return;
        if (state == 0) {
            visited.push_back(e);
            state = 1;
            if (!cSleepPredicate::IsEligible(e)) {
                state = 3;
                if (e->HasNetworkComponent()) Mask(e) = 0;
                return;
            }
        }
        if (!e->HasNetworkComponent()) {
            if (!manager.IsOutOfRange(e, player->GetWorldPosition(), e->IsSleeping())) state = 3;
            return;
        }
        uint64_t& mask = Mask(e);
        if (e == player) {
            mask &= ~bit;
            state = 2;
            return;
        }
        const bool asleep = (mask & bit) != 0;
        const bool out = manager.IsOutOfRange(e, player->GetWorldPosition(), asleep);
        if (!out || (mask | bit) != ~uint64_t{0}) state = 2;
        mask = out ? (mask | bit) : (mask & ~bit);
    }
    // The sleep changes as the host's scripts hear of them, in order.
    std::string Run(Side& server, std::map<uint32_t, Vector2> positions) {
        cEntityManager& manager = server.manager();
        for (const auto& [guid, client] : server.net.GetClientObjects()) {
            player = client->GetPlayerEntity();
            if (!player || !player->HasNetworkComponent()) continue;
            bit = client->GetClientSlotBit();
            auto around = [&](const Vector2& point) {
                manager.GetEntityGrid().ForEachInRadius(point, 96.0f, [&](void* item) {
                    Visit(manager, static_cast<Entity*>(item));
                    return true;
                });
            };
            const Vector2 now(player->GetWorldPosition().x, player->GetWorldPosition().z);
            around(now);
            auto [stored, inserted] = positions.try_emplace(player->GetGUID(), now);
            if (!inserted && Dot(stored->second - now, stored->second - now) > 4.0f) around(stored->second);
            stored->second = now;
        }
        std::string events;
        for (Entity* e : visited)
            if ((states[e] == 1) != e->IsSleeping())
                events += (events.empty() ? "" : " ") + std::to_string(e->GetGUID()) + (e->IsSleeping() ? ":entitywake" : ":entitysleep");
        return events;
    }
};

class NetSleepQueryModelTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        server.net.SetSimulation(server.sim.get());
    }
    void TearDown() override {
        server.net.SetSimulation(nullptr);
        SidesTest::TearDown();
    }
    float Uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(rng); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }

    std::mt19937 rng{117};
};

// A mixed world on a field wider than the range: entities with and without a Network component,
// some that may not sleep, some carried by a parent or a platform (measured at their root), some
// asleep, masks that say asleep for everyone, for some users or for none, and users whose player
// has no Network component or who moved since the last pass. Each of several passes leaves what
// the visit-by-visit pass leaves.
TEST_F(NetSleepQueryModelTest, EveryPassLeavesTheMasksAndSleepsOfTheVisitByVisitPass) {
    std::vector<Entity*> entities;
    for (int i = 0; i < 400; ++i) {
        Entity* e = server.Make(Chance(0.7));
        Side::T(e).SetPosition(Vector3(Uniform(-160.0f, 160.0f), Uniform(-8.0f, 8.0f), Uniform(-160.0f, 160.0f)));
        if (Chance(0.1)) e->SetCanSleep(false);
        if (!entities.empty() && Chance(0.15)) {
            Entity* holder = entities[rng() % entities.size()];
            if (Chance(0.5))
                e->SetParent(holder, false);
            else
                e->SetPlatform(holder);
        }
        entities.push_back(e);
    }
    std::vector<Entity*> players;
    for (uint64_t guid = 1; guid <= 6; ++guid) {
        cNetworkClientObject2& client =
            server.net.AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid)));
        if (guid == 6) continue;  // a user without a player
        Entity* player = server.Make(guid != 5);
        Side::T(player).SetPosition(Vector3(Uniform(-90.0f, 90.0f), 0.0f, Uniform(-90.0f, 90.0f)));
        client.SetPlayerEntity(player);
        players.push_back(player);
    }
    server.manager().Flush();
    std::map<uint32_t, Vector2> positions;
    for (int pass = 0; pass < 4; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        for (Entity* e : entities) {
            if (Chance(0.3)) server.manager().SetEntitySleeping(e, Chance(0.5));
            if (!e->HasNetworkComponent()) continue;
            const uint64_t high = rng(), low = rng();
            const uint64_t masks[] = {0, ~uint64_t{0}, ~uint64_t{0} << 3, high << 32 | low};
            Side::N(e).SetNetSleepMask(true, masks[rng() % 4]);
        }
        for (Entity* player : players) {
            const Vector3 at = player->GetWorldPosition();
            if (Chance(0.5)) Side::T(player).SetPosition(at + Vector3(Uniform(-30.0f, 30.0f), 0.0f, Uniform(-30.0f, 30.0f)));
        }
        server.TakeEvents();
        ModelPass model;
        const std::string expected = model.Run(server, positions);
        server.net.ApplySleepPred(server.manager().GetEntityGrid(), 96.0f, positions);
        EXPECT_EQ(server.TakeEvents(), expected);
        size_t masksChecked = 0;
        for (const auto& [e, mask] : model.masks) {
            EXPECT_EQ(Side::N(e).GetNetSleepMask(), mask) << e->GetGUID();
            ++masksChecked;
        }
        EXPECT_GT(masksChecked, 100u);
        EXPECT_NE(expected, "");
    }
}

}  // namespace
