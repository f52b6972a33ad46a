/*
 * Setup stores what a pass works on, Execute chooses a state for one entity, and Apply passes it
 * to the entity manager if it is a change or the pass is forced. Without a manager, no state is
 * applied.
 */
#include "simlib/sleeppredicate.h"

#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"

void cSleepPredicate::Setup(Simulation* sim, bool force) {
    mSim = sim;
    mEntityManager = sim ? sim->GetEntityManager() : nullptr;
    mForce = force;
}

bool cSleepPredicate::IsEligible(const Entity* entity) { return entity->CanSleep() && entity->IsWorldSpace(); }

void cSleepPredicate::Apply(Entity* entity, bool asleep) {
    if (mEntityManager && (mForce || asleep != entity->IsSleeping())) mEntityManager->SetEntitySleeping(entity, asleep);
}

bool cLocalSleepPredicate::Execute(Entity* entity) {
    if (!mEntityManager) return true;
    if (!IsEligible(entity)) {
        // Woken in every case: a new entity must enter the awake lists.
        mEntityManager->SetEntitySleeping(entity, false);
        return true;
    }
    // mSim cannot be null here, because Setup takes a manager only from a non-null simulation. The
    // range test also receives the current sleep state.
    Apply(entity, mEntityManager->IsOutOfRange(entity, mSim->GetActiveAreaCenterpoint(), entity->IsSleeping()));
    return true;
}
