#pragma once
// The scene nodes of both particle emitters, and the ParticleEmitter component's node with its
// render job. At collection a node copies the live particles and every setting the draw needs
// into the frame's scratch memory; the job builds one quad per particle (24-byte vertices) and
// draws them with one call in the normal pass, and in the bloom pass too when bloom is on.
#include <cstdint>
#include <vector>

#include "game/render/particleemittercore.h"
#include "simlib/scenegraphnode.h"

class GameRenderer;
class ParticleEmitterComponent;

// What both emitters' nodes share: the emitter's sort order, culling by its radius, drawing a
// job that needs nothing of the node.
class ParticleNodeBase : public SceneGraphNode {
public:
    ParticleNodeBase(const ParticleEmitterCore* emitter, GameRenderer* renderer, int layer, const char* name);

    int8_t GetSortOrder() const override { return mCore->GetSortOrder(); }
    void Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                bool destroyAfter) override;
    // A cube of the emitter's radius around the node's world position.
    AABB GetBounds(const Matrix4& world, const Matrix4& view) override;

protected:
    const ParticleEmitterCore* mCore;
    GameRenderer* mRenderer;
};

class ParticleEmitterNode : public ParticleNodeBase {
public:
    ParticleEmitterNode(ParticleEmitterComponent* emitter, GameRenderer* renderer, int layer);

    void CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) override;
};

class ParticleEmitterRenderJob : public RenderJob {
public:
    ParticleEmitterRenderJob(SceneGraphNode* node, GameRenderer* renderer, ResourceHandle vertexDescription)
        : RenderJob(node), mRenderer(renderer), mVertexDescription(vertexDescription) {}
    void Execute(Renderer& renderer, const ViewData& view, const PassData* pass) override;

    GameRenderer* mRenderer;
    ResourceHandle mVertexDescription;
    ParticleDrawState mState;
};
