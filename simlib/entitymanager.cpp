/*
 * Owns a simulation's entities and components and defers changes to its main lists until Flush.
 * New entities and components wait in pending lists; Flush files them, runs the sleep predicate
 * over the new world-space entities, calls OnEntityAdded and then destroys what was retired. The
 * entity lists are searched by GUID and must stay sorted by it, while the awake list is unordered
 * and each entity stores its index there. Moves update the grids, carry riders along and may
 * trigger a new sleep decision. CheckSleepers later revisits the areas around players or around
 * the focus point.
 */
#include "simlib/entitymanager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "simlib/networkservice.h"
#include "simlib/physicsbody.h"
#include "simlib/simulation.h"
#include "simlib/sleepmarkers.h"
#include "simlib/sleeppredicate.h"
#include "simlib/transformmotion.h"
#include "systemlib/logger.h"
#include "util/profiler.h"

namespace {
// Drops the height y, as the grids are flat: (3, 8, 5) becomes (3, 5).
Vector2 Ground(const Vector3& p) { return {p.x, p.z}; }

bool LessByGUID(const Entity* entity, uint32_t guid) { return entity->GetGUID() < guid; }

// Needs a list sorted by rising GUID. lower_bound may stop at a larger GUID or at the end, so both
// are ruled out before the entity is returned.
Entity* FindByGUID(const std::vector<Entity*>& list, uint32_t guid) {
    auto it = std::lower_bound(list.begin(), list.end(), guid, LessByGUID);
    return it != list.end() && (*it)->GetGUID() == guid ? *it : nullptr;
}
}  // namespace

cEntityManager::cEntityManager(Simulation* sim)
    : mSim(sim), mEntityPool(kEntitiesPerChunk), mEntityGrid(kGridCellSize), mLightGrid(kGridCellSize) {}

cEntityManager::~cEntityManager() {
    mEntityGrid.Clear();
    mLightGrid.Clear();
    Clear();
}

// --- Entities ---

Entity* cEntityManager::CreateEntity() {
    // The new entity can be found by GUID at once through the pending list, but it enters the grid
    // and gets OnEntityAdded only in the next flush.
    Entity* entity = mEntityPool.Allocate();
    // Keeps the INVALID value from being given to an entity, since handles use it for having none.
    if (mNextGUID == Entity::INVALID) mNextGUID = kFirstGUID;
    entity->Init(mSim, mNextGUID++);
    // GUIDs are handed out in rising order, so appending keeps this list sorted for FindByGUID.
    mPendingEntities.push_back(entity);
    return entity;
}

void cEntityManager::DestroyEntity(Entity* entity) {
    if (!entity) return;
    // Destroying a live entity would leave every holder of it dangling: refused, not fatal.
    SIM_ASSERT_TEXT(entity->IsRetired(),
                    "ent->IsRetired() && \"DestroyEntity on entity not marked as retired, plaese use "
                    "entity->retire() interface instead\"");
    // The refusal has to hold where execution goes on after the assertion too. The mInRetiredList
    // test keeps an entity from being queued twice, which would free its pool slot twice in the
    // flush.
    if (!entity->IsRetired() || entity->mInRetiredList) return;
    entity->mInRetiredList = true;
    mRetiredEntities.push_back(entity);
    // The entity stays filed and only its grid entry is marked; the flush takes it out of the
    // grid.
    if (entity->mGridSlot.IsFiled()) mEntityGrid.SetRetired(entity, entity->mGridSlot);
}

Entity* cEntityManager::GetEntityByGUID(uint32_t guid) const {
    ProfileScope zone("GetEntityByGUID", __FILE__, __LINE__);
    Entity* entity = FindByGUID(mEntities, guid);
    if (!entity) entity = FindByGUID(mPendingEntities, guid);
    // During destruction an entity is hidden from here on as soon as mRemoved is set, although it
    // may still stand in mEntities.
    return entity && !entity->mRemoved ? entity : nullptr;
}

// An entity has at most one component per id: asking again returns the existing one. A new
// component is attached to its entity immediately but joins the list of its type only in the next
// flush.
cComponent* cEntityManager::AddComponentByID(Entity* entity, uint32_t id) {
    if (!entity) return nullptr;
    if (cComponent* existing = entity->GetComponent(id)) return existing;
    cComponent* component = mFactory.Create(id);
    SIM_ASSERT_TEXT(component, "ptr");
    if (!component) return nullptr;
    AttachComponent(entity, component);
    // Batches stay sorted by id so that this search works: with batches 3 and 9 present, id 5 is
    // inserted between them.
    auto it = std::lower_bound(mPendingComponents.begin(), mPendingComponents.end(), id,
                               [](const PendingBatch& batch, uint32_t key) { return batch.id < key; });
    if (it == mPendingComponents.end() || it->id != id) it = mPendingComponents.insert(it, PendingBatch{id, {}});
    it->components.push_back(component);
    return component;
}

// --- The flush ---

void cEntityManager::Flush() {
    // Scripts run from the callbacks below and may create, retire or wake entities and add
    // components: every list walked here is taken out first, and what arrives meanwhile
    // waits for the next flush.
    std::vector<Entity*> added;
    added.swap(mPendingEntities);
    if (!added.empty()) {
        // In the sorted list before any callback runs, so that lookups keep finding them.
        mEntities.insert(mEntities.end(), added.begin(), added.end());
        // While this is false, ApplySleepRule returns at once and OnEntityMoved makes no sleep
        // decision, so neither sets up a predicate again in the middle of this pass.
        mNotInPass = false;
        cSleepPredicate& predicate = GetCurrentSleepPredicate();
        predicate.Setup(mSim, true);
        for (Entity* entity : added) {
            // Entities outside world space enter no grid and get no sleep decision here.
            if (!entity->IsWorldSpace()) continue;
            mEntityGrid.Move(entity, entity->GetWorldPosition(), entity->mGridSlot);
            entity->mGrid = &mEntityGrid;
            // Retired before its first flush: this flush destroys it, scripts meanwhile find it not.
            if (entity->IsRetired()) mEntityGrid.SetRetired(entity, entity->mGridSlot);
            predicate.Execute(entity);
        }
        mNotInPass = true;
    }

    std::vector<PendingBatch> batches;
    batches.swap(mPendingComponents);
    for (PendingBatch& batch : batches) {
        if (batch.components.empty()) continue;
        ComponentTypeRecord* record = FindOrCreateTypeRecord(batch.id);
        // The predicate pass above has already settled which new owners sleep. Components of a
        // sleeping owner stay out of the awake list until SetEntitySleeping wakes it.
        record->mComponents.insert(record->mComponents.end(), batch.components.begin(), batch.components.end());
        for (cComponent* component : batch.components)
            if (component->GetEntity() && !component->GetEntity()->IsSleeping()) AddToAwakeList(component);
    }

    // Comes after the type lists are filled, so the callbacks run with the entities and their
    // first components already in place.
    for (Entity* entity : added) entity->OnEntityAdded();

    if (!mRetiredEntities.empty()) {
        std::vector<Entity*> retired;
        retired.swap(mRetiredEntities);
        DestroyRetired(retired);
    }

    RefreshQueryCache(GetQueryStamp());
}

// Works in stages whose order matters: mark all, take each out of the awake lists and grids and
// tell the simulation, erase from the main list, destroy the components, and free the entities
// last.
void cEntityManager::DestroyRetired(std::vector<Entity*>& retired) {
    // All are marked before the first callback, so SetEntitySleeping also refuses those that the
    // loop below has not reached yet.
    for (Entity* entity : retired) entity->mDying = true;

    for (Entity* entity : retired) {
        // A Light is in the light grid only while awake; removing it regardless costs nothing.
        if (entity->GetLightComponent()) mLightGrid.Remove(entity->GetLightComponent());
        RemoveFromAwakeEntities(entity);
        for (cComponent* component : entity->GetComponents()) RemoveFromAwakeList(component);
        mEntityGrid.Remove(entity, entity->mGridSlot);
        // With no grid set, OnEntityMoved no longer copies this entity's position into one.
        entity->mGrid = nullptr;
        // The scripts still find the entity by its GUID while they hear of its removal.
        if (mSim) mSim->OnRemoveEntity(entity->GetGUID());
        entity->mRemoved = true;
    }
    // remove_if keeps the order of the survivors, so the list stays sorted by GUID, and one sweep
    // covers the whole batch.
    mEntities.erase(std::remove_if(mEntities.begin(), mEntities.end(), [](Entity* e) { return e->mDying; }),
                    mEntities.end());

    // Components are found through their owner, not by their place in the type lists: a
    // component attached after its entity's first flush sits out of GUID order there.
    std::vector<uint32_t> ids;
    for (Entity* entity : retired)
        for (cComponent* component : entity->GetComponents()) ids.push_back(component->ComponentID());
    // Sorting and removing duplicates lets each type list be swept once: three entities with
    // components 7 and 2 give six ids, reduced to 2 and 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (uint32_t id : ids)
        if (ComponentTypeRecord* record = GetTypeRecord(id)) RemoveDyingComponents(record->mComponents);
    // Components attached to a dying entity by the callbacks above are still pending.
    for (PendingBatch& batch : mPendingComponents) RemoveDyingComponents(batch.components);

    for (Entity* entity : retired) {
        // The last known position of a departing player is queued, so that CheckSleepers on the
        // server decides anew about the entities around it.
        auto position = mPlayerPositions.find(entity->GetGUID());
        if (position != mPlayerPositions.end()) {
            mSleepRecheckPoints.push_back(position->second);
            mPlayerPositions.erase(position);
        }
    }
    // Must stay last: RemoveDyingComponents reads mDying through each component's owner, so the
    // entities have to outlive their components.
    for (Entity* entity : retired) ReleaseEntity(entity);
}

// Compacts the list in place. The write position never passes the read position and survivors keep
// their order: A, x, B with x dying becomes A, B.
void cEntityManager::RemoveDyingComponents(std::vector<cComponent*>& list) {
    auto out = list.begin();
    for (cComponent* component : list) {
        Entity* owner = component->GetEntity();
        if (owner && owner->mDying) {
            // Goes before the destruction, or the awake list would keep a pointer to a destroyed
            // component.
            RemoveFromAwakeList(component);
            mFactory.Destroy(component);
        } else {
            *out++ = component;
        }
    }
    list.erase(out, list.end());
}

// Freeing raises the pool's count, which makes script handles look up their entity at their next
// test.
void cEntityManager::ReleaseEntity(Entity* entity) { mEntityPool.Free(entity); }

// --- Sleep ---

void cEntityManager::AddToAwakeEntities(Entity* entity) {
    // The size before the push is the index the entity is about to get.
    entity->mAwakeIndex = static_cast<int32_t>(mAwakeEntities.size());
    mAwakeEntities.push_back(entity);
}

// Removes in constant time by moving the last entity into the gap: taking A out of A, B, C leaves
// C, B with C at index 0. Order is not kept, so a loop that may put entities to sleep needs a
// copy. Returns false if the entity was not listed.
bool cEntityManager::RemoveFromAwakeEntities(Entity* entity) {
    const int32_t index = entity->mAwakeIndex;
    if (index < 0) return false;
    Entity* last = mAwakeEntities.back();
    mAwakeEntities[static_cast<size_t>(index)] = last;
    last->mAwakeIndex = index;
    mAwakeEntities.pop_back();
    // Has to follow the write to last: when the entity is itself the last one, both are the same
    // object and -1 must win.
    entity->mAwakeIndex = -1;
    return true;
}

// Keeps the awake lists, the light grid and the entity's sleeping flag in step. The lists change
// only on a real transition, told by mAwakeIndex being negative or not, so repeated calls add no
// second entry; the flag is set each time.
void cEntityManager::SetEntitySleeping(Entity* entity, bool asleep) {
    if (!entity) return;
    // An entity the flush is destroying must not re-enter any list.
    if (entity->mDying) return;
    if (asleep) {
        if (RemoveFromAwakeEntities(entity)) {
            for (cComponent* component : entity->GetComponents()) RemoveFromAwakeList(component);
            if (entity->GetLightComponent()) mLightGrid.Remove(entity->GetLightComponent());
        }
        entity->SetSleeping(true);
        return;
    }
    if (entity->mAwakeIndex < 0) {
        AddToAwakeEntities(entity);
        for (cComponent* component : entity->GetComponents()) AddToAwakeList(component);
        if (entity->GetLightSource()) mLightGrid.Move(entity->GetLightComponent(), Ground(entity->GetWorldPosition()));
    }
    entity->SetSleeping(false);
}

bool cEntityManager::IsOutOfRange(Entity* entity, const Vector3& point, bool currentlyAsleep) const {
    // Measures from the root, so a child gets the same answer as its root for the same point and
    // sleep state.
    return IsOutOfRange(entity->GetRootEntity()->GetWorldPosition(), point, currentlyAsleep);
}

cSleepPredicate& cEntityManager::GetCurrentSleepPredicate() {
    return (mSim ? mSim->GetGame() : GameShell::Headless()).GetNetworkService().GetCurrentSleepPredicate();
}

void cEntityManager::ApplySleepRuleRecursive(cSleepPredicate& predicate, Entity* entity) {
    predicate.Execute(entity);
    // Walks a copy of the children, so a change to the parent's list during the recursion cannot
    // upset the loop. The parent is decided before its children.
    const std::vector<Entity*> children = entity->GetChildren();
    for (Entity* child : children) ApplySleepRuleRecursive(predicate, child);
}

void cEntityManager::ApplySleepRule(Entity* entity) {
    // Does nothing while Flush runs its predicate pass, which handles the new entities itself.
    if (!entity || !entity->IsWorldSpace() || !mNotInPass) return;
    cSleepPredicate& predicate = GetCurrentSleepPredicate();
    predicate.Setup(mSim, false);
    ApplySleepRuleRecursive(predicate, entity);
}

void cEntityManager::ApplyPredicateAround(cSleepPredicate& predicate, const Vector2& point) {
    // The cast relies on mEntityGrid holding entities only; lights are filed in mLightGrid.
    mEntityGrid.ForEachInRadius(point, kSleepCheckRadius,
                                [&predicate](void* item) { return predicate.Execute(static_cast<Entity*>(item)); });
}

void cEntityManager::CheckSleepers() {
    ProfileScope zone("cEntityManager::CheckSleepers", __FILE__, __LINE__);
    // Outside run state 0 a pending request is dropped, not put off; the queued recheck points are
    // kept.
    if (!mSim || mSim->GetRunState() != 0) {
        mSleepCheckRequested = false;
        return;
    }
    NetworkService& net = mSim->GetNetworkService();
    bool didSomething = false;
    if (net.IsServer()) {
        if (mSleepCheckRequested) {
            net.ApplySleepPred(mEntityGrid, kSleepCheckRadius, mPlayerPositions);
            mSleepCheckRequested = false;
            didSomething = true;
        }
        if (!mSleepRecheckPoints.empty()) {
            cSleepPredicate& predicate = net.GetCurrentSleepPredicate();  // the server's
            predicate.Setup(mSim, false);
            // Taken out first, so points queued while the predicate runs wait for the next call.
            std::vector<Vector2> points;
            points.swap(mSleepRecheckPoints);
            for (const Vector2& point : points) ApplyPredicateAround(predicate, point);
            didSomething = true;
        }
    } else {
        if (!mSleepCheckRequested) return;
        mSleepCheckRequested = false;
        // A client drops the request and makes no sleep decision of its own here.
        if (net.IsClient()) return;
        cSleepPredicate& predicate = GetCurrentSleepPredicate();
        predicate.Setup(mSim, false);
        const Vector3 focus = mSim->GetActiveAreaCenterpoint();
        ApplyPredicateAround(predicate, Ground(focus));
        // The previous surroundings are visited as well once the focus is more than 2 units away:
        // a step of 3 gives 9, above 4, while a step of 1.5 gives 2.25 and is skipped.
        if ((focus - mLastFocus).LengthSquared() > 4.0f) ApplyPredicateAround(predicate, Ground(mLastFocus));
        mLastFocus = focus;
        didSomething = true;
    }
    if (didSomething) KeepServerNonSleepablesAwake();
}

// Runs after the sleep decisions of CheckSleepers. It needs mSim, which its caller has already
// tested.
void cEntityManager::KeepServerNonSleepablesAwake() {
    ComponentTypeRecord* record = GetTypeRecord(ServerNonSleepable::kComponentID);
    if (!record || record->mAwakeComponents.empty()) return;
    ProfileScope zone("cEntityManager::CheckSleepers::ServerNonSleepable", __FILE__, __LINE__);
    const uint64_t mask = GetAwakeUserMask(&mSim->GetNetworkService());
    // KeepAwake may change the awake list, so the loop runs over a copy and skips components that
    // have left the list meanwhile. Each acquired buffer must be released, as the depth counter
    // pairs the calls.
    std::vector<cComponent*>& scratch = AcquireScratch();
    scratch.assign(record->mAwakeComponents.begin(), record->mAwakeComponents.end());
    for (cComponent* component : scratch)
        if (component->mInAwakeList) static_cast<ServerNonSleepable*>(component)->KeepAwake(mask);
    ReleaseScratch();
}

// --- Grids ---

void cEntityManager::OnEntityMoved(Entity* entity, const Vector3& oldPosition, const Vector3& newPosition) {
    if (!entity) return;
    // Only the size and direction of the move come from the arguments; the grids read the entity's
    // current world position, so that must be up to date before this call.
    const Vector3 offset = newPosition - oldPosition;
    if (!entity->IsWorldSpace() ||
        (std::fabs(offset.x) <= FLT_EPSILON && std::fabs(offset.y) <= FLT_EPSILON && std::fabs(offset.z) <= FLT_EPSILON)) {
        // Not moved between cells: only the copy of the position follows.
        if (entity->mGrid) entity->mGrid->SetPosition(entity, entity->mGridSlot, entity->GetWorldPosition());
        return;
    }
    // Writes the position in its cell, or files it in its new cell.
    MoveInGrids(entity, offset);
    // Entities not flushed in yet take part in no grid and no sleep decision.
    if (mNotInPass && offset.LengthSquared() > 1.0f && entity->mGridSlot.IsFiled()) {
        // Reached only by moves longer than 1 unit. A step of 0.5 gives 0.25, which updates the
        // grid but leaves the sleep state alone.
        cSleepPredicate& predicate = GetCurrentSleepPredicate();
        predicate.Setup(mSim, false);
        predicate.Execute(entity);
    }
}

// Refiles the entity, shifts its riders by the offset and repeats both for its children, so riders
// of a child are carried too.
void cEntityManager::MoveInGrids(Entity* entity, const Vector3& offset) {
    if (entity->mGridSlot.IsFiled()) mEntityGrid.Move(entity, entity->GetWorldPosition(), entity->mGridSlot);
    const bool server = mSim && mSim->GetNetworkService().IsServer();
    // Copied because moving a rider reports back to the manager and may change the list during the
    // loop.
    const std::vector<Entity*> riders = entity->GetRiders();
    for (Entity* rider : riders) {
        TransformMotion* transform = rider->GetTransformMotion();
        // Away from the server a networked rider is carried only if it has a pending prediction;
        // riders without a network component are carried everywhere.
        if (rider->HasNetworkComponent() && !server && !(transform && transform->HasPendingPrediction())) continue;
        // A body moves its entity with it; the rider's own move reports itself.
        if (PhysicsBody* physics = rider->GetPhysicsBody())
            physics->Translate(offset);
        else if (transform)
            transform->Translate(offset);
    }
    // The light follows only for an entity that is awake, stands in the awake list and was not
    // created in the current step.
    if (entity->GetLightSource() && !entity->IsSleeping() && entity->mAwakeIndex >= 0 &&
        (!mSim || entity->GetCreationStep() != mSim->GetStepCount()))
        mLightGrid.Move(entity->GetLightComponent(), Ground(entity->GetWorldPosition()));
    const std::vector<Entity*> children = entity->GetChildren();
    for (Entity* child : children) MoveInGrids(child, offset);
}

// --- Other ---

int cEntityManager::CountAwakeEntities() const {
    // Can be less than the size of the awake list, as entities outside world space are left out.
    int count = 0;
    for (const Entity* entity : mAwakeEntities)
        if (entity->IsWorldSpace() && !entity->IsSleeping()) ++count;
    return count;
}

void cEntityManager::DebugRenderSelected() {
    DebugRenderer* renderer = mSim ? mSim->GetDebugRenderer() : nullptr;
    DebugRenderer* second = mSim ? mSim->GetScreenDebugLayer() : nullptr;
    // Drawing from a copy keeps the loop intact if an entity's DebugRender changes who is awake.
    const std::vector<Entity*> awake = mAwakeEntities;
    for (Entity* entity : awake)
        if (entity->IsSelected()) entity->DebugRender(renderer, second);
}

// Restarting the GUIDs needs the lists empty, which is why Clear comes first: a new low GUID
// behind older, higher ones would break the sorted order.
void cEntityManager::Reset() {
    Clear();
    mNextGUID = kFirstGUID;
    mLastFocus = Vector3::Zero;
    mPlayerPositions.clear();
    mSleepRecheckPoints.clear();
    mSleepCheckRequested = false;
}

void cEntityManager::Clear() {
    // The lists are emptied before anything is destroyed: destructors may look entities up,
    // and the grids must not keep pointers to destroyed entities and lights.
    std::vector<Entity*> entities;
    entities.swap(mEntities);
    // Pending entities occupy pool slots too, so they join the list to be released.
    entities.insert(entities.end(), mPendingEntities.begin(), mPendingEntities.end());
    mPendingEntities.clear();
    mRetiredEntities.clear();
    mAwakeEntities.clear();
    mEntityGrid.Clear();
    mLightGrid.Clear();
    // All entities are unhooked before the first is released. The index of -1 matters because the
    // awake list is already empty: RemoveFromAwakeEntities then returns early instead of indexing
    // into it.
    for (Entity* entity : entities) {
        entity->mAwakeIndex = -1;
        entity->mGridSlot = {};
        entity->mGrid = nullptr;
        entity->mRemoved = true;
    }
    // Here the entities go before their components, the reverse of DestroyRetired; destroyAll
    // therefore cuts the link to the owner without reading it.
    for (Entity* entity : entities) ReleaseEntity(entity);

    auto destroyAll = [this](std::vector<cComponent*>& list) {
        for (cComponent* component : list) {
            component->mInAwakeList = false;
            // The owners are gone already: destructors must not reach them.
            component->mEntity = nullptr;
            mFactory.Destroy(component);
        }
        list.clear();
    };
    for (auto& record : mTypeRecords) {
        // The awake list goes first, so it never holds pointers to components destroyed on the
        // next line.
        record->mAwakeComponents.clear();
        destroyAll(record->mComponents);
    }
    for (PendingBatch& batch : mPendingComponents) destroyAll(batch.components);
    mPendingComponents.clear();
}

std::vector<cComponent*>& cEntityManager::AcquireScratch() {
    // The buffers work as a stack: a nested user gets the next one instead of overwriting the
    // outer user's, and a new one is added only when the depth reaches a new maximum. Contents may
    // be left over from earlier use, so the caller assigns before reading.
    if (mScratchDepth == mScratch.size()) mScratch.emplace_back();
    return mScratch[mScratchDepth++];
}
