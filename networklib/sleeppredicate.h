#pragma once
// Sleep predicates decide whether an entity sleeps: the local one (no network game) by the
// distance to the simulation's sleep focus, the client one keeps networked entities awake, the
// server one by the distance to every connected player. They apply their decision through
// cEntityManager::SetEntitySleeping.
#include <cstdint>

class Simulation;
class cEntityManager;
class cNetworkManager;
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

class cClientSleepPredicate : public cSleepPredicate {
public:
    bool Execute(Entity* entity) override;
};

class cServerSleepPredicate : public cSleepPredicate {
public:
    explicit cServerSleepPredicate(cNetworkManager& network) : mNetwork(network) {}
    bool Execute(Entity* entity) override;

private:
    cNetworkManager& mNetwork;
};
