/*
 * Turns an emitter's live particles into render jobs and draws them. CacheRenderJob builds a job
 * in frame scratch memory and has the core fill its state; Render later runs Execute, which builds
 * the quads from that state and passes them to DrawParticleVertices. The node keeps a plain
 * pointer to its emitter, so the emitter must outlive the node's use of it.
 */
#include "game/render/particleemitternode.h"

#include <memory>
#include <new>

#include "game/components/particleemittercomponent.h"
#include "gamelib/framescratch.h"
#include "renderlib/gamerenderer.h"
#include "systemlib/assert.h"

ParticleNodeBase::ParticleNodeBase(const ParticleEmitterCore* emitter, GameRenderer* renderer, int layer,
                                   const char* name)
    : SceneGraphNode(nullptr, HashedString(name)), mCore(emitter), mRenderer(renderer) {
    mLayer = layer;
}

// The position is read from the fourth column of the matrix. At (10, 0, 5) with radius 2 the box
// runs from (8, -2, 3) to (12, 2, 7).
AABB ParticleNodeBase::GetBounds(const Matrix4& world, const Matrix4&) {
    const Vector3 centre(world[3], world[7], world[11]);
    const float r = mCore->GetRadius();
    return AABB(centre - Vector3(r, r, r), centre + Vector3(r, r, r));
}

void ParticleNodeBase::Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                              bool destroyAfter) {
    if (!job) return;
    job->Execute(renderer, view, pass);
    // Only the destructor runs, because the job was placed in scratch memory and must not be
    // deleted.
    if (destroyAfter) job->~RenderJob();
}

ParticleEmitterNode::ParticleEmitterNode(ParticleEmitterComponent* emitter, GameRenderer* renderer, int layer)
    : ParticleNodeBase(emitter, renderer, layer, "ParticleEmitterNode") {}

void ParticleEmitterNode::CacheRenderJob(const Matrix4&, std::vector<RenderJob*>& jobs) {
    // Leaving early spends no scratch memory on an idle emitter.
    if (mCore->GetNumLiveParticles() == 0) return;
    void* memory = FrameScratchAlloc(sizeof(ParticleEmitterRenderJob));
    if (!memory) return;
    auto* job = new (memory) ParticleEmitterRenderJob(
        this, mRenderer, mRenderer ? mRenderer->GetParticleVertexDescription() : INVALID_RESOURCE_HANDLE);
    if (!mCore->CaptureDrawState(job->mState, false)) {
        // A job that never reaches the list is never passed to Render, so it is destroyed here.
        job->~ParticleEmitterRenderJob();
        return;
    }
    jobs.push_back(job);
}

void ParticleEmitterRenderJob::Execute(Renderer& renderer, const ViewData& view, const PassData*) {
    ORVU_ASSERT_TEXT(mRenderer == &renderer, "mRenderer == renderer");
    if (!mState.DrawsInPass(renderer)) return;
    const uint32_t count = mState.particles.count;
    if (count == 0 || mState.texture == INVALID_RESOURCE_HANDLE || mState.effect == INVALID_RESOURCE_HANDLE) return;
    // The same matrix orients camera-facing quads and goes to the shader.
    const Matrix4 pvw = view.mProjection * view.mView;
    const uint32_t vertexCount = count * kVerticesPerQuad;
    const std::unique_ptr<ParticleVertex[]> vertices(new ParticleVertex[vertexCount]);
    BuildParticleQuads(vertices.get(), mState.Frame(pvw), mState.particles, mState.rotation);
    // The identity world matrix leaves the built vertices where they are, and the final false
    // leaves the depth-write state untouched.
    DrawParticleVertices(renderer, mState, mVertexDescription, vertices.get(), vertexCount, sizeof(ParticleVertex), pvw,
                         Matrix4::Identity, false);
}
