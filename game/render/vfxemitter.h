#pragma once
// One emitter of a multi-emitter visual effect (VFXEffect component), living in the game's pool
// of 512 slots rather than in its entity, so that its particles can finish their lives after the
// effect is gone. Beyond the particle emitter it has angular acceleration and drag, depth writes,
// a sort offset, world-space and follow modes, quads stretched along the velocity, trail ribbons,
// ground physics and removal with its entity. Its node is not in the scene graph: the pool places
// and collects it.
#include <cstdint>
#include <memory>
#include <vector>

#include "animlib/pooledvfxemitter.h"
#include "game/render/particleemittercore.h"
#include "game/render/particleemitternode.h"
#include "simlib/scenegraphnode.h"

class GameRenderer;
class VFXEmitterNode;

class VFXEmitter : public PooledVFXEmitter, public ParticleEmitterCore {
public:
    VFXEmitter();
    ~VFXEmitter() override;

    // When the effect's prefab is complete: a new node, the default envelopes, a new buffer.
    void Prepare(const EnvelopeRegistry* registry, GameRenderer* renderer);
    void Update(float dt) override;
    int GetLiveParticleCount() const override { return GetNumLiveParticles(); }
    SceneGraphNode* GetNode() const override;

    void SetLayer(int32_t layer);
    int32_t GetLayer() const { return mLayer; }
    void SetFollowEmitter(bool on) { mFollow = on; }
    void SetWorldSpaceEmitter(bool on) { mWorldSpace = on; }
    void SetKillOnEntityDeath(bool on) { mKillOnEntityDeath = on; }
    // There is no way back.
    void SetIsTrailEmitter() { mTrail = true; }

    bool IsFollowing() const { return mFollow; }
    bool IsWorldSpace() const { return mWorldSpace; }
    bool KillsOnEntityDeath() const { return mKillOnEntityDeath; }
    bool IsTrail() const { return mTrail; }
    bool IsDepthWriteOn() const { return mDepthWrite; }
    bool IsRotatingOnVelocity() const { return mRotateOnVelocity; }
    bool HasGroundPhysics() const { return mGroundPhysics; }
    float GetAngularAcceleration() const { return mAngularAcceleration; }

private:
    bool mFollow = false;
    bool mWorldSpace = false;
    bool mKillOnEntityDeath = false;
    bool mTrail = false;
    std::unique_ptr<VFXEmitterNode> mNode;
};

class VFXEmitterNode : public ParticleNodeBase {
public:
    VFXEmitterNode(VFXEmitter* emitter, GameRenderer* renderer, int layer);

    // The emitter's sort offset in place of the node's.
    int8_t GetFinalOffset() const override { return mEmitter->GetSortOffset(); }
    void CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) override;

private:
    VFXEmitter* mEmitter;
};

class VFXEmitterRenderJob : public RenderJob {
public:
    VFXEmitterRenderJob(SceneGraphNode* node, ResourceHandle vertexDescription)
        : RenderJob(node), mVertexDescription(vertexDescription) {}
    void Execute(Renderer& renderer, const ViewData& view, const PassData* pass) override;

    ResourceHandle mVertexDescription;
    // The identity but for the node's world translation at collection.
    Matrix4 mTranslation;
    ParticleDrawState mState;
};
