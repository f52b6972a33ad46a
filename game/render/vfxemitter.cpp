/*
 * Hands a pooled emitter's live particles to the render thread, where they become separate quads
 * or a trail ribbon. Prepare has to run before the emitter has a node; the node's collection step
 * then captures the draw state and the mode flags into a job in frame scratch memory. Execute
 * takes its particles from that job, builds the vertices in a temporary array and passes them to
 * DrawParticleVertices.
 */
#include "game/render/vfxemitter.h"

#include <new>

#include "gamelib/framescratch.h"
#include "renderlib/gamerenderer.h"
#include "systemlib/logger.h"

VFXEmitter::VFXEmitter() : ParticleEmitterCore("[VFXEffectEmit]") {}

VFXEmitter::~VFXEmitter() = default;

void VFXEmitter::Prepare(const EnvelopeRegistry* registry, GameRenderer* renderer) {
    mNode.reset();
    mNode = std::make_unique<VFXEmitterNode>(this, renderer, mLayer);
    PrepareParticles(registry);
}

void VFXEmitter::Update(float dt) { UpdateParticles(dt, mAngularAcceleration, mAngularDrag, mGroundPhysics); }

SceneGraphNode* VFXEmitter::GetNode() const { return mNode.get(); }

void VFXEmitter::SetLayer(int32_t layer) {
    // Before Prepare there is no node to tell: the value waits in mLayer until Prepare passes it
    // to the new one.
    mLayer = layer;
    if (mNode) mNode->mLayer = layer;
}

VFXEmitterNode::VFXEmitterNode(VFXEmitter* emitter, GameRenderer* renderer, int layer)
    : ParticleNodeBase(emitter, renderer, layer, "VFXEmitterNode"), mEmitter(emitter) {}

void VFXEmitterNode::CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) {
    if (mEmitter->GetNumLiveParticles() == 0) return;
    void* memory = FrameScratchAlloc(sizeof(VFXEmitterRenderJob));
    if (!memory) return;
    auto* job = new (memory)
        VFXEmitterRenderJob(this, mRenderer ? mRenderer->GetVFXVertexDescription() : INVALID_RESOURCE_HANDLE);
    if (!mEmitter->CaptureDrawState(job->mState, mEmitter->IsRotatingOnVelocity())) {
        // The job was built by placement new in scratch memory, so it is ended by a bare
        // destructor call and never by delete.
        job->~VFXEmitterRenderJob();
        return;
    }
    job->mState.trail = mEmitter->IsTrail();
    job->mState.follow = mEmitter->IsFollowing();
    // Elements 3, 7 and 11 of the world matrix hold its translation; rotation and scale are left
    // out.
    job->mTranslation.MakeTranslationXYZ(world[3], world[7], world[11]);
    jobs.push_back(job);
}

void VFXEmitterRenderJob::Execute(Renderer& renderer, const ViewData& view, const PassData*) {
    const ParticleDrawState& s = mState;
    if (!s.DrawsInPass(renderer)) return;
    const uint32_t count = s.particles.count;
    if (s.texture == INVALID_RESOURCE_HANDLE || s.effect == INVALID_RESOURCE_HANDLE) return;
    const Matrix4 viewProjection = view.mProjection * view.mView;
    uint32_t quads = 0;
    if (s.trail) {
        // The count is unsigned, so with fewer than three particles the subtraction below would
        // wrap to a huge number. Four particles give one quad, ten give seven.
        if (count < 4) return;
        if (s.particles.uvOffsets) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "not yet implemented");
            return;
        }
        // No ribbon is defined for turning particles or stretched quads.
        if (s.rotation || s.particles.velocities) return;
        quads = count - 3;
    } else {
        if (count == 0) return;
        if (s.particles.velocities && s.rotation) return;
        quads = count;
    }
    const uint32_t vertexCount = quads * kVerticesPerQuad;
    const std::unique_ptr<VFXVertex[]> vertices(new VFXVertex[vertexCount]);
    const QuadFrame frame = s.Frame(viewProjection);
    if (s.trail)
        BuildTrail(vertices.get(), frame, s.particles);
    else
        BuildVFXQuads(vertices.get(), frame, s.particles, s.rotation);
    // When following, positions count as offsets from the node, so its translation is applied to
    // them before the view and projection.
    const Matrix4 pvw = s.follow ? viewProjection * mTranslation : viewProjection;
    DrawParticleVertices(renderer, s, mVertexDescription, vertices.get(), vertexCount, sizeof(VFXVertex), pvw,
                         s.follow ? mTranslation : Matrix4::Identity, true);
}
