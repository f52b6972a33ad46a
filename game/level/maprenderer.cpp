#include "game/level/maprenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Four floats at once: four cells' numbers, one number of four planes, or one plane's (n.x, n.y,
// n.z, d). Masks come from comparisons (every bit of a lane alike) unless said otherwise.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = int32_t __attribute__((vector_size(16)));

Lanes LoadLanes(const float* from) {
    Lanes lanes;
    std::memcpy(&lanes, from, sizeof lanes);
    return lanes;
}
void StoreLanes(float* to, Lanes lanes) { std::memcpy(to, &lanes, sizeof lanes); }
Lanes Magnitude(Lanes lanes) { return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(lanes) & 0x7FFFFFFF); }
Lanes Broadcast(float value) { return Lanes{value, value, value, value}; }
Lanes LaneMax(Lanes a, Lanes b) { return a > b ? a : b; }
Lanes LaneMin(Lanes a, Lanes b) { return a < b ? a : b; }
bool AnyLane(LaneMask mask) {
#if defined(__SSE2__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}
bool EveryLane(LaneMask mask) {
#if defined(__SSE2__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) == 0xF;
#else
    return (mask[0] & mask[1] & mask[2] & mask[3]) != 0;
#endif
}
// One bit per lane, lane 0 the lowest.
int LaneBits(LaneMask mask) {
#if defined(__SSE2__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask));
#else
    return (mask[0] != 0) | (mask[1] != 0) << 1 | (mask[2] != 0) << 2 | (mask[3] != 0) << 3;
#endif
}
float MostOf(Lanes lanes) {
    lanes = LaneMax(lanes, __builtin_shuffle(lanes, LaneMask{2, 3, 0, 1}));
    return std::max(lanes[0], lanes[1]);
}
float LeastOf(Lanes lanes) {
    lanes = LaneMin(lanes, __builtin_shuffle(lanes, LaneMask{2, 3, 0, 1}));
    return std::min(lanes[0], lanes[1]);
}
static_assert(sizeof(Plane) == sizeof(Lanes));
constexpr LaneMask kNormalLanes = {-1, -1, -1, 0};

// Per lane, the bits where some plane differs from the kept one (raw bits, not a comparison's
// mask): straight from both, without a library call for a mere 96 bytes (copies of the arrays
// first cost as much again), every word looked at, as the pass that repeats a view (the common
// answer) does anyway.
LaneMask PlaneLanesDiffer(const Plane (&planes)[Frustum::PlaneCount], const float (&kept)[24]) {
    static_assert(sizeof planes == sizeof kept);
    LaneMask differ = {};
    for (int i = 0; i < Frustum::PlaneCount; ++i) {
        LaneMask bits, old;
        std::memcpy(&bits, &planes[i], sizeof bits);
        std::memcpy(&old, &kept[4 * i], sizeof old);
        differ |= bits ^ old;
    }
    return differ;
}

// Per lane, whether every plane's number lies within the limit (none is infinite or not a
// number).
LaneMask PlaneLanesWithin(const Plane (&planes)[Frustum::PlaneCount], float limit) {
    LaneMask within = ~LaneMask{};
    for (const Plane& plane : planes) {
        LaneMask bits;
        std::memcpy(&bits, &plane, sizeof bits);
        within &= Magnitude(reinterpret_cast<Lanes>(bits)) <= limit;
    }
    return within;
}

// Whether a mask of raw bits has none set: as two 64-bit halves, two moves and an or.
bool NoBits(LaneMask mask) {
    using Halves = uint64_t __attribute__((vector_size(16)));
    const Halves halves = reinterpret_cast<Halves>(mask);
    return (halves[0] | halves[1]) == 0;
}

// Whether two lists of count layer handles are the same: four at a time (a map lists a few), the
// rest one by one.
bool SameHandles(const uint32_t* a, const uint32_t* b, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        LaneMask x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (!NoBits(x ^ y)) return false;
    }
    for (; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The turned walk's bounds are widened by this part of the magnitudes they are taken from: the
// box test's own rounding and that of every step deriving the bounds (each a few parts in 10^7
// of those magnitudes) come to well under a tenth of it.
constexpr float kTurnedRoom = 1.0f / 4096.0f;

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

void MapRenderer::FindLayers(std::span<const uint32_t> layers) {
    if (!mLayerManager) {
        mPassLayers.clear();
        mFoundManager = nullptr;
        mRegionsCheckedAt = kRegionsUnchecked;
        return;
    }
    // Read before the look-up: a layer added or released after it changes the revision, so the
    // next pass looks again.
    const uint64_t revision = mLayerManager->GetLayersRevision();
    if (!FoundLayersStand(layers, revision)) FindLayersAgain(layers, revision);
}

bool MapRenderer::FoundLayersStand(std::span<const uint32_t> layers, uint64_t revision) const {
    return mFoundManager == mLayerManager && mFoundRevision == revision && layers.size() == mFoundHandles.size() &&
           SameHandles(layers.data(), mFoundHandles.data(), layers.size());
}

void MapRenderer::FindLayersAgain(std::span<const uint32_t> layers, uint64_t revision) {
    mLayerManager->FindLayers(layers, mPassLayers);
    mRegionsCheckedAt = kRegionsUnchecked;
    mFoundManager = mLayerManager;
    mFoundRevision = revision;
    mFoundHandles.assign(layers.begin(), layers.end());
}

void MapRenderer::BeginCulling(const ViewData& view) {
    if (!SameView(view)) TakeView(view);
}

bool MapRenderer::SameView(const ViewData& view) const {
    static_assert(sizeof view.mFrustum.mPlanes == sizeof mCullPlanes);
    return mCullGeneration != 0 && NoBits(PlaneLanesDiffer(view.mFrustum.mPlanes, mCullPlanes));
}

inline bool MapRenderer::SettledPass(std::span<const uint32_t> layers) const {
    // What FindLayers answers without looking...
    if (!mLayerManager || !FoundLayersStand(layers, mLayerManager->GetLayersRevision())) return false;
    // ...and what CollectVisibleRegions answers without collecting.
    return mVisibleGeneration == mCullGeneration && mRegionsCheckedAt == MapLayerRenderData::RegionsRevisionsIssued();
}

void MapRenderer::TakeView(const ViewData& view) {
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

// The first index of [0, count) from which on a condition holds (it holds for a last run of
// the indices, perhaps empty), walked to from where it was found last time: a view moves little
// from one row to the next and from one frame to the next.
template <class Holds>
uint32_t FirstHolding(uint32_t count, uint32_t& hint, Holds holds) {
    uint32_t at = std::min(hint, count);
    while (at > 0 && holds(at - 1)) --at;
    while (at < count && !holds(at)) ++at;
    hint = at;
    return at;
}

// Where such a condition starts along this row, from where it started along the row before, when
// the start moves down the indices or up only.
template <class Holds>
uint32_t StepHolding(uint32_t at, uint32_t count, bool down, Holds holds) {
    if (down)
        while (at > 0 && holds(at - 1)) --at;
    else
        while (at < count && !holds(at)) ++at;
    return at;
}

}  // namespace

void MapRenderer::RebuildCover() {
    uint32_t count = 0;
    int across = 0;
    mAnyBeyondCover = false;
    for (CoveredLayer& covered : mCoveredLayers) {
        const auto& regions = covered.layer->GetRegions();
        const auto end = regions.lower_bound(kMaxRememberedRegion);
        if (end != regions.begin()) count = std::max(count, std::prev(end)->first + 1);
        covered.beyondCover = end != regions.end();
        mAnyBeyondCover = mAnyBeyondCover || covered.beyondCover;
        if (across == 0) across = covered.layer->GetRegionsAcross();
    }
    // Any width keeps the answers right (a column's reach holds whatever cells it is given); the
    // map's own keeps the columns and rows narrow.
    mCoverCount = count;
    mColumns = across > 0 ? static_cast<uint32_t>(across) : std::max(count, 1u);
    mRows = (count + mColumns - 1) / mColumns;
    mCover.assign(count, Cover{});
    const size_t layers = mCoveredLayers.size();
    mCells.assign(layers * count, LayerCell{});
    for (size_t position = 0; position < layers; ++position) {
        const auto& regions = mCoveredLayers[position].layer->GetRegions();
        for (auto it = regions.begin(); it != regions.end() && it->first < count; ++it) {
            Include(mCover[it->first], it->second.aabb);
            mCells[it->first * layers + position] = {{it->second.mVBHandle, it->second.mAlphaVBHandle}, true, false};
        }
    }
    const size_t padded = (count + kBatch - 1) / kBatch * kBatch;
    for (int axis = 0; axis < 3; ++axis) {
        mCellCentre[axis].assign(padded, 0.0f);
        mCellHalf[axis].assign(padded, 0.0f);
    }
    std::fill(std::begin(mMaxHalf), std::end(mMaxHalf), 0.0f);
    std::fill(std::begin(mMinHalf), std::end(mMinHalf), INFINITY);
    std::fill(std::begin(mCentreLow), std::end(mCentreLow), INFINITY);
    std::fill(std::begin(mCentreHigh), std::end(mCentreHigh), -INFINITY);
    mColumnReach.assign(mColumns, Reach{});
    mRowReach.assign(mRows, Reach{});
    mWholeCover = Cover{};
    // Past this the stand-ins' products and sums could overflow (planes are checked against a
    // limit of their own), and a value that is not a number answers no order at all.
    constexpr float kGridLimit = 1e6f;
    bool withinLimit = true;
    for (uint32_t number = 0; number < count; ++number) {
        Cover& cover = mCover[number];
        if (!cover.present) continue;
        Finish(cover);
        for (int axis = 0; axis < 3; ++axis) {
            mCellCentre[axis][number] = cover.centre[axis];
            mCellHalf[axis][number] = cover.half[axis];
            withinLimit = withinLimit && std::fabs(cover.centre[axis]) <= kGridLimit && cover.half[axis] <= kGridLimit;
            mMaxHalf[axis] = std::max(mMaxHalf[axis], cover.half[axis]);
            mMinHalf[axis] = std::min(mMinHalf[axis], cover.half[axis]);
            mCentreLow[axis] = std::min(mCentreLow[axis], cover.centre[axis]);
            mCentreHigh[axis] = std::max(mCentreHigh[axis], cover.centre[axis]);
        }
        Include(mWholeCover, cover.box);
        Widen(mColumnReach[number % mColumns], cover.centre[0]);
        Widen(mRowReach[number / mColumns], cover.centre[2]);
    }
    Finish(mWholeCover);
    const auto reachesOrdered = [](const std::vector<Reach>& reaches) {
        for (size_t i = 0; i < reaches.size(); ++i)
            if (!reaches[i].present ||
                (i > 0 && (reaches[i].low < reaches[i - 1].low || reaches[i].high < reaches[i - 1].high)))
                return false;
        return true;
    };
    mColumnsOrdered = reachesOrdered(mColumnReach);
    mRowsOrdered = reachesOrdered(mRowReach);
    for (int axis = 0; axis < 3; ++axis)
        mScale[axis] = std::max(std::fabs(mCentreLow[axis]), std::fabs(mCentreHigh[axis])) + mMaxHalf[axis];
    for (NormalTerms& terms : mNormalTerms) terms.valid = false;
    // The stand-ins' centres of each column (row) are its reach's; one without cells takes the
    // centre of the one before it, or of the first one with cells: any value serves it while the
    // order holds. False when no column has cells or the centres fall somewhere.
    const auto standIns = [](const std::vector<Reach>& reaches, std::vector<float>& low, std::vector<float>& high) {
        low.resize(reaches.size());
        high.resize(reaches.size());
        size_t first = 0;
        while (first < reaches.size() && !reaches[first].present) ++first;
        if (first == reaches.size()) return false;
        for (size_t i = 0; i < reaches.size(); ++i) {
            if (reaches[i].present) {
                low[i] = reaches[i].low;
                high[i] = reaches[i].high;
            } else {
                low[i] = high[i] = i < first ? reaches[first].low : high[i - 1];
            }
        }
        for (size_t i = 1; i < low.size(); ++i)
            if (!(low[i] >= low[i - 1] && high[i] >= high[i - 1])) return false;
        return true;
    };
    mGrid = withinLimit && standIns(mColumnReach, mColumnLow, mColumnHigh) && standIns(mRowReach, mRowLow, mRowHigh);
    mGridExact = mGrid && mCentreLow[1] == mCentreHigh[1];
    for (int axis = 0; axis < 3; ++axis) mGridExact = mGridExact && mMinHalf[axis] == mMaxHalf[axis];
    for (size_t i = 0; i < mColumnLow.size(); ++i) mGridExact = mGridExact && mColumnLow[i] == mColumnHigh[i];
    for (size_t i = 0; i < mRowLow.size(); ++i) mGridExact = mGridExact && mRowLow[i] == mRowHigh[i];
    // Any spacing keeps the turned walk's answers right (the deviation widens its bounds); one
    // far from even would only make it look at more columns than the walk it stands in for.
    const auto spacing = [](const std::vector<float>& centres, float& first, float& step, float& roomy) {
        const size_t count = centres.size();
        if (count < 2) return false;
        first = centres[0];
        step = (centres[count - 1] - first) / static_cast<float>(count - 1);
        float deviation = 0.0f;
        for (size_t i = 0; i < count; ++i)
            deviation = std::max(deviation, std::fabs(centres[i] - (first + step * static_cast<float>(i))));
        roomy = std::max(std::fabs(first), std::fabs(centres[count - 1])) + deviation / kTurnedRoom;
        return step > 0.0f && deviation <= step;
    };
    GridSpacing& grid = mSpacing;
    grid.even = mGridExact && spacing(mColumnLow, grid.x0, grid.sx, grid.xRoomy) &&
                spacing(mRowLow, grid.z0, grid.sz, grid.zRoomy);
    for (size_t position = 0; position < layers; ++position) {
        const auto& regions = mCoveredLayers[position].layer->GetRegions();
        for (auto it = regions.begin(); it != regions.end() && it->first < count; ++it)
            mCells[it->first * layers + position].boxIsCover =
                std::memcmp(it->second.aabb, mCover[it->first].box, sizeof it->second.aabb) == 0;
    }
    mNumberShared.assign(count, true);
    for (uint32_t number = 0; number < count; ++number)
        for (size_t position = 0; position < layers; ++position)
            if (const LayerCell& cell = mCells[number * layers + position]; cell.present && !cell.boxIsCover)
                mNumberShared[number] = false;
    mLayerSeen.assign(layers, 0);
    mLayerFull.assign(layers, true);
    for (uint32_t number = 0; number < count; ++number)
        for (size_t position = 0; position < layers; ++position)
            if (mCover[number].present && !mCells[number * layers + position].present) mLayerFull[position] = false;
    mAllLayersFull = std::find(mLayerFull.begin(), mLayerFull.end(), 0) == mLayerFull.end();
    mLayerSeenAll = false;
    mExactSetUp.valid = false;
    // Numbers whose regions all have the cover's box draw in runs: where each run ends.
    mRunEnd.assign(count, 0);
    for (uint32_t number = count; number-- > 0;)
        if (mCover[number].present && mNumberShared[number])
            mRunEnd[number] = number + 1 < count && mRunEnd[number + 1] > number + 1 ? mRunEnd[number + 1] : number + 1;
    mSlotBuffers.clear();
    std::vector<uint32_t> slotAt(layers * 2 * (count + 1));
    mPresentBefore.resize(layers * (count + 1));
    for (size_t position = 0; position < layers; ++position) {
        uint32_t* present = &mPresentBefore[position * (count + 1)];
        present[0] = 0;
        for (uint32_t number = 0; number < count; ++number)
            present[number + 1] = present[number] + mCells[number * layers + position].present;
        for (size_t pass = 0; pass < 2; ++pass) {
            uint32_t* at = &slotAt[(position * 2 + pass) * (count + 1)];
            for (uint32_t number = 0; number < count; ++number) {
                at[number] = static_cast<uint32_t>(mSlotBuffers.size());
                const LayerCell& cell = mCells[number * layers + position];
                if (cell.present && cell.buffers[pass] != INVALID_RESOURCE_HANDLE)
                    mSlotBuffers.push_back(cell.buffers[pass]);
            }
            at[count] = static_cast<uint32_t>(mSlotBuffers.size());
        }
    }
    // As addresses, taken once the buffers have all been gathered: a run's slice is then two
    // loads away.
    mSlotStart.resize(slotAt.size());
    for (size_t i = 0; i < slotAt.size(); ++i) mSlotStart[i] = mSlotBuffers.data() + slotAt[i];
    mLayerSlotStart.resize(2 * layers);
    for (size_t pass = 0; pass < 2; ++pass)
        for (size_t position = 0; position < layers; ++position)
            mLayerSlotStart[pass * layers + position] = mSlotStart.data() + (position * 2 + pass) * (count + 1);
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

bool MapRenderer::TakeGroundBounds(const ViewData& view) {
    // A cell meets a plane unless n.centre + d > |n.x half.x| + |n.y half.y| + |n.z half.z|. Along
    // the ground that is a x + e z against what the plane's offset, the cell's height and its
    // reach leave: at most the largest reach with the most favourable height for a cell that may
    // meet it, at least the smallest reach with the least favourable height for every cell. The
    // room spared dwarfs the rounding of the single-precision test and of the bounds below
    // (parts in 10^7 of their terms), so a cell the bounds leave out fails the test and a cell
    // they take in passes it.
    constexpr float kLevel = 1e-20f;
    mUpperCount = mLowerCount = mAcrossCount = 0;
    mLevelMay[0] = mLevelSure[0] = -INFINITY;
    mLevelMay[1] = mLevelSure[1] = INFINITY;
    for (int i = 0; i < Frustum::PlaneCount; ++i) {
        const Plane& plane = view.mFrustum.mPlanes[i];
        const Vector3& n = plane.n;
        const float ax = std::fabs(n.x), az = std::fabs(n.z);
        // What the normal alone decides is kept while it stays the same: a camera that moves
        // without turning changes only the planes' offsets.
        NormalTerms& terms = mNormalTerms[i];
        if (!terms.valid || std::memcmp(&terms.normal, &n, sizeof n) != 0) {
            const float ay = std::fabs(n.y);
            const float lowLift = -n.y * mCentreLow[1], highLift = -n.y * mCentreHigh[1];
            terms.most = ax * mMaxHalf[0] + ay * mMaxHalf[1] + az * mMaxHalf[2] + std::max(lowLift, highLift);
            terms.least = ax * mMinHalf[0] + ay * mMinHalf[1] + az * mMinHalf[2] + std::min(lowLift, highLift);
            terms.scale = 1.0f + ax * mScale[0] + ay * mScale[1] + az * mScale[2];
            terms.inverseX = ax < kLevel ? 0.0f : 1.0f / n.x;
            terms.inverseZ = az < kLevel ? 0.0f : 1.0f / n.z;
            terms.normal = n;
            terms.valid = true;
        }
        const float room = 1e-3f * (terms.scale + std::fabs(plane.d));
        float may = terms.most - plane.d + room, sure = terms.least - plane.d - room;
        if (!std::isfinite(may + sure + n.x + n.z)) return false;
        if (az >= kLevel) {
            // As a bound on z over x: e z <= may - a x.
            const float inverse = terms.inverseZ;
            mAcross[mAcrossCount++] = {may * inverse, -n.x * inverse, n.z > 0.0f};
        }
        if (ax < kLevel) {
            // All but level across x: a bound on z alone, with what its x could add put in.
            may += ax * mScale[0];
            sure -= ax * mScale[0];
            if (az < kLevel) {
                // Level across both: z changes nothing that matters either.
                if (!(may >= -az * mScale[2])) mLevelMay[0] = INFINITY;
                if (!(sure >= az * mScale[2])) mLevelSure[0] = INFINITY;
                continue;
            }
            const float inverse = terms.inverseZ;
            if (n.z > 0.0f) {
                mLevelMay[1] = std::min(mLevelMay[1], may * inverse);
                mLevelSure[1] = std::min(mLevelSure[1], sure * inverse);
            } else {
                mLevelMay[0] = std::max(mLevelMay[0], may * inverse);
                mLevelSure[0] = std::max(mLevelSure[0], sure * inverse);
            }
            continue;
        }
        // As a bound on x over z: x <= (may - e z) / a for a > 0, x >= it for a < 0.
        const float inverse = terms.inverseX;
        (n.x > 0.0f ? mUpper[mUpperCount++] : mLower[mLowerCount++]) = {may * inverse, sure * inverse, -n.z * inverse};
    }
    return true;
}

// A view moves little from one row to the next and from one frame to the next.
template <class Before>
uint32_t MapRenderer::Walk(const std::vector<Reach>& reaches, uint32_t& hint, Before before) {
    return FirstHolding(static_cast<uint32_t>(reaches.size()), hint, [&](uint32_t at) { return !before(reaches[at]); });
}

void MapRenderer::CollectRows(const ViewData& view, float z0, float z1) {
    const auto firstRow =
        mRowReach.begin() + Walk(mRowReach, mWalkHints[0], [&](const Reach& reach) { return reach.high < z0; });
    const auto endRow =
        mRowReach.begin() + Walk(mRowReach, mWalkHints[1], [&](const Reach& reach) { return reach.low <= z1; });
    for (auto row = firstRow; row != endRow; ++row) {
        // Where along x the centres of this row's cells may lie, and where every cell surely
        // meets the view: each bound at the row's z that loosens it, or tightens it.
        float mayLow = -INFINITY, mayHigh = INFINITY, sureLow = -INFINITY, sureHigh = INFINITY;
        for (uint32_t i = 0; i < mUpperCount; ++i) {
            const AlongX& bound = mUpper[i];
            const float low = bound.slope * row->low, high = bound.slope * row->high;
            mayHigh = std::min(mayHigh, bound.may + std::max(low, high));
            sureHigh = std::min(sureHigh, bound.sure + std::min(low, high));
        }
        for (uint32_t i = 0; i < mLowerCount; ++i) {
            const AlongX& bound = mLower[i];
            const float low = bound.slope * row->low, high = bound.slope * row->high;
            mayLow = std::max(mayLow, bound.may + std::min(low, high));
            sureLow = std::max(sureLow, bound.sure + std::max(low, high));
        }
        if (!(row->low <= mLevelMay[1] && row->high >= mLevelMay[0] && mayLow <= mayHigh)) continue;
        const bool sure = row->high <= mLevelSure[1] && row->low >= mLevelSure[0];
        const uint32_t first = Walk(mColumnReach, mWalkHints[2], [&](const Reach& reach) { return reach.high < mayLow; });
        const uint32_t end = Walk(mColumnReach, mWalkHints[3], [&](const Reach& reach) { return reach.low <= mayHigh; });
        const uint32_t base = static_cast<uint32_t>(row - mRowReach.begin()) * mColumns;
        const auto test = [&](uint32_t from, uint32_t to) {
            to = std::min(base + to, mCoverCount);
            if (base + from < to) CollectCellsInView(view, base + from, to);
        };
        uint32_t sureFirst = 0, sureEnd = 0;
        if (sure && sureLow <= sureHigh) {
            sureFirst =
                std::max(first, Walk(mColumnReach, mWalkHints[4], [&](const Reach& reach) { return reach.low < sureLow; }));
            sureEnd =
                std::min(end, Walk(mColumnReach, mWalkHints[5], [&](const Reach& reach) { return reach.high <= sureHigh; }));
        }
        if (sureFirst >= sureEnd) {
            test(first, end);
            continue;
        }
        test(first, sureFirst);
        AddVisibleRange(view, base + sureFirst, std::min(base + sureEnd, mCoverCount));
        test(sureEnd, end);
    }
}

void MapRenderer::CollectCellsInView(const ViewData& view, uint32_t first, uint32_t end) {
    // Four cells at a time, each lane computing exactly what BoxInView computes for one cell (the
    // same operations in the same order, never fused), so the answers are the same bit for bit.
    static_assert(sizeof(Lanes) == kBatch * sizeof(float));
    const auto load = [](const std::vector<float>& values, uint32_t at) { return LoadLanes(values.data() + at); };
    for (uint32_t batch = first - first % kBatch; batch < end; batch += kBatch) {
        const Lanes cx = load(mCellCentre[0], batch), cy = load(mCellCentre[1], batch),
                    cz = load(mCellCentre[2], batch);
        const Lanes hx = load(mCellHalf[0], batch), hy = load(mCellHalf[1], batch), hz = load(mCellHalf[2], batch);
        LaneMask outside = {};
        for (const Plane& plane : view.mFrustum.mPlanes) {
            const Lanes distance = plane.n.x * cx + plane.n.y * cy + plane.n.z * cz + plane.d;
            const Lanes reach = Magnitude(plane.n.x * hx) + Magnitude(plane.n.y * hy) + Magnitude(plane.n.z * hz);
            outside |= distance > reach;
        }
        for (uint32_t lane = 0; lane < kBatch; ++lane) {
            const uint32_t number = batch + lane;
            if (number >= first && number < end && outside[lane] == 0) AddVisible(view, number);
        }
    }
}

void MapRenderer::CollectVisibleRegions(const ViewData& view) {
    // The layers as the cover was built from them, each with its regions as they were: known at
    // once while no regions revision was handed out since they were last found so.
    const uint64_t issued = MapLayerRenderData::RegionsRevisionsIssued();
    bool same = issued == mRegionsCheckedAt;
    if (!same) {
        if (const size_t count = mPassLayers.size(); count == mCoveredLayers.size()) {
            const MapLayerRenderData* const* layers = mPassLayers.data();
            const CoveredLayer* covered = mCoveredLayers.data();
            size_t i = 0;
            while (i < count && covered[i].layer == layers[i] &&
                   covered[i].revision == layers[i]->GetRegionsRevision())
                ++i;
            same = i == count;
        }
        // So they are now, or will be once the cover is built again from them.
        mRegionsCheckedAt = issued;
    }
    if (same && mVisibleGeneration == mCullGeneration) return;
    CollectVisibleRegionsAgain(view, same);
}

void MapRenderer::CollectVisibleRegionsAgain(const ViewData& view, bool layersSame) {
    if (!layersSame) {
        mCoveredLayers.clear();
        for (const MapLayerRenderData* layer : mPassLayers)
            mCoveredLayers.push_back({layer, layer->GetRegionsRevision()});
        RebuildCover();
        mVisibleGeneration = 0;
    }
    if (mVisibleGeneration == mCullGeneration) return;
    mVisibleGeneration = mCullGeneration;
    mPlan.clear();
    mSingleVisible.clear();
    CollectCells(view);
    mPlanRunsOnly = mSingleVisible.empty();
    // A layer with a region at every number the cover has is in view as soon as a run is.
    const size_t layers = mCoveredLayers.size();
    const bool anyRun = mPlanRunsOnly && !mPlan.empty();
    mPlan.push_back(kPlanEnd);
    if (anyRun && mAllLayersFull) {
        // Mostly so at every view: then nothing is written.
        if (!mLayerSeenAll) std::fill(mLayerSeen.begin(), mLayerSeen.end(), 1);
        mLayerSeenAll = true;
        return;
    }
    mLayerSeenAll = false;
    const uint8_t* full = mLayerFull.data();
    uint8_t* seen = mLayerSeen.data();
    for (size_t position = 0; position < layers; ++position) {
        if (anyRun && full[position]) {
            seen[position] = 1;
            continue;
        }
        bool any = false;
        const uint32_t* present = &mPresentBefore[position * (mCoverCount + 1)];
        for (const PlanItem& item : PlanItems()) {
            any = item.single == kRun ? present[item.end] != present[item.first]
                                      : mSingleVisible[item.single * layers + position] != 0;
            if (any) break;
        }
        seen[position] = any;
    }
}

void MapRenderer::CollectCells(const ViewData& view) {
    // A grid whose stand-ins are its cells is walked along its rows at any turn. On other grids
    // a view turned from the axes only by its side planes (a camera heading along the rows) is
    // walked through the stand-ins; others are bounded through the planes, which costs less for
    // planes slanting across both axes.
    if (mGridExact) {
        CollectExactGridCells(view);
        return;
    } else if (mGrid) {
        int slanting = 0;
        for (const Plane& plane : view.mFrustum.mPlanes) slanting += plane.n.x != 0.0f;
        if (slanting <= 2) {
            CollectGridCells(view);
            return;
        }
    }
    bool inside = false;
    if (!mWholeCover.present || !BoxInView(view, mWholeCover, inside)) return;
    if (inside) {
        AddVisibleRange(view, 0, mCoverCount);
        return;
    }
    if (!mColumnsOrdered || !mRowsOrdered || !TakeGroundBounds(view)) {
        CollectCellsInView(view, 0, mCoverCount);
        return;
    }
    // The rows worth a look: where along z the bounds leave room for a centre at some x of the
    // map, narrowed by where along x they leave room at some z of that.
    float x0 = mCentreLow[0], x1 = mCentreHigh[0], z0 = mCentreLow[2], z1 = mCentreHigh[2];
    const auto clipZ = [&] {
        for (uint32_t i = 0; i < mAcrossCount; ++i) {
            const AlongZ& bound = mAcross[i];
            const float low = bound.slope * x0, high = bound.slope * x1;
            if (bound.upper)
                z1 = std::min(z1, bound.may + std::max(low, high));
            else
                z0 = std::max(z0, bound.may + std::min(low, high));
        }
    };
    clipZ();
    for (uint32_t i = 0; i < mUpperCount; ++i)
        x1 = std::min(x1, mUpper[i].may + std::max(mUpper[i].slope * z0, mUpper[i].slope * z1));
    for (uint32_t i = 0; i < mLowerCount; ++i)
        x0 = std::max(x0, mLower[i].may + std::min(mLower[i].slope * z0, mLower[i].slope * z1));
    if (!(x0 <= x1)) return;
    clipZ();
    if (!(z0 <= z1)) return;
    // Rows, then columns, ascending: the numbers come out in order.
    CollectRows(view, z0, z1);
}

namespace {

// A plane's test of a stand-in cell at a column's centre along x (along) and a row's along z
// (across), as the frustum's box test computes it, product by product and sum by sum.
struct PlaneTest {
    float nx, lift, nz, d, reach;
    bool outside(float along, float across) const {
        const float x = nx * along, z = nz * across;
        return x + lift + z + d > reach;
    }
    // The same for a plane level across x with finite products: x is a zero then, which leaves
    // the sum as it is (but for the sign of a zero, which no comparison sees).
    bool outsideLevel(float across) const {
        const float z = nz * across;
        return lift + z + d > reach;
    }
};

// Past this a plane's products and sums could overflow, and a value that is not a number answers
// no order: a view with such a plane is tested cell by cell.
constexpr float kPlaneLimit = 1e30f;

// Narrows [rowFirst, rowEnd) of [0, count) to the rows a plane's test (outside(row)) may leave in
// view: along the rows its answer changes once at most, to outside for a plane with nz > 0, to
// inside otherwise. Once another plane has bounded the rows on its side, a plane that leaves the
// bounding row in bounds none there, which one test shows. False when the plane is level across
// the rows too and leaves every one outside.
template <class Outside>
bool BoundRows(float nz, uint32_t count, uint32_t& hint, uint32_t& rowFirst, uint32_t& rowEnd, Outside outside) {
    const bool bounded = rowFirst < rowEnd;
    if (nz > 0.0f) {
        if (bounded && rowEnd < count && !outside(rowEnd - 1)) return true;
        rowEnd = std::min(rowEnd, FirstHolding(count, hint, outside));
    } else if (nz < 0.0f) {
        if (bounded && rowFirst > 0 && !outside(rowFirst)) return true;
        rowFirst = std::max(rowFirst, FirstHolding(count, hint, [&](uint32_t row) { return !outside(row); }));
    } else {
        return !outside(0);
    }
    return true;
}

}  // namespace

[[gnu::always_inline]] inline void MapRenderer::AddRun(uint32_t first, uint32_t end) {
    if (!mPlan.empty() && mPlan.back().single == kRun && mPlan.back().end == first)
        mPlan.back().end = end;
    else
        mPlan.push_back({first, end, kRun});
}

[[gnu::always_inline]] inline void MapRenderer::AddRowCells(const ViewData& view, uint32_t first, uint32_t end) {
    // Most often the row's cells in view are one run.
    if (mRunEnd[first] >= end)
        AddRun(first, end);
    else
        AddVisibleRange(view, first, end);
}

namespace {

// Bounds past this (a plane all but level across x, an offset of 10^30 or more) leave the view to
// the plane-by-plane walk.
constexpr float kTurnedLimit = 1e30f;

// Per set of planes (one bit each, six), their numbers ascending in the bytes of a word from the
// lowest, the rest of the four bytes pad; more than four planes do not fit.
constexpr uint32_t kTooManyLanes = ~0u;
template <uint32_t Pad>
constexpr std::array<uint32_t, 64> LaneTable() {
    std::array<uint32_t, 64> table{};
    for (uint32_t set = 0; set < 64; ++set) {
        uint32_t word = 0, count = 0;
        for (uint32_t plane = 0; plane < 6; ++plane)
            if ((set & (1u << plane)) != 0 && count++ < 4) word |= plane << (8 * (count - 1));
        for (uint32_t lane = count; lane < 4; ++lane) word |= Pad << (8 * lane);
        table[set] = count > 4 ? kTooManyLanes : word;
    }
    return table;
}
constexpr std::array<uint32_t, 64> kLowerLanes = LaneTable<6>(), kUpperLanes = LaneTable<7>();
// Per set of planes, how many (the machine may have no instruction for it).
constexpr std::array<uint8_t, 64> kPlaneCounts = [] {
    std::array<uint8_t, 64> counts{};
    for (uint32_t set = 1; set < 64; ++set) counts[set] = static_cast<uint8_t>(counts[set & (set - 1)] + 1);
    return counts;
}();

// The largest integer at most value, or more (never less) for a value in [-1, 0); value in
// [-1, 2^24].
int32_t FloorFrom(float value) { return static_cast<int32_t>(value); }
// The smallest integer at least value, or less (never more); value in [-1, top], top an integer
// up to 2^24: top - value rounds to no less than an integer it is at least.
int32_t CeilFrom(float value, float top) { return static_cast<int32_t>(top) - static_cast<int32_t>(top - value); }

}  // namespace

void MapRenderer::TakeExactSetUp(const ViewData& view) {
    ExactSetUp& setUp = mExactSetUp;
    TurnedSetUp& turned = mTurned;
    std::memcpy(setUp.planes, view.mFrustum.mPlanes, sizeof setUp.planes);
    setUp.valid = true;
    // The normals lane by lane, a plane to a lane (two lanes of padding).
    const float* p = setUp.planes;
    LaneMask within = ~LaneMask{};
    int slanting = 0;
    for (int h = 0; h < 2; ++h) {
        const float* q = p + 16 * h;
        const Lanes nx = h == 0 ? Lanes{q[0], q[4], q[8], q[12]} : Lanes{q[0], q[4], 0.0f, 0.0f};
        const Lanes ny = h == 0 ? Lanes{q[1], q[5], q[9], q[13]} : Lanes{q[1], q[5], 0.0f, 0.0f};
        const Lanes nz = h == 0 ? Lanes{q[2], q[6], q[10], q[14]} : Lanes{q[2], q[6], 0.0f, 0.0f};
        within &= (Magnitude(nx) <= kPlaneLimit) & (Magnitude(ny) <= kPlaneLimit) & (Magnitude(nz) <= kPlaneLimit);
        slanting |= LaneBits(nx != 0.0f) << (4 * h);
        StoreLanes(turned.nx + 4 * h, nx);
        StoreLanes(turned.nz + 4 * h, nz);
        StoreLanes(turned.lift + 4 * h, ny * mCentreLow[1]);
        StoreLanes(turned.reach + 4 * h,
                   (Magnitude(nx * mMaxHalf[0]) + Magnitude(ny * mMaxHalf[1])) + Magnitude(nz * mMaxHalf[2]));
    }
    // Normals within the limit keep every test's products and sums finite but for the offset, and
    // an offset of any size (infinite or not a number too) keeps the order of the tests' answers
    // along the rows and columns, which is all the walk needs: a view's offsets need no check.
    setUp.normalsWithin = EveryLane(within);
    setUp.sideCount = kPlaneCounts[slanting];
    // A turned view's walk takes the planes in lanes; only a walk it leaves to the plane-by-plane
    // one needs the side planes one by one.
    TakeExactPlanes(setUp.sideCount <= 2);
    turned.usable = false;
    if (setUp.sideCount > 2) TakeTurnedSetUp();
}

namespace {

// The planes' offsets, a plane to a lane as the exact set-up keeps the normals (two lanes of
// padding that always hold).
void OffsetLanes(const Plane (&planes)[Frustum::PlaneCount], Lanes (&d)[2]) {
    d[0] = Lanes{planes[0].d, planes[1].d, planes[2].d, planes[3].d};
    d[1] = Lanes{planes[4].d, planes[5].d, 0.0f, 0.0f};
}

// The box test lane by lane, its products (x = n.x c.x, z = n.z c.z) and sums in the frustum's
// order, never fused: the answers are the frustum's bit for bit.
LaneMask OutsideLanes(Lanes x, Lanes lift, Lanes z, Lanes d, Lanes reach) { return (((x + lift) + z) + d) > reach; }

}  // namespace

bool MapRenderer::GridCornersInView(const ViewData& view) const {
    // All six planes at once, as the box test computes them.
    const Plane(&planes)[Frustum::PlaneCount] = view.mFrustum.mPlanes;
    const TurnedSetUp& turned = mTurned;
    const float* columns = mColumnLow.data();
    const float* rows = mRowLow.data();
    Lanes d[2];
    OffsetLanes(planes, d);
    LaneMask out = {};
    for (int h = 0; h < 2; ++h) {
        const Lanes nx = LoadLanes(turned.nx + 4 * h), nz = LoadLanes(turned.nz + 4 * h);
        const Lanes along = nx < 0.0f ? Broadcast(columns[0]) : Broadcast(columns[mColumns - 1]);
        const Lanes across = nz < 0.0f ? Broadcast(rows[0]) : Broadcast(rows[mRows - 1]);
        out |= OutsideLanes(nx * along, LoadLanes(turned.lift + 4 * h), nz * across, d[h],
                            LoadLanes(turned.reach + 4 * h));
    }
    return !AnyLane(out);
}

void MapRenderer::TakeExactPlanes(bool withSides) {
    // Last to first: a camera looking down meets the ground with its bottom and top planes, and
    // the near and far planes after them mostly bound nothing, which one test shows.
    ExactSetUp& setUp = mExactSetUp;
    const TurnedSetUp& turned = mTurned;
    int sides = 0, levels = 0;
    for (int i = Frustum::PlaneCount; i-- > 0;) {
        const ExactPlane terms{turned.nx[i], turned.lift[i], turned.nz[i], turned.reach[i], static_cast<uint32_t>(i)};
        if (terms.nx == 0.0f)
            setUp.levels[levels++] = terms;
        else if (withSides)
            setUp.sides[sides++] = terms;
    }
    // The side planes in the frustum's order.
    if (sides == 2) std::swap(setUp.sides[0], setUp.sides[1]);
    setUp.levelCount = levels;
    setUp.sidesTaken = withSides;
}

void MapRenderer::CollectExactGridCells(const ViewData& view) {
    // Every cover has one size and height and each column (row) one centre, so the stand-ins are
    // the cells themselves and a plane's test of the cell at (column, row) is
    // test.outside(columns[column], rows[row]), bit for bit. The same walk as CollectGridCells
    // with its loosest stand-in alone: the planes level across x bound the rows, and the side
    // planes are walked along the rows together, each row's run taken as it is found.
    const Plane(&planes)[Frustum::PlaneCount] = view.mFrustum.mPlanes;
    // The set-up stands while the normals are those it was taken for, bit for bit.
    if (!mExactSetUp.valid || AnyLane((PlaneLanesDiffer(planes, mExactSetUp.planes) & kNormalLanes) != 0))
        TakeExactSetUp(view);
    if (!mExactSetUp.normalsWithin) {
        CollectCellsInView(view, 0, mCoverCount);
        return;
    }
    const ExactSetUp& setUp = mExactSetUp;
    const float* columns = mColumnLow.data();
    const float* rows = mRowLow.data();
    const uint32_t columnCount = mColumns, rowCount = mRows;
    const auto testOf = [&](const ExactPlane& terms) {
        return PlaneTest{terms.nx, terms.lift, terms.nz, planes[terms.index].d, terms.reach};
    };
    uint32_t rowFirst = 0, rowEnd = rowCount;
    for (int k = 0; k < setUp.levelCount; ++k) {
        // The rows where the cells meet a plane level across x: its answer is the row's.
        const ExactPlane& terms = setUp.levels[k];
        const PlaneTest test = testOf(terms);
        if (!BoundRows(test.nz, rowCount, mRowHints[terms.index], rowFirst, rowEnd,
                       [&](uint32_t row) { return test.outsideLevel(rows[row]); }))
            return;
        if (rowFirst >= rowEnd) return;
    }
    // Every row may be in view: when the corner least favourable to each plane is inside it, every
    // cell is. The turned walk asks only once it starts at the first row.
    if (rowFirst == 0 && rowEnd == rowCount && !(setUp.sideCount > 2 && mTurned.usable) && GridCornersInView(view)) {
        AddVisibleRange(view, 0, mCoverCount);
        return;
    }
    if (setUp.sideCount > 2) {
        if (CollectTurnedRows(view, rowFirst, rowEnd)) return;
        if (!setUp.sidesTaken) TakeExactPlanes(true);
        CollectSlantedRows(view, rowFirst, rowEnd);
        return;
    }
    // Along a row a side plane's answer changes once at most, at the first column where it holds
    // (outside for n.x > 0, inside otherwise): the row's columns in view start there (inside) or
    // end there. From one row to the next that column moves one way only, or not at all when the
    // plane is level across z.
    struct SideWalk {
        PlaneTest test;
        uint32_t at;
        bool inside, down, level;
    };
    const auto start = [&](const ExactPlane& terms) {
        SideWalk walk{testOf(terms), 0, terms.nx < 0.0f, (terms.nx > 0.0f) == (terms.nz > 0.0f), terms.nz == 0.0f};
        const float across = rows[rowFirst];
        walk.at = FirstHolding(columnCount, mColumnHints[terms.index][0],
                               [&](uint32_t column) { return walk.test.outside(columns[column], across) != walk.inside; });
        return walk;
    };
    // One row on: the walk's test in line, its sense fixed by Inside.
    const auto step = [&]<bool Inside>(SideWalk& walk, float across) {
        if (walk.level) return;
        const PlaneTest test = walk.test;
        uint32_t at = walk.at;
        const auto holds = [&](uint32_t column) { return test.outside(columns[column], across) != Inside; };
        if (walk.down)
            while (at > 0 && holds(at - 1)) --at;
        else
            while (at < columnCount && !holds(at)) ++at;
        walk.at = at;
    };
    // The walks' states by value, so that they stay in registers.
    const auto walkRows = [&]<int Sides, bool InsideA, bool InsideB>(SideWalk a, SideWalk b) {
        for (uint32_t row = rowFirst, base = rowFirst * columnCount;;) {
            uint32_t first = 0, end = columnCount;
            if constexpr (Sides > 0) (InsideA ? first : end) = a.at;
            if constexpr (Sides > 1) {
                if constexpr (InsideB)
                    first = std::max(first, b.at);
                else
                    end = std::min(end, b.at);
            }
            const uint32_t rowEnds = std::min(base + end, mCoverCount);
            if (base + first < rowEnds) AddRowCells(view, base + first, rowEnds);
            if (++row == rowEnd) break;
            base += columnCount;
            const float across = rows[row];
            if constexpr (Sides > 0) step.template operator()<InsideA>(a, across);
            if constexpr (Sides > 1) step.template operator()<InsideB>(b, across);
        }
    };
    if (setUp.sideCount == 2) {
        // A view's side planes mostly bound the columns from either side: the lower bound first.
        const bool swap = !(setUp.sides[0].nx < 0.0f) && setUp.sides[1].nx < 0.0f;
        const SideWalk a = start(setUp.sides[swap ? 1 : 0]), b = start(setUp.sides[swap ? 0 : 1]);
        if (a.inside && !b.inside)
            walkRows.template operator()<2, true, false>(a, b);
        else if (a.inside)
            walkRows.template operator()<2, true, true>(a, b);
        else
            walkRows.template operator()<2, false, false>(a, b);
    } else if (setUp.sideCount == 1) {
        const SideWalk a = start(setUp.sides[0]);
        if (a.inside)
            walkRows.template operator()<1, true, false>(a, a);
        else
            walkRows.template operator()<1, false, false>(a, a);
    } else {
        walkRows.template operator()<0, false, false>(SideWalk{}, SideWalk{});
    }
}

void MapRenderer::CollectSlantedRows(const ViewData& view, uint32_t rowFirst, uint32_t rowEnd) {
    // As the two-plane walk, with any number of slanting planes: along a row each one's answer
    // changes once at most, at the first column where it holds (outside for n.x > 0, inside
    // otherwise), and that column moves one way only from row to row. A row's columns in view
    // are those every plane leaves. Rows with none can lie between rows with some (a thin view
    // passes between the cells' centres), so an empty row ends nothing by itself: the walk starts
    // and ends only where a plane bounding the columns from below and one bounding them from
    // above have crossed and move apart, which keeps every row beyond empty. The grid's first
    // and last columns are such planes that never move.
    const ExactSetUp& setUp = mExactSetUp;
    const Plane(&planes)[Frustum::PlaneCount] = view.mFrustum.mPlanes;
    const float* columns = mColumnLow.data();
    const float* rows = mRowLow.data();
    const uint32_t columnCount = mColumns;
    struct Side {
        PlaneTest test;
        uint32_t* hint;
        uint32_t at;
    };
    // By the way each plane's column moves down the rows: bounding from below and moving down,
    // from below and up, from above and down, from above and up. A plane level across z bounds
    // every row alike.
    enum { kLowerDown, kLowerUp, kUpperDown, kUpperUp };
    Side groups[4][Frustum::PlaneCount];
    int sizes[4] = {};
    uint32_t fixedFirst = 0, fixedEnd = columnCount;
    const auto find = [&]<bool Inside>(Side& side, uint32_t row) {
        const float across = rows[row];
        const PlaneTest test = side.test;
        side.at = FirstHolding(columnCount, *side.hint,
                               [&](uint32_t column) { return test.outside(columns[column], across) != Inside; });
    };
    for (int k = 0; k < setUp.sideCount; ++k) {
        const ExactPlane& terms = setUp.sides[k];
        const bool inside = terms.nx < 0.0f, down = (terms.nx > 0.0f) == (terms.nz > 0.0f);
        Side side{PlaneTest{terms.nx, terms.lift, terms.nz, planes[terms.index].d, terms.reach},
                  &mColumnHints[terms.index][0], 0};
        if (terms.nz == 0.0f) {
            if (inside) {
                find.template operator()<true>(side, rowFirst);
                fixedFirst = std::max(fixedFirst, side.at);
            } else {
                find.template operator()<false>(side, rowFirst);
                fixedEnd = std::min(fixedEnd, side.at);
            }
            continue;
        }
        const int group = inside ? (down ? kLowerDown : kLowerUp) : (down ? kUpperDown : kUpperUp);
        groups[group][sizes[group]++] = side;
    }
    if (fixedFirst >= fixedEnd) return;
    const auto findAll = [&]<bool Inside>(int group, uint32_t row) {
        for (int k = 0; k < sizes[group]; ++k) find.template operator()<Inside>(groups[group][k], row);
    };
    const auto lowest = [&](int group, uint32_t end) {
        for (int k = 0; k < sizes[group]; ++k) end = std::min(end, groups[group][k].at);
        return end;
    };
    const auto highest = [&](int group, uint32_t first) {
        for (int k = 0; k < sizes[group]; ++k) first = std::max(first, groups[group][k].at);
        return first;
    };
    // Whether the row and every one before it are empty.
    uint32_t foundAt = ~0u;  // the row those planes were last found at
    const auto emptyThrough = [&](uint32_t row) {
        foundAt = row;
        findAll.template operator()<true>(kLowerDown, row);
        findAll.template operator()<false>(kUpperUp, row);
        return highest(kLowerDown, fixedFirst) >= lowest(kUpperUp, fixedEnd);
    };
    // The first row not proven empty with the rows before it, from where it was last time.
    uint32_t row = std::clamp(mSlantedRowHint, rowFirst, rowEnd);
    while (row > rowFirst && !emptyThrough(row - 1)) --row;
    while (row < rowEnd && emptyThrough(row)) ++row;
    mSlantedRowHint = row;
    if (row >= rowEnd) return;
    if (foundAt != row) {
        findAll.template operator()<true>(kLowerDown, row);
        findAll.template operator()<false>(kUpperUp, row);
    }
    findAll.template operator()<true>(kLowerUp, row);
    findAll.template operator()<false>(kUpperDown, row);
    // A plane whose column moves away from the view's and that bounds this row no tighter than
    // a plane moving the other way bounds none of the rows after it.
    const uint32_t firstMovingUp = highest(kLowerUp, fixedFirst), endMovingDown = lowest(kUpperDown, fixedEnd);
    const auto keep = [&](int group, auto bounds) {
        int kept = 0;
        for (int k = 0; k < sizes[group]; ++k)
            if (bounds(groups[group][k].at)) groups[group][kept++] = groups[group][k];
        sizes[group] = kept;
    };
    keep(kLowerDown, [&](uint32_t at) { return at > firstMovingUp; });
    keep(kUpperUp, [&](uint32_t at) { return at < endMovingDown; });
    // Each plane one row on, its new column folded into the row's bound on its side.
    const auto step = [&]<bool Inside, bool Down>(int group, float across, uint32_t bound) {
        for (int k = 0; k < sizes[group]; ++k) {
            Side& side = groups[group][k];
            const PlaneTest test = side.test;
            const auto holds = [&](uint32_t column) { return test.outside(columns[column], across) != Inside; };
            const uint32_t at = StepHolding(side.at, columnCount, Down, holds);
            side.at = at;
            bound = Inside ? std::max(bound, at) : std::min(bound, at);
        }
        return bound;
    };
    uint32_t firstUp = highest(kLowerUp, fixedFirst), endDown = lowest(kUpperDown, fixedEnd);
    uint32_t first = highest(kLowerDown, firstUp), end = lowest(kUpperUp, endDown);
    for (uint32_t base = row * columnCount;;) {
        const uint32_t rowEnds = std::min(base + end, mCoverCount);
        if (base + first < rowEnds)
            AddRowCells(view, base + first, rowEnds);
        else if (first >= end && firstUp >= endDown)
            break;
        if (++row == rowEnd) break;
        base += columnCount;
        const float across = rows[row];
        firstUp = step.template operator()<true, false>(kLowerUp, across, fixedFirst);
        first = step.template operator()<true, true>(kLowerDown, across, firstUp);
        endDown = step.template operator()<false, true>(kUpperDown, across, fixedEnd);
        end = step.template operator()<false, false>(kUpperUp, across, endDown);
    }
}

void MapRenderer::TakeTurnedSetUp() {
    // A slanting plane's test holds (the cell is inside) only where the exact sum of its terms,
    // n.x X + n.z Z + lift + d, is at most reach + e, e the test's rounding (under 2^-21 of the
    // terms' magnitudes M). With X = x0 + sx c within dx and Z = z0 + sz r within dz, that is
    // n.x sx c <= k - d - n.z sz r, k taking in reach - lift, e, the deviations and the origins:
    // a bound on the column c, from above for n.x > 0 and from below otherwise. Everything below
    // is single precision; its rounding (under 2^-15 M in all, the row's evaluation included)
    // is covered by widening k by kTurnedRoom M.
    TurnedSetUp& turned = mTurned;
    const GridSpacing& grid = mSpacing;
    if (!grid.even || !mExactSetUp.normalsWithin) return;
    const Lanes room = Broadcast(kTurnedRoom);
    int lowerMask = 0, upperMask = 0;
    LaneMask rates = ~LaneMask{};
    for (int h = 0; h < 2; ++h) {
        const Lanes nx = LoadLanes(turned.nx + 4 * h), nz = LoadLanes(turned.nz + 4 * h);
        const Lanes lift = LoadLanes(turned.lift + 4 * h), reach = LoadLanes(turned.reach + 4 * h);
        const Lanes ax = Magnitude(nx), az = Magnitude(nz);
        // room M plus the deviations' part, these folded into the reaches (xRoomy, zRoomy).
        const Lanes widen = room * (((ax * grid.xRoomy + Magnitude(lift)) + az * grid.zRoomy) + reach) + 1e-30f;
        const LaneMask below = nx < 0.0f, above = nx > 0.0f, slanting = below | above;
        const Lanes inverse = slanting ? 1.0f / (nx * grid.sx) : Broadcast(1.0f);
        const Lanes b = -(nz * grid.sz) * inverse;
        rates &= (Magnitude(b) <= kTurnedLimit) | ~slanting;
        StoreLanes(turned.k + 4 * h, (((reach - lift) + widen) - nx * grid.x0) - nz * grid.z0);
        StoreLanes(turned.inverse + 4 * h, inverse);
        StoreLanes(turned.b + 4 * h, b);
        // In columns, for the planes that bound them.
        const Lanes perColumn = slanting ? Magnitude(inverse) : Broadcast(0.0f);
        StoreLanes(turned.widen + 4 * h, widen * perColumn);
        StoreLanes(turned.roomPerD + 4 * h, room * perColumn);
        lowerMask |= LaneBits(below) << (4 * h);
        upperMask |= LaneBits(above) << (4 * h);
    }
    if (!EveryLane(rates)) return;
    // Lanes 6 and 7: the grid's first and last columns, c >= 0 and c <= columns - 1.
    turned.k[6] = 0.0f;
    turned.k[7] = static_cast<float>(mColumns - 1);
    const uint32_t lower = kLowerLanes[lowerMask], upper = kUpperLanes[upperMask];
    if (lower == kTooManyLanes || upper == kTooManyLanes) return;
    std::memcpy(turned.lowerPlane, &lower, sizeof lower);
    std::memcpy(turned.upperPlane, &upper, sizeof upper);
    const float* b = turned.b;
    StoreLanes(turned.lowerB, Lanes{b[lower & 0xFF], b[(lower >> 8) & 0xFF], b[(lower >> 16) & 0xFF], b[lower >> 24]});
    StoreLanes(turned.upperB,
               -Lanes{b[upper & 0xFF], b[(upper >> 8) & 0xFF], b[(upper >> 16) & 0xFF], b[upper >> 24]});
    turned.usable = true;
}

bool MapRenderer::CollectTurnedRows(const ViewData& view, uint32_t rowFirst, uint32_t rowEnd) {
    // Each row's columns in view are one run (every plane's answer changes once at most along
    // it), within the row's candidate columns: those every plane's line leaves, which hold every
    // cell the box test leaves. The run's ends are found from the candidates' ends by the box
    // test; the rows where no candidates lie are left untested.
    const TurnedSetUp& turned = mTurned;
    if (!turned.usable) return false;
    const Plane(&planes)[Frustum::PlaneCount] = view.mFrustum.mPlanes;
    Lanes d[2];
    OffsetLanes(planes, d);
    float bound[8];
    for (int h = 0; h < 2; ++h)
        StoreLanes(bound + 4 * h, ((LoadLanes(turned.k + 4 * h) - d[h]) + kTurnedRoom * Magnitude(d[h])) *
                                      LoadLanes(turned.inverse + 4 * h));
    const uint8_t* lowerPlane = turned.lowerPlane;
    const uint8_t* upperPlane = turned.upperPlane;
    const Lanes lowerA = {bound[lowerPlane[0]], bound[lowerPlane[1]], bound[lowerPlane[2]], bound[lowerPlane[3]]};
    // The upper bounds negated (exactly), so that one maximum serves both sides.
    const Lanes upperA = -Lanes{bound[upperPlane[0]], bound[upperPlane[1]], bound[upperPlane[2]], bound[upperPlane[3]]};
    // Not a number fails this too.
    if (!EveryLane((Magnitude(lowerA) <= kTurnedLimit) & (Magnitude(upperA) <= kTurnedLimit))) return false;
    const Lanes lowerB = LoadLanes(turned.lowerB), upperB = LoadLanes(turned.upperB);
    // A row's bounds, a + b r for every plane, within 2^-22 of |a| + |b| r of the exact values:
    // lanes 0 and 1 the greatest lower bound, lanes 2 and 3 the greatest negated upper bound.
    const auto bounds = [&](int32_t row) {
        const Lanes r = Broadcast(static_cast<float>(row));
        const Lanes low = lowerA + lowerB * r, high = upperA + upperB * r;
        Lanes most = LaneMax(__builtin_shuffle(low, high, LaneMask{0, 1, 4, 5}),
                             __builtin_shuffle(low, high, LaneMask{2, 3, 6, 7}));
        return LaneMax(most, __builtin_shuffle(most, LaneMask{1, 0, 3, 2}));
    };
    // The lines' rows: the exact lower bound less the upper one, the most of the differences of
    // lines, is convex in the row, so the rows where it is at most some amount are one run. A row
    // where the computed difference is at most 0 lies in the run for slack / 2; a row where it is
    // above slack lies outside, and so does every row beyond it: the rows where candidates may
    // lie are walked to from one inside. The slack dwarfs the rounding of the rows' bounds.
    const Lanes magnitudes = LaneMax(Magnitude(lowerA) + Magnitude(lowerB) * static_cast<float>(mRows),
                                     Magnitude(upperA) + Magnitude(upperB) * static_cast<float>(mRows));
    const float slack = MostOf(magnitudes) * 0x1p-16f;
    const auto gap = [](Lanes most) { return most[0] + most[2]; };
    int32_t first = static_cast<int32_t>(std::clamp(mTurnedRowHint, rowFirst, rowEnd - 1)), last = first;
    Lanes firstBounds = bounds(first);
    if (gap(firstBounds) <= 0.0f) {
        while (first > static_cast<int32_t>(rowFirst)) {
            const Lanes before = bounds(first - 1);
            if (!(gap(before) <= slack)) break;
            --first;
            firstBounds = before;
        }
    } else {
        // Away from last time's rows: the rows every pair of lines leaves, for each pair
        // (b_low - b_up) r <= a_up - a_low (upper ones negated here). A quotient is within a few
        // parts in 10^7 of the exact one; widened by far more.
        Lanes rowLow = Broadcast(-INFINITY), rowHigh = Broadcast(INFINITY);
        LaneMask never = {};
        for (int i = 0; i < 4; ++i) {
            const Lanes room = -(upperA + lowerA[i]), rate = lowerB[i] + upperB;
            const LaneMask rising = rate > 0.0f, falling = rate < 0.0f;
            const Lanes quotient = room / ((rising | falling) ? rate : Broadcast(1.0f));
            rowHigh = LaneMin(rowHigh, rising ? quotient : Broadcast(INFINITY));
            rowLow = LaneMax(rowLow, falling ? quotient : Broadcast(-INFINITY));
            never |= ~(rising | falling) & (room < 0.0f);
        }
        if (AnyLane(never)) return true;
        const float top = static_cast<float>(mRows);
        float low = MostOf(rowLow), high = LeastOf(rowHigh);
        low = std::clamp(low - (std::fabs(low) * 0x1p-16f + 0x1p-16f), -1.0f, top);
        high = std::clamp(high + (std::fabs(high) * 0x1p-16f + 0x1p-16f), -1.0f, top);
        first = std::max(static_cast<int32_t>(rowFirst), CeilFrom(low, top));
        last = std::min(static_cast<int32_t>(rowEnd) - 1, FloorFrom(high));
        if (first > last) return true;
        firstBounds = bounds(first);
    }
    // Next time from this first row, where a view that moved a little mostly still starts.
    mTurnedRowHint = static_cast<uint32_t>(first);
    if (first == 0 && rowFirst == 0 && rowEnd == mRows && GridCornersInView(view)) {
        AddVisibleRange(view, 0, mCoverCount);
        return true;
    }
    // The box test of all six planes at one cell, lane by lane as the frustum computes it.
    const float* columns = mColumnLow.data();
    const float* rows = mRowLow.data();
    const Lanes nx[2] = {LoadLanes(turned.nx), LoadLanes(turned.nx + 4)};
    const Lanes lift[2] = {LoadLanes(turned.lift), LoadLanes(turned.lift + 4)};
    const Lanes nz[2] = {LoadLanes(turned.nz), LoadLanes(turned.nz + 4)};
    const Lanes reach[2] = {LoadLanes(turned.reach), LoadLanes(turned.reach + 4)};
    // Lane 0 the top column less the lower bound, lane 2 the negated upper bound, kept where the
    // conversion gives the candidates: from = columns - lane 0 rounded down, which is at most
    // the lower bound rounded up; to = -(lane 2 rounded towards 0), at least the upper bound
    // rounded down.
    const float columnTop = static_cast<float>(mColumns), lastColumn = static_cast<float>(mColumns - 1);
    const Lanes start = {columnTop, columnTop, 0.0f, 0.0f}, sign = {-1.0f, -1.0f, 1.0f, 1.0f};
    const Lanes least = {0.0f, 0.0f, -lastColumn, -lastColumn}, most = {columnTop, columnTop, 1.0f, 1.0f};
    const int32_t columnCount = static_cast<int32_t>(mColumns);
    const uint32_t rowLength = mColumns, coverCount = mCoverCount;
    // A plane's room in columns, (widen + room |d|) |inverse|; past three times the most of it
    // (and the rounding of the ends' sums) a column is surely on the plane's inner side.
    const Lanes room = LaneMax(LoadLanes(turned.widen) + LoadLanes(turned.roomPerD) * Magnitude(d[0]),
                               LoadLanes(turned.widen + 4) + LoadLanes(turned.roomPerD + 4) * Magnitude(d[1]));
    const Lanes sure = Broadcast(3.0f * MostOf(room) + columnTop * 0x1p-18f);
    const auto takeRow = [&](int32_t row, Lanes rowBounds) {
        const Lanes ends = LaneMin(LaneMax(start + sign * rowBounds, least), most);
        const LaneMask whole = __builtin_convertvector(ends, LaneMask);
        int32_t from = columnCount - whole[0], to = -whole[2];
        if (from > to) return;
        // Both ends are surely in view when every line lies beyond them by more than its room
        // (three times: the room each way and the rounding it covers): no test is needed. An end
        // less its unrounded value is exact (the two lie within a factor of two or the end is 0).
        if (!EveryLane((__builtin_convertvector(whole, Lanes) - ends) * sign >= sure)) {
            const float across = rows[row];
            const Lanes z[2] = {nz[0] * across, nz[1] * across};
            const auto outside = [&](int32_t column) {
                const float along = columns[column];
                return AnyLane(OutsideLanes(nx[0] * along, lift[0], z[0], d[0], reach[0]) |
                               OutsideLanes(nx[1] * along, lift[1], z[1], d[1], reach[1]));
            };
            while (from <= to && outside(from)) ++from;
            if (from > to) return;
            while (to > from && outside(to)) --to;
        }
        // Only the last row can be short of the grid's columns.
        const uint32_t base = static_cast<uint32_t>(row) * rowLength;
        const uint32_t rowEnds = std::min(base + static_cast<uint32_t>(to) + 1, coverCount);
        if (base + static_cast<uint32_t>(from) < rowEnds) AddRowCells(view, base + static_cast<uint32_t>(from), rowEnds);
    };
    Lanes rowBounds = firstBounds;
    for (int32_t row = first;;) {
        takeRow(row, rowBounds);
        if (++row >= static_cast<int32_t>(rowEnd)) break;
        rowBounds = bounds(row);
        if (row > last && !(gap(rowBounds) <= slack)) break;
    }
    return true;
}

void MapRenderer::CollectGridCells(const ViewData& view) {
    // A plane's test of a cell is ((n.x c.x + n.y c.y) + n.z c.z) + d > |n.x h.x| + |n.y h.y| +
    // |n.z h.z|, each product and sum rounded, never fused. Rounding never reverses an order, so
    // the left side never falls as one of its products grows, nor the right side as a half size
    // does: the stand-ins below answer as the note on mColumnLow says, bit for bit alike to the
    // cells' own tests wherever they are the cells.
    using Test = PlaneTest;
    // One plane's test of one stand-in (0 the loosest, 1 the tightest) along the columns of a
    // row, for a plane that is not level across x: its answer changes once at most, at the
    // first column where it holds (outside for n.x > 0, inside otherwise). From one row to the
    // next that column moves one way only, or not at all when the plane is level across z.
    struct ColumnWalk {
        Test test;
        const float* along;   // the column centres giving the stand-in its least (most) n.x c.x
        const float* across;  // the row centres, likewise
        uint32_t* hint;
        uint32_t at;
        int kind;
        bool inside;  // holds where the stand-in is inside the plane: the plane bounds from below
        bool down;    // the column moves down the rows, else up (or stays, with level)
        bool level;
    };
    constexpr int kPlanes = Frustum::PlaneCount;
    ColumnWalk walks[2 * kPlanes];
    int walkCount = 0;
    // The tightest stand-in of the planes level across x, whose answer is a whole row's.
    Test levelTests[kPlanes];
    const float* levelAcross[kPlanes];
    int levelCount = 0;
    // A plane's test of the loosest stand-in (the least height term, the largest half sizes) or
    // the tightest (the greatest height term, the smallest half sizes).
    const auto standIn = [&](const Plane& plane, bool loosest) {
        const float x = plane.n.x, y = plane.n.y, z = plane.n.z;
        const float liftLow = y * mCentreLow[1], liftHigh = y * mCentreHigh[1];
        const float(&half)[3] = loosest ? mMaxHalf : mMinHalf;
        return Test{x, loosest ? std::min(liftLow, liftHigh) : std::max(liftLow, liftHigh), z, plane.d,
                    std::fabs(x * half[0]) + std::fabs(y * half[1]) + std::fabs(z * half[2])};
    };
    if (!EveryLane(PlaneLanesWithin(view.mFrustum.mPlanes, kPlaneLimit))) {
        CollectCellsInView(view, 0, mCoverCount);
        return;
    }
    uint32_t rowFirst = 0, rowEnd = mRows;
    for (int i = 0; i < kPlanes; ++i) {
        const Plane& plane = view.mFrustum.mPlanes[i];
        const float x = plane.n.x, z = plane.n.z;
        const Test loose = standIn(plane, true);
        const bool fallsX = x < 0.0f, fallsZ = z < 0.0f;
        const float* looseRows = fallsZ ? mRowHigh.data() : mRowLow.data();
        // The rows where the loosest stand-in of some column may meet the plane: the columns'
        // least n.x c.x is at the first or the last column.
        const float along = fallsX ? mColumnHigh[mColumns - 1] : mColumnLow[0];
        if (!BoundRows(loose.nz, mRows, mRowHints[i], rowFirst, rowEnd,
                       [&](uint32_t row) { return loose.outside(along, looseRows[row]); }))
            return;
        const Test tightTest = standIn(plane, false);
        if (x == 0.0f) {
            // Level across x: the loosest answered with the rows.
            levelTests[levelCount] = tightTest;
            levelAcross[levelCount++] = fallsZ ? mRowLow.data() : mRowHigh.data();
            continue;
        }
        const bool down = (x > 0.0f) == (z > 0.0f);
        walks[walkCount++] = {loose,          fallsX ? mColumnHigh.data() : mColumnLow.data(),
                              looseRows,      &mColumnHints[i][0],
                              0,              0,
                              fallsX,         down,
                              z == 0.0f};
        walks[walkCount++] = {tightTest,
                              fallsX ? mColumnLow.data() : mColumnHigh.data(),
                              fallsZ ? mRowLow.data() : mRowHigh.data(),
                              &mColumnHints[i][1],
                              0,
                              1,
                              fallsX,
                              down,
                              z == 0.0f};
    }
    if (rowFirst == 0 && rowEnd == mRows) {
        // Every row may be in view: when the tightest stand-in of the corner least favourable to
        // each plane is inside it, every cell is in view (as a view of the whole map mostly is).
        bool everyCell = true;
        for (int i = 0; i < kPlanes && everyCell; ++i) {
            const Plane& plane = view.mFrustum.mPlanes[i];
            everyCell = !standIn(plane, false)
                             .outside(plane.n.x < 0.0f ? mColumnLow[0] : mColumnHigh[mColumns - 1],
                                      plane.n.z < 0.0f ? mRowLow[0] : mRowHigh[mRows - 1]);
        }
        if (everyCell) {
            AddVisibleRange(view, 0, mCoverCount);
            return;
        }
    }
    const uint32_t columns = mColumns;
    for (uint32_t row = rowFirst; row < rowEnd; ++row) {
        // Per stand-in, the columns [first, end) of the row where it meets every plane.
        const uint32_t base = row * columns;
        const uint32_t cells = std::min(columns, mCoverCount - base);
        uint32_t first[2] = {0, 0}, end[2] = {cells, cells};
        for (int k = 0; k < walkCount; ++k) {
            ColumnWalk& walk = walks[k];
            const float across = walk.across[row];
            const auto holds = [&](uint32_t column) { return walk.test.outside(walk.along[column], across) != walk.inside; };
            uint32_t at = walk.at;
            if (row == rowFirst)
                at = FirstHolding(columns, *walk.hint, holds);
            else if (!walk.level)
                at = StepHolding(at, columns, walk.down, holds);
            walk.at = at;
            if (walk.inside)
                first[walk.kind] = std::max(first[walk.kind], at);
            else
                end[walk.kind] = std::min(end[walk.kind], at);
        }
        const uint32_t mayFirst = first[0], mayEnd = end[0];
        if (mayFirst >= mayEnd) continue;
        uint32_t sureFirst = std::max(first[1], mayFirst), sureEnd = std::min(end[1], mayEnd);
        for (int k = 0; k < levelCount; ++k)
            if (levelTests[k].outside(mColumnLow[0], levelAcross[k][row])) sureEnd = sureFirst;
        if (sureFirst >= sureEnd) {
            CollectCellsInView(view, base + mayFirst, base + mayEnd);
            continue;
        }
        if (mayFirst < sureFirst) CollectCellsInView(view, base + mayFirst, base + sureFirst);
        AddVisibleRange(view, base + sureFirst, base + sureEnd);
        if (sureEnd < mayEnd) CollectCellsInView(view, base + sureEnd, base + mayEnd);
    }
}

void MapRenderer::AddVisible(const ViewData& view, uint32_t number) {
    if (mRunEnd[number] > number) {
        AddRun(number, number + 1);
        return;
    }
    if (!mCover[number].present) return;
    // A region meets the view only if its number's cover does; when the cover is the region's
    // own box, exactly then.
    const size_t layers = mCoveredLayers.size();
    const uint32_t single = static_cast<uint32_t>(mSingleVisible.size() / layers);
    for (size_t position = 0; position < layers; ++position) {
        const LayerCell& cell = mCells[number * layers + position];
        const bool visible =
            cell.present &&
            (cell.boxIsCover ||
             RegionVisibleInPass(view, number, mCoveredLayers[position].layer->FindRegion(number)->aabb));
        mSingleVisible.push_back(visible);
    }
    mPlan.push_back({number, number + 1, single});
}

void MapRenderer::AddVisibleRange(const ViewData& view, uint32_t first, uint32_t end) {
    while (first < end) {
        if (mRunEnd[first] > first) {
            const uint32_t runEnd = std::min(end, mRunEnd[first]);
            AddRun(first, runEnd);
            first = runEnd;
        } else {
            AddVisible(view, first++);
        }
    }
}

namespace {

// Each buffer of [first, end). Walked by a byte offset counting up to the end, so that one add
// both steps and ends the loop: a draw costs an instruction less than a walk by pointer.
[[gnu::always_inline]] inline void DrawSlice(Renderer& renderer, const Matrix4& world, const ResourceHandle* first,
                                             const ResourceHandle* end) {
    const char* const last = reinterpret_cast<const char*>(end);
    for (ptrdiff_t at = reinterpret_cast<const char*>(first) - last; at != 0; at += sizeof(ResourceHandle)) {
        ResourceHandle buffer;
        std::memcpy(&buffer, last + at, sizeof buffer);
        renderer.SetVertexBuffer(buffer);
        renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
    }
}

// The plan's runs of one layer pass, given where each number's buffers start: the buffers of
// [first, end) lie between the starts of first and end. Apart from the walk's state, so that the
// state stays in registers across the device's calls. There is at least one run; an item ending
// at kStop ends the walk, so that no end of the plan is held across the calls.
template <uint32_t kStop, class Run>
void DrawRuns(Renderer& renderer, const Matrix4& world, const Run* run, const ResourceHandle* const* start) {
    uint32_t end = run->end;
    do {
        DrawSlice(renderer, world, start[run->first], start[end]);
        end = (++run)->end;
    } while (end != kStop);
}

}  // namespace

template <class Bind>
void MapRenderer::DrawVisibleRegions(Renderer& renderer, const Matrix4& world, const ViewData& view,
                                     uint32_t position, bool opaque, Bind&& bind) {
    bool bound = mLayerSeen[position] != 0;
    if (bound) bind();
    const int pass = opaque ? 0 : 1;
    const size_t layers = mCoveredLayers.size();
    const ResourceHandle* const* start = mSlotStart.data() + (position * 2 + pass) * (mCoverCount + 1);
    for (const PlanItem& item : PlanItems()) {
        if (item.single == kRun) {
            DrawSlice(renderer, world, start[item.first], start[item.end]);
            continue;
        }
        if (!mSingleVisible[item.single * layers + position]) continue;
        const ResourceHandle buffer = mCells[item.first * layers + position].buffers[pass];
        if (buffer == INVALID_RESOURCE_HANDLE) continue;
        renderer.SetVertexBuffer(buffer);
        renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
    }
    const CoveredLayer& covered = mCoveredLayers[position];
    if (!covered.beyondCover) return;
    const auto& regions = covered.layer->GetRegions();
    for (auto it = regions.lower_bound(kMaxRememberedRegion); it != regions.end(); ++it) {
        if (!RegionVisible(view, it->second.aabb)) continue;
        if (!bound) {
            bind();
            bound = true;
        }
        const ResourceHandle buffer = opaque ? it->second.mVBHandle : it->second.mAlphaVBHandle;
        if (buffer == INVALID_RESOURCE_HANDLE) continue;
        renderer.SetVertexBuffer(buffer);
        renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
    }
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
    // The second pass of a frame sees the layers and the view of the first: one check that the
    // look-up, the view and the plan all stand, then straight to the draws.
    if (!SameView(view)) {
        FindLayers(layers);
        TakeView(view);
        CollectVisibleRegions(view);
    } else if (!SettledPass(layers)) {
        FindLayers(layers);
        CollectVisibleRegions(view);
    }
    if (mPlanRunsOnly && !mAnyBeyondCover) {
        // The usual plan, runs alone: a layer draws the slices of its buffers the runs give, and
        // one without a region in view draws nothing and binds nothing. The filter is made a
        // constant of the walk, so that the binds' arguments are too.
        const auto walk = [&](auto filterConstant) {
            const PlanItem* runs = mPlan.data();
            // Indexed back from the lists' ends (the pass's slot table ends at (pass + 1) x
            // layers), so that one add steps and ends the loop.
            const ptrdiff_t count = static_cast<ptrdiff_t>(mPassLayers.size());
            const MapLayerRenderData* const* passLayers = mPassLayers.data() + count;
            const uint8_t* seen = mLayerSeen.data() + count;
            const ResourceHandle* const* const* starts = mLayerSlotStart.data() + (opaque ? 1 : 2) * count;
            for (ptrdiff_t back = -count; back != 0; ++back) {
                const MapLayerRenderData* layer = passLayers[back];
                if (groups.IsTransparentOceanTile(layer->GetTileType())) continue;
                renderer.SetEffect(effect);
                // Seen only through a run of the plan: there is one to walk.
                if (!seen[back]) continue;
                BindStages(renderer, layer->GetMaskTexture(), layer->GetNoiseTexture(), filterConstant());
                DrawRuns<kPlanEnd.end>(renderer, world, runs, starts[back]);
            }
        };
        if (filter)
            walk(std::true_type{});
        else
            walk(std::false_type{});
    } else {
        for (uint32_t position = 0; position < mPassLayers.size(); ++position) {
            const MapLayerRenderData* layer = mPassLayers[position];
            if (groups.IsTransparentOceanTile(layer->GetTileType())) continue;
            renderer.SetEffect(effect);
            DrawVisibleRegions(renderer, world, view, position, opaque, [&] {
                BindStages(renderer, layer->GetMaskTexture(), layer->GetNoiseTexture(), filter);
            });
        }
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
    CollectVisibleRegions(view);
    for (uint32_t position = static_cast<uint32_t>(mPassLayers.size()); position-- > 0;) {
        const MapLayerRenderData* layer = mPassLayers[position];
        if (groups.IsOceanTile(layer->GetTileType())) continue;
        renderer.SetEffect(effect);
        DrawVisibleRegions(renderer, world, view, position, opaque, [&] {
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
