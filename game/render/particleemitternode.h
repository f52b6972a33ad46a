#pragma once
// The scene node of a ParticleEmitter component and its render job. At collection the node
// copies the live particles and every setting the draw needs into the frame's scratch memory;
// the job builds one quad per particle (24-byte vertices) and draws them with one call in the
// normal pass, and in the bloom pass too when bloom is on.
#include <cstdint>
#include <vector>

#include "game/render/particleemittercore.h"
#include "simlib/scenegraphnode.h"

class GameRenderer;
class ParticleEmitterComponent;

class ParticleEmitterNode : public SceneGraphNode {
public:
    ParticleEmitterNode(ParticleEmitterComponent* emitter, GameRenderer* renderer, int layer);

    int8_t GetSortOrder() const override;
    void CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) override;
    void Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                bool destroyAfter) override;
    // A cube of the emitter's radius around the node's world position.
    AABB GetBounds(const Matrix4& world, const Matrix4& view) override;

private:
    ParticleEmitterComponent* mEmitter;
    GameRenderer* mRenderer;
    ResourceHandle mVertexDescription;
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

// Both emitters' bounds: a cube of half-size radius around the world matrix's translation.
AABB ParticleBounds(const Matrix4& world, float radius);
