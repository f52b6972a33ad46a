#include "game/level/maprenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "game/components/maplayermanagercomponent.h"
#include "game/level/maplayerrenderdata.h"
#include "game/level/oceanrenderer.h"
#include "game/level/underground.h"
#include "maplib/tilegroupmanager.h"
#include "mathlib/aabb.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "simlib/scenegraphnode.h"
#include "systemlib/assert.h"
#include "util/hashedstring.h"

namespace {

constexpr uint32_t kMatrixP = HashStringNoCase("matrixp");
constexpr uint32_t kMatrixV = HashStringNoCase("matrixv");

bool RegionVisible(const ViewData& view, const float (&box)[6]) {
    return view.mFrustum.IntersectsAABB(AABB(Vector3(box[0], box[1], box[2]), Vector3(box[3], box[4], box[5])));
}

// Region numbers are column + row x columns: far below this on any map that fits the network's
// region ids. A number above it is tested every time rather than growing the answers.
constexpr uint32_t kMaxRememberedRegion = 1u << 16;

void FlushSprites(Renderer& renderer) {
    if (auto* game = dynamic_cast<GameRenderer*>(&renderer)) game->FlushSpriteBatch();
}

ResourceHandle LoadEffect(Renderer* renderer, const char* name) {
    EffectManager* effects = renderer ? renderer->GetEffectManager() : nullptr;
    return effects && name ? effects->Load(name, true, false) : INVALID_RESOURCE_HANDLE;
}

}  // namespace

MapRenderer::MapRenderer(Renderer* renderer, const char* groundEffect, const char* overlayEffect,
                         const char* undergroundEffect, OceanRenderer* ocean)
    : mRenderer(renderer), mOcean(ocean) {
    if (VertexDescriptionManager* layouts = renderer ? renderer->GetVertexDescriptionManager() : nullptr) {
        auto* layout = new HWVertexDescription;
        layout->AddElement(VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3);
        layout->AddElement(VERTEX_USAGE_NORMAL, VERTEX_ELEMENT_FLOAT, 3);
        layout->AddElement(VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2);
        layout->AddElement(VERTEX_USAGE_TEXCOORD0 + 1, VERTEX_ELEMENT_FLOAT, 2);
        mVertexDescription = layouts->Add(layout);
    }
    mGroundEffect = LoadEffect(renderer, groundEffect);
    mOverlayEffect = LoadEffect(renderer, overlayEffect);
    mUndergroundEffect = LoadEffect(renderer, undergroundEffect);
}

MapRenderer::~MapRenderer() { Release(); }

void MapRenderer::Release() {
    if (mReleased || !mRenderer) return;
    mReleased = true;
    if (VertexDescriptionManager* layouts = mRenderer->GetVertexDescriptionManager())
        layouts->Release(mVertexDescription);
    if (EffectManager* effects = mRenderer->GetEffectManager())
        for (ResourceHandle effect : {mGroundEffect, mOverlayEffect, mUndergroundEffect}) effects->Release(effect);
    mVertexDescription = mGroundEffect = mOverlayEffect = mUndergroundEffect = INVALID_RESOURCE_HANDLE;
}

void MapRenderer::BeginCulling(const ViewData& view) {
    static_assert(sizeof view.mFrustum.mPlanes == sizeof mCullPlanes);
    if (mCullGeneration != 0 && std::memcmp(view.mFrustum.mPlanes, mCullPlanes, sizeof mCullPlanes) == 0) return;
    std::memcpy(mCullPlanes, view.mFrustum.mPlanes, sizeof mCullPlanes);
    if (++mCullGeneration == 0) {
        for (CullAnswer& answer : mCullAnswers) answer.generation = 0;
        mVisibleGeneration = 0;
        mCullGeneration = 1;
    }
}

namespace {

// Grows a cover to hold a box whose corners may come in either order (a region rebuilt alone has
// its heights reversed).
template <class Cover>
void Include(Cover& cover, const float (&box)[6]) {
    for (int axis = 0; axis < 3; ++axis) {
        const float low = std::min(box[axis], box[axis + 3]), high = std::max(box[axis], box[axis + 3]);
        cover.box[axis] = cover.present ? std::min(cover.box[axis], low) : low;
        cover.box[axis + 3] = cover.present ? std::max(cover.box[axis + 3], high) : high;
    }
    cover.present = true;
}

}  // namespace

void MapRenderer::RebuildCover() {
    uint32_t count = 0;
    for (const CoveredLayer& covered : mCoveredLayers) {
        const auto& regions = covered.layer->GetRegions();
        const auto end = regions.lower_bound(kMaxRememberedRegion);
        if (end != regions.begin()) count = std::max(count, std::prev(end)->first + 1);
    }
    mCover.assign(count, Cover{});
    mChunkCover.assign((count + kCoverChunk - 1) / kCoverChunk, Cover{});
    for (const CoveredLayer& covered : mCoveredLayers) {
        const auto& regions = covered.layer->GetRegions();
        for (auto it = regions.begin(); it != regions.end() && it->first < count; ++it)
            Include(mCover[it->first], it->second.aabb);
    }
    for (uint32_t number = 0; number < count; ++number)
        if (mCover[number].present) Include(mChunkCover[number / kCoverChunk], mCover[number].box);
    // As the frustum's box test takes them, once instead of at every view.
    for (std::vector<Cover>* covers : {&mCover, &mChunkCover})
        for (Cover& cover : *covers)
            for (int axis = 0; axis < 3; ++axis) {
                cover.centre[axis] = (cover.box[axis] + cover.box[axis + 3]) * 0.5f;
                cover.half[axis] = (cover.box[axis + 3] - cover.box[axis]) * 0.5f;
            }
    for (CoveredLayer& covered : mCoveredLayers) {
        const auto& regions = covered.layer->GetRegions();
        covered.boxesAreCover = std::all_of(regions.begin(), regions.end(), [&](const auto& entry) {
            return entry.first < count && std::memcmp(entry.second.aabb, mCover[entry.first].box, sizeof(float) * 6) == 0;
        });
    }
}

bool MapRenderer::BoxesAreCover(const MapLayerRenderData& layer) const {
    for (const CoveredLayer& covered : mCoveredLayers)
        if (covered.layer == &layer) return covered.boxesAreCover;
    return false;
}

bool MapRenderer::BoxInView(const ViewData& view, const Cover& cover, bool& inside) {
    // The box's centre against each plane, give or take the box's reach towards it.
    const float* centre = cover.centre;
    const float* half = cover.half;
    inside = true;
    for (const Plane& plane : view.mFrustum.mPlanes) {
        const float distance = plane.Distance(Vector3(centre[0], centre[1], centre[2]));
        const float reach = std::fabs(plane.n.x * half[0]) + std::fabs(plane.n.y * half[1]) + std::fabs(plane.n.z * half[2]);
        if (distance > reach) return false;
        if (distance > -reach) inside = false;
    }
    return true;
}

const std::vector<uint32_t>& MapRenderer::CollectVisibleRegions(const ViewData& view,
                                                                std::span<const uint32_t> layers) {
    mLayersNow.clear();
    for (uint32_t handle : layers)
        if (const MapLayerRenderData* layer = mLayerManager ? mLayerManager->GetLayer(handle) : nullptr)
            mLayersNow.push_back({layer, layer->GetRegionsRevision()});
    if (mLayersNow != mCoveredLayers) {
        mCoveredLayers.swap(mLayersNow);
        RebuildCover();
        mVisibleGeneration = 0;
    }
    if (mVisibleGeneration == mCullGeneration) return mVisibleRegions;
    mVisibleGeneration = mCullGeneration;
    mVisibleRegions.clear();
    for (uint32_t chunk = 0; chunk < mChunkCover.size(); ++chunk) {
        bool inside = false;
        if (!mChunkCover[chunk].present || !BoxInView(view, mChunkCover[chunk], inside)) continue;
        const uint32_t end = std::min<uint32_t>((chunk + 1) * kCoverChunk, static_cast<uint32_t>(mCover.size()));
        for (uint32_t number = chunk * kCoverChunk; number < end; ++number) {
            bool regionInside = false;
            if (mCover[number].present && (inside || BoxInView(view, mCover[number], regionInside)))
                mVisibleRegions.push_back(number);
        }
    }
    return mVisibleRegions;
}

template <class Draw>
void MapRenderer::ForEachVisibleRegion(const ViewData& view, const MapLayerRenderData& layer,
                                       std::span<const uint32_t> visible, Draw&& draw) {
    // A region of the layer meets the view only if its number's cover does; when the cover is
    // the region's own box, it does exactly then.
    if (BoxesAreCover(layer)) {
        for (uint32_t number : visible)
            if (const RegionRenderInfo* region = layer.FindRegion(number)) draw(*region);
    } else {
        for (uint32_t number : visible)
            if (const RegionRenderInfo* region = layer.FindRegion(number);
                region && RegionVisibleInPass(view, number, region->aabb))
                draw(*region);
    }
    // Numbers past the remembered ones (none on a map of any real size) have no cover.
    const auto& regions = layer.GetRegions();
    for (auto it = regions.lower_bound(kMaxRememberedRegion); it != regions.end(); ++it)
        if (RegionVisible(view, it->second.aabb)) draw(it->second);
}

bool MapRenderer::RegionVisibleInPass(const ViewData& view, uint32_t number, const float (&box)[6]) {
    if (number >= kMaxRememberedRegion) return RegionVisible(view, box);
    if (number >= mCullAnswers.size()) mCullAnswers.resize(number + 1);
    CullAnswer& answer = mCullAnswers[number];
    // Bit for bit: a box that only compares equal (0 and -0) is simply tested again.
    if (answer.generation == mCullGeneration && std::memcmp(box, answer.box, sizeof answer.box) == 0)
        return answer.visible;
    std::memcpy(answer.box, box, sizeof answer.box);
    answer.generation = mCullGeneration;
    answer.visible = RegionVisible(view, box);
    return answer.visible;
}

void MapRenderer::BindStages(Renderer& renderer, ResourceHandle stage0, ResourceHandle stage1, bool filter) const {
    const TextureFilter sampling = filter ? TextureFilter::Linear : TextureFilter::Nearest;
    const MipFilter mips = filter ? MipFilter::Linear : MipFilter::None;
    renderer.SetTexture(0, stage0);
    renderer.SetTextureFilter(0, sampling, sampling, mips);
    renderer.SetTexture(1, stage1);
    renderer.SetTextureFilter(1, sampling, sampling, mips);
    renderer.SetTextureAddressMode(1, TextureAddressMode::Repeat);
}

void MapRenderer::DrawGroundLayers(Renderer& renderer, const Matrix4& world, const ViewData& view,
                                   std::span<const uint32_t> layers, ResourceHandle effect, bool filter,
                                   bool opaque) {
    FlushSprites(renderer);
    renderer.SetVertexDescription(mVertexDescription);
    if (effect == INVALID_RESOURCE_HANDLE) effect = mGroundEffect;
    if (opaque) {
        renderer.SetDepthWrite(true);
        renderer.SetDepthFunc(CompareFunction::Always);
    }
    const TileGroupManager& groups = GetTileGroupManager();
    BeginCulling(view);
    const std::vector<uint32_t>& visible = CollectVisibleRegions(view, layers);
    for (uint32_t handle : layers) {
        const MapLayerRenderData* layer = mLayerManager ? mLayerManager->GetLayer(handle) : nullptr;
        if (!layer || groups.IsTransparentOceanTile(layer->GetTileType())) continue;
        renderer.SetEffect(effect);
        bool bound = false;
        ForEachVisibleRegion(view, *layer, visible, [&](const RegionRenderInfo& region) {
            if (!bound) {
                BindStages(renderer, layer->GetMaskTexture(), layer->GetNoiseTexture(), filter);
                bound = true;
            }
            const ResourceHandle buffer = opaque ? region.mVBHandle : region.mAlphaVBHandle;
            if (buffer == INVALID_RESOURCE_HANDLE) return;
            renderer.SetVertexBuffer(buffer);
            renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
        });
    }
    if (opaque) {
        renderer.SetDepthWrite(false);
        renderer.SetDepthFunc(CompareFunction::TestOff);
    }
}

void MapRenderer::DrawOceanLayers(Renderer& renderer, const ViewData& view, std::span<const uint32_t> layers,
                                  bool minimap) {
    if (!mOcean || !mDoOceanRender) return;
    if (minimap) {
        mOcean->RenderMinimapOcean(renderer);
        return;
    }
    renderer.PushShaderConstantMatrix(kMatrixP, view.mProjection);
    renderer.PushShaderConstantMatrix(kMatrixV, view.mView);
    renderer.SetBlendMode(BlendMode::Premultiplied);
    renderer.SetDepthWrite(true);
    renderer.SetStencilWrite(true);
    renderer.SetStencilFunc(CompareFunction::Always, 1, 1);
    renderer.SetStencilOp(StencilOperation::Replace, StencilOperation::Replace, StencilOperation::Replace);
    renderer.SetDepthFunc(CompareFunction::TestOff);
    renderer.SetVertexDescription(mVertexDescription);
    const TileGroupManager& groups = GetTileGroupManager();
    for (uint32_t handle : layers) {
        const MapLayerRenderData* layer = mLayerManager ? mLayerManager->GetLayer(handle) : nullptr;
        if (!layer || !groups.IsTransparentOceanTile(layer->GetTileType())) continue;
        for (const auto& [number, region] : layer->GetRegions()) {
            if (region.mVBHandle == INVALID_RESOURCE_HANDLE || !RegionVisible(view, region.aabb)) continue;
            renderer.SetVertexBuffer(region.mVBHandle);
            mOcean->DrawOceanMesh(renderer);
        }
    }
    renderer.PopShaderConstant(kMatrixV);
    renderer.PopShaderConstant(kMatrixP);
    renderer.SetStencilWrite(false);
    renderer.SetStencilFunc(CompareFunction::TestOff, 1, 1);
}

void MapRenderer::DrawOverlay(Renderer& renderer, const Matrix4& world, const ViewData& view,
                              std::span<const uint32_t> layers, ResourceHandle effect, bool filter, bool opaque,
                              float parameter) {
    if (!(mOverlayLerp > 0.0f) || mOverlayTexture == INVALID_RESOURCE_HANDLE) return;
    FlushSprites(renderer);
    renderer.SetVertexDescription(mVertexDescription);
    renderer.PushShaderConstant(kOverlayParameterConstant, 1, &parameter);
    if (effect == INVALID_RESOURCE_HANDLE) effect = mOverlayEffect;
    const TileGroupManager& groups = GetTileGroupManager();
    BeginCulling(view);
    const std::vector<uint32_t>& visible = CollectVisibleRegions(view, layers);
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const MapLayerRenderData* layer = mLayerManager ? mLayerManager->GetLayer(*it) : nullptr;
        if (!layer || groups.IsOceanTile(layer->GetTileType())) continue;
        renderer.SetEffect(effect);
        bool bound = false;
        ForEachVisibleRegion(view, *layer, visible, [&](const RegionRenderInfo& region) {
            if (!bound) {
                const TextureFilter sampling = filter ? TextureFilter::Linear : TextureFilter::Nearest;
                renderer.SetTexture(0, layer->GetMaskTexture());
                renderer.SetTextureFilter(0, sampling, sampling, filter ? MipFilter::Linear : MipFilter::None);
                renderer.SetTexture(1, mOverlayTexture);
                renderer.SetTextureAddressMode(1, TextureAddressMode::Repeat);
                bound = true;
            }
            const ResourceHandle buffer = opaque ? region.mVBHandle : region.mAlphaVBHandle;
            if (buffer == INVALID_RESOURCE_HANDLE) return;
            renderer.SetVertexBuffer(buffer);
            renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
        });
    }
    renderer.PopShaderConstant(kOverlayParameterConstant);
}

bool MapRenderer::DrawUnderground(Renderer& renderer, const Matrix4& world, const ViewData& view,
                                  ResourceHandle falloffLayer, std::span<const WallRegion> regions,
                                  float fadeHeight) {
    renderer.SetCullMode(CullMode::Front);
    renderer.SetDepthWrite(true);
    renderer.SetDepthFunc(CompareFunction::LessEqual);
    const float scale = kTileScale;
    const float noWeights[3] = {0.0f, 0.0f, 0.0f};
    renderer.PushShaderConstant(kTileScaleConstant, 1, &scale);
    renderer.PushShaderConstant(kOverlayWeightsConstant, 3, noWeights);
    renderer.SetVertexDescription(mVertexDescription);
    renderer.SetEffect(mUndergroundEffect);
    const float fade[4] = {fadeHeight != 0.0f ? 1.0f / fadeHeight : 0.0f, 1.0f, 1.0f, 1.0f};
    renderer.PushShaderConstantByIndex(kFadeConstantIndex, 4, fade);

    bool drew = false;
    const MapLayerRenderData* layer = mLayerManager ? mLayerManager->GetLayer(falloffLayer) : nullptr;
    if (layer && layer->GetMaskTexture() != INVALID_RESOURCE_HANDLE) {
        renderer.SetTexture(0, layer->GetMaskTexture());
        renderer.SetTexture(1, layer->GetNoiseTexture());
        renderer.SetTextureAddressMode(1, TextureAddressMode::Repeat);
        const uint16_t key = static_cast<uint16_t>(falloffLayer & 0xFFFF);
        for (const WallRegion& region : regions) {
            if (!RegionVisible(view, region.box)) continue;
            auto found = region.buffers.find(key);
            if (found == region.buffers.end()) continue;
            renderer.SetVertexBuffer(found->second);
            renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
            drew = true;
        }
    }

    renderer.PopShaderConstantByIndex(kFadeConstantIndex);
    renderer.PopShaderConstant(kOverlayWeightsConstant);
    renderer.PopShaderConstant(kTileScaleConstant);
    renderer.SetDepthFunc(CompareFunction::TestOff);
    renderer.SetDepthWrite(false);
    renderer.SetCullMode(CullMode::None);
    return drew;
}

void MapRenderer::PushOverlayLerp(Renderer& renderer) const {
    const float l = mOverlayLerp;
    const float weights[3] = {std::clamp(l, 0.0f, 1.0f), std::clamp(l - 1.0f, 0.0f, 1.0f),
                              std::clamp(l - 2.0f, 0.0f, 1.0f)};
    renderer.PushShaderConstant(kOverlayWeightsConstant, 3, weights);
}

void MapRenderer::PopOverlayLerp(Renderer& renderer) const { renderer.PopShaderConstant(kOverlayWeightsConstant); }

void MapRenderer::SetOverlayTexture(const char* name) {
    TextureManager* textures = mRenderer ? mRenderer->GetTextureManager() : nullptr;
    mOverlayTexture = textures && name ? textures->FindHandle(HashStringNoCase(name)) : INVALID_RESOURCE_HANDLE;
    // A device without textures loaded none: the invalid handle is no fault there.
    if (mRenderer && !mRenderer->HasGraphicsObjects()) return;
    ORVU_ASSERT_TEXT(mOverlayTexture != INVALID_RESOURCE_HANDLE, "mOverlayTexture != INVALID_RESOURCE_HANDLE");
}
