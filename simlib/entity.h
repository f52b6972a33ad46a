#pragma once
// One object of the simulated world or of the user interface: a GUID that owns a set of
// components, a tag set, optional scene nodes, a place in two hierarchies (parent and
// children; platform and riders) and a sleep state. Entities are created, flushed in, put to
// sleep and destroyed only by the entity manager.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mathlib/aabb.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/entityspatialgrid.h"
#include "simlib/networkowner.h"
#include "util/hashedstring.h"
#include "util/tagset.h"

class Simulation;
class LuaNetVar;
class SceneGraphNode;
namespace RakNet {
class BitStream;
}
class StringBuilder;
class AnimationState;
class Follower;
class LightSource;
class PhysicsBody;
class PhysicsWaker;
class ShadowCaster;
class TransformMotion;
class UIClip;

// Implemented by the Transform (world space) and UITransform (user-interface space) components.
// The entity never owns it.
class TransformProvider {
public:
    virtual ~TransformProvider() = default;
    virtual const Matrix4& GetLocalMatrix() const = 0;
    virtual const Matrix4& GetLocalInverseMatrix() const = 0;
    virtual const Matrix4& GetWorldMatrix() const = 0;
    virtual const Matrix4& GetWorldInverseMatrix() const = 0;
    virtual float GetBoundsExtent() const = 0;
    virtual Vector3 GetLocalPosition() const = 0;
    virtual Vector3 GetWorldPosition() const = 0;
    virtual bool IsUISpace() const = 0;
    virtual bool IsWorldSpace() const = 0;
};

// Implemented by the component that draws the entity.
class RenderBoundsProvider {
public:
    virtual ~RenderBoundsProvider() = default;
    virtual bool HitTest(bool flag, const Vector2& screenPoint, Vector3& outWorldPoint) = 0;
    virtual void GetBounds(AABB& out) = 0;
    virtual float GetBoundingRadius() = 0;
};

// Well-known component ids the entity itself looks at. It caches the interface each of these
// implements (simlib/networkowner.h and its neighbours) when the component attaches.
namespace componentids {
inline constexpr uint32_t kNetwork = 0x64D5C3EE;
inline constexpr uint32_t kTransform = 0x36E2166C;
inline constexpr uint32_t kUITransform = HashStringNoCase("UITransform");
inline constexpr uint32_t kAnimState = 0x1F59DA00;
inline constexpr uint32_t kLight = 0xB7134338;
inline constexpr uint32_t kPhysics = 0xEA2FFC07;
inline constexpr uint32_t kPhysicsWaker = 0x248C82C7;
inline constexpr uint32_t kServerNonSleepable = 0x240F5687;
inline constexpr uint32_t kDynamicShadow = 0x56462BDF;
inline constexpr uint32_t kStaticShadow = 0x4FBE6A0E;
inline constexpr uint32_t kFollower = HashStringNoCase("Follower");
}  // namespace componentids

class Entity {
public:
    static constexpr uint32_t INVALID = 0xFFFFFFFFu;

    // Bits of mNetDirtyBits the entity toggles itself.
    static constexpr uint8_t kNetDirtyVisible = 4;
    static constexpr uint8_t kNetDirtyParent = 8;
    static constexpr uint8_t kNetDirtyPlatform = 16;

    // One tag-query result cached per query line (simlib/querycacheslot.h).
    using QueryCacheSlot = ::QueryCacheSlot;
    static constexpr int kQueryCacheSlots = ::kQueryCacheSlots;

    Entity() = default;
    virtual ~Entity();
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    // Identity: run once by the entity manager right after the entity leaves the pool.
    void Init(Simulation* sim, uint32_t guid);
    uint32_t GetGUID() const { return mGUID; }
    Simulation* GetSimulation() const { return mSim; }
    const std::string& GetName() const { return mName; }
    void SetName(const std::string& name) { mName = name; }
    const std::string& GetPrefabName() const { return mPrefabName; }
    const HashedString& GetPrefabHash() const { return mPrefabHash; }
    void SetPrefabName(const std::string& name);
    bool IsRetired() const { return mRetired; }
    bool IsSleeping() const { return mSleeping; }
    bool IsVisible() const { return mVisible; }
    bool IsAdded() const { return mAdded; }
    uint32_t GetCreationStep() const { return mCreationStep; }

    // --- Components, sorted ascending by unsigned id, at most one per id ---
    void AddComponent(cComponent* component);
    cComponent* GetComponent(uint32_t id) const;
    template <class T>
    T* GetComponent() const {
        return static_cast<T*>(GetComponent(T::kComponentID));
    }
    const std::vector<cComponent*>& GetComponents() const { return mComponents; }
    cComponent* GetNetworkComponent() const { return mNetwork; }
    cComponent* GetTransformComponent() const { return mTransform; }
    cComponent* GetAnimStateComponent() const { return mAnimState; }
    cComponent* GetLightComponent() const { return mLight; }
    cComponent* GetFollowerComponent() const { return mFollower; }
    bool HasNetworkComponent() const { return mNetwork != nullptr; }
    // The interfaces of those components (null without one, or when it does not implement it).
    NetworkOwner* GetNetworkOwner() const { return mNetworkOwner; }
    TransformMotion* GetTransformMotion() const { return mTransformMotion; }
    AnimationState* GetAnimationState() const { return mAnimationState; }
    LightSource* GetLightSource() const { return mLightSource; }
    PhysicsBody* GetPhysicsBody() const { return mPhysicsBody; }

    void SetTransformProvider(TransformProvider* provider);
    TransformProvider* GetTransformProvider() const { return mTransformProvider; }
    // Copies the provider's world position; fileInGrid false leaves the entity grid's copy to
    // the move report that the caller makes next (cEntityManager::OnEntityMoved files it).
    void SyncWorldPosition(bool fileInGrid = true);
    void SetRenderable(RenderBoundsProvider* provider) { mRenderable = provider; }
    RenderBoundsProvider* GetRenderable() const { return mRenderable; }
    const Vector3& GetWorldPosition() const { return mWorldPosition; }
    bool IsWorldSpace() const { return mIsWorldSpace; }
    bool IsUISpace() const { return mIsUISpace; }

    void CallPrefabConstructionComplete();
    void OnEntityAdded();

    // --- Tags ---
    void AddTag(uint32_t tag);
    void RemoveTag(uint32_t tag);
    bool HasTag(uint32_t tag) const { return mTags.Contains(tag); }
    const TagSet& GetTags() const { return mTags; }
    // The slots beside the entity's entry in the entity grid while it is there (valid until the
    // grid changes), else the entity's own.
    QueryCacheSlot* GetQueryCache() { return mGrid ? mGrid->GetQueryCache(this, mGridSlot) : mQueryCache; }

    // --- Hierarchy ---
    void SetParent(Entity* parent, bool atFront);
    Entity* GetParent() const { return mParent; }
    const std::vector<Entity*>& GetChildren() const { return mChildren; }
    void SetPlatform(Entity* platform);
    Entity* GetPlatform() const { return mPlatform; }
    const std::vector<Entity*>& GetRiders() const { return mRiders; }
    Entity* GetRootEntity();
    void MoveToFront();
    void MoveToBack();
    void AddFollower(Follower* follower);
    void RemoveFollower(Follower* follower);
    const std::vector<Follower*>& GetFollowers() const { return mFollowers; }

    // --- Scene nodes ---
    void CreateNode();
    void CreateUINode();
    SceneGraphNode* GetNode() const { return mNode; }
    SceneGraphNode* GetUINode() const { return mUINode; }
    void SetAABB(float a, float b);
    void SetVisible(bool visible);
    void UpdateNodeVisibility();

    // --- Matrices and bounds (identity, empty box, FLT_MAX and false without a provider) ---
    const Matrix4& GetLocalMatrix() const;
    const Matrix4& GetLocalInverseMatrix() const;
    const Matrix4& GetWorldMatrix() const;
    const Matrix4& GetWorldInverseMatrix() const;
    void GetBounds(AABB& out) const;
    float GetBoundingRadius() const;
    bool HitTest(bool flag, const Vector2& point, Vector3& out) const;

    // --- Flags ---
    void SetSelected(bool selected) { mSelected = selected; }
    bool IsSelected() const { return mSelected; }
    void SetClickable(bool clickable) { mClickable = clickable; }
    bool IsClickable() const { return mClickable; }
    void SetInLimbo(bool inLimbo) {
        if (inLimbo == mInLimbo) return;
        mInLimbo = inLimbo;
        NoteReplicatedChange();
    }
    bool IsInLimbo() const { return mInLimbo; }
    void SetCanSleep(bool canSleep) { mCanSleep = canSleep && mLocallySimulated; }
    bool CanSleep() const { return mCanSleep; }
    bool IsLocallySimulated() const { return mLocallySimulated; }
    void SetIsPredictingMovement(bool predicting) { mPredictingMovement = predicting; }
    bool IsPredictingMovement() const { return mPredictingMovement; }
    void EnableMovementPrediction(bool enable);
    bool FlattenMovementPrediction();
    void UpdateMovementPrediction(float dt);
    bool LacksFixedTag() const;
    bool CanPredictMovement() const;
    bool CheckPredictionTags() const;

    // --- Script access ---
    void PushEvent(const char* name);
    uint32_t GetSkinId() const;
    uint32_t GetAltSkinId(int index) const;
    // Push the GUID and the visibility (two values); GetAnimStateData adds the Transform's nine
    // history values and the AnimState's six. Both return the count pushed.
    int GetHistoryData() const;
    int GetAnimStateData() const;

    // --- Other ---
    void GetDebugString(StringBuilder& builder) const;
    // The colour (0xAARRGGBB) of the world node's box that DebugRender outlines.
    static constexpr uint32_t kBoundsColour = 0xFFFF0000u;
    // The components' debug drawing, then the world node's bounding box on the renderer.
    void DebugRender(DebugRenderer* renderer, DebugRenderer* secondTarget);
    Entity* HitTestUI(const Vector2& point);
    void Retire();
    // The entity's own part of sleeping; only cEntityManager::SetEntitySleeping calls it.
    void SetSleeping(bool asleep);

    // What the entity's replica sends, or where it is sent, may have changed: its Network
    // component hears of it.
    void NoteReplicatedChange() const {
        if (mNetworkOwner) mNetworkOwner->OnReplicatedStateChanged();
    }

    // Network replication state the entity toggles; read and reset by the replication code.
    uint8_t GetNetDirtyBits() const { return mNetDirtyBits; }
    void SetNetDirtyBits(uint8_t bits) { mNetDirtyBits = bits; }
    uint8_t GetNetPristineBits() const { return mNetPristineBits; }
    bool IsReplicated() const { return mReplicated; }

    // --- The entity's share of its replica and its network variables (entityreplication.cpp) ---
    void Serialize(RakNet::BitStream& out, bool full);
    void Deserialize(RakNet::BitStream& in);
    uint8_t CollectNetDirtyFlags();
    void SetPristine();
    void FlushLocalDirtyNetVars();
    void RegisterNetVar(uint32_t id, LuaNetVar* var);
    // Forgets the variable when the entity still lists it under the id (a collected variable).
    void UnregisterNetVar(uint32_t id, LuaNetVar* var);
    void MarkAllNetVarsDirty();
    // At retirement: the variables stop reporting to the entity.
    void DetachNetVars();
    // At destruction: the variables forget the entity altogether.
    void ReleaseNetVars();
    using NetVarList = std::vector<std::pair<uint32_t, LuaNetVar*>>;  // ascending by id
    const NetVarList& GetNetVars() const { return mNetVars; }

private:
    friend class cEntityManager;
    friend class EntityReplication;

    // Steps of Retire that the destructor repeats for an entity that was never retired.
    void ReleaseNeighbourLinks();
    // Attaches the nodes to the scene roots (entity without a parent).
    void AttachNodesToRoots(bool atFront);
    bool FollowerHidesEntity() const;
    void ClearQueryCache();
    void TellShadowCasters();

    uint32_t mGUID = INVALID;
    std::string mName;
    std::string mPrefabName;
    HashedString mPrefabHash;
    std::vector<Entity*> mChildren;
    std::vector<Entity*> mRiders;
    std::vector<Follower*> mFollowers;
    Simulation* mSim = nullptr;
    std::vector<cComponent*> mComponents;
    SceneGraphNode* mNode = nullptr;
    SceneGraphNode* mUINode = nullptr;
    bool mVisible = true;
    bool mSelected = false;
    uint32_t mCreationStep = 0;
    QueryCacheSlot mQueryCache[kQueryCacheSlots];
    mutable TagSet mTags;  // membership tests sort lazily
    uint8_t mNetPristineBits = 0;
    uint8_t mNetDirtyBits = 2;
    NetVarList mNetVars;
    std::vector<uint32_t> mNetTagSnapshot;  // ascending
    bool mHasNetTagSnapshot = false;
    bool mAdded = false;
    bool mReplicated = false;
    bool mClickable = true;
    bool mInLimbo = false;
    bool mIsUISpace = false;
    bool mLocallySimulated = true;
    bool mPredictingMovement = false;
    cComponent* mNetwork = nullptr;
    cComponent* mTransform = nullptr;
    cComponent* mAnimState = nullptr;
    cComponent* mLight = nullptr;
    TransformMotion* mTransformMotion = nullptr;
    AnimationState* mAnimationState = nullptr;
    LightSource* mLightSource = nullptr;
    PhysicsBody* mPhysicsBody = nullptr;
    PhysicsWaker* mPhysicsWaker = nullptr;
    UIClip* mUIClip = nullptr;
    // The DynamicShadow's and the StaticShadow's, told of every change of the world position.
    ShadowCaster* mShadowCasters[2] = {nullptr, nullptr};
    TransformProvider* mTransformProvider = nullptr;
    RenderBoundsProvider* mRenderable = nullptr;
    // What the host's sleep pass reads of each entity around its players, and its replica pass
    // of each changed entity for every user, side by side: a line or two of the entity, not five.
    Vector3 mWorldPosition;
    bool mSleeping = false;
    bool mCanSleep = true;
    bool mIsWorldSpace = false;
    bool mRetired = false;
    Entity* mParent = nullptr;
    Entity* mPlatform = nullptr;
    NetworkOwner* mNetworkOwner = nullptr;
    cComponent* mFollower = nullptr;
    // Kept by the entity manager: the position in its awake list (-1 when absent), and
    // whether the flush is destroying this entity.
    int32_t mAwakeIndex = -1;
    bool mInRetiredList = false;
    // Kept by the entity manager: where its entity grid files this entity, and that grid while
    // it does (the entity keeps the grid's copy of its position current).
    EntitySpatialGrid::Slot mGridSlot;
    EntitySpatialGrid* mGrid = nullptr;
    bool mDying = false;
    bool mRemoved = false;  // dying and already taken out of the lookups
};
