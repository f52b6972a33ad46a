#pragma once
// Sleep predicates decide whether an entity sleeps and apply their decision through
// cEntityManager::SetEntitySleeping. The network manager holds one for each role (the client's
// and the server's live with it); the local one, by the distance to the simulation's sleep
// focus, is the decision of a game without network.
#include <cstdint>

class Simulation;
class cEntityManager;
class Entity;

class cSleepPredicate {
public:
    virtual ~cSleepPredicate() = default;
    // Prepares a pass: the simulation, its entity manager and whether every entity gets its
    // state applied even when it would not change.
    void Setup(Simulation* sim, bool force);
    // Decides and applies; always true (visitors continue).
    virtual bool Execute(Entity* entity) = 0;

    // An entity may sleep only when it allows it and lives in world space.
    static bool IsEligible(const Entity* entity);

protected:
    void Apply(Entity* entity, bool asleep);

    Simulation* mSim = nullptr;
    cEntityManager* mEntityManager = nullptr;
    bool mForce = false;
};

class cLocalSleepPredicate : public cSleepPredicate {
public:
    bool Execute(Entity* entity) override;
};
