#pragma once
// The ParticleEmitter component: one particle system of an entity that its scripts drive
// directly (script class "ParticleEmitter"). Scripts spawn every particle with a lifetime, a
// position relative to the entity at that moment and a velocity; the component moves and ages
// them each tick while the entity is awake and draws them each frame through its node under the
// entity's node. The buffer, the default envelopes and the node's place in the scene come when
// the prefab's construction completes.
#include <cstdint>
#include <memory>

#include "game/render/particleemittercore.h"
#include "simlib/component.h"
#include "util/hashedstring.h"

class ParticleEmitterNode;

class ParticleEmitterComponent : public cComponent, public ParticleEmitterCore {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("ParticleEmitter");

    ParticleEmitterComponent();
    ~ParticleEmitterComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ParticleEmitter"; }
    // Nothing while the entity sleeps; rotating particles keep their spin.
    void Update(float dt) override;
    void OnPrefabConstructionComplete() override;
    void OnAttached() override;

    // The position is relative to the entity; the particle then lives in world space.
    void AddParticle(float lifetime, const Vector3& position, const Vector3& velocity);
    void AddParticleUV(float lifetime, const Vector3& position, const Vector3& velocity, const Vector2& uvOffset);
    void AddRotatingParticle(float lifetime, const Vector3& position, const Vector3& velocity, float angle,
                             float angularVelocity);
    void AddRotatingParticleUV(float lifetime, const Vector3& position, const Vector3& velocity, float angle,
                               float angularVelocity, const Vector2& uvOffset);

    // With the game's renderer and envelope registry.
    void SetRenderResources(const char* textureName, const char* effectName);
    void SetColourEnvelope(const char* name);
    void SetScaleEnvelope(const char* name);
    void SetLayer(int32_t layer);
    int32_t GetLayer() const { return mLayer; }

    ParticleEmitterNode* GetNode() const { return mNode.get(); }
    // The game's renderer; null without one.
    GameRenderer* GetRenderer() const;

private:
    Vector3 EntityPosition() const;

    std::unique_ptr<ParticleEmitterNode> mNode;
};
