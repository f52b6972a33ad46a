#pragma once
// The VFXEffect component: an entity's visual effect made of several emitters taken from the
// game's pool (script class "VFXEffect"). It owns none of them: it keeps their slots, forwards
// every script call addressed by emitter index, converts spawn positions into the emitters'
// space, suspends the emitters while the entity sleeps or its Follower hides it, prepares them
// when the prefab is complete and lets them go when it is destroyed: the ones marked to die with
// the entity at once, the others once their particles are gone.
#include <cstdint>
#include <vector>

#include "game/render/vfxemitter.h"
#include "simlib/component.h"
#include "util/hashedstring.h"

class VFXEmitterPool;

class VFXEffectComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("VFXEffect");

    VFXEffectComponent() = default;
    ~VFXEffectComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "VFXEffect"; }
    // Keeps the suspension in line with the entity's sleep unless the Follower rules it.
    void Update(float dt) override;
    // Registers with the entity's Follower, prepares every emitter and sets their suspension.
    void OnPrefabConstructionComplete() override;

    // Takes count emitters from the pool; a slot the pool cannot give is logged and its index
    // stays inert. A second call first lets the earlier emitters go.
    void InitEmitters(int32_t count);
    uint32_t GetEmitterCount() const { return static_cast<uint32_t>(mSlots.size()); }
    int32_t GetSlot(uint32_t index) const { return index < mSlots.size() ? mSlots[index] : -1; }
    // Emitter `index`; null past the count, for a slot the pool could not give, or without a pool.
    VFXEmitter* GetEmitter(uint32_t index) const;

    // Ignored without a message while suspended. The position is relative to the entity unless the
    // emitter follows it or takes world positions.
    void AddParticle(uint32_t index, float lifetime, const Vector3& position, const Vector3& velocity);
    void AddParticleUV(uint32_t index, float lifetime, const Vector3& position, const Vector3& velocity,
                       const Vector2& uvOffset);
    void AddRotatingParticle(uint32_t index, float lifetime, const Vector3& position, const Vector3& velocity,
                             float angle, float angularVelocity);
    void AddRotatingParticleUV(uint32_t index, float lifetime, const Vector3& position, const Vector3& velocity,
                               float angle, float angularVelocity, const Vector2& uvOffset);

    void SetRenderResources(uint32_t index, const char* textureName, const char* effectName);
    void SetColourEnvelope(uint32_t index, const char* name);
    void SetScaleEnvelope(uint32_t index, const char* name);

    void SetSuspended(bool suspended);
    bool IsSuspended() const { return mSuspended; }
    // The entity's Follower lost (true) or found again (false) its leader's symbol.
    void SetFollowing(bool following);
    bool IsFollowing() const { return mFollowing; }
    // Re-evaluates the suspension, then advances emitter index by one step, even when suspended.
    void FastForward(uint32_t index, float seconds);

private:
    VFXEmitterPool* Pool() const;
    bool EntityAsleep() const;
    // The spawn position in the emitter's space.
    Vector3 SpawnPosition(const VFXEmitter& emitter, const Vector3& position) const;
    void ReleaseEmitters();

    std::vector<int32_t> mSlots;
    bool mSuspended = false;
    bool mFollowing = false;
    VFXEmitterPool* mPool = nullptr;
};

// The game's VFX pool made to hold particle emitters (the game simulation's set-up).
void InstallVFXEmitterFactory(VFXEmitterPool& pool);
