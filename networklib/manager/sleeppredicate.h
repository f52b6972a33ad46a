#pragma once
// The sleep predicates of the network roles: the client one keeps networked entities awake, the
// server one decides by the distance to every connected player (simlib/sleeppredicate.h has the
// base and the local one). cNetSleepQuery is the host's pass around its players' positions: it
// sets each networked entity's sleep bit for the player's user and puts to sleep what no player
// keeps awake.
#include <cstdint>
#include <vector>

#include "mathlib/vector.h"
#include "simlib/sleeppredicate.h"

class cNetworkManager;
class cNetworkClientObject2;

class cClientSleepPredicate : public cSleepPredicate {
public:
    bool Execute(Entity* entity) override;
};

class cNetSleepQuery {
public:
    // What one pass decided of an entity so far, kept in the entity's own byte and back to
    // kUnvisited when the pass ends.
    enum State : uint8_t { kUnvisited = 0, kVisited = 1, kKeptAwake = 2, kAwakeForAll = 3 };

    void Setup(Simulation* sim);
    // The user whose player the next visits are around, and its position.
    void SetClient(const cNetworkClientObject2* client, Entity* player);
    // Always true: the walk goes on.
    bool Visit(Entity* entity);
    // Puts to sleep what was visited and kept awake by nobody, wakes the rest; the pass ends.
    void Execute();

private:
    Simulation* mSim = nullptr;
    cEntityManager* mEntityManager = nullptr;
    uint64_t mClientBit = 0;
    Entity* mPlayer = nullptr;
    Vector3 mPlayerPosition;
    // Kept from pass to pass, so that a pass allocates nothing once it has grown.
    std::vector<Entity*> mVisited;
};

class cServerSleepPredicate : public cSleepPredicate {
public:
    explicit cServerSleepPredicate(cNetworkManager& network) : mNetwork(network) {}
    bool Execute(Entity* entity) override;

private:
    cNetworkManager& mNetwork;
};
