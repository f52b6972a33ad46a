// The host's sleep pass around its players: each networked entity's sleep bit per user, kept
// awake by any player near it, and a player's old position visited again after a move.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "component_sides.h"
#include "networklib/replication/networkclientobject.h"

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

}  // namespace
