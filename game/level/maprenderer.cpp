#include "game/level/maprenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

ResourceHandle LoadEffect(Renderer* renderer, const char* name) {
    EffectManager* effects = renderer ? renderer->GetEffectManager() : nullptr;
    return effects && name ? effects->Load(name, true, false) : INVALID_RESOURCE_HANDLE;
}

}  // namespace

MapRenderer::MapRenderer(Renderer* renderer, const char* groundEffect, const char* overlayEffect,
                         const char* undergroundEffect, OceanRenderer* ocean)
    : mRenderer(renderer), mOcean(ocean), mGameRenderer(dynamic_cast<GameRenderer*>(renderer)) {
    if (VertexDescriptionManager* layouts = renderer ? renderer->GetVertexDescriptionManager() : nullptr) {
        mVertexDescription =
            layouts->Add(new HWVertexDescription({{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3},
                                                  {VERTEX_USAGE_NORMAL, VERTEX_ELEMENT_FLOAT, 3},
                                                  {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2},
                                                  {VERTEX_USAGE_TEXCOORD0 + 1, VERTEX_ELEMENT_FLOAT, 2}}));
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

void MapRenderer::FindVisibleRegions(const ViewData& view, std::span<const uint32_t> layers) {
    if (mLayerManager)
        mLayerManager->FindLayers(layers, mFoundLayers);
    else
        mFoundLayers.clear();
    // A layer's regions revision moves whenever one of its regions is built or released and is
    // never the same in two layers: the same layer at the same revision has the same regions.
    bool layersStand = mFoundLayers.size() == mPassLayers.size();
    for (size_t i = 0; layersStand && i < mFoundLayers.size(); ++i)
        layersStand = mPassLayers[i].layer == mFoundLayers[i] &&
                      mPassLayers[i].regionsRevision == mFoundLayers[i]->GetRegionsRevision();
    if (!layersStand) {
        mPassLayers.resize(mFoundLayers.size());
        for (size_t i = 0; i < mFoundLayers.size(); ++i) {
            mPassLayers[i].layer = mFoundLayers[i];
            mPassLayers[i].regionsRevision = mFoundLayers[i]->GetRegionsRevision();
        }
        TakeGrid();
    } else if (mViewTaken && std::memcmp(mViewPlanes, view.mFrustum.mPlanes, sizeof mViewPlanes) == 0) {
        return;
    }
    std::memcpy(mViewPlanes, view.mFrustum.mPlanes, sizeof mViewPlanes);
    mViewTaken = true;
    CollectVisibleRegions(view);
}

void MapRenderer::TakeGrid() {
    uint32_t across = 0, count = 0;
    for (const PassLayer& pass : mPassLayers) {
        const auto& regions = pass.layer->GetRegions();
        if (!regions.empty()) count = std::max(count, regions.rbegin()->first + 1);
        if (across == 0) across = static_cast<uint32_t>(pass.layer->GetRegionsAcross());
    }
    for (PassLayer& pass : mPassLayers) {
        for (int kind = 0; kind < 2; ++kind) {
            pass.buffers[kind].clear();
            pass.starts[kind].resize(count + 1);
        }
        pass.regionsBefore.resize(count + 1);
        uint32_t next = 0, regions = 0;
        const auto startsUpTo = [&](uint32_t number) {
            for (; next <= number; ++next) {
                pass.regionsBefore[next] = regions;
                for (int kind = 0; kind < 2; ++kind)
                    pass.starts[kind][next] = static_cast<uint32_t>(pass.buffers[kind].size());
            }
        };
        for (const auto& [number, region] : pass.layer->GetRegions()) {
            startsUpTo(number);
            ++regions;
            if (region.mVBHandle != INVALID_RESOURCE_HANDLE) pass.buffers[0].push_back(region.mVBHandle);
            if (region.mAlphaVBHandle != INVALID_RESOURCE_HANDLE) pass.buffers[1].push_back(region.mAlphaVBHandle);
        }
        startsUpTo(count);
    }
    // Any width keeps the bounds sound (the ends hold whatever boxes they are given); the map's
    // own keeps the columns narrow.
    mRegionsAcross = across > 0 ? across : std::max(count, 1u);
    mRegionCount = count;
    mColumns.assign(mRegionsAcross, Ends{});
    mRows.assign((count + mRegionsAcross - 1) / mRegionsAcross, Ends{});
    mHeights = Ends{};
    // Corners may come in either order (a region rebuilt alone has its heights reversed).
    const auto grow = [](Ends& ends, float a, float b) {
        const float low = std::min(a, b), high = std::max(a, b);
        if (!ends.present) ends = {{low, low, high, high}, true};
        ends.at[kLowLeast] = std::min(ends.at[kLowLeast], low);
        ends.at[kLowMost] = std::max(ends.at[kLowMost], low);
        ends.at[kHighLeast] = std::min(ends.at[kHighLeast], high);
        ends.at[kHighMost] = std::max(ends.at[kHighMost], high);
    };
    bool finite = true;
    for (const PassLayer& pass : mPassLayers)
        for (const auto& [number, region] : pass.layer->GetRegions()) {
            const float(&box)[6] = region.aabb;
            for (const float value : box) finite = finite && std::isfinite(value);
            grow(mColumns[number % mRegionsAcross], box[0], box[3]);
            grow(mHeights, box[1], box[4]);
            grow(mRows[number / mRegionsAcross], box[2], box[5]);
        }
    mColumnReach = Reach(mColumns);
    mRowReach = Reach(mRows);
    for (int end = 0; end < 4; ++end) {
        mRowEnds[end].resize(mRows.size());
        for (size_t row = 0; row < mRows.size(); ++row) mRowEnds[end][row] = mRows[row].at[end];
    }
    mRowMayLow.resize(mRows.size());
    mRowMayHigh.resize(mRows.size());
    mMagnitude[0] = mColumnReach.magnitude;
    mMagnitude[1] = std::max(std::fabs(mHeights.at[kLowLeast]), std::fabs(mHeights.at[kHighMost]));
    mMagnitude[2] = mRowReach.magnitude;
    if (!finite) std::fill(std::begin(mMagnitude), std::end(mMagnitude), INFINITY);
}

MapRenderer::Reach::Reach(const std::vector<Ends>& lines) : highs(lines.size()), lows(lines.size()) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const Ends& line = lines[i];
        const float before = i > 0 ? highs[i - 1] : -INFINITY;
        highs[i] = line.present ? std::max(before, line.at[kHighMost]) : before;
        if (!line.present) continue;
        widest = std::max(widest, line.at[kHighMost] - line.at[kLowLeast]);
        magnitude = std::max({magnitude, std::fabs(double{line.at[kLowLeast]}), std::fabs(double{line.at[kHighMost]})});
    }
    for (size_t i = lines.size(); i-- > 0;) {
        const float after = i + 1 < lines.size() ? lows[i + 1] : INFINITY;
        lows[i] = lines[i].present ? std::min(after, lines[i].at[kLowLeast]) : after;
    }
}

namespace {

// The frustum's box test finds a box outside a plane when the least n.p + d over the box is above
// 0, as it computes it: rounded by a few parts in 10^7 of the magnitudes summed (the offset and
// each normal term times the box's farthest coordinate). Bounds that spare ten times as much
// agree with it: where they put that least above the room the test finds the box outside, where
// below minus the room it does not. The floor is for products that round to nothing.
constexpr double kRoom = 1e-5, kRoomFloor = 1e-30;
// Past this a plane's terms could overflow in single precision, where the test's sums no longer
// order as the bounds' do: such a plane (or one that is not a number) bounds nothing.
constexpr double kMaxTerms = 1e30;

// A plane's bound along x on the boxes of a row, from where the row's boxes start and end along z
// (the row's Ends): base + slope z, z the end the index names. It is where a box's start (n.x > 0)
// or end (n.x < 0) lies when the least the plane's test sums over the box is the room (may) or
// minus the room (sure).
struct RowBound {
    double mayBase, sureBase, slope;
    int mayEnd, sureEnd;
    double May(const float (&z)[4]) const { return mayBase + slope * z[mayEnd]; }
    double Sure(const float (&z)[4]) const { return sureBase + slope * z[sureEnd]; }
};

// Moves an index of ascending values to the first value at least (above, with Past) the bound,
// from where it stood: from one row to the next and from frame to frame it moves little.
template <bool Past>
uint32_t StepTo(const std::vector<float>& values, uint32_t at, double bound) {
    const auto before = [&](uint32_t i) { return Past ? values[i] <= bound : values[i] < bound; };
    const uint32_t count = static_cast<uint32_t>(values.size());
    at = std::min(at, count);
    while (at > 0 && !before(at - 1)) --at;
    while (at < count && before(at)) ++at;
    return at;
}

}  // namespace

void MapRenderer::CollectVisibleRegions(const ViewData& view) {
    mPlan.clear();
    mSingleVisible.clear();
    // The least a plane's test sums over a box is n.x x + n.y y + n.z z + d with each coordinate
    // at the box's start where the normal's term is positive, else at its end: over the boxes of
    // a row and column it lies between the sums taken with the least and the most of those ends.
    // A plane level across x bounds where along z a box of the rows may (surely does) meet the
    // view; any other bounds, row by row, where along x a box of the row may (surely does).
    double rowMayLow = -INFINITY, rowMayHigh = INFINITY, rowSureLow = -INFINITY, rowSureHigh = INFINITY;
    RowBound upper[Frustum::PlaneCount], lower[Frustum::PlaneCount];
    int upperCount = 0, lowerCount = 0;
    for (const Plane& plane : view.mFrustum.mPlanes) {
        const double nx = plane.n.x, ny = plane.n.y, nz = plane.n.z, d = plane.d;
        const double terms =
            std::fabs(nx) * mMagnitude[0] + std::fabs(ny) * mMagnitude[1] + std::fabs(nz) * mMagnitude[2];
        if (!(terms <= kMaxTerms) || !std::isfinite(d)) {
            rowSureLow = INFINITY;
            continue;
        }
        const double room = kRoom * (terms + std::fabs(d)) + kRoomFloor;
        const float(&y)[4] = mHeights.at;
        // The least and the most of n.y y + d, less the room and plus it.
        const double may = (ny >= 0.0 ? ny * y[kLowLeast] : ny * y[kHighMost]) + d - room;
        const double sure = (ny >= 0.0 ? ny * y[kLowMost] : ny * y[kHighLeast]) + d + room;
        if (nx != 0.0) {
            const int mayEnd = nz >= 0.0 ? kLowLeast : kHighMost, sureEnd = nz >= 0.0 ? kLowMost : kHighLeast;
            (nx > 0.0 ? upper[upperCount++] : lower[lowerCount++]) = {-may / nx, -sure / nx, -nz / nx, mayEnd, sureEnd};
        } else if (nz > 0.0) {
            rowMayHigh = std::min(rowMayHigh, -may / nz);
            rowSureHigh = std::min(rowSureHigh, -sure / nz);
        } else if (nz < 0.0) {
            rowMayLow = std::max(rowMayLow, -may / nz);
            rowSureLow = std::max(rowSureLow, -sure / nz);
        } else {
            // Level across both: it leaves every box in view or none.
            if (may > 0.0) rowMayHigh = -INFINITY;
            if (!(sure < 0.0)) rowSureLow = INFINITY;
        }
    }
    // The rows, then in each the columns, that may be in view; of those, only boxes lying within
    // the room of a plane are left to the test, and the others in view draw in runs of numbers.
    const auto addRun = [&](uint32_t number) {
        if (!mPlan.empty() && mPlan.back().single == kRun && mPlan.back().end == number)
            ++mPlan.back().end;
        else
            mPlan.push_back({number, number + 1, kRun});
    };
    auto& [rowFirst, rowEnd, first, end] = mHints;
    rowFirst = StepTo<false>(mRowReach.highs, rowFirst, rowMayLow);
    rowEnd = std::max(rowFirst, StepTo<true>(mRowReach.lows, rowEnd, rowMayHigh));
    // A box of a row may meet the view when it starts at most at mayHigh and ends at least at
    // mayLow: every row's, one plane at a time.
    double* const mayLow = mRowMayLow.data();
    double* const mayHigh = mRowMayHigh.data();
    std::fill(mayLow + rowFirst, mayLow + rowEnd, -INFINITY);
    std::fill(mayHigh + rowFirst, mayHigh + rowEnd, INFINITY);
    for (int i = 0; i < upperCount; ++i) {
        const RowBound& bound = upper[i];
        const double* z = mRowEnds[bound.mayEnd].data();
        for (uint32_t row = rowFirst; row < rowEnd; ++row) {
            const double at = bound.mayBase + bound.slope * z[row];
            mayHigh[row] = at < mayHigh[row] ? at : mayHigh[row];
        }
    }
    for (int i = 0; i < lowerCount; ++i) {
        const RowBound& bound = lower[i];
        const double* z = mRowEnds[bound.mayEnd].data();
        for (uint32_t row = rowFirst; row < rowEnd; ++row) {
            const double at = bound.mayBase + bound.slope * z[row];
            mayLow[row] = at > mayLow[row] ? at : mayLow[row];
        }
    }
    for (uint32_t row = rowFirst; row < rowEnd; ++row) {
        const float(&z)[4] = mRows[row].at;
        if (!mRows[row].present || z[kLowLeast] > rowMayHigh || z[kHighMost] < rowMayLow ||
            mayLow[row] - mayHigh[row] > mColumnReach.widest)
            continue;
        // It surely meets the view when it starts before sureHigh and ends past sureLow.
        const bool rowSure = z[kLowMost] < rowSureHigh && z[kHighLeast] > rowSureLow;
        double sureLow = rowSure ? -INFINITY : INFINITY, sureHigh = INFINITY;
        for (int i = 0; i < upperCount; ++i) sureHigh = std::min(sureHigh, upper[i].Sure(z));
        for (int i = 0; i < lowerCount; ++i) sureLow = std::max(sureLow, lower[i].Sure(z));
        first = StepTo<false>(mColumnReach.highs, first, mayLow[row]);
        end = StepTo<true>(mColumnReach.lows, end, mayHigh[row]);
        for (uint32_t column = first; column < end; ++column) {
            const float(&x)[4] = mColumns[column].at;
            if (!mColumns[column].present || x[kLowLeast] > mayHigh[row] || x[kHighMost] < mayLow[row]) continue;
            const uint32_t number = row * mRegionsAcross + column;
            if (number >= mRegionCount) break;
            if ((x[kLowMost] < sureHigh && x[kHighLeast] > sureLow) || TestRegions(view, number)) addRun(number);
        }
    }
    const size_t layers = mPassLayers.size();
    for (size_t position = 0; position < layers; ++position) {
        PassLayer& pass = mPassLayers[position];
        pass.seen = false;
        for (const PlanItem& item : mPlan) {
            pass.seen = item.single == kRun ? pass.regionsBefore[item.end] > pass.regionsBefore[item.first]
                                            : mSingleVisible[item.single + position] != 0;
            if (pass.seen) break;
        }
    }
}

bool MapRenderer::TestRegions(const ViewData& view, uint32_t number) {
    const uint32_t single = static_cast<uint32_t>(mSingleVisible.size());
    // The layers mostly share a number's box: it is tested once for all of them.
    const float* tested = nullptr;
    bool visible = false, every = true;
    for (const PassLayer& pass : mPassLayers) {
        const RegionRenderInfo* region = pass.layer->FindRegion(number);
        if (region && (!tested || std::memcmp(tested, region->aabb, sizeof region->aabb) != 0)) {
            tested = region->aabb;
            visible = RegionVisible(view, region->aabb);
        }
        mSingleVisible.push_back(region && visible);
        every = every && (!region || visible);
    }
    if (every) {
        mSingleVisible.resize(single);
        return true;
    }
    mPlan.push_back({number, number + 1, single});
    return false;
}

template <class Draw>
void MapRenderer::ForEachVisibleBuffer(size_t position, bool opaque, Draw&& draw) const {
    const PassLayer& pass = mPassLayers[position];
    const ResourceHandle* buffers = pass.buffers[opaque ? 0 : 1].data();
    const uint32_t* starts = pass.starts[opaque ? 0 : 1].data();
    for (const PlanItem& item : mPlan) {
        if (item.single != kRun && !mSingleVisible[item.single + position]) continue;
        const ResourceHandle* const last = buffers + starts[item.end];
        for (const ResourceHandle* buffer = buffers + starts[item.first]; buffer != last; ++buffer) draw(*buffer);
    }
}

template <class Bind>
void MapRenderer::DrawVisibleRegions(Renderer& renderer, const Matrix4& world, size_t position, bool opaque,
                                     Bind&& bind) {
    if (!mPassLayers[position].seen) return;
    bind();
    ForEachVisibleBuffer(position, opaque, [&](ResourceHandle buffer) {
        renderer.SetVertexBuffer(buffer);
        renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
    });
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
    FindVisibleRegions(view, layers);
    const TextureFilter sampling = filter ? TextureFilter::Linear : TextureFilter::Nearest;
    const MipFilter mips = filter ? MipFilter::Linear : MipFilter::None;
    const TileGroupManager& groups = GetTileGroupManager();
    for (size_t position = 0; position < mPassLayers.size(); ++position) {
        const MapLayerRenderData* layer = mPassLayers[position].layer;
        if (groups.IsTransparentOceanTile(layer->GetTileType())) continue;
        renderer.SetEffect(effect);
        DrawVisibleRegions(renderer, world, position, opaque, [&] {
            renderer.SetTexture(0, layer->GetMaskTexture());
            renderer.SetTextureFilter(0, sampling, sampling, mips);
            renderer.SetTexture(1, layer->GetNoiseTexture());
            renderer.SetTextureFilter(1, sampling, sampling, mips);
            renderer.SetTextureAddressMode(1, TextureAddressMode::Repeat);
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
    FindVisibleRegions(view, layers);
    const TileGroupManager& groups = GetTileGroupManager();
    for (size_t position = 0; position < mPassLayers.size(); ++position) {
        if (!groups.IsTransparentOceanTile(mPassLayers[position].layer->GetTileType())) continue;
        // The whole tiles: the visible regions' opaque buffers.
        ForEachVisibleBuffer(position, true, [&](ResourceHandle buffer) {
            renderer.SetVertexBuffer(buffer);
            mOcean->DrawOceanMesh(renderer);
        });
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
    FindVisibleRegions(view, layers);
    const TextureFilter sampling = filter ? TextureFilter::Linear : TextureFilter::Nearest;
    const TileGroupManager& groups = GetTileGroupManager();
    for (size_t position = mPassLayers.size(); position-- > 0;) {
        const MapLayerRenderData* layer = mPassLayers[position].layer;
        if (groups.IsOceanTile(layer->GetTileType())) continue;
        renderer.SetEffect(effect);
        DrawVisibleRegions(renderer, world, position, opaque, [&] {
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
