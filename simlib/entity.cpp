/*
 * Keeps an entity's links consistent: its components sorted by id, with typed shortcuts to some of
 * them, its place under either a parent or a platform, its scene nodes and its script side. Init
 * comes first and only once. Hooks that may change the component list run over a copy of it.
 * Changes to components, tags, links, visibility and sleep are reported through
 * NoteReplicatedChange. Retire cuts the ties to neighbours and hands the entity to the manager;
 * the destructor then unhooks the pointers that remain.
 */
#include "simlib/entity.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>

#include <lua.hpp>

#include "simlib/animationstate.h"
#include "simlib/entitymanager.h"
#include "simlib/follower.h"
#include "simlib/lightsource.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/networkowner.h"
#include "simlib/networkserializable.h"
#include "simlib/networkservice.h"
#include "simlib/physicsbody.h"
#include "simlib/physicswaker.h"
#include "simlib/renderservice.h"
#include "simlib/scenegraphnode.h"
#include "simlib/sceneroots.h"
#include "simlib/shadowcaster.h"
#include "simlib/simulation.h"
#include "simlib/transformmotion.h"
#include "simlib/uiclip.h"
#include "systemlib/logger.h"
#include "util/stringbuilder.h"

namespace {
// Tags that steer movement prediction.
constexpr uint32_t kTagFixed = 0x2949D778;
constexpr uint32_t kTagPredictWhilePending = 0x0870F02A;
constexpr uint32_t kTagNoPrediction = 0x92B67443;
constexpr uint32_t kTagNoClick = HashStringNoCase("NOCLICK");

// Entities outside a simulation take part in no network game.
bool IsNetworkServer(const Simulation* sim) { return sim && sim->GetNetworkService().IsServer(); }

bool IsNetworkClient(const Simulation* sim) { return sim && sim->GetNetworkService().IsClient(); }

// Sibling order carries meaning, since HitTestUI tries children from the end of the list, so the
// gap is closed by shifting and not by a swap. An entity that is not listed changes nothing.
void EraseKeepingOrder(std::vector<Entity*>& list, Entity* entity) {
    auto it = std::find(list.begin(), list.end(), entity);
    if (it != list.end()) list.erase(it);
}

// Compares a component with a bare id, so that std::lower_bound can search without a dummy
// component. AddComponent and GetComponent both depend on this unsigned order.
bool LessByID(const cComponent* component, uint32_t id) { return component->ComponentID() < id; }
}  // namespace

void Entity::Init(Simulation* sim, uint32_t guid) {
    SIM_ASSERT_TEXT(!mSim && mGUID == INVALID, "!mSim && mGUID == INVALID");
    mGUID = guid;
    mSim = sim;
    // SetSleeping compares this with the current step, to run its hooks in the first step even
    // when the state stays the same.
    mCreationStep = sim ? sim->GetStepCount() : 0;
}

Entity::~Entity() {
    // A retired entity has already released these links in Retire; one deleted without it does so
    // here.
    if (!mRetired) ReleaseNeighbourLinks();
    // Children and riders outlive this entity, so their back pointers must be cleared or they
    // would dangle.
    for (Entity* child : mChildren) child->mParent = nullptr;
    for (Entity* rider : mRiders) rider->mPlatform = nullptr;
    if (mParent)
        EraseKeepingOrder(mParent->mChildren, this);
    else if (mPlatform)
        EraseKeepingOrder(mPlatform->mRiders, this);
    if (!mFollowers.empty()) {
        // Set before the calls, so that a follower looking at the entity finds it retired. The
        // copy keeps the loop valid should UpdateFollow call RemoveFollower, which reorders and
        // shrinks mFollowers.
        mRetired = true;
        const std::vector<Follower*> followers = mFollowers;
        for (Follower* follower : followers) follower->UpdateFollow();
    }
    ReleaseNetVars();
    mGUID = INVALID;
    if (mNode) mNode->Release(1);
    if (mUINode) mUINode->Release(1);
}

void Entity::SetPrefabName(const std::string& name) {
    mPrefabName = name;
    mPrefabHash = HashedString(name.c_str());
}

// --- Components ---

void Entity::AddComponent(cComponent* component) {
    if (!component) return;
    const uint32_t id = component->ComponentID();
    // The owner is set first because OnAttached may use it. The component is not in mComponents
    // yet, so GetComponent does not find it from inside the hook.
    component->mEntity = this;
    component->OnAttached();
    // Searched after the hook: it may have attached further components.
    auto it = std::lower_bound(mComponents.begin(), mComponents.end(), id, LessByID);
    // One slot per id: with ids 5, 9 and 12 present, a new 10 goes in between 9 and 12, while
    // another 9 takes over the slot of the old one.
    if (it != mComponents.end() && (*it)->ComponentID() == id)
        *it = component;
    else
        mComponents.insert(it, component);
    // These shortcuts save a search by id at each use. A cast gives null when the component lacks
    // the interface, so users of the typed pointers must test them.
    switch (id) {
        case componentids::kNetwork:
            mNetwork = component;
            mNetworkOwner = dynamic_cast<NetworkOwner*>(component);
            break;
        case componentids::kTransform:
            mTransform = component;
            mTransformMotion = dynamic_cast<TransformMotion*>(component);
            break;
        case componentids::kAnimState:
            mAnimState = component;
            mAnimationState = dynamic_cast<AnimationState*>(component);
            break;
        case componentids::kLight:
            mLight = component;
            mLightSource = dynamic_cast<LightSource*>(component);
            break;
        case componentids::kPhysics:
            mPhysicsBody = dynamic_cast<PhysicsBody*>(component);
            break;
        case componentids::kPhysicsWaker:
            mPhysicsWaker = dynamic_cast<PhysicsWaker*>(component);
            break;
        case componentids::kUITransform:
            mUIClip = dynamic_cast<UIClip*>(component);
            break;
        case componentids::kDynamicShadow:
            mShadowCasters[0] = dynamic_cast<ShadowCaster*>(component);
            break;
        case componentids::kStaticShadow:
            mShadowCasters[1] = dynamic_cast<ShadowCaster*>(component);
            break;
        case componentids::kFollower:
            mFollower = component;
            break;
        default:
            break;
    }
    // A new channel in the entity's update.
    NoteReplicatedChange();
}

// For components that change their own replicated state. Nothing happens for null, for a component
// without an owner yet, or for an entity without a NetworkOwner.
void ReportReplicatedChange(const cComponent* component) {
    if (const Entity* entity = component ? component->GetEntity() : nullptr)
        if (NetworkOwner* owner = entity->GetNetworkOwner()) owner->OnReplicatedUpdateChanged();
}

cComponent* Entity::GetComponent(uint32_t id) const {
    auto it = std::lower_bound(mComponents.begin(), mComponents.end(), id, LessByID);
    return it != mComponents.end() && (*it)->ComponentID() == id ? *it : nullptr;
}

void Entity::SetTransformProvider(TransformProvider* provider) {
    mTransformProvider = provider;
    // Clearing the provider leaves the last world position, the space flags and the grid entry as
    // they were; only the matrix getters change, falling back to identity.
    if (!provider) return;
    mIsUISpace = provider->IsUISpace();
    mIsWorldSpace = provider->IsWorldSpace();
    mWorldPosition = provider->GetWorldPosition();
    if (mGrid) mGrid->SetPosition(this, mGridSlot, mWorldPosition);
    TellShadowCasters();
}

// Refreshes the cached position from the provider. With fileInGrid false the grid keeps its old
// entry for the entity, but the shadow casters are told either way.
void Entity::SyncWorldPosition(bool fileInGrid) {
    if (!mTransformProvider) return;
    mWorldPosition = mTransformProvider->GetWorldPosition();
    if (mGrid && fileInGrid) mGrid->SetPosition(this, mGridSlot, mWorldPosition);
    TellShadowCasters();
}

void Entity::TellShadowCasters() {
    for (ShadowCaster* caster : mShadowCasters)
        if (caster) caster->OnWorldPositionChanged(mWorldPosition);
}

void Entity::CallPrefabConstructionComplete() {
    // Hooks may add components: walk a copy.
    const std::vector<cComponent*> components = mComponents;
    for (cComponent* component : components) {
        component->OnPrefabConstructionComplete();
        if (component->ComponentID() == componentids::kNetwork) mLocallySimulated = false;
    }
    // Must follow the loop, which clears the flag for a networked entity: a server simulates it
    // all the same. Elsewhere such an entity stays not locally simulated and so loses mCanSleep on
    // the next line.
    if (IsNetworkServer(mSim)) mLocallySimulated = true;
    mCanSleep = mCanSleep && mLocallySimulated;
}

void Entity::OnEntityAdded() {
    const std::vector<cComponent*> components = mComponents;
    for (cComponent* component : components) component->OnEntityAdded();
    // Set last, so that the hooks still run before the entity counts as added.
    mAdded = true;
}

// --- Tags ---

void Entity::ClearQueryCache() {
    // Cached answers may be wrong once the tag set differs, so both tag methods call this after
    // changing mTags.
    QueryCacheSlot* slots = GetQueryCache();
    for (int i = 0; i < kQueryCacheSlots; ++i) slots[i].id = -1;
}

void Entity::AddTag(uint32_t tag) {
    mTags.Add(tag);
    ClearQueryCache();
    NoteReplicatedChange();
}

void Entity::RemoveTag(uint32_t tag) {
    mTags.RemoveTag(tag);
    ClearQueryCache();
    NoteReplicatedChange();
}

// --- Hierarchy ---

void Entity::AttachNodesToRoots(bool atFront) {
    SceneRoots* scene = mSim ? mSim->GetScene() : nullptr;
    // World and UI nodes hang under separate roots. Without a scene neither is moved.
    if (!scene) return;
    if (mNode) scene->GetWorldRoot()->AddChild(mNode, atFront);
    if (mUINode) scene->GetUIRoot()->AddChild(mUINode, atFront);
}

// Works in a fixed order: refuse a loop, flag the change, leave the old parent or platform, join
// the new parent, then tell the components. A null parent sends the nodes to the scene roots.
void Entity::SetParent(Entity* parent, bool atFront) {
    // An entity on a platform has a null mParent too, so SetParent(nullptr) leaves it riding;
    // SetPlatform(nullptr) is the way off.
    if (parent == mParent) return;
    // A parent below this entity (or this entity itself) would close a loop that every walk
    // up the hierarchy would follow forever.
    for (Entity* up = parent; up; up = up->mPlatform ? up->mPlatform : up->mParent) {
        // With A under B under C, C.SetParent(A) walks A, B, C, meets itself and returns before
        // anything has changed.
        if (up == this) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error: SetParent would make entity(%s) its own ancestor.",
                mName.c_str());
            return;
        }
    }
    mNetDirtyBits |= kNetDirtyParent;
    NoteReplicatedChange();
    if (mParent) {
        Entity* old = mParent;
        EraseKeepingOrder(old->mChildren, this);
        // Leaving a world-space parent that stands exactly at the origin and carries
        // kServerNonSleepable is done as a full detach, except on clients: nodes to the roots,
        // hooks run, and the sleep rule applied while the entity has no parent.
        if (!IsNetworkClient(mSim) && old->mIsWorldSpace && old->mWorldPosition == Vector3::Zero &&
            old->GetComponent(componentids::kServerNonSleepable)) {
            mParent = nullptr;
            AttachNodesToRoots(atFront);
            const std::vector<cComponent*> components = mComponents;
            for (cComponent* component : components) component->OnParentChanged(nullptr);
            if (!mRetired && mSim && mSim->GetEntityManager()) mSim->GetEntityManager()->ApplySleepRule(this);
            // For a null parent the work is complete. Otherwise the entity goes on to join the new
            // parent, and its components get OnParentChanged a second time, now with that parent.
            if (!parent || mRetired) return;
        }
    } else if (mPlatform) {
        // Parent and platform exclude each other. SetPlatform(nullptr) takes its mPlatform branch
        // here, so it does not call back into SetParent.
        SetPlatform(nullptr);
    }

    bool added = false;
    if (parent && std::find(parent->mChildren.begin(), parent->mChildren.end(), this) == parent->mChildren.end()) {
        // atFront means the start of mChildren, the same end that MoveToBack uses and the one
        // HitTestUI tries last.
        if (atFront)
            parent->mChildren.insert(parent->mChildren.begin(), this);
        else
            parent->mChildren.push_back(this);
        added = true;
    }
    if (added) {
        mParent = parent;
        if (mNode && parent->mNode) parent->mNode->AddChild(mNode, atFront);
        if (mUINode && parent->mUINode) parent->mUINode->AddChild(mUINode, atFront);
    } else {
        mParent = nullptr;
        AttachNodesToRoots(false);
    }
    // The hooks come last, when list, pointer and nodes already show the new state.
    const std::vector<cComponent*> components = mComponents;
    for (cComponent* component : components) component->OnParentChanged(mParent);
}

// A rider is linked only through mRiders and mPlatform; its scene nodes are not hung under those
// of the platform, unlike those of a child under its parent.
void Entity::SetPlatform(Entity* platform) {
    if (platform == mPlatform) return;
    for (Entity* up = platform; up; up = up->mPlatform ? up->mPlatform : up->mParent) {
        if (up == this) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error: SetPlatform would make entity(%s) its own ancestor.",
                mName.c_str());
            return;
        }
    }
    mNetDirtyBits |= kNetDirtyPlatform;
    NoteReplicatedChange();
    // An entity leaving a parent goes through SetParent, which also moves its nodes to the roots
    // and runs OnParentChanged before the platform is set.
    if (mPlatform)
        EraseKeepingOrder(mPlatform->mRiders, this);
    else if (mParent)
        SetParent(nullptr, false);
    mPlatform = nullptr;
    if (platform && std::find(platform->mRiders.begin(), platform->mRiders.end(), this) == platform->mRiders.end()) {
        platform->mRiders.push_back(this);
        mPlatform = platform;
    }
    const std::vector<cComponent*> components = mComponents;
    for (cComponent* component : components) component->OnPlatformChanged(platform);
}

// Prefers the platform over the parent, the same path that the loop checks in SetParent and
// SetPlatform walk; those checks are what lets this walk end. An entity with neither is its own
// root.
Entity* Entity::GetRootEntity() {
    Entity* entity = this;
    while (Entity* up = entity->mPlatform ? entity->mPlatform : entity->mParent) entity = up;
    return entity;
}

void Entity::MoveToFront() {
    if (!mParent) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Error: MoveToFront cannot be called on an entity(%s) with no parent.",
            mName.c_str());
        return;
    }
    // A retired entity keeps its place in the child list, though its nodes still move. Front is
    // the end of the list: from A, B, C, moving A gives B, C, A, and HitTestUI then tries A first.
    if (!mRetired) {
        EraseKeepingOrder(mParent->mChildren, this);
        mParent->mChildren.push_back(this);
    }
    if (mNode && mParent->mNode) mNode->MoveToFront();
    if (mUINode && mParent->mUINode) mUINode->MoveToFront();
}

void Entity::MoveToBack() {
    if (!mParent) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Error: MoveToBack cannot be called on an entity(%s) with no parent.",
            mName.c_str());
        return;
    }
    if (!mRetired) {
        EraseKeepingOrder(mParent->mChildren, this);
        mParent->mChildren.insert(mParent->mChildren.begin(), this);
    }
    if (mNode) mNode->MoveToBack();
    if (mUINode) mUINode->MoveToBack();
}

void Entity::AddFollower(Follower* follower) { mFollowers.push_back(follower); }

// The last follower fills the gap, so order is not kept: removing B from B, C, D leaves D, C. An
// unknown follower is ignored.
void Entity::RemoveFollower(Follower* follower) {
    auto it = std::find(mFollowers.begin(), mFollowers.end(), follower);
    if (it == mFollowers.end()) return;
    *it = mFollowers.back();
    mFollowers.pop_back();
}

// --- Scene nodes ---

void Entity::CreateNode() {
    if (mNode) return;
    // Exactly large enough: "ENT_" takes 4 characters, the largest GUID, 4294967295, takes 10, and
    // the terminator 1.
    char name[15];
    std::snprintf(name, sizeof name, "ENT_%u", mGUID);
    SceneRoots* scene = mSim ? mSim->GetScene() : nullptr;
    mNode = new SceneGraphNode();
    mNode->AttachToEntity(scene, HashedString(name));
    // A node made late must take over the present state, because SetVisible returns early when the
    // value does not change.
    mNode->mHidden = mSleeping || !mVisible;
    if (mParent && mParent->mNode)
        mParent->mNode->AddChild(mNode, false);
    else if (scene)
        scene->GetWorldRoot()->AddChild(mNode, false);
}

void Entity::CreateUINode() {
    if (mUINode) return;
    char name[15];
    std::snprintf(name, sizeof name, "ENT_%u", mGUID);
    SceneRoots* scene = mSim ? mSim->GetScene() : nullptr;
    mUINode = new SceneGraphNode();
    mUINode->AttachToEntity(scene, HashedString(name));
    mUINode->mLayer = SceneGraphNode::kUILayer;
    // Sleep is left out on purpose of this test, as in UpdateNodeVisibility: it hides only the
    // world node.
    mUINode->mHidden = !mVisible;
    if (mParent && mParent->mUINode)
        mParent->mUINode->AddChild(mUINode, false);
    else if (scene)
        scene->GetUIRoot()->AddChild(mUINode, false);
}

void Entity::SetAABB(float a, float b) {
    // The size is not remembered for later, so CreateNode has to come first.
    if (!mNode) return;
    mNode->mBoundsSize[0] = a;
    mNode->mBoundsSize[1] = b;
}

bool Entity::FollowerHidesEntity() const {
    const Follower* follower = mTransformMotion ? mTransformMotion->GetFollower() : nullptr;
    return follower && follower->HidesEntity();
}

// Sleep, invisibility or a hiding follower each suffice to hide the world node, while the UI node
// goes by mVisible alone. Call this after a change to any of them.
void Entity::UpdateNodeVisibility() {
    if (mNode) mNode->mHidden = mSleeping || !mVisible || FollowerHidesEntity();
    if (mUINode) mUINode->mHidden = !mVisible;
}

void Entity::SetVisible(bool visible) {
    if (visible == mVisible) return;
    mVisible = visible;
    UpdateNodeVisibility();
    // Flipped and not set: this line is reached only on a real change, so hiding and then showing
    // again restores the bit, matching the unchanged end state. The parent and platform bits are
    // set with |= and stay set.
    mNetDirtyBits ^= kNetDirtyVisible;
    NoteReplicatedChange();
}

// --- Matrices and bounds ---

const Matrix4& Entity::GetLocalMatrix() const {
    // A shared identity matrix lets callers hold a reference even when there is no transform.
    return mTransformProvider ? mTransformProvider->GetLocalMatrix() : Matrix4::Identity;
}

const Matrix4& Entity::GetLocalInverseMatrix() const {
    return mTransformProvider ? mTransformProvider->GetLocalInverseMatrix() : Matrix4::Identity;
}

const Matrix4& Entity::GetWorldMatrix() const {
    return mTransformProvider ? mTransformProvider->GetWorldMatrix() : Matrix4::Identity;
}

const Matrix4& Entity::GetWorldInverseMatrix() const {
    return mTransformProvider ? mTransformProvider->GetWorldInverseMatrix() : Matrix4::Identity;
}

void Entity::GetBounds(AABB& out) const {
    if (mRenderable)
        mRenderable->GetBounds(out);
    else
        out = AABB();
}

// Without a renderable the radius is FLT_MAX and not 0, so a distance test would keep the entity
// and not drop it.
float Entity::GetBoundingRadius() const { return mRenderable ? mRenderable->GetBoundingRadius() : FLT_MAX; }

// Without a renderable the result is false and out keeps its old value.
bool Entity::HitTest(bool flag, const Vector2& point, Vector3& out) const {
    return mRenderable && mRenderable->HitTest(flag, point, out);
}

// --- Movement prediction (an entity without a Transform has no prediction history) ---

void Entity::EnableMovementPrediction(bool enable) {
    // Only switching off touches the entity's own flag; switching on is passed to the transform
    // alone.
    if (!enable) mPredictingMovement = false;
    if (mTransformMotion) mTransformMotion->EnableMovementPrediction(enable);
}

bool Entity::FlattenMovementPrediction() { return mTransformMotion && mTransformMotion->FlattenMovementPrediction(); }

void Entity::UpdateMovementPrediction(float dt) {
    if (mTransformMotion) mTransformMotion->UpdateMovementPrediction(dt);
}

bool Entity::LacksFixedTag() const { return !HasTag(kTagFixed); }

bool Entity::CanPredictMovement() const {
    if (HasTag(kTagFixed)) return false;
    return mTransformMotion && mTransformMotion->HasPendingPrediction();
}

// The order sets precedence: a pending prediction with kTagPredictWhilePending wins even over
// kTagNoPrediction. Otherwise prediction must be running, by the entity's flag or the transform's,
// and kTagNoPrediction then vetoes it.
bool Entity::CheckPredictionTags() const {
    const TransformMotion* transform = mTransformMotion;
    if (transform && transform->HasPendingPrediction() && HasTag(kTagPredictWhilePending)) return true;
    if (!mPredictingMovement && !(transform && transform->IsPredictionActive())) return false;
    return !HasTag(kTagNoPrediction);
}

// --- Script access ---

void Entity::PushEvent(const char* name) {
    if (mSim) mSim->PushEntityEvent(name, mGUID);
}

namespace {
// Pushes Ents[guid] and returns true when it is a table; pushes nothing otherwise.
bool PushEntityTable(lua_State* L, uint32_t guid) {
    LuaGetGlobalRaw(L, "Ents");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    // lua_gettable replaces the pushed key with the entry, and removing Ents from beneath it
    // leaves just that entry, so the failure path below has one value to pop.
    lua_pushnumber(L, guid);
    lua_gettable(L, -2);
    lua_remove(L, -2);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}
}  // namespace

uint32_t Entity::GetSkinId() const {
    lua_State* L = mSim ? mSim->GetLuaState() : nullptr;
    if (!L || !PushEntityTable(L, mGUID)) return 0;
    lua_getfield(L, -1, "skin_id");
    // lua_tonumber gives 0 for a missing field, the same number returned when there is no entity
    // table. The pop below removes the value and the table.
    const uint32_t id = ToBits32(lua_tonumber(L, -1));
    lua_pop(L, 2);
    return id;
}

// 0xFFFFFFFF means that no list was found. An index missing from an existing list reads as nil and
// is converted from 0 instead. The index goes to Lua unchanged, so 1 is the first element of an
// ordinary list.
uint32_t Entity::GetAltSkinId(int index) const {
    lua_State* L = mSim ? mSim->GetLuaState() : nullptr;
    if (!L || !PushEntityTable(L, mGUID)) return 0xFFFFFFFFu;
    lua_getfield(L, -1, "alt_skin_ids");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 2);
        return 0xFFFFFFFFu;
    }
    lua_rawgeti(L, -1, index);
    const uint32_t id = ToBits32(lua_tonumber(L, -1));
    // Takes off the element, the list and the entity's table, leaving the stack as it was found.
    lua_pop(L, 3);
    return id;
}

// Leaves its values on the Lua stack, GUID first and then visibility, and returns how many there
// are; the caller must return or pop them.
int Entity::GetHistoryData() const {
    lua_State* L = mSim ? mSim->GetLuaState() : nullptr;
    if (!L) return 0;
    lua_pushnumber(L, mGUID);
    lua_pushboolean(L, mVisible);
    return 2;
}

int Entity::GetAnimStateData() const {
    int count = GetHistoryData();
    // Zero means there is no Lua state, so the lines below may use mSim and L without a test.
    if (count == 0) return 0;
    // Scripts ask this only of entities with both components; one without pushes what it has.
    lua_State* L = mSim->GetLuaState();
    // The counts must match what was pushed: with 2 values from above, 3 from the transform and 2
    // from the animation, the result is 7.
    if (mTransformMotion) count += mTransformMotion->GetHistoryData(L);
    if (mAnimationState) count += mAnimationState->GetHistoryData(L);
    return count;
}

// --- Other ---

void Entity::GetDebugString(StringBuilder& builder) const {
    builder.Append("GUID:").AppendUInt(mGUID).Append(" Name: ").Append(mName.c_str()).Append(" Tags: ");
    mTags.GetDebugString(builder);
    builder.Append("\nPrefab: ").Append(mPrefabName.c_str()).Append("\n");
    if (mParent) builder.Append("Parent:").AppendUInt(mParent->mGUID).Append("\n");
    for (cComponent* component : mComponents) {
        builder.Append(component->GetName()).Append(": ");
        component->GetDebugString(builder);
        builder.Append("\n");
    }
}

void Entity::DebugRender(DebugRenderer* renderer, DebugRenderer* secondTarget) {
    for (cComponent* component : mComponents) component->DebugRender(renderer, secondTarget);
    // Components have drawn by now; only the box needs the renderer, a world node and the
    // simulation.
    if (!renderer || !mNode || !mSim) return;
    // The twelve edges of the world node's box, as corner pairs of AABB::GetCorners.
    static constexpr int kEdges[12][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {2, 4},
                                          {2, 6}, {3, 5}, {3, 6}, {4, 7}, {5, 7}, {6, 7}};
    Vector3 corners[8];
    // kEdges depends on the corner order: 0 meets 1, 2 and 3, its opposite 7 meets 4, 5 and 6, and
    // three edges at each of 8 corners, shared by two, make 12.
    mNode->mBounds.GetCorners(corners);
    RenderService& service = mSim->GetGame().GetRenderService();
    for (const auto& edge : kEdges) service.AddDebugLine(renderer, corners[edge[0]], corners[edge[1]], kBoundsColour);
}

// Searches depth first, children before the entity itself and later siblings before earlier ones.
// An entity that fails the first test also shuts out everything below it.
Entity* Entity::HitTestUI(const Vector2& point) {
    if (mIsWorldSpace || !mClickable || HasTag(kTagNoClick) || (mUINode && mUINode->mHidden)) return nullptr;
    // Without a UITransform there is nothing to clip against.
    bool inside = true;
    float x, y, w, h;
    // Both edges count as inside: for x 10 and w 100, a point at 110 is in and one at 111 is out.
    // A point outside skips the children, but the entity's own renderable is still tested.
    if (mUIClip && mUIClip->GetClipRect(x, y, w, h))
        inside = x <= point.x && point.x <= x + w && y <= point.y && point.y <= y + h;
    if (inside) {
        for (size_t i = mChildren.size(); i-- > 0;) {
            // Covers a list that a nested call has shortened: if only 2 children remain when i is
            // 3, it skips down to 1.
            if (i >= mChildren.size()) continue;
            if (Entity* hit = mChildren[i]->HitTestUI(point)) return hit;
        }
    }
    Vector3 unused;
    if (mRenderable && mRenderable->HitTest(false, point, unused)) return this;
    return nullptr;
}

// Undoes ties that reach into other objects. It runs in Retire, or in the destructor for an entity
// that was not retired.
void Entity::ReleaseNeighbourLinks() {
    DetachNetVars();
    if (Follower* follower = mTransformMotion ? mTransformMotion->GetFollower() : nullptr)
        follower->FollowSymbol(0, HashedString(), Vector3::Zero, false, false);
    if (mNetworkOwner) mNetworkOwner->SetOwner(NetworkOwner::kUnassignedOwner);
    if (mPhysicsWaker) mPhysicsWaker->ReleaseWokenBodies();
}

void Entity::Retire() {
    // A second retirement would only repeat the script calls for the children.
    if (mRetired) return;
    ReleaseNeighbourLinks();
    // Set before the manager and the scripts are called, so that a Retire coming back from them
    // returns at once.
    mRetired = true;
    NoteReplicatedChange();
    // DestroyEntity must leave this object alive for now, as the lines below still read its
    // children and followers.
    if (mSim && mSim->GetEntityManager()) mSim->GetEntityManager()->DestroyEntity(this);

    // Scripts may re-parent or retire entities from RemoveEntity: walk GUIDs taken beforehand.
    std::vector<uint32_t> children;
    const bool server = IsNetworkServer(mSim);
    // A server removes all the children; elsewhere those with a network component are passed over.
    for (Entity* child : mChildren)
        if (server || !child->HasNetworkComponent()) children.push_back(child->mGUID);
    if (mSim)
        for (uint32_t guid : children) mSim->RemoveEntity(guid);

    const std::vector<Follower*> followers = mFollowers;
    for (Follower* follower : followers) follower->UpdateFollow();
    // Emptied so that the destructor does not update the same followers again.
    mFollowers.clear();
}

void Entity::SetSleeping(bool asleep) {
    const uint32_t step = mSim ? mSim->GetStepCount() : 0;
    // Repeating a state does nothing, except in the step of creation, so that components hear
    // their first state. Created awake in step 40, SetSleeping(false) runs OnWake in step 40 but
    // returns here in step 41.
    if (asleep == mSleeping && mCreationStep != step) return;
    if (asleep != mSleeping) {
        // Changed before the node update and the hooks, which would otherwise see the old state.
        mSleeping = asleep;
        NoteReplicatedChange();
    }
    UpdateNodeVisibility();
    const std::vector<cComponent*> components = mComponents;
    for (cComponent* component : components) {
        if (asleep)
            component->OnSleep();
        else
            component->OnWake();
    }
    if (!mSim) return;
    // Scripts hear of it after the components: first the entity's own event, then the global
    // function with the GUID as its one argument.
    mSim->PushEntityEvent(asleep ? "entitysleep" : "entitywake", mGUID);
    if (lua_State* L = mSim->GetLuaState()) {
        LuaGetGlobalRaw(L, asleep ? "OnEntitySleep" : "OnEntityWake");
        lua_pushnumber(L, mGUID);
        mSim->CallLua(1, 0);
    }
}
