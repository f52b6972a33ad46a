#pragma once
// Owns every entity of one simulation: hands out GUIDs, keeps the entities sorted by GUID,
// creates components through its factory, brings new entities and components into service at
// one point of the tick (the flush), destroys retired entities there, keeps the awake lists
// and runs the component update passes.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "mathlib/vector.h"
#include "simlib/componentfactory.h"
#include "simlib/entity.h"
#include "simlib/entityspatialgrid.h"
#include "util/pool.h"

class Simulation;
class TagSet;
class cEntityManager;
class cSleepPredicate;

// Per component type: every live component and those whose entity is awake.
struct ComponentTypeRecord {
    // Called once per wall pass in place of the per-component wall updates. It gets the manager
    // that runs the pass, since one process may hold several simulations.
    using WallUpdateHandler = void (*)(cEntityManager& manager, float dt);

    uint32_t mID = 0;
    std::vector<cComponent*> mComponents;       // appended at the flush
    std::vector<cComponent*> mAwakeComponents;  // unordered
    WallUpdateHandler mWallUpdateHandler = nullptr;
    bool mOnlyForAwakeEntities = true;
};

class cEntityManager {
public:
    static constexpr uint32_t kFirstGUID = 100000;
    static constexpr uint32_t kEntitiesPerChunk = 100;
    static constexpr float kGridCellSize = 16.0f;
    static constexpr float kSleepCheckRadius = 96.0f;
    // Squared ranges: 64 units for an asleep entity, 76.8 for an awake one.
    static constexpr float kSleepRangeSq = 4096.0f;
    static constexpr float kAwakeRangeSq = 4096.0f * 1.44f;

    explicit cEntityManager(Simulation* sim);
    virtual ~cEntityManager();
    cEntityManager(const cEntityManager&) = delete;
    cEntityManager& operator=(const cEntityManager&) = delete;

    Simulation* GetSimulation() const { return mSim; }
    ComponentFactory& GetFactory() { return mFactory; }

    // --- Entities ---
    Entity* CreateEntity();
    // Queues a retired entity for destruction at the next flush; only Entity::Retire calls it.
    void DestroyEntity(Entity* entity);
    Entity* GetEntityByGUID(uint32_t guid) const;
    const std::vector<Entity*>& GetEntities() const { return mEntities; }
    const std::vector<Entity*>& GetPendingEntities() const { return mPendingEntities; }
    const std::vector<Entity*>& GetRetiredEntities() const { return mRetiredEntities; }
    const std::vector<Entity*>& GetAwakeEntities() const { return mAwakeEntities; }
    const Pool<Entity>& GetEntityPool() const { return mEntityPool; }

    // --- Components ---
    void AttachComponent(Entity* entity, cComponent* component) { entity->AddComponent(component); }
    cComponent* GetComponent(const Entity* entity, uint32_t id) const { return entity->GetComponent(id); }
    // The entity's component of type T, created (and filed for the next flush) when missing.
    // Null, with the assertion "ptr" reported, when T has no pool.
    template <class T>
    T* AddComponent(Entity* entity) {
        return static_cast<T*>(AddComponentByID(entity, T::kComponentID));
    }
    cComponent* AddComponentByID(Entity* entity, uint32_t id);

    // --- The flush and sleep ---
    void Flush();
    void SetEntitySleeping(Entity* entity, bool asleep);
    void CheckSleepers();
    void RequestSleeperCheck() { mSleepCheckRequested = true; }
    bool IsSleepCheckRequested() const { return mSleepCheckRequested; }
    void ApplySleepRule(Entity* entity);
    bool IsOutOfRange(Entity* entity, const Vector3& point, bool currentlyAsleep) const;
    // The same test given the position of the entity's root (Entity::GetRootEntity).
    static bool IsOutOfRange(const Vector3& rootPosition, const Vector3& point, bool currentlyAsleep) {
        return (rootPosition - point).LengthSquared() > (currentlyAsleep ? kSleepRangeSq : kAwakeRangeSq);
    }
    // The network manager's predicate for this process's role (a local one without a network manager).
    cSleepPredicate& GetCurrentSleepPredicate();
    std::map<uint32_t, Vector2>& GetPlayerPositions() { return mPlayerPositions; }
    const std::vector<Vector2>& GetSleepRecheckPoints() const { return mSleepRecheckPoints; }
    bool IsNotInPass() const { return mNotInPass; }

    // --- Grids ---
    EntitySpatialGrid& GetEntityGrid() { return mEntityGrid; }
    EntitySpatialGrid& GetLightGrid() { return mLightGrid; }
    // Moves the entity in the grids by the offset and leaves its grid's copy of its position
    // current, whether or not a transform's sync already wrote it.
    void OnEntityMoved(Entity* entity, const Vector3& oldPosition, const Vector3& newPosition);
    void MoveInGrids(Entity* entity, const Vector3& offset);

    // --- Queries (entitymanager_queries.cpp) ---
    // The entities within radius of the centre (three-dimensional distance) that pass the tag
    // filter, nearest first, equal distances by ascending GUID; retired entities are left out.
    // Each tag set may be null. The cached search remembers each entity's tag result per filter.
    void FindEntities(const Vector3& centre, float radius, TagSet* must, TagSet* cant, TagSet* oneOf,
                      std::vector<Entity*>& out);
    void FindEntitiesUncached(const Vector3& centre, float radius, TagSet* must, TagSet* cant, TagSet* oneOf,
                              std::vector<Entity*>& out);
    // FindEntities; builds with assertions enabled also run the uncached search and report
    // "ents_test == ents" when the two differ.
    void FindEntitiesChecked(const Vector3& centre, float radius, TagSet* must, TagSet* cant, TagSet* oneOf,
                             std::vector<Entity*>& out);
    // The search with a registered filter; an unregistered number reports "index < numRegistered".
    void FindEntitiesRegistered(const Vector3& centre, float radius, uint16_t index, std::vector<Entity*>& out);
    // The number of the registered filter (shared by the whole program); 0xFFFF when full.
    static uint16_t RegisterFindTags(TagSet* must, TagSet* cant, TagSet* oneOf);
    // Ages the query caches of the next 512 entities.
    void RefreshQueryCache(uint8_t stamp);
    // Whole minutes of the simulation's update time, modulo 256.
    uint8_t GetQueryStamp() const;
    Entity* FindFirstEntityWithTag(uint32_t tag) const;
    // Show or hide an animation layer (by name hash) on the locally simulated entities with the tag.
    void ShowAnimOnEntitiesWithTag(uint32_t tag, uint32_t layer);
    void HideAnimOnEntitiesWithTag(uint32_t tag, uint32_t layer);
    void FindPhysicsComponents(const Vector3& centre, float radius, float margin, std::vector<cComponent*>& out);
    // The same, with the components as the caller's Physics component class.
    template <class Physics>
    void FindPhysicsComponents(const Vector3& centre, float radius, float margin, std::vector<Physics*>& out) {
        std::vector<cComponent*> found;
        FindPhysicsComponents(centre, radius, margin, found);
        for (cComponent* component : found) out.push_back(static_cast<Physics*>(component));
    }
    // The program-wide maximum light radius: the largest cut-off distance of the enabled lights of
    // awake entities, recounted here; a raise ignores a distance that is no finite number.
    void UpdateMaxLightRadius();
    static float GetMaxLightRadius();
    static void RaiseMaxLightRadius(float distance);
    // Adds the light reaching the point to total until it reaches the threshold.
    void GetLightValue(const Vector3& point, float& total, float threshold);
    // The light-weighted direction towards the lights reaching the point; returns its z part.
    float GetLightDirection(const Vector3& point, Vector3& direction);

    // --- Picking (entitymanager_picking.cpp) ---
    struct PickRecord {
        float key = 0.0f;
        Entity* entity = nullptr;
        AnimationState* animState = nullptr;
    };
    // The user-interface entity (world false) or the nearest world entity (world true) under
    // the screen point; with records, every world hit in pick order.
    Entity* GetEntitiesAtScreenPoint(bool world, const Vector2& screenPoint, std::vector<PickRecord>* records);

    // --- Update passes and awake lists ---
    void RegisterForUpdate(uint32_t id, bool onlyForAwakeEntities);
    void RegisterForStaticUpdate(uint32_t id, bool onlyForAwakeEntities);
    void RegisterForPostUpdate(uint32_t id, bool onlyForAwakeEntities);
    void RegisterForPausedUpdate(uint32_t id, bool onlyForAwakeEntities);
    void RegisterForWallUpdate(uint32_t id, bool onlyForAwakeEntities,
                               ComponentTypeRecord::WallUpdateHandler handler = nullptr);
    void AddToAwakeList(cComponent* component);
    void RemoveFromAwakeList(cComponent* component);
    // Null when the type has no record yet.
    ComponentTypeRecord* GetTypeRecord(uint32_t id) const;
    enum class UpdatePass { kWall, kStatic, kUpdate, kPost, kPaused };
    // The types a pass visits, in the order it visits them (their registration order).
    const std::vector<ComponentTypeRecord*>& GetPassTypes(UpdatePass pass) const;

    void Update(float dt);
    void StaticUpdate(float dt);
    void WallUpdate(float dt);
    void PostUpdate();
    void PostPhysicsWallUpdate(float dt);

    // --- Other ---
    void SetUIRoot(Entity* entity) { mUIRootGUID = entity ? entity->GetGUID() : Entity::INVALID; }
    uint32_t GetUIRootGUID() const { return mUIRootGUID; }
    int CountAwakeEntities() const;
    void DebugRenderSelected();
    void Reset();
    void Clear();

private:
    enum class Walk { kUpdate, kStaticUpdate, kPostUpdate, kPausedUpdate, kWallUpdate };

    ComponentTypeRecord* FindOrCreateTypeRecord(uint32_t id);
    ComponentTypeRecord* Register(std::vector<ComponentTypeRecord*>& pass, uint32_t id, bool onlyForAwakeEntities);
    void WalkRecord(ComponentTypeRecord& record, Walk walk, float dt);
    void WalkPass(const std::vector<ComponentTypeRecord*>& pass, Walk walk, float dt);
    void RunWallUpdatePass(float dt);
    void ApplySleepRuleRecursive(cSleepPredicate& predicate, Entity* entity);
    void ApplyPredicateAround(cSleepPredicate& predicate, const Vector2& point);
    void KeepServerNonSleepablesAwake();
    void AddToAwakeEntities(Entity* entity);
    bool RemoveFromAwakeEntities(Entity* entity);
    void DestroyRetired(std::vector<Entity*>& retired);
    void RemoveDyingComponents(std::vector<cComponent*>& list);
    void ReleaseEntity(Entity* entity);
    // Scratch lists for walks, one per nesting depth, so that walks allocate only while growing.
    std::vector<cComponent*>& AcquireScratch();
    void ReleaseScratch() { --mScratchDepth; }

    uint32_t mNextGUID = kFirstGUID;
    Simulation* mSim;
    std::vector<std::unique_ptr<ComponentTypeRecord>> mTypeRecords;  // ascending by id
    std::vector<ComponentTypeRecord*> mWallUpdateTypes;
    std::vector<ComponentTypeRecord*> mUpdateTypes;
    std::vector<ComponentTypeRecord*> mStaticUpdateTypes;
    std::vector<ComponentTypeRecord*> mPostUpdateTypes;
    std::vector<ComponentTypeRecord*> mPausedUpdateTypes;
    std::vector<Entity*> mEntities;  // ascending by GUID
    std::vector<Entity*> mRetiredEntities;
    std::vector<Entity*> mPendingEntities;
    uint32_t mQueryRefreshCursor = 0;
    std::vector<Entity*> mAwakeEntities;  // unordered; each entity knows its index
    struct PendingBatch {
        uint32_t id;
        std::vector<cComponent*> components;
    };
    std::vector<PendingBatch> mPendingComponents;  // ascending by id
    ComponentFactory mFactory;
    Pool<Entity> mEntityPool;
    EntitySpatialGrid mEntityGrid;
    EntitySpatialGrid mLightGrid;
    uint32_t mUIRootGUID = Entity::INVALID;
    Vector3 mLastFocus;
    std::map<uint32_t, Vector2> mPlayerPositions;
    std::vector<Vector2> mSleepRecheckPoints;
    bool mNotInPass = true;
    bool mSleepCheckRequested = false;

    std::deque<std::vector<cComponent*>> mScratch;
    size_t mScratchDepth = 0;
};
