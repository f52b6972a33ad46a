/*
 * Ties a particle system to an entity: the base class ParticleEmitterCore holds the particles, and
 * this class supplies what it lacks, namely the entity's position, the renderer, the envelope
 * registry and the sleep test. Attaching creates the draw node; completing the prefab prepares the
 * particles and hangs the node under the entity's node.
 */
#include "game/components/particleemittercomponent.h"

#include "game/components/envelopecomponent.h"
#include "game/render/particleemitternode.h"
#include "renderlib/gamerenderer.h"
#include "simlib/entity.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"

ParticleEmitterComponent::ParticleEmitterComponent() : ParticleEmitterCore("[VFXParticleEmit]") {}

// The node leaves the entity's node as it goes.
ParticleEmitterComponent::~ParticleEmitterComponent() = default;

GameRenderer* ParticleEmitterComponent::GetRenderer() const {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    // The cast gives null when the render service is not a GameRenderer, so callers must cope with
    // null.
    return sim ? dynamic_cast<GameRenderer*>(&sim->GetGame().GetRenderService()) : nullptr;
}

void ParticleEmitterComponent::OnAttached() {
    // Destroys a previous node before the new one is built; assignment alone would let both exist
    // for a moment.
    mNode.reset();
    mNode = std::make_unique<ParticleEmitterNode>(this, GetRenderer(), mLayer);
}

void ParticleEmitterComponent::OnPrefabConstructionComplete() {
    PrepareParticles(GetEnvelopeRegistry(mEntity ? mEntity->GetSimulation() : nullptr));
    if (mNode && mEntity)
        if (SceneGraphNode* parent = mEntity->GetNode()) parent->AddChild(mNode.get(), false);
}

void ParticleEmitterComponent::Update(float dt) {
    // Sleep freezes the particles rather than removing them: they neither move nor age until the
    // entity wakes.
    if (mEntity && mEntity->IsSleeping()) return;
    UpdateParticles(dt, 0.0f, 0.0f, false);
}

Vector3 ParticleEmitterComponent::EntityPosition() const {
    return mEntity ? mEntity->GetWorldPosition() : Vector3(0.0f, 0.0f, 0.0f);
}

void ParticleEmitterComponent::AddParticle(float lifetime, const Vector3& position, const Vector3& velocity) {
    // The offset is added once, at spawn: (0, 1, 0) on an entity at (10, 0, 5) starts at (10, 1,
    // 5) and doesn't follow the entity later. The base-class qualifier is needed, since without it
    // the method would call itself.
    ParticleEmitterCore::AddParticle(lifetime, position + EntityPosition(), velocity);
}

void ParticleEmitterComponent::AddParticleUV(float lifetime, const Vector3& position, const Vector3& velocity,
                                             const Vector2& uvOffset) {
    ParticleEmitterCore::AddParticleUV(lifetime, position + EntityPosition(), velocity, uvOffset);
}

void ParticleEmitterComponent::AddRotatingParticle(float lifetime, const Vector3& position, const Vector3& velocity,
                                                   float angle, float angularVelocity) {
    ParticleEmitterCore::AddRotatingParticle(lifetime, position + EntityPosition(), velocity, angle, angularVelocity);
}

void ParticleEmitterComponent::AddRotatingParticleUV(float lifetime, const Vector3& position, const Vector3& velocity,
                                                     float angle, float angularVelocity, const Vector2& uvOffset) {
    ParticleEmitterCore::AddRotatingParticleUV(lifetime, position + EntityPosition(), velocity, angle, angularVelocity,
                                               uvOffset);
}

void ParticleEmitterComponent::SetRenderResources(const char* textureName, const char* effectName) {
    ParticleEmitterCore::SetRenderResources(GetRenderer(), textureName, effectName);
}

void ParticleEmitterComponent::SetColourEnvelope(const char* name) {
    ParticleEmitterCore::SetColourEnvelope(GetEnvelopeRegistry(mEntity ? mEntity->GetSimulation() : nullptr), name);
}

void ParticleEmitterComponent::SetScaleEnvelope(const char* name) {
    ParticleEmitterCore::SetScaleEnvelope(GetEnvelopeRegistry(mEntity ? mEntity->GetSimulation() : nullptr), name);
}

void ParticleEmitterComponent::SetLayer(int32_t layer) {
    mLayer = layer;
    // A node that already exists gets the layer now; one created later takes it from mLayer in
    // OnAttached.
    if (mNode) mNode->mLayer = layer;
}
