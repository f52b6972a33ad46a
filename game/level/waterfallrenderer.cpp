/*
 * Draws the waterfalls of the transparent ocean layers as instances of a few shared meshes with
 * scrolling noise. Update advances the scroll offsets, CollectVisibleWaterfalls fills mVisible
 * from the regions in view, and Render sorts that list and draws it, so collection has to come
 * before rendering. The surface samples the ocean's combined texture and uses its noise constants,
 * so the ocean's texture passes should run earlier in the frame. Render pushes shader constants in
 * nested order and must pop them in reverse.
 */
#include "game/level/waterfallrenderer.h"

#include <algorithm>

#include "game/components/maplayermanagercomponent.h"
#include "game/level/oceanrenderer.h"
#include "maplib/tilegroupmanager.h"
#include "mathlib/aabb.h"
#include "renderlib/effectmanager.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "simlib/scenegraphnode.h"
#include "systemlib/assert.h"
#include "util/hashedstring.h"

namespace {

constexpr uint32_t kWaterfallMatrixPVW = HashStringNoCase("matrixpvw");

// Only looks the texture up and takes no reference, so Release has no textures to return. A
// texture that is not loaded gives an invalid handle, and Render then draws nothing.
ResourceHandle FindWaterfallTexture(Renderer& renderer, const char* name) {
    TextureManager* textures = renderer.GetTextureManager();
    return textures ? textures->FindHandle(HashStringNoCase(name)) : INVALID_RESOURCE_HANDLE;
}

}  // namespace

WaterfallRenderer::WaterfallRenderer(Renderer* renderer, const char* effect, OceanRenderer* ocean)
    : mRenderer(renderer), mOcean(ocean) {
    if (VertexDescriptionManager* layouts = renderer ? renderer->GetVertexDescriptionManager() : nullptr) {
        mVertexDescription = layouts->Add(new HWVertexDescription(
            {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}, {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2}}));
    }
    if (EffectManager* effects = renderer ? renderer->GetEffectManager() : nullptr)
        mEffect = effects->Load(effect, true, false);
}

WaterfallRenderer::~WaterfallRenderer() { Release(); }

// The flag makes the destructor's call do nothing after an explicit Release, so the description
// and effect are given back once.
void WaterfallRenderer::Release() {
    if (mReleased) return;
    mReleased = true;
    if (mRenderer) {
        if (VertexDescriptionManager* layouts = mRenderer->GetVertexDescriptionManager();
            layouts && mVertexDescription != INVALID_RESOURCE_HANDLE)
            layouts->Release(mVertexDescription);
        if (EffectManager* effects = mRenderer->GetEffectManager(); effects && mEffect != INVALID_RESOURCE_HANDLE)
            effects->Release(mEffect);
    }
    mVertexDescription = mEffect = INVALID_RESOURCE_HANDLE;
    mVisible.clear();
    mVisible.shrink_to_fit();
}

// Element 1 of each noise row is the speed of the matching scroll offset. At speed 0.5 and dt =
// 0.1 the offset grows by 0.05. Once it passes kScrollWrap it restarts at exactly 0, and the
// excess is dropped.
void WaterfallRenderer::Update(float dt) {
    const auto advance = [dt](float& scroll, float speed) {
        scroll += dt * speed;
        if (scroll > kScrollWrap) scroll = 0.0f;
    };
    advance(mConstants.scroll0[1], mConstants.noise[0][1]);
    advance(mConstants.scroll1[1], mConstants.noise[1][1]);
    // Only the second component scrolls; the first is held at 0.
    mConstants.scroll0[0] = mConstants.scroll1[0] = 0.0f;
}

void WaterfallRenderer::SetNoiseParameters(int index, float a, float b, float c, float d) {
    ORVU_ASSERT_TEXT(index >= 0, "idx >= 0");
    ORVU_ASSERT_TEXT(index < MAX_NOISE_PARAMETERS, "idx < MAX_NOISE_PARAMETERS");
    // The check is repeated after the asserts so that a bad index cannot write outside
    // mConstants.noise even if execution continues past them.
    if (index < 0 || index >= MAX_NOISE_PARAMETERS) return;
    const float values[4] = {a, b, c, d};
    std::copy(values, values + 4, mConstants.noise[index]);
}

void WaterfallRenderer::SetFadeParameters(float a, float b, float c, float d) {
    const float values[4] = {a, b, c, d};
    std::copy(values, values + 4, mConstants.fade);
}

// Rebuilds mVisible from scratch and answers whether there is anything to draw. Without a layer
// manager the list is left empty, so spots from an earlier frame are not drawn again.
bool WaterfallRenderer::CollectVisibleWaterfalls(const ViewData& view, std::span<const uint32_t> layers) {
    mVisible.clear();
    if (!mLayerManager) return false;
    const TileGroupManager& groups = GetTileGroupManager();
    for (uint32_t handle : layers) {
        const MapLayerRenderData* layer = mLayerManager->GetLayer(handle);
        // Layers that no longer exist are skipped, as are those whose tile type is not transparent
        // ocean.
        if (!layer || !groups.IsTransparentOceanTile(layer->GetTileType())) continue;
        for (const auto& [number, region] : layer->GetRegions()) {
            if (region.waterfalls.empty()) continue;
            const float* b = region.aabb;
            // Culling works on whole regions: if the box touches the frustum, all of its spots are
            // taken, including those outside the view.
            if (!view.mFrustum.IntersectsAABB(AABB(Vector3(b[0], b[1], b[2]), Vector3(b[3], b[4], b[5])))) continue;
            mVisible.insert(mVisible.end(), region.waterfalls.begin(), region.waterfalls.end());
        }
    }
    return !mVisible.empty();
}

// Matrices act on column vectors, so the scale applies first, then the turn about y, then the
// move. At angle 0, mesh point (1, 0, 0) of a spot at (10, 0, 0) lands at (14, 0, 0).
Matrix4 WaterfallRenderer::SpotWorld(const WaterfallSpot& spot) {
    Matrix4 translation, rotation, scale;
    Matrix4Translation(translation, Vector3(spot.x, spot.y, spot.z));
    Matrix4RotationY(rotation, spot.angle);
    Matrix4Scale(scale, 4.0f, 4.0f, 3.99f);
    return translation * rotation * scale;
}

// Squared distances give the same order as true ones and save the square root: offsets (3, 4, 0)
// and (6, 0, 0) compare as 25 and 36.
void WaterfallRenderer::SortNearestFirst(std::vector<WaterfallSpot>& spots, const Vector3& eye) {
    const auto distance = [&eye](const WaterfallSpot& s) {
        const float dx = s.x - eye.x, dy = s.y - eye.y, dz = s.z - eye.z;
        return dx * dx + dy * dy + dz * dz;
    };
    std::sort(spots.begin(), spots.end(),
              [&](const WaterfallSpot& a, const WaterfallSpot& b) { return distance(a) < distance(b); });
}

// Draws with the constants passed in, not with mConstants, so the caller decides which scroll
// state a frame shows. It also reorders mVisible in place.
void WaterfallRenderer::Render(const ViewData& view, const WaterfallConstants& constants) {
    if (!mRenderer) return;
    Renderer& renderer = *mRenderer;
    const ResourceHandle noise1 = FindWaterfallTexture(renderer, kNoiseTexture1);
    const ResourceHandle noise2 = FindWaterfallTexture(renderer, kNoiseTexture2);
    const ResourceHandle mask = FindWaterfallTexture(renderer, kMaskTexture);
    // This exit comes before any state is changed, so there is nothing to restore.
    if (noise1 == INVALID_RESOURCE_HANDLE || noise2 == INVALID_RESOURCE_HANDLE || mask == INVALID_RESOURCE_HANDLE)
        return;
    StencilOperation savedFail, savedDepthFail, savedPass;
    // The stencil operations are the one state here that is read back and restored at the end; the
    // others are reset to fixed values.
    renderer.GetStencilOp(savedFail, savedDepthFail, savedPass);
    // Keep in all three cases means the waterfalls test the ocean's stencil marks without altering
    // them.
    renderer.SetStencilOp(StencilOperation::Keep, StencilOperation::Keep, StencilOperation::Keep);
    // Not where the transparent ocean marked the stencil.
    renderer.SetStencilFunc(CompareFunction::NotEqual, 1, 1);
    renderer.SetBlendMode(BlendMode::Premultiplied);
    renderer.SetCullMode(CullMode::Front);
    renderer.SetDepthWrite(true);
    renderer.SetDepthFunc(CompareFunction::LessEqual);
    renderer.SetEffect(mEffect);
    renderer.SetVertexDescription(mVertexDescription);
    renderer.SetTexture(0, mOcean ? mOcean->GetCombinedTexture() : INVALID_RESOURCE_HANDLE);
    renderer.SetTextureFilter(0, TextureFilter::Linear, TextureFilter::Linear, MipFilter::None);
    renderer.SetTextureAddressMode(0, TextureAddressMode::ClampToEdge);
    // These three textures share one sampler setup, apart from stage 0, which is clamped and has
    // no mips.
    const std::pair<int, ResourceHandle> stages[] = {{1, noise1}, {2, noise2}, {4, mask}};
    for (const auto& [stage, texture] : stages) {
        renderer.SetTexture(stage, texture);
        renderer.SetTextureFilter(stage, TextureFilter::Linear, TextureFilter::Linear, MipFilter::Linear);
        renderer.SetTextureAddressMode(stage, TextureAddressMode::Repeat);
    }
    // Pushed first and therefore popped last, after the waterfall's own constants.
    if (mOcean) mOcean->SetNoiseUniforms(renderer, true);
    renderer.PushShaderConstant(kNoiseConstants[0], 4, constants.noise[0]);
    renderer.PushShaderConstant(kNoiseConstants[1], 4, constants.noise[1]);
    renderer.PushShaderConstant(kFadeConstant, 4, constants.fade);
    renderer.PushShaderConstant(kScrollConstants[0], 2, constants.scroll0);
    renderer.PushShaderConstant(kScrollConstants[1], 2, constants.scroll1);

    const Matrix4 viewProjection = view.mProjection * view.mView;
    Matrix4 inverse;
    Matrix4::Inverse(inverse, view.mView);
    // The inverse of the view matrix places the camera in the world, and elements 3, 7 and 11 are
    // its translation column, the eye position. With depth writes on, drawing nearest first lets
    // the depth test reject the hidden parts of farther waterfalls.
    SortNearestFirst(mVisible, Vector3(inverse.m[3], inverse.m[7], inverse.m[11]));
    // Gives the reference below something to bind to when there is no layer manager; the size
    // check in the loop then skips each draw.
    const std::vector<ResourceHandle> none;
    const std::vector<ResourceHandle>& meshes = mLayerManager ? mLayerManager->GetWaterfallMeshBuffers() : none;
    for (const WaterfallSpot& spot : mVisible) {
        const Matrix4 world = SpotWorld(spot);
        renderer.PushShaderConstantMatrix(kWaterfallMatrixPVW, viewProjection * world);
        ORVU_ASSERT_TEXT(spot.IsValid(), "waterfall.IsValid()");
        // The kind is the index of the mesh buffer. A spot that is invalid, has no buffer in the
        // list or has an invalid handle is skipped.
        if (spot.IsValid() && static_cast<size_t>(spot.kind) < meshes.size() &&
            meshes[static_cast<size_t>(spot.kind)] != INVALID_RESOURCE_HANDLE) {
            renderer.SetVertexBuffer(meshes[static_cast<size_t>(spot.kind)]);
            renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
        }
        // Stands outside the condition because the matrix was pushed for skipped spots too.
        renderer.PopShaderConstant(kWaterfallMatrixPVW);
    }

    renderer.PopShaderConstant(kScrollConstants[1]);
    renderer.PopShaderConstant(kScrollConstants[0]);
    renderer.PopShaderConstant(kFadeConstant);
    renderer.PopShaderConstant(kNoiseConstants[1]);
    renderer.PopShaderConstant(kNoiseConstants[0]);
    if (mOcean) mOcean->PopShaderConstants(renderer, true);
    // These are fixed values, not the ones found on entry, so a caller that needs other cull,
    // depth or stencil test settings must set them again after Render.
    renderer.SetCullMode(CullMode::None);
    renderer.SetDepthWrite(true);
    renderer.SetDepthFunc(CompareFunction::TestOff);
    renderer.SetStencilFunc(CompareFunction::TestOff, 1, 1);
    renderer.SetStencilWrite(false);
    renderer.SetStencilOp(savedFail, savedDepthFail, savedPass);
}
