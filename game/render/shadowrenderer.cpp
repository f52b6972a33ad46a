/*
 * Draws blob shadows in two stages, so that drawing needs nothing from the simulation.
 * CacheRenderJob builds a job in frame scratch memory, copies the node's handles and the manager's
 * static buffer into it and has WriteShadowQuads fill in the dynamic shadows. Render then runs
 * that job, which draws the static buffer and a short-lived stream buffer with the same layout,
 * effect and texture. The job and its vertices must be used before the scratch memory is recycled.
 */
#include "game/render/shadowrenderer.h"

#include <new>

#include "game/components/dynamicshadowcomponent.h"
#include "game/components/shadowmanagercomponent.h"
#include "gamelib/framescratch.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"

ShadowRenderer::ShadowRenderer(ShadowManagerComponent* manager, Renderer* renderer)
    : SceneGraphNode(nullptr, HashedString("ShadowRenderer")), mManager(manager), mRenderer(renderer) {
    mLayer = kLayer;
    if (!mRenderer) return;
    // Three floats and two floats describe ShadowVertex; the one layout serves both the static and
    // the stream buffer.
    if (VertexDescriptionManager* layouts = mRenderer->GetVertexDescriptionManager()) {
        mVertexDescription = layouts->Add(new HWVertexDescription(
            {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}, {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2}}));
    }
    if (EffectManager* effects = mRenderer->GetEffectManager()) mEffect = effects->Load(kEffectName, true, false);
}

ShadowRenderer::~ShadowRenderer() {
    if (!mRenderer) return;
    if (EffectManager* effects = mRenderer->GetEffectManager()) effects->Release(mEffect);
    if (VertexDescriptionManager* layouts = mRenderer->GetVertexDescriptionManager())
        layouts->Release(mVertexDescription);
    if (TextureManager* textures = mRenderer->GetTextureManager()) textures->ReleaseTexture(mTexture);
}

void ShadowRenderer::SetTexture(const char* name) {
    TextureManager* textures = mRenderer ? mRenderer->GetTextureManager() : nullptr;
    if (!textures) return;
    // The texture's other users may give it back; the node keeps it alive while it draws it.
    const ResourceHandle found = textures->FindHandle(HashedString(name).GetHash());
    // The new reference is taken before the old one is given back, so setting the texture already
    // held can't drop its last reference in between. An unknown name leaves the node without a
    // texture.
    if (found != INVALID_RESOURCE_HANDLE) textures->AddRef(found);
    textures->ReleaseTexture(mTexture);
    mTexture = found;
}

AABB ShadowRenderer::GetBounds(const Matrix4&, const Matrix4&) {
    return AABB(Vector3(-10000.0f, -10000.0f, -10000.0f), Vector3(10000.0f, 10000.0f, 10000.0f));
}

void ShadowRenderer::CacheRenderJob(const Matrix4&, std::vector<RenderJob*>& jobs) {
    void* memory = FrameScratchAlloc(sizeof(ShadowRenderJob));
    if (!memory) return;
    auto* job = new (memory) ShadowRenderJob(*this);
    job->mStaticBuffer = mManager ? mManager->GetStaticBuffer() : INVALID_RESOURCE_HANDLE;
    const std::vector<cComponent*>* shadows =
        mManager ? mManager->GetShadows(DynamicShadowComponent::kComponentID) : nullptr;
    // Room is taken for the worst case, as disabled or sleeping shadows are found only while
    // writing: 3 shadows take 3 * 6 * 20 = 360 bytes, and if one sleeps the count is 12, not 18.
    if (shadows && !shadows->empty()) {
        // A full arena logs and leaves the dynamic shadows out of this one frame.
        void* vertices = FrameScratchAlloc(shadows->size() * kShadowQuadVertices * sizeof(ShadowVertex));
        if (vertices) {
            auto* out = static_cast<ShadowVertex*>(vertices);
            job->mDynamicCount = WriteShadowQuads(*shadows, mManager->GetCameraHeading(), out);
            job->mDynamicVertices = out;
        }
    }
    jobs.push_back(job);
}

void ShadowRenderer::Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                            bool destroyAfter) {
    if (!job) return;
    job->Execute(renderer, view, pass);
    // The job was made by placement new in scratch memory, so its destructor is called directly;
    // delete would hand that memory to the heap.
    if (destroyAfter) job->~RenderJob();
}

ShadowRenderJob::ShadowRenderJob(ShadowRenderer& node)
    : RenderJob(&node),
      mVertexDescription(node.GetVertexDescription()),
      mEffect(node.GetEffect()),
      mTexture(node.GetTexture()) {}

void ShadowRenderJob::Execute(Renderer& renderer, const ViewData&, const PassData*) {
    // The pass test applies to a GameRenderer; with another kind of renderer the cast gives null
    // and the job draws in whatever pass calls it.
    if (auto* game = dynamic_cast<GameRenderer*>(&renderer);
        game && game->GetCurrentPass() != GameRenderer::kPassNormal)
        return;
    // Both kinds share the texture, the effect and whatever blend and depth state the pass set.
    renderer.SetVertexDescription(mVertexDescription);
    renderer.SetEffect(mEffect);
    renderer.SetTexture(0, mTexture);
    if (mStaticBuffer != INVALID_RESOURCE_HANDLE) {
        renderer.SetVertexBuffer(mStaticBuffer);
        renderer.Draw(0, PrimitiveType::TriangleList);
    }
    if (mDynamicCount == 0) return;
    const ResourceHandle buffer =
        renderer.CreateVertexBuffer(BufferUsage::Stream, mDynamicCount, sizeof(ShadowVertex), mDynamicVertices);
    if (buffer == INVALID_RESOURCE_HANDLE) return;
    renderer.SetVertexBuffer(buffer);
    renderer.Draw(0, PrimitiveType::TriangleList);
    // Kept alive by the manager to the end of the frame.
    renderer.ReleaseVertexBuffer(buffer);
}
