// The component update passes and the awake lists of the entity manager.
#include <algorithm>

#include "simlib/entitymanager.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"
#include "util/profiler.h"

namespace {
// States 1 and 2 switch Update to the paused types and make WallUpdate and PostUpdate skip their
// walks. Any other nonzero state leaves those two running while Update walks nothing.
bool IsPausedRunState(int runState) { return runState == 1 || runState == 2; }
}  // namespace

ComponentTypeRecord* cEntityManager::GetTypeRecord(uint32_t id) const {
    // The binary search relies on mTypeRecords staying ascending by id. It yields the first record
    // whose id is not below the key, so the id still has to be compared for equality.
    auto it =
        std::lower_bound(mTypeRecords.begin(), mTypeRecords.end(), id,
                         [](const std::unique_ptr<ComponentTypeRecord>& r, uint32_t key) { return r->mID < key; });
    return it != mTypeRecords.end() && (*it)->mID == id ? it->get() : nullptr;
}

const std::vector<ComponentTypeRecord*>& cEntityManager::GetPassTypes(UpdatePass pass) const {
    switch (pass) {
        case UpdatePass::kWall:
            return mWallUpdateTypes;
        case UpdatePass::kStatic:
            return mStaticUpdateTypes;
        case UpdatePass::kUpdate:
            return mUpdateTypes;
        case UpdatePass::kPost:
            return mPostUpdateTypes;
        case UpdatePass::kPaused:
            // Leaves the switch for the return below it, which gives the function a result on
            // every path.
            break;
    }
    return mPausedUpdateTypes;
}

ComponentTypeRecord* cEntityManager::FindOrCreateTypeRecord(uint32_t id) {
    auto it =
        std::lower_bound(mTypeRecords.begin(), mTypeRecords.end(), id,
                         [](const std::unique_ptr<ComponentTypeRecord>& r, uint32_t key) { return r->mID < key; });
    if (it != mTypeRecords.end() && (*it)->mID == id) return it->get();
    // Records are held by pointer: the pass lists and the components' awake-list links stay
    // valid when later records are inserted.
    auto record = std::make_unique<ComponentTypeRecord>();
    record->mID = id;
    // Inserting at the lower bound keeps the ids ascending, as both searches need: with records 3
    // and 9 present, id 5 goes in before 9.
    return mTypeRecords.insert(it, std::move(record))->get();
}

ComponentTypeRecord* cEntityManager::Register(std::vector<ComponentTypeRecord*>& pass, uint32_t id,
                                              bool onlyForAwakeEntities) {
    ComponentTypeRecord* record = FindOrCreateTypeRecord(id);
    // The flag belongs to the type and not to the pass, so a type registered for several passes is
    // walked in all of them by the value given last.
    record->mOnlyForAwakeEntities = onlyForAwakeEntities;
    // Registration order is visiting order. Nothing filters duplicates: a type registered twice
    // for one pass is visited twice in it.
    pass.push_back(record);
    return record;
}

void cEntityManager::RegisterForUpdate(uint32_t id, bool onlyForAwakeEntities) {
    Register(mUpdateTypes, id, onlyForAwakeEntities);
}

void cEntityManager::RegisterForStaticUpdate(uint32_t id, bool onlyForAwakeEntities) {
    Register(mStaticUpdateTypes, id, onlyForAwakeEntities);
}

void cEntityManager::RegisterForPostUpdate(uint32_t id, bool onlyForAwakeEntities) {
    Register(mPostUpdateTypes, id, onlyForAwakeEntities);
}

void cEntityManager::RegisterForPausedUpdate(uint32_t id, bool onlyForAwakeEntities) {
    Register(mPausedUpdateTypes, id, onlyForAwakeEntities);
}

void cEntityManager::RegisterForWallUpdate(uint32_t id, bool onlyForAwakeEntities,
                                           ComponentTypeRecord::WallUpdateHandler handler) {
    // Registering the type again without a handler clears the earlier one.
    Register(mWallUpdateTypes, id, onlyForAwakeEntities)->mWallUpdateHandler = handler;
}

void cEntityManager::AddToAwakeList(cComponent* component) {
    // Keeps each component in at most one slot, which the single stored index depends on.
    if (component->mInAwakeList) return;
    if (component->GetEntity() && component->GetEntity()->mDying) return;
    // The link is looked up once and then kept. This may create a record for a type that no pass
    // has registered; its awake list is still maintained and can be read through GetTypeRecord.
    if (!component->mAwakeList)
        component->mAwakeList = &FindOrCreateTypeRecord(component->ComponentID())->mAwakeComponents;
    component->mAwakeIndex = static_cast<uint32_t>(component->mAwakeList->size());
    component->mAwakeList->push_back(component);
    component->mInAwakeList = true;
}

void cEntityManager::RemoveFromAwakeList(cComponent* component) {
    if (!component->mInAwakeList) return;
    std::vector<cComponent*>& list = *component->mAwakeList;
    size_t index = component->mAwakeIndex;
    // The stored index makes removal constant-time, but it is checked before use. When it does not
    // point at this component, a linear search finds the real slot, or the component is merely
    // marked as not listed.
    if (index >= list.size() || list[index] != component) {
        auto it = std::find(list.begin(), list.end(), component);
        SIM_ASSERT_TEXT(it != list.end(), "cmp_it != comp->mAwakeList->end()");
        if (it == list.end()) {
            component->mInAwakeList = false;
            return;
        }
        index = static_cast<size_t>(it - list.begin());
    }
    // The last component fills the gap, so the order changes. Removing B from [A, B, C, D] gives
    // [A, D, C], with D's index set to 1. When the component is itself the last, it is written
    // over itself and then popped.
    cComponent* last = list.back();
    list[index] = last;
    last->mAwakeIndex = static_cast<uint32_t>(index);
    list.pop_back();
    component->mInAwakeList = false;
}

void cEntityManager::WalkRecord(ComponentTypeRecord& record, Walk walk, float dt) {
    auto call = [walk, dt](cComponent* component) {
        switch (walk) {
            case Walk::kUpdate:
                component->Update(dt);
                break;
            case Walk::kStaticUpdate:
                component->StaticUpdate(dt);
                break;
            case Walk::kPostUpdate:
                component->PostUpdate();
                break;
            case Walk::kPausedUpdate:
                component->PausedUpdate(dt);
                break;
            case Walk::kWallUpdate:
                component->WallUpdate(dt);
                break;
        }
    };
    // Types not restricted to awake entities are walked in place, without a copy or any sleep
    // test.
    if (!record.mOnlyForAwakeEntities) {
        // The list of all components changes only at the flush, never during a pass.
        for (size_t i = 0; i < record.mComponents.size(); ++i) call(record.mComponents[i]);
        return;
    }
    // A component's update may put entities to sleep or wake them, which reorders the awake
    // list: walk a copy and skip whatever went to sleep meanwhile. Components woken during the
    // walk get their first call in the next pass.
    std::vector<cComponent*>& scratch = AcquireScratch();
    scratch.assign(record.mAwakeComponents.begin(), record.mAwakeComponents.end());
    for (cComponent* component : scratch) {
        // The flag is tested, not the position in the list: a component that slept and woke again
        // before its turn still gets its one call.
        if (!component->mInAwakeList) continue;
        if (walk == Walk::kWallUpdate)
            SIM_ASSERT_TEXT(!component->GetEntity()->IsSleeping(), "! (*it)->GetEntity()->IsSleeping()");
        else if (walk == Walk::kPostUpdate)
            SIM_ASSERT_TEXT(!component->GetEntity()->IsSleeping(), "!(*it)->GetEntity()->IsSleeping()");
        call(component);
    }
    // A walk started from inside a component's call uses a list at a greater depth, so this depth
    // may be given back only after the loop has finished with its own list.
    ReleaseScratch();
}

void cEntityManager::WalkPass(const std::vector<ComponentTypeRecord*>& pass, Walk walk, float dt) {
    // Indexing with a fresh size check tolerates a registration made by a component during the
    // pass, even if the vector reallocates; the new type is then visited at the end of this same
    // pass.
    for (size_t i = 0; i < pass.size(); ++i) WalkRecord(*pass[i], walk, dt);
}

void cEntityManager::Update(float dt) {
    ProfileScope zone("EntityManagerUpdate", __FILE__, __LINE__);
    // A manager without a simulation behaves as in run state 0.
    const int runState = mSim ? mSim->GetRunState() : 0;
    if (runState == 0) {
        WalkPass(mUpdateTypes, Walk::kUpdate, dt);
    } else if (IsPausedRunState(runState)) {
        // IsNotInPass reports false during the paused, wall and post walks. The ordinary and
        // static walks leave it true.
        mNotInPass = false;
        WalkPass(mPausedUpdateTypes, Walk::kPausedUpdate, dt);
        mNotInPass = true;
    }
}

void cEntityManager::StaticUpdate(float dt) {
    ProfileScope zone("StaticEntityManagerUpdate", __FILE__, __LINE__);
    WalkPass(mStaticUpdateTypes, Walk::kStaticUpdate, dt);
}

void cEntityManager::RunWallUpdatePass(float dt) {
    for (size_t i = 0; i < mWallUpdateTypes.size(); ++i) {
        ComponentTypeRecord& record = *mWallUpdateTypes[i];
        ProfileScope type(record.mID == componentids::kNetwork ? "cNetworkComponent" : "Other", __FILE__, __LINE__);
        // This test comes before the handler's, so a handler has effect only on a type restricted
        // to awake entities.
        if (!record.mOnlyForAwakeEntities) {
            ProfileScope zone("ForAllEntities", __FILE__, __LINE__);
            WalkRecord(record, Walk::kWallUpdate, dt);
        } else if (record.mWallUpdateHandler) {
            ProfileScope zone("mOnlyForAwakeEntities - WallUpdateHandler", __FILE__, __LINE__);
            // The handler is called once even when the type's awake list is empty, and must find
            // its components itself through the manager.
            record.mWallUpdateHandler(*this, dt);
        } else {
            ProfileScope zone("mOnlyForAwakeEntities - Regular", __FILE__, __LINE__);
            WalkRecord(record, Walk::kWallUpdate, dt);
        }
    }
}

void cEntityManager::WallUpdate(float dt) {
    ProfileScope zone("EntityManagerWallUpdate", __FILE__, __LINE__);
    const int runState = mSim ? mSim->GetRunState() : 0;
    if (!IsPausedRunState(runState)) {
        mNotInPass = false;
        RunWallUpdatePass(dt);
        mNotInPass = true;
    }
    // Runs in every run state, after the walk has ended and the flag is true again.
    CheckSleepers();
}

void cEntityManager::PostUpdate() {
    ProfileScope zone("EntityManagerPostUpdate", __FILE__, __LINE__);
    // Flushing first brings entities and components created since the last flush into service
    // before the post walk. It happens in paused states too.
    Flush();
    const int runState = mSim ? mSim->GetRunState() : 0;
    if (!IsPausedRunState(runState)) {
        mNotInPass = false;
        // PostUpdate takes no time step, so the zero is never read.
        WalkPass(mPostUpdateTypes, Walk::kPostUpdate, 0.0f);
        mNotInPass = true;
    }
    CheckSleepers();
}

void cEntityManager::PostPhysicsWallUpdate(float dt) {
    ProfileScope zone("EntityManagerPostPhysicsWallUpdate", __FILE__, __LINE__);
    if (!mSim) return;
    // Moves prediction on for the local player's entity alone, whatever the run state; without
    // such an entity nothing happens.
    if (Entity* player = mSim->GetNetworkService().GetLocalPlayerEntity()) player->UpdateMovementPrediction(dt);
}
