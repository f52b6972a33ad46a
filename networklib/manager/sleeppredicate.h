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
class EntitySpatialGrid;
class NetworkOwner;

class cClientSleepPredicate : public cSleepPredicate {
public:
    bool Execute(Entity* entity) override;
};

class cNetSleepQuery {
public:
    // What one pass decided of an entity so far (unvisited entities have no record).
    enum State : uint8_t { kVisited = 1, kKeptAwake = 2, kAwakeForAll = 3 };

    void Setup(Simulation* sim);
    // The user whose player the next visits are around, and its position.
    void SetClient(const cNetworkClientObject2* client, Entity* player);
    // Visits each entity of the grid's cells around the point (the grid's radius visit), in the
    // grid's order.
    void VisitAround(const EntitySpatialGrid& grid, const Vector2& point, float radius);
    // Puts to sleep what was visited and kept awake by nobody, wakes the rest; the pass ends.
    void Execute();

private:
    // What the pass reads of an entity, taken at its first visit. Every player's visit reads the
    // record alone, never the entity or its component: with 32 players a visit that went to the
    // entity waited on a cache miss or two each time. Nothing a visit does changes what the record
    // holds but the mask, which the visit writes to the component and the record alike; sleep
    // changes wait for Execute.
    struct Record {
        Entity* entity;
        NetworkOwner* network;  // null without a Network component
        uint64_t mask;          // the component's net sleep mask
        Vector3 rootPosition;   // what the range test measures
        bool sleeping;
        uint8_t state;
    };
    static constexpr uint32_t kUnseen = UINT32_MAX;
    // Where a cell's records lie in mRecords: a cell is visited whole, so its entities are
    // first visited together and their records lie side by side. Beside them, what lets a
    // player's visit pass a cell by: the box of their root positions, the bits set in any of
    // their masks, and whether each is kept awake (or awake for all) already. A cell that lies
    // wholly in range of the player keeps every entity awake for the player's user: when none
    // is asleep for it and each is kept already, the visit would change nothing.
    struct CellRecords {
        uint32_t first = kUnseen;
        uint32_t count = 0;
        Vector3 low, high;
        uint64_t masks = 0;
        bool allKept = false;
    };

    // Ends a pass: no record, no cell seen.
    void Forget();
    // What the record holds at the entity's first visit (kAwakeForAll for an entity that may not
    // sleep, else kVisited).
    static Record Gather(Entity* entity);
    void FirstVisit(Record& record);
    void Visit(Record& record);
    void VisitCell(CellRecords& cell);
    // The cell's box, masks and kept mark from its records.
    void Summarize(CellRecords& cell) const;
    // Whether every record of the cell is in range of the player, whatever its sleep bit.
    bool WhollyInRange(const CellRecords& cell) const;
    void SetMask(Record& record, uint64_t mask);

    Simulation* mSim = nullptr;
    cEntityManager* mEntityManager = nullptr;
    uint64_t mClientBit = 0;
    Entity* mPlayer = nullptr;
    Vector3 mPlayerPosition;
    // The visited entities in visit order. Kept from pass to pass, like the others, so that a
    // pass allocates nothing once they have grown.
    std::vector<Record> mRecords;
    std::vector<CellRecords> mCells;  // by the grid's cell id
    std::vector<uint32_t> mSeenCells;
};

class cServerSleepPredicate : public cSleepPredicate {
public:
    explicit cServerSleepPredicate(cNetworkManager& network) : mNetwork(network) {}
    bool Execute(Entity* entity) override;

private:
    cNetworkManager& mNetwork;
};
