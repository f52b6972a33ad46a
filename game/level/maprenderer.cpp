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

ResourceHandle LoadEffect(Renderer* renderer, const char* name) {
    EffectManager* effects = renderer ? renderer->GetEffectManager() : nullptr;
    return effects && name ? effects->Load(name, true, false) : INVALID_RESOURCE_HANDLE;
}

}  // namespace

MapRenderer::MapRenderer(Renderer* renderer, const char* groundEffect, const char* overlayEffect,
                         const char* undergroundEffect, OceanRenderer* ocean)
    : mRenderer(renderer), mOcean(ocean), mGameRenderer(dynamic_cast<GameRenderer*>(renderer)) {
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

void MapRenderer::FlushSprites(Renderer& renderer) const {
    GameRenderer* game = &renderer == mRenderer ? mGameRenderer : dynamic_cast<GameRenderer*>(&renderer);
    if (game) game->FlushSpriteBatch();
}

void MapRenderer::FindLayers(std::span<const uint32_t> layers) {
    if (mLayerManager)
        mLayerManager->FindLayers(layers, mPassLayers);
    else
        mPassLayers.clear();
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

// The centre and half size as the frustum's box test takes them, once instead of at every view.
template <class Cover>
void Finish(Cover& cover) {
    for (int axis = 0; axis < 3; ++axis) {
        cover.centre[axis] = (cover.box[axis] + cover.box[axis + 3]) * 0.5f;
        cover.half[axis] = (cover.box[axis + 3] - cover.box[axis]) * 0.5f;
    }
}

template <class Reach>
void Widen(Reach& reach, float at) {
    reach.low = reach.present ? std::min(reach.low, at) : at;
    reach.high = reach.present ? std::max(reach.high, at) : at;
    reach.present = true;
}

// A convex polygon in the ground plane (x, z), cut by half-planes a x + b z <= c.
class GroundPolygon {
public:
    GroundPolygon(float x0, float x1, float z0, float z1) {
        mCorners[0][0] = {x0, z0};
        mCorners[0][1] = {x1, z0};
        mCorners[0][2] = {x1, z1};
        mCorners[0][3] = {x0, z1};
        mCount = 4;
    }

    void Cut(float a, float b, float c) {
        const Corner* corners = mCorners[mCurrent];
        float f[kMaxCorners];
        int inside = 0;
        for (int i = 0; i < mCount; ++i) {
            f[i] = a * corners[i].x + b * corners[i].z;
            inside += f[i] <= c;
        }
        if (inside == mCount) return;  // nothing cut away, as for most planes
        if (inside == 0) {
            mCount = 0;
            return;
        }
        Corner* kept = mCorners[1 - mCurrent];
        int count = 0;
        for (int i = 0, previous = mCount - 1; i < mCount; previous = i++) {
            const Corner& p = corners[previous];
            const Corner& q = corners[i];
            if ((f[previous] <= c) != (f[i] <= c)) {
                const float t = (c - f[previous]) / (f[i] - f[previous]);
                kept[count++] = {p.x + t * (q.x - p.x), p.z + t * (q.z - p.z)};
            }
            if (f[i] <= c) kept[count++] = q;
        }
        mCurrent = 1 - mCurrent;
        mCount = count;
    }
    bool Empty() const { return mCount == 0; }
    void Bounds(float& x0, float& x1, float& z0, float& z1) const {
        const Corner* corners = mCorners[mCurrent];
        x0 = x1 = corners[0].x;
        z0 = z1 = corners[0].z;
        for (int i = 1; i < mCount; ++i) {
            x0 = std::min(x0, corners[i].x);
            x1 = std::max(x1, corners[i].x);
            z0 = std::min(z0, corners[i].z);
            z1 = std::max(z1, corners[i].z);
        }
    }

private:
    struct Corner {
        float x, z;
    };
    // Four corners, and each of the six cuts adds at most one.
    static constexpr int kMaxCorners = 12;
    Corner mCorners[2][kMaxCorners];
    int mCurrent = 0;
    int mCount;
};

}  // namespace

void MapRenderer::RebuildCover() {
    uint32_t count = 0;
    int across = 0;
    for (CoveredLayer& covered : mCoveredLayers) {
        const auto& regions = covered.layer->GetRegions();
        const auto end = regions.lower_bound(kMaxRememberedRegion);
        if (end != regions.begin()) count = std::max(count, std::prev(end)->first + 1);
        covered.beyondCover = end != regions.end();
        if (across == 0) across = covered.layer->GetRegionsAcross();
    }
    // Any width keeps the answers right (a column's reach holds whatever cells it is given); the
    // map's own keeps the columns and rows narrow.
    mCoverCount = count;
    mColumns = across > 0 ? static_cast<uint32_t>(across) : std::max(count, 1u);
    mRows = (count + mColumns - 1) / mColumns;
    mCover.assign(count, Cover{});
    mCells.assign(mCoveredLayers.size() * count, LayerCell{});
    for (size_t position = 0; position < mCoveredLayers.size(); ++position) {
        const auto& regions = mCoveredLayers[position].layer->GetRegions();
        LayerCell* cells = mCells.data() + position * count;
        for (auto it = regions.begin(); it != regions.end() && it->first < count; ++it) {
            Include(mCover[it->first], it->second.aabb);
            cells[it->first] = {{it->second.mVBHandle, it->second.mAlphaVBHandle}, true, false};
        }
    }
    mColumnReach.assign(mColumns, Reach{});
    mRowReach.assign(mRows, Reach{});
    mWholeCover = Cover{};
    const size_t padded = (count + kBatch - 1) / kBatch * kBatch;
    for (int axis = 0; axis < 3; ++axis) {
        mCellCentre[axis].assign(padded, 0.0f);
        mCellHalf[axis].assign(padded, 0.0f);
    }
    for (uint32_t number = 0; number < count; ++number) {
        Cover& cover = mCover[number];
        if (!cover.present) continue;
        Finish(cover);
        for (int axis = 0; axis < 3; ++axis) {
            mCellCentre[axis][number] = cover.centre[axis];
            mCellHalf[axis][number] = cover.half[axis];
        }
        Include(mWholeCover, cover.box);
        Widen(mColumnReach[number % mColumns], cover.centre[0]);
        Widen(mRowReach[number / mColumns], cover.centre[2]);
    }
    Finish(mWholeCover);
    const auto ordered = [](const std::vector<Reach>& reaches) {
        for (size_t i = 0; i < reaches.size(); ++i)
            if (!reaches[i].present ||
                (i > 0 && (reaches[i].low < reaches[i - 1].low || reaches[i].high < reaches[i - 1].high)))
                return false;
        return true;
    };
    mColumnsOrdered = ordered(mColumnReach);
    mRowsOrdered = ordered(mRowReach);
    std::fill(std::begin(mMaxHalf), std::end(mMaxHalf), 0.0f);
    std::fill(std::begin(mCentreLow), std::end(mCentreLow), INFINITY);
    std::fill(std::begin(mCentreHigh), std::end(mCentreHigh), -INFINITY);
    for (uint32_t number = 0; number < count; ++number)
        if (const Cover& cover = mCover[number]; cover.present)
            for (int axis = 0; axis < 3; ++axis) {
                mMaxHalf[axis] = std::max(mMaxHalf[axis], cover.half[axis]);
                mCentreLow[axis] = std::min(mCentreLow[axis], cover.centre[axis]);
                mCentreHigh[axis] = std::max(mCentreHigh[axis], cover.centre[axis]);
            }
    for (size_t position = 0; position < mCoveredLayers.size(); ++position) {
        const auto& regions = mCoveredLayers[position].layer->GetRegions();
        LayerCell* cells = mCells.data() + position * count;
        for (auto it = regions.begin(); it != regions.end() && it->first < count; ++it)
            cells[it->first].boxIsCover =
                std::memcmp(it->second.aabb, mCover[it->first].box, sizeof it->second.aabb) == 0;
    }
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

bool MapRenderer::NarrowToView(const ViewData& view) {
    // A cell's box meets a plane's side (is not wholly outside it) only if its centre (x, z)
    // satisfies n.x x + n.z z <= c, c being the plane's offset given the largest half size and
    // the lowest or highest centre any cell has. The covers' centres clipped by the six planes so
    // are where the centres of the cells in view lie; the slack keeps a cell that the single
    // precision test lets in by rounding.
    GroundPolygon ground(mCentreLow[0], mCentreHigh[0], mCentreLow[2], mCentreHigh[2]);
    float scale[3];
    for (int axis = 0; axis < 3; ++axis)
        scale[axis] = std::max(std::fabs(mCentreLow[axis]), std::fabs(mCentreHigh[axis])) + mMaxHalf[axis];
    bool bounded = true;
    for (const Plane& plane : view.mFrustum.mPlanes) {
        const Vector3& n = plane.n;
        const float reach = std::fabs(n.x) * mMaxHalf[0] + std::fabs(n.y) * mMaxHalf[1] + std::fabs(n.z) * mMaxHalf[2];
        const float c = reach + std::max(-n.y * mCentreLow[1], -n.y * mCentreHigh[1]) - plane.d;
        const float magnitude =
            1.0f + std::fabs(plane.d) + std::fabs(n.x) * scale[0] + std::fabs(n.y) * scale[1] + std::fabs(n.z) * scale[2];
        if (!std::isfinite(c + magnitude + n.x + n.z)) {
            bounded = false;
            break;
        }
        ground.Cut(n.x, n.z, c + 1e-3f * magnitude);
        if (ground.Empty()) return false;
    }
    float x0 = -INFINITY, x1 = INFINITY, z0 = -INFINITY, z1 = INFINITY;
    if (bounded) ground.Bounds(x0, x1, z0, z1);
    // The first and last column (row) that reaches into the bounds: the cells between are tested
    // one by one.
    const auto range = [](const std::vector<Reach>& reaches, bool ordered, float low, float high,
                          uint32_t (&out)[2]) {
        if (ordered) {
            // Columns (rows) in map order reach further along the ground one after another.
            const auto first = std::partition_point(reaches.begin(), reaches.end(),
                                                    [&](const Reach& reach) { return reach.high < low; });
            const auto end = std::partition_point(first, reaches.end(),
                                                  [&](const Reach& reach) { return reach.low <= high; });
            out[0] = static_cast<uint32_t>(first - reaches.begin());
            out[1] = static_cast<uint32_t>(end - reaches.begin());
            return out[0] < out[1];
        }
        out[0] = out[1] = 0;
        for (uint32_t i = 0; i < reaches.size(); ++i)
            if (const Reach& reach = reaches[i]; reach.present && reach.high >= low && reach.low <= high) {
                if (out[1] == 0) out[0] = i;
                out[1] = i + 1;
            }
        return out[1] != 0;
    };
    return range(mColumnReach, mColumnsOrdered, x0, x1, mColumnsInView) &&
           range(mRowReach, mRowsOrdered, z0, z1, mRowsInView);
}

void MapRenderer::CollectCellsInView(const ViewData& view, uint32_t first, uint32_t end) {
    // Four cells at a time, each lane computing exactly what BoxInView computes for one cell (the
    // same operations in the same order, never fused), so the answers are the same bit for bit.
    using Lanes = float __attribute__((vector_size(16)));
    using LaneMask = int32_t __attribute__((vector_size(16)));
    static_assert(sizeof(Lanes) == kBatch * sizeof(float));
    const auto load = [](const std::vector<float>& values, uint32_t at) {
        Lanes lanes;
        std::memcpy(&lanes, values.data() + at, sizeof lanes);
        return lanes;
    };
    const auto magnitude = [](Lanes lanes) {
        return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(lanes) & 0x7FFFFFFF);
    };
    for (uint32_t batch = first - first % kBatch; batch < end; batch += kBatch) {
        const Lanes cx = load(mCellCentre[0], batch), cy = load(mCellCentre[1], batch),
                    cz = load(mCellCentre[2], batch);
        const Lanes hx = load(mCellHalf[0], batch), hy = load(mCellHalf[1], batch), hz = load(mCellHalf[2], batch);
        LaneMask outside = {};
        for (const Plane& plane : view.mFrustum.mPlanes) {
            const Lanes distance = plane.n.x * cx + plane.n.y * cy + plane.n.z * cz + plane.d;
            const Lanes reach = magnitude(plane.n.x * hx) + magnitude(plane.n.y * hy) + magnitude(plane.n.z * hz);
            outside |= distance > reach;
        }
        for (uint32_t lane = 0; lane < kBatch; ++lane) {
            const uint32_t number = batch + lane;
            if (number >= first && number < end && outside[lane] == 0 && mCover[number].present)
                mVisibleRegions.push_back(number);
        }
    }
}

const std::vector<uint32_t>& MapRenderer::CollectVisibleRegions(const ViewData& view) {
    mLayersNow.clear();
    for (const MapLayerRenderData* layer : mPassLayers) mLayersNow.push_back({layer, layer->GetRegionsRevision()});
    if (mLayersNow != mCoveredLayers) {
        mCoveredLayers.swap(mLayersNow);
        RebuildCover();
        mVisibleGeneration = 0;
    }
    if (mVisibleGeneration == mCullGeneration) return mVisibleRegions;
    mVisibleGeneration = mCullGeneration;
    mVisibleRegions.clear();
    bool inside = false;
    if (!mWholeCover.present || !BoxInView(view, mWholeCover, inside)) return mVisibleRegions;
    if (inside) {
        for (uint32_t number = 0; number < mCoverCount; ++number)
            if (mCover[number].present) mVisibleRegions.push_back(number);
        return mVisibleRegions;
    }
    if (!NarrowToView(view)) return mVisibleRegions;
    // Rows, then columns, ascending: the numbers come out in order.
    for (uint32_t row = mRowsInView[0]; row < mRowsInView[1]; ++row) {
        const uint32_t first = row * mColumns + mColumnsInView[0];
        CollectCellsInView(view, first, std::min(row * mColumns + mColumnsInView[1], mCoverCount));
    }
    return mVisibleRegions;
}

template <class Bind>
void MapRenderer::DrawVisibleRegions(Renderer& renderer, const Matrix4& world, const ViewData& view,
                                     uint32_t position, std::span<const uint32_t> visible, bool opaque, Bind&& bind) {
    // A region of the layer meets the view only if its number's cover does; when the cover is
    // the region's own box, it does exactly then.
    const CoveredLayer& covered = mCoveredLayers[position];
    const LayerCell* cells = mCells.data() + static_cast<size_t>(position) * mCoverCount;
    const int pass = opaque ? 0 : 1;
    bool bound = false;
    const auto draw = [&](ResourceHandle buffer) {
        if (!bound) {
            bind();
            bound = true;
        }
        if (buffer == INVALID_RESOURCE_HANDLE) return;
        renderer.SetVertexBuffer(buffer);
        renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
    };
    for (const uint32_t number : visible) {
        const LayerCell& cell = cells[number];
        if (!cell.present) continue;
        if (!cell.boxIsCover && !RegionVisibleInPass(view, number, covered.layer->FindRegion(number)->aabb)) continue;
        draw(cell.buffers[pass]);
    }
    if (!covered.beyondCover) return;
    const auto& regions = covered.layer->GetRegions();
    for (auto it = regions.lower_bound(kMaxRememberedRegion); it != regions.end(); ++it)
        if (RegionVisible(view, it->second.aabb)) draw(opaque ? it->second.mVBHandle : it->second.mAlphaVBHandle);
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
    FindLayers(layers);
    BeginCulling(view);
    const std::vector<uint32_t>& visible = CollectVisibleRegions(view);
    for (uint32_t position = 0; position < mPassLayers.size(); ++position) {
        const MapLayerRenderData* layer = mPassLayers[position];
        if (groups.IsTransparentOceanTile(layer->GetTileType())) continue;
        renderer.SetEffect(effect);
        DrawVisibleRegions(renderer, world, view, position, visible, opaque, [&] {
            BindStages(renderer, layer->GetMaskTexture(), layer->GetNoiseTexture(), filter);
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
    FindLayers(layers);
    BeginCulling(view);
    const std::vector<uint32_t>& visible = CollectVisibleRegions(view);
    for (uint32_t position = static_cast<uint32_t>(mPassLayers.size()); position-- > 0;) {
        const MapLayerRenderData* layer = mPassLayers[position];
        if (groups.IsOceanTile(layer->GetTileType())) continue;
        renderer.SetEffect(effect);
        DrawVisibleRegions(renderer, world, view, position, visible, opaque, [&] {
            const TextureFilter sampling = filter ? TextureFilter::Linear : TextureFilter::Nearest;
            renderer.SetTexture(0, layer->GetMaskTexture());
            renderer.SetTextureFilter(0, sampling, sampling, filter ? MipFilter::Linear : MipFilter::None);
            renderer.SetTexture(1, mOverlayTexture);
            renderer.SetTextureAddressMode(1, TextureAddressMode::Repeat);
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
