#include "game/render/particleemitternode.h"

#include <memory>
#include <new>

#include "game/components/particleemittercomponent.h"
#include "gamelib/framescratch.h"
#include "renderlib/gamerenderer.h"
#include "systemlib/assert.h"

AABB ParticleBounds(const Matrix4& world, float radius) {
    const Vector3 centre(world[3], world[7], world[11]);
    const Vector3 half(radius, radius, radius);
    return AABB(centre - half, centre + half);
}

ParticleEmitterNode::ParticleEmitterNode(ParticleEmitterComponent* emitter, GameRenderer* renderer, int layer)
    : SceneGraphNode(nullptr, HashedString("ParticleEmitterNode")),
      mEmitter(emitter),
      mRenderer(renderer),
      mVertexDescription(renderer ? renderer->GetParticleVertexDescription() : INVALID_RESOURCE_HANDLE) {
    mLayer = layer;
}

int8_t ParticleEmitterNode::GetSortOrder() const { return mEmitter->GetSortOrder(); }

AABB ParticleEmitterNode::GetBounds(const Matrix4& world, const Matrix4&) {
    return ParticleBounds(world, mEmitter->GetRadius());
}

void ParticleEmitterNode::CacheRenderJob(const Matrix4&, std::vector<RenderJob*>& jobs) {
    if (mEmitter->GetNumLiveParticles() == 0) return;
    void* memory = FrameScratchAlloc(sizeof(ParticleEmitterRenderJob));
    if (!memory) return;
    auto* job = new (memory) ParticleEmitterRenderJob(this, mRenderer, mVertexDescription);
    if (!mEmitter->CaptureDrawState(job->mState, false)) {
        job->~ParticleEmitterRenderJob();
        return;
    }
    jobs.push_back(job);
}

void ParticleEmitterNode::Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                                 bool destroyAfter) {
    if (!job) return;
    job->Execute(renderer, view, pass);
    if (destroyAfter) job->~RenderJob();
}

void ParticleEmitterRenderJob::Execute(Renderer& renderer, const ViewData& view, const PassData*) {
    ORVU_ASSERT_TEXT(mRenderer == &renderer, "mRenderer == renderer");
    if (!mState.DrawsInPass(renderer)) return;
    const uint32_t count = mState.particles.count;
    if (count == 0 || mState.texture == INVALID_RESOURCE_HANDLE || mState.effect == INVALID_RESOURCE_HANDLE) return;
    const Matrix4 pvw = view.mProjection * view.mView;
    const uint32_t vertexCount = count * kVerticesPerQuad;
    const std::unique_ptr<ParticleVertex[]> vertices(new ParticleVertex[vertexCount]);
    BuildParticleQuads(vertices.get(), mState.Frame(pvw), mState.particles, mState.rotation);
    DrawParticleVertices(renderer, mState, mVertexDescription, vertices.get(), vertexCount, sizeof(ParticleVertex),
                         pvw, Matrix4::Identity, false);
}
