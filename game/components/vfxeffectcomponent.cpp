/*
 * Runs a set of particle emitters taken from the game's pool and addresses them by index.
 * InitEmitters fills mSlots with pool slots; methods that take an index look the emitter up
 * through it and do nothing when there is none. One flag, mSuspended, pauses the slots while the
 * entity sleeps or the effect is following. OnPrefabConstructionComplete prepares the emitters
 * with envelopes and renderer, and a new InitEmitters or the destructor releases the slots.
 */
#include "game/components/vfxeffectcomponent.h"

#include <algorithm>

#include "animlib/vfxemitterpool.h"
#include "game/components/envelopecomponent.h"
#include "game/components/followercomponent.h"
#include "gamelib/game.h"
#include "renderlib/gamerenderer.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"

void InstallVFXEmitterFactory(VFXEmitterPool& pool) {
    // GetEmitter casts pool entries to VFXEmitter, so an entry of another kind would count as no
    // emitter.
    pool.SetFactory([] { return std::make_unique<VFXEmitter>(); });
}

VFXEffectComponent::~VFXEffectComponent() { ReleaseEmitters(); }

VFXEmitterPool* VFXEffectComponent::Pool() const {
    // Once InitEmitters has found a pool it is kept, so slots go back to the pool they came from.
    if (mPool) return mPool;
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr;
    return game ? game->GetVFXEmitterPool() : nullptr;
}

bool VFXEffectComponent::EntityAsleep() const { return mEntity && mEntity->IsSleeping(); }

VFXEmitter* VFXEffectComponent::GetEmitter(uint32_t index) const {
    const int32_t slot = GetSlot(index);
    return mPool && slot >= 0 ? dynamic_cast<VFXEmitter*>(mPool->Get(slot)) : nullptr;
}

void VFXEffectComponent::ReleaseEmitters() {
    if (!mPool) return;
    for (uint32_t k = 0; k < mSlots.size(); ++k) {
        const int32_t slot = mSlots[k];
        if (slot < 0) continue;
        const VFXEmitter* emitter = GetEmitter(k);
        // Read before Release, while the slot is still this component's.
        const bool kill = emitter && emitter->KillsOnEntityDeath();
        // A released slot left suspended would never be updated, drained or freed.
        mPool->SetSuspended(slot, false);
        mPool->Release(slot);
        // Other emitters stay in the pool after Release so that they can drain; these go at once.
        if (kill) mPool->Destroy(slot);
    }
    // Emptied so that a further call, such as the destructor's, releases nothing twice.
    mSlots.clear();
}

void VFXEffectComponent::InitEmitters(int32_t count) {
    ReleaseEmitters();
    mPool = Pool();
    // No effect can hold more emitters than the pool has.
    const int32_t n = std::clamp(count, 0, VFXEmitterPool::kSlotCount);
    // Every index starts without a slot, so a failed allocation leaves that index empty and the
    // others keep their numbers.
    mSlots.assign(static_cast<size_t>(n), VFXEmitterPool::kNoSlot);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t slot = mPool ? mPool->Allocate() : VFXEmitterPool::kNoSlot;
        if (PooledVFXEmitter* emitter = mPool ? mPool->Get(slot) : nullptr) {
            mSlots[static_cast<size_t>(k)] = slot;
            emitter->SetEntity(mEntity);
            // New slots take over a suspension that was set before they were allocated.
            mPool->SetSuspended(slot, mSuspended);
            continue;
        }
        if (slot != VFXEmitterPool::kNoSlot) mPool->Destroy(slot);
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
            "[VFXEffectEmit] Failed to allocate an emitter from a maximum of %d; reduce particle emitters.",
            VFXEmitterPool::kSlotCount);
    }
}

Vector3 VFXEffectComponent::SpawnPosition(const VFXEmitter& emitter, const Vector3& position) const {
    // Only an emitter that is neither following nor in world space gets the entity's position
    // added: an entity at (10, 0, 5) and a position of (0, 1, 0) give (10, 1, 5).
    if (emitter.IsFollowing() || emitter.IsWorldSpace() || !mEntity) return position;
    return position + mEntity->GetWorldPosition();
}

void VFXEffectComponent::AddParticle(uint32_t index, float lifetime, const Vector3& position, const Vector3& velocity) {
    // While suspended, new particles are dropped, not queued; the other three add methods do the
    // same.
    VFXEmitter* emitter = mSuspended ? nullptr : GetEmitter(index);
    if (emitter) emitter->AddParticle(lifetime, SpawnPosition(*emitter, position), velocity);
}

void VFXEffectComponent::AddParticleUV(uint32_t index, float lifetime, const Vector3& position, const Vector3& velocity,
                                       const Vector2& uvOffset) {
    VFXEmitter* emitter = mSuspended ? nullptr : GetEmitter(index);
    if (emitter) emitter->AddParticleUV(lifetime, SpawnPosition(*emitter, position), velocity, uvOffset);
}

void VFXEffectComponent::AddRotatingParticle(uint32_t index, float lifetime, const Vector3& position,
                                             const Vector3& velocity, float angle, float angularVelocity) {
    VFXEmitter* emitter = mSuspended ? nullptr : GetEmitter(index);
    if (emitter)
        emitter->AddRotatingParticle(lifetime, SpawnPosition(*emitter, position), velocity, angle, angularVelocity);
}

void VFXEffectComponent::AddRotatingParticleUV(uint32_t index, float lifetime, const Vector3& position,
                                               const Vector3& velocity, float angle, float angularVelocity,
                                               const Vector2& uvOffset) {
    VFXEmitter* emitter = mSuspended ? nullptr : GetEmitter(index);
    if (emitter)
        emitter->AddRotatingParticleUV(lifetime, SpawnPosition(*emitter, position), velocity, angle, angularVelocity,
                                       uvOffset);
}

void VFXEffectComponent::SetRenderResources(uint32_t index, const char* textureName, const char* effectName) {
    if (VFXEmitter* emitter = GetEmitter(index)) {
        Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
        auto* renderer = sim ? dynamic_cast<GameRenderer*>(&sim->GetGame().GetRenderService()) : nullptr;
        emitter->SetRenderResources(renderer, textureName, effectName);
    }
}

void VFXEffectComponent::SetColourEnvelope(uint32_t index, const char* name) {
    if (VFXEmitter* emitter = GetEmitter(index))
        emitter->SetColourEnvelope(GetEnvelopeRegistry(mEntity ? mEntity->GetSimulation() : nullptr), name);
}

void VFXEffectComponent::SetScaleEnvelope(uint32_t index, const char* name) {
    if (VFXEmitter* emitter = GetEmitter(index))
        emitter->SetScaleEnvelope(GetEnvelopeRegistry(mEntity ? mEntity->GetSimulation() : nullptr), name);
}

void VFXEffectComponent::SetSuspended(bool suspended) {
    if (suspended == mSuspended) return;
    // Stored even without a pool, so InitEmitters can apply it to the slots it allocates later.
    mSuspended = suspended;
    if (!mPool) return;
    for (int32_t slot : mSlots) mPool->SetSuspended(slot, suspended);
}

void VFXEffectComponent::Update(float) {
    // The elapsed time is not used; this only polls the sleep state. While following, the
    // suspension set by SetFollowing must stand even if the entity is awake.
    if (!mFollowing) SetSuspended(EntityAsleep());
}

void VFXEffectComponent::SetFollowing(bool following) {
    if (following == mFollowing) return;
    mFollowing = following;
    // Leaving the following state goes back to the entity's sleep state, so a sleeping entity's
    // emitters stay suspended.
    SetSuspended(following || EntityAsleep());
}

void VFXEffectComponent::FastForward(uint32_t index, float seconds) {
    Update(seconds);
    // The time goes straight to the emitter, not through the pool, so the slot's suspension is not
    // consulted here.
    if (VFXEmitter* emitter = GetEmitter(index)) emitter->Update(seconds);
}

void VFXEffectComponent::OnPrefabConstructionComplete() {
    bool hide = mSuspended;
    if (auto* follower = mEntity ? mEntity->GetComponent<FollowerComponent>() : nullptr) {
        follower->SetVFXEffect(this);
        hide = hide || follower->HidesEntity();
    }
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    const EnvelopeRegistry* registry = GetEnvelopeRegistry(sim);
    auto* renderer = sim ? dynamic_cast<GameRenderer*>(&sim->GetGame().GetRenderService()) : nullptr;
    for (uint32_t k = 0; k < mSlots.size(); ++k) {
        if (VFXEmitter* emitter = GetEmitter(k)) emitter->Prepare(registry, renderer);
        // hide joins the follower's state to the component's own suspension and goes to the slots
        // only; this loop leaves mSuspended as it is.
        if (mPool) mPool->SetSuspended(mSlots[k], hide);
    }
}
