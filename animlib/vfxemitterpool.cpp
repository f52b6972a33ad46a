/*
 * Keeps emitters in a fixed slot array, where a slot's flags decide what happens to it. Allocate
 * claims a slot and fills it from the factory, Release only gives up ownership, and Update later
 * notices that the emitter has run dry. Update and Destroy both end in Free, which either deletes
 * the emitter or parks it in the retired list that CacheForRender empties.
 */
#include "animlib/vfxemitterpool.h"

#include <new>

#include "mathlib/matrix.h"
#include "simlib/entity.h"
#include "simlib/scenegraphnode.h"

VFXEmitterPool::VFXEmitterPool(EmitterFactory factory) : mFactory(std::move(factory)) {
    // Calling an empty std::function throws, so a default stands in and Allocate can call the
    // factory unchecked.
    if (!mFactory) mFactory = [] { return std::make_unique<PooledVFXEmitter>(); };
}

VFXEmitterPool::~VFXEmitterPool() = default;

void VFXEmitterPool::SetFactory(EmitterFactory factory) {
    mFactory = factory ? std::move(factory) : [] { return std::make_unique<PooledVFXEmitter>(); };
}

int VFXEmitterPool::Allocate() {
    for (int i = 0; i < kSlotCount; ++i) {
        Slot& slot = mSlots[static_cast<size_t>(i)];
        if (slot.mInUse) continue;
        slot.mInUse = true;
        ++mInUseCount;
        slot.mOwned = true;
        slot.mDrained = false;
        try {
            slot.mEmitter = mFactory();
        } catch (const std::bad_alloc&) {
            // The index is still returned: Get gives null for it, and the slot counts as in use
            // until Destroy or DestroyAll frees it.
            slot.mEmitter.reset();
        }
        return i;
    }
    return kNoSlot;
}

PooledVFXEmitter* VFXEmitterPool::Get(int index) const {
    // IsSlot compares as unsigned, so kNoSlot (-1) becomes 4294967295 and fails the test against
    // 512.
    return IsSlot(index) ? mSlots[static_cast<size_t>(index)].mEmitter.get() : nullptr;
}

void VFXEmitterPool::Release(int index) {
    if (!IsSlot(index)) return;
    Slot& slot = mSlots[static_cast<size_t>(index)];
    slot.mOwned = false;
    if (slot.mEmitter) slot.mEmitter->SetEntity(nullptr);
}

void VFXEmitterPool::SetSuspended(int index, bool suspended) {
    if (IsSlot(index)) mSlots[static_cast<size_t>(index)].mSuspended = suspended;
}

void VFXEmitterPool::Free(Slot& slot) {
    // Before the first collection no frame can hold the node, so the reset below deletes the
    // emitter; afterwards the move leaves that reset nothing to do.
    if (slot.mEmitter && mFramesCollect) {
        slot.mEmitter->SetEntity(nullptr);  // the entity may go before the emitter does
        mRetired.push_back(std::move(slot.mEmitter));
    }
    slot.mEmitter.reset();
    // Destroy may hit a slot that is already free, as DestroyAll does, and must not count it down
    // twice.
    if (slot.mInUse) --mInUseCount;
    slot.mInUse = slot.mOwned = slot.mDrained = false;
}

void VFXEmitterPool::Destroy(int index) {
    if (IsSlot(index)) Free(mSlots[static_cast<size_t>(index)]);
}

void VFXEmitterPool::DestroyAll() {
    for (int i = 0; i < kSlotCount; ++i) Destroy(i);
}

void VFXEmitterPool::Update(float dt) {
    if (mInUseCount == 0) return;  // the dedicated server's pool, every tick
    for (Slot& slot : mSlots) {
        if (!slot.mInUse || slot.mSuspended || !slot.mEmitter) continue;
        slot.mEmitter->Update(dt);
        // Counted after the update, so particles that expire in this tick no longer hold the slot.
        if (slot.mOwned || slot.mEmitter->GetLiveParticleCount() > 0) continue;
        if (!slot.mDrained) {
            slot.mDrained = true;
            continue;
        }
        Free(slot);
    }
}

void VFXEmitterPool::CacheForRender(const ViewData& view, std::vector<CollectedNode>& list, uint64_t parentKey) {
    // The frame before this one is drawn by now.
    mRetired.clear();
    mFramesCollect = true;
    for (const Slot& slot : mSlots) {
        if (!slot.mInUse || slot.mSuspended || !slot.mEmitter) continue;
        SceneGraphNode* node = slot.mEmitter->GetNode();
        if (!node) continue;
        // A released emitter keeps the place it last had.
        if (const Entity* entity = slot.mEmitter->GetEntity()) {
            const Entity* parent = entity->GetParent();
            node->SetTransform(parent ? parent->GetWorldMatrix() * entity->GetLocalMatrix() : entity->GetWorldMatrix());
        }
        // The bounds use the world transform, so the node has to be placed first.
        if (view.mFrustum.IntersectsAABB(node->GetBounds(node->GetWorldTransform(), view.mView)))
            node->Collect(view, Matrix4::Identity, list, parentKey);
    }
}

int VFXEmitterPool::CountInUse() const { return mInUseCount; }
