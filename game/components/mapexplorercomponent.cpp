/*
 * Keeps one explorer's record of a world map: a byte of visited and seeable bits per tile, plus
 * the icons remembered from the places it has been. Each update turns the parent entity's position
 * into a tile, marks that tile and its surroundings, and gathers the markers near it. While a
 * minimap is linked, reveals go straight to it; without one, points revealed on request wait in
 * pending lists with their icons and set the dirty flag. Linking a minimap sizes the grid to its
 * map first, then applies the map recorded for the session and copies the visited bits across.
 */
#include "game/components/mapexplorercomponent.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "game/components/componentnetwork.h"
#include "game/components/mapcomponent.h"
#include "game/components/minimapcomponent.h"
#include "game/components/minimapentitycomponent.h"
#include "game/components/minimaprenderer.h"
#include "game/components/transformcomponent.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"

namespace {

// Rows of the area a visit makes seeable, centred on the visited row.
constexpr int kSeeableWidths[13] = {5, 7, 9, 11, 13, 13, 13, 13, 13, 11, 9, 7, 5};

// Null when the component has no entity or the entity no simulation; the callers then find no
// markers and no tracked entities.
cEntityManager* ExplorerManagerOf(const cComponent& component) {
    const Entity* entity = component.GetEntity();
    const Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    return sim ? sim->GetEntityManager() : nullptr;
}

}  // namespace

// The upper bound puts the record after those with an equal key, the same order the batch insert
// below gives.
void MapExplorerIconMap::AddIcon(const MiniMapIconRecord& record) {
    mRecords.insert(std::upper_bound(mRecords.begin(), mRecords.end(), record, Before), record);
    IndexPositions();
}

// The span must not point into this map's own records, because the insert may move them; Merge
// copies first for that reason.
void MapExplorerIconMap::AddIcons(std::span<const MiniMapIconRecord> records) {
    if (records.size() == 1) return AddIcon(records.front());
    const auto old = static_cast<ptrdiff_t>(mRecords.size());
    mRecords.insert(mRecords.end(), records.begin(), records.end());
    const auto added = mRecords.begin() + old;
    // Both sorts are stable: among equal keys the records here stay first, the new ones follow
    // in the order given.
    if (!std::is_sorted(added, mRecords.end(), Before)) std::stable_sort(added, mRecords.end(), Before);
    // Both halves are sorted here, so they need merging only when the first new record belongs
    // before the last old one. Old keys 1, 3, 5 with new 5, 7 are already in order; with new 4, 7
    // the merge gives 1, 3, 4, 5, 7. Testing old first keeps added - 1 inside the vector.
    if (old > 0 && added != mRecords.end() && Before(*added, *(added - 1)))
        std::inplace_merge(mRecords.begin(), added, mRecords.end(), Before);
    IndexPositions();
}

// Entry i of both arrays belongs to record i, so this must run after an insertion, which shifts
// the records behind it.
void MapExplorerIconMap::IndexPositions() {
    mXs.resize(mRecords.size());
    mZs.resize(mRecords.size());
    for (size_t i = 0; i < mRecords.size(); ++i) {
        mXs[i] = mRecords[i].x;
        mZs[i] = mRecords[i].z;
    }
}

// Merging a map into itself doubles its records, and goes through a copy because the insert would
// read from the vector it is growing.
void MapExplorerIconMap::Merge(const MapExplorerIconMap& other) {
    if (&other == this) {
        const std::vector<MiniMapIconRecord> copy = mRecords;
        AddIcons(copy);
    } else {
        AddIcons(other.mRecords);
    }
}

MapExplorerComponent::~MapExplorerComponent() { DeactivateLocalMiniMap(); }

// The minimap may meanwhile be linked to another explorer, whose link has to stay, hence the
// comparison. The member is already null when SetLocalExplorer runs.
void MapExplorerComponent::DeactivateLocalMiniMap() {
    MiniMapComponent* minimap = std::exchange(mLocalMiniMap, nullptr);
    if (minimap && minimap->GetLocalExplorer() == this) minimap->SetLocalExplorer(nullptr);
}

bool MapExplorerComponent::IsServer() const { return RunsOnServer(*this); }

// The fallback is static so that the returned reference outlives the call.
const std::string& MapExplorerComponent::SessionIdentifier() const {
    const Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    static const std::string none;
    return sim ? sim->GetNetworkService().GetSessionIdentifier() : none;
}

// Empties the tiles and the collected icons even when the size is unchanged, so anything to be
// restored must be applied afterwards. The pending lists and recorded maps are left alone.
void MapExplorerComponent::Resize(uint32_t width, uint32_t height) {
    if (width != mWidth || height != mHeight) {
        mTiles.reset();
        mWidth = width;
        mHeight = height;
        // Widened before multiplying, so that a large grid doesn't wrap in 32 bits. An empty grid
        // leaves mTiles null, which the users of the array test for.
        if (size_t{width} * height > 0) mTiles = std::make_unique<uint8_t[]>(size_t{width} * height);
        mOriginX = -2.0f * static_cast<float>(width);
        mOriginZ = -2.0f * static_cast<float>(height);
        // Half the longer side in world units, at 4 units a tile. The scale maps that distance to
        // 2047: 425 x 425 tiles give a span of 850, a scale of about 2.408 and a step of about
        // 0.415. A span of 0 takes scale 1 to avoid dividing by zero.
        const float span = std::floor(std::max(2.0f * static_cast<float>(width), 2.0f * static_cast<float>(height)) + 0.5f);
        mQuantizationScale = span == 0.0f ? 1.0f : 2047.0f / span;
        mQuantizationStep = 1.0f / mQuantizationScale;
    }
    if (mTiles) std::fill_n(mTiles.get(), size_t{mWidth} * mHeight, uint8_t{0});
    mRememberedIcons.Clear();
    mUnderFogIcons.clear();
    mOverFogIcons.clear();
}

// Marks one tile visited and a rounded 13 x 13 area seeable. A tile already visited returns early,
// as its area was marked the first time. With quiet set the linked map isn't told.
void MapExplorerComponent::VisitTile(uint32_t x, uint32_t y, bool quiet) {
    if (x >= mWidth || y >= mHeight || !mTiles) return;
    uint8_t& cell = mTiles[x + size_t{y} * mWidth];
    if (cell & kVisited) return;
    cell |= kVisited;
    // Kept one tile away from the edges, so that a visit near a corner still sees a whole area.
    const int64_t cx = std::max<int64_t>(7, std::min<int64_t>(x, int64_t{mWidth} - 7));
    // The lower bound is applied last and wins. On a 100-wide grid, x = 2 gives centre 7 and
    // columns 1 to 13, while x = 98 gives 93 and columns 87 to 99. On a grid under 14 wide the
    // centre is 7 and the area sticks out, which the check in the loop catches.
    const int64_t cy = std::max<int64_t>(7, std::min<int64_t>(y, int64_t{mHeight} - 7));
    for (int r = 0; r < 13; ++r) {
        const int64_t row = cy + r - 6;
        const int64_t first = cx - kSeeableWidths[r] / 2;
        for (int64_t col = first; col < first + kSeeableWidths[r]; ++col) {
            if (row < 0 || col < 0 || row >= mHeight || col >= mWidth) {
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "INVALID SEEABLE: %d-%d %d-%d", static_cast<int>(x),
                    static_cast<int>(y), static_cast<int>(cx), static_cast<int>(cy));
                continue;
            }
            // Or-ed in, so that neighbours visited earlier keep their visited bit.
            mTiles[static_cast<size_t>(col + row * mWidth)] |= kSeeable;
        }
    }
    if (mLocalMiniMap && !quiet)
        if (MapComponent* map = mLocalMiniMap->GetMap(); map && map->GetTileDataGrid().IsInside(int(x), int(y)))
            map->VisitTile(static_cast<int>(x), static_cast<int>(y));
}

// The comparisons are negated so that NaN fails them too. Points beyond the far edges can still
// pass, up to tile 65535; VisitTile does the check against the grid's size.
bool MapExplorerComponent::TileAt(float x, float z, uint32_t& tx, uint32_t& ty) const {
    if (!(x >= mOriginX) || !(z >= mOriginZ)) return false;
    const float fx = (x - mOriginX) * 0.25f, fz = (z - mOriginZ) * 0.25f;
    // Far beyond any map: no tile a stream could carry.
    if (!(fx < 65536.0f) || !(fz < 65536.0f)) return false;
    // Truncation equals rounding down here, since neither value is negative: with 100 columns the
    // origin is -200, and x = -190 gives 2.5, tile 2.
    tx = static_cast<uint32_t>(fx);
    ty = static_cast<uint32_t>(fz);
    return true;
}

// Stores sign and magnitude, and sets the record's position to the value those two decode to, so
// both forms agree. With a scale of 2.408, -100 becomes -241 steps, which reads back as about
// -100.07.
void MapExplorerComponent::QuantizePosition(float x, float z, MiniMapIconRecord& record) const {
    auto quantize = [&](float value, QuantizedCoord& q) {
        const double scaled = std::floor(static_cast<double>(value) * mQuantizationScale + 0.5);
        // Clamped before the cast, because converting an out-of-range double to an integer is
        // undefined; a non-finite value becomes 0.
        const int64_t a = std::isfinite(scaled) ? static_cast<int64_t>(std::clamp(scaled, -1e9, 1e9)) : 0;
        q.negative = a < 0;
        q.magnitude = static_cast<uint16_t>(a < 0 ? -a : a);
        const float magnitude = static_cast<float>(q.magnitude) * mQuantizationStep;
        return q.negative ? -magnitude : magnitude;
    };
    record.x = quantize(x, record.qx);
    record.z = quantize(z, record.qz);
}

// Tests the recorded position first, then where the tracked entity is now, so an icon whose entity
// has moved into the circle counts as near as well. UINT32_MAX means nothing is tracked.
bool MapExplorerComponent::IsIconNear(const MiniMapIconRecord& record, float cx, float cz) const {
    auto near = [&](float x, float z) { return (x - cx) * (x - cx) + (z - cz) * (z - cz) < kRevealRadiusSq; };
    if (near(record.x, record.z)) return true;
    if (record.trackedGUID == UINT32_MAX) return false;
    cEntityManager* manager = ExplorerManagerOf(*this);
    const Entity* tracked = manager ? manager->GetEntityByGUID(record.trackedGUID) : nullptr;
    if (!tracked || tracked->IsRetired()) return false;
    MiniMapIconRecord now;
    // Rounded like the stored positions, so that both tests compare points on the same grid.
    QuantizePosition(tracked->GetWorldPosition().x, tracked->GetWorldPosition().z, now);
    return near(now.x, now.z);
}

void MapExplorerComponent::EnableUpdate(bool on) {
    if (on == mUpdateEnabled) return;
    mUpdateEnabled = on;
    mDirty = true;
}

// A reveal on request, wherever the parent stands; a point TileAt rejects is ignored.
void MapExplorerComponent::RevealArea(float x, float z) {
    uint32_t tx = 0, ty = 0;
    if (TileAt(x, z, tx, ty)) RevealAt(tx, ty, true, true);
}

// The centre is stored first because the icon tests here and in CollectIcons read it. With queued
// set this is a reveal on request, otherwise the parent's own position; collect = false stops
// after the tiles. isNew becomes true only when the point has just joined the pending list.
void MapExplorerComponent::RevealAt(uint32_t tx, uint32_t ty, bool queued, bool collect) {
    TileCentre(tx, ty, mRevealX, mRevealZ);
    bool isNew = false;
    if (mUpdateEnabled || (queued && (mInitialised || mLocalMiniMap))) {
        VisitTile(tx, ty, false);
        if (mLocalMiniMap) {
            mLocalMiniMap->ShowArea(mRevealX, mRevealZ, kRevealRadius);
        } else if (queued) {
            const TilePoint point{tx, ty};
            // A point already waiting isn't added again and doesn't set the dirty flag.
            if (std::find(mPendingRevealPoints.begin(), mPendingRevealPoints.end(), point) ==
                mPendingRevealPoints.end()) {
                mPendingRevealPoints.push_back(point);
                mDirty = true;
                isNew = true;
            }
        }
    }
    if (!collect) return;
    auto nearCentre = [this](const MiniMapIconRecord& record) { return IsIconNear(record, mRevealX, mRevealZ); };
    mRememberedIcons.RemoveIf(nearCentre);
    if (isNew)
        mPendingIcons.RemoveIf(nearCentre);
    else if (!queued) {
        // The parent's own position rebuilds the live icon lists from nothing at each update; a
        // reveal on request leaves them as they are.
        mUnderFogIcons.clear();
        mOverFogIcons.clear();
    }
    // Away from the server a requested reveal just forgets the remembered icons around the point;
    // WallUpdate then merges the pending ones in.
    if (queued && !IsServer()) return;
    CollectIcons(queued, isNew);
}

// Sorts the markers into the remembered icons, the two live lists and, for a new point, the
// pending icons. The caller must already have removed the old icons near the centre, or they would
// appear twice.
void MapExplorerComponent::CollectIcons(bool queued, bool isNew) {
    cEntityManager* manager = ExplorerManagerOf(*this);
    const ComponentTypeRecord* record = manager ? manager->GetTypeRecord(MiniMapEntityComponent::kComponentID) : nullptr;
    if (!record) return;
    const Entity* parent = GetEntity() ? GetEntity()->GetParent() : nullptr;
    // The icon maps take what is collected in one batch each.
    mCollectedRemembered.clear();
    mCollectedPending.clear();
    for (const cComponent* component : record->mComponents) {
        const auto& marker = *static_cast<const MiniMapEntityComponent*>(component);
        const Entity* entity = marker.GetEntity();
        if (!entity || !marker.IsEnabled() || marker.GetIcon().GetHash() == 0) continue;
        const bool remembered = marker.CanUseCache() && !marker.IsProxy();
        // Live icons serve the linked minimap alone, and only around the parent's own position.
        if (!remembered && (queued || !mLocalMiniMap)) continue;
        // A nonzero restriction is a tag the parent must carry for the icon to show.
        if (const uint32_t restriction = marker.GetRestriction().GetHash())
            if (!parent || !parent->HasTag(restriction)) continue;
        MiniMapIconRecord icon;
        const Vector3& position = entity->GetWorldPosition();
        if (remembered) {
            QuantizePosition(position.x, position.z, icon);
        } else {
            icon.x = position.x;
            icon.z = position.z;
        }
        // An ordinary icon shows what is near; a proxy stands in for what is not.
        if (marker.IsProxy() == IsIconNear(icon, mRevealX, mRevealZ)) continue;
        icon.icon = marker.GetIcon();
        icon.priority = marker.GetPriority();
        icon.sortKey = 0.0f;
        if (remembered) {
            // Entities on a platform or carrying the tag keep their GUID, so IsIconNear can look
            // up their current position.
            icon.trackedGUID = entity->GetPlatform() || entity->HasTag(kTrackedTag) ? entity->GetGUID() : UINT32_MAX;
            mCollectedRemembered.push_back(icon);
        } else if (marker.DrawsOverFogOfWar()) {
            mOverFogIcons.push_back(icon);
        } else {
            mUnderFogIcons.push_back(icon);
        }
        // A new point is a queued one, so live icons were skipped above and what arrives here has
        // a quantized position.
        if (isNew) mCollectedPending.push_back(icon);
    }
    mRememberedIcons.AddIcons(mCollectedRemembered);
    mPendingIcons.AddIcons(mCollectedPending);
}

// Without a minimap this reveals around the parent and leaves the pending lists untouched; with
// one it also drains them.
void MapExplorerComponent::WallUpdate(float) {
    const Entity* parent = GetEntity() ? GetEntity()->GetParent() : nullptr;
    if (!parent) return;
    uint32_t tx = 0, ty = 0;
    if (!mLocalMiniMap) {
        const Vector3& position = parent->GetWorldPosition();
        if (TileAt(position.x, position.z, tx, ty)) RevealAt(tx, ty, false, mCollectIcons);
        return;
    }
    const auto* transform = static_cast<const TransformComponent*>(parent->GetTransformComponent());
    const Vector3 position = transform && !parent->GetParent() ? transform->GetMapPosition() : parent->GetWorldPosition();
    if (TileAt(position.x, position.z, tx, ty)) RevealAt(tx, ty, false, true);
    // Taken out before the loop, since RevealAt works on the same member; the clear gives the
    // moved-from vector a definite empty state.
    std::vector<TilePoint> points = std::move(mPendingRevealPoints);
    mPendingRevealPoints.clear();
    for (const TilePoint& point : points) RevealAt(point.x, point.y, true, true);
    // Must follow the reveals: each of them drops the remembered icons near its point and would
    // remove the ones merged here.
    mRememberedIcons.Merge(mPendingIcons);
    mPendingIcons.Clear();
    std::vector<std::vector<uint8_t>> merges = std::move(mPendingMergeData);
    mPendingMergeData.clear();
    for (const std::vector<uint8_t>& blob : merges) MergeMapData(blob.data(), blob.size());
}

void MapExplorerComponent::ActivateLocalMiniMap() {
    MiniMapComponent* minimap = FirstMiniMap(ExplorerManagerOf(*this));
    // Unlinks the old minimap while the member still points to it.
    if (minimap != mLocalMiniMap) DeactivateLocalMiniMap();
    mLocalMiniMap = minimap;
    if (mLocalMiniMap) {
        // The minimap keeps the link: its renderer, made when it joins the world, learns of this
        // explorer from it, and it unlinks this explorer when it goes first.
        mLocalMiniMap->SetLocalExplorer(this);
        mLocalMiniMap->ClearRevealedAreas();
        MapComponent* map = mLocalMiniMap->GetMap();
        if (map && map->GetTileDataGrid().Width() > 0) {
            Resize(static_cast<uint32_t>(map->GetTileDataGrid().Width()),
                   static_cast<uint32_t>(map->GetTileDataGrid().Height()));
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Deserializing tile data (%u x %u)", mWidth, mHeight);
            if (auto cached = mRecordedMaps.find(SessionIdentifier()); cached != mRecordedMaps.end()) {
                // Moved out and erased first, so a recorded map is applied once and the data stays
                // alive during the call.
                const std::vector<uint8_t> blob = std::move(cached->second);
                mRecordedMaps.erase(cached);
                ApplyCachedMapData(blob.data(), blob.size());
            }
            // Comes after the recorded map is applied, so that its visited tiles reach the map
            // too.
            CopyVisitedToMap();
        }
    }
    // Sent even when no minimap was found.
    if (const Entity* entity = GetEntity(); entity && entity->GetSimulation())
        entity->GetSimulation()->GetNetworkService().SendDisableLoadingProtection();
}

// Sets or clears the visited bit in each cell and leaves the cell's other bits alone. Grids of
// different sizes copy nothing, though the redraw is still requested.
void MapExplorerComponent::CopyVisitedToMap() {
    MapComponent* map = mLocalMiniMap ? mLocalMiniMap->GetMap() : nullptr;
    if (!map) return;
    TileGrid& data = map->GetTileDataGrid();
    if (static_cast<uint32_t>(data.Width()) == mWidth && static_cast<uint32_t>(data.Height()) == mHeight && mTiles)
        for (uint32_t y = 0; y < mHeight; ++y)
            for (uint32_t x = 0; x < mWidth; ++x) {
                Tile& cell = data.At(static_cast<int>(x), static_cast<int>(y));
                if (mTiles[x + size_t{y} * mWidth] & kVisited)
                    cell |= MapComponentBase::kVisitedBit;
                else
                    cell &= static_cast<Tile>(~MapComponentBase::kVisitedBit);
            }
    // The fog's rebuild reads the render copy of these bits.
    map->MarkRenderCopyDirty();
    if (MiniMapRenderer* renderer = mLocalMiniMap->GetRenderer()) renderer->MarkRevealedDirty();
}

// The grid keeps its size, and points, icons and map data still pending stay queued. Recorded maps
// go for all sessions, not just the current one.
void MapExplorerComponent::ClearAll() {
    if (mTiles) std::fill_n(mTiles.get(), size_t{mWidth} * mHeight, uint8_t{0});
    mRememberedIcons.Clear();
    mUnderFogIcons.clear();
    mOverFogIcons.clear();
    if (mLocalMiniMap) mLocalMiniMap->ClearRevealedAreas();
    mRecordedMaps.clear();
}
