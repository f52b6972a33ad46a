/*
 * Keeps a grid over the map with 1 where creep lies and 0 where it does not, and lets it grow and
 * shrink around spawner entities. Update gathers time and runs Step once the interval is passed;
 * Step flags the regions near players, marks the cells in reach of spawners, lists the changes,
 * plants seeds and then applies the list. The region flags and mRebuild tie this to drawing:
 * CacheRender rebuilds the flagged regions and hands Draw what it needs. The grid exists only once
 * OnEntityAdded has found the map, so text that comes earlier is held back until then.
 */
#include "game/components/groundcreepcomponent.h"

#include <algorithm>
#include <cmath>

#include "game/components/groundcreepentitycomponent.h"
#include "game/components/mapcomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/level/maprenderer.h"
#include "gamelib/framescratch.h"
#include "maplib/tilegrid.h"
#include "renderlib/gamerenderer.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "util/compressedstring.h"
#include "util/profiler.h"

namespace {

cEntityManager* CreepWorldManager(const cComponent& component) {
    Entity* entity = component.GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    return sim ? sim->GetEntityManager() : nullptr;
}

// The pointer leads to the record's own list, not to a copy, so it must not be walked while
// scripts may add or remove such components.
const std::vector<cComponent*>* WorldComponentsOfType(const cComponent& component, uint32_t id) {
    cEntityManager* manager = CreepWorldManager(component);
    const ComponentTypeRecord* record = manager ? manager->GetTypeRecord(id) : nullptr;
    return record ? &record->mComponents : nullptr;
}

// The world's one component of the type, or null; reported when asked and there is not one.
template <class T>
T* WorldSingle(const cComponent& component, bool report) {
    const std::vector<cComponent*>* list = WorldComponentsOfType(component, T::kComponentID);
    const bool one = list && list->size() == 1;
    if (report) ORVU_ASSERT_TEXT(one, "cmps != NULL && cmps->size() == 1");
    // The cast relies on the list having been looked up by T's own id. No component and several
    // components both give null.
    return one ? static_cast<T*>(list->front()) : nullptr;
}

}  // namespace

GroundCreepComponent::GroundCreepComponent() { mLayer = 4; }

GroundCreepComponent::~GroundCreepComponent() {
    // The listed layers go back to the manager, unless it is dying too (then they die with it).
    if (MapLayerManagerComponent* layers = TheLayerManager())
        if (Entity* owner = layers->GetEntity(); owner && !owner->IsRetired())
            for (uint32_t handle : mRenderLayers) layers->ReleaseRenderLayer(handle);
}

// Looked up at each call rather than kept, so no pointer to a map that has gone is left behind; a
// missing map is not reported here.
MapComponent* GroundCreepComponent::TheMap() const { return WorldSingle<MapComponent>(*this, false); }

MapLayerManagerComponent* GroundCreepComponent::TheLayerManager() const {
    return WorldSingle<MapLayerManagerComponent>(*this, false);
}

// Sizes the grid, the reach bits and the region flags from the map, which must therefore be in the
// world already. Without a map mCurrent stays null, and the methods that test it do nothing.
void GroundCreepComponent::OnEntityAdded() {
    MapLayerManagerComponent* layers = WorldSingle<MapLayerManagerComponent>(*this, true);
    MapComponent* map = WorldSingle<MapComponent>(*this, true);
    mTileRenderer = std::make_shared<MapRenderer>(layers ? layers->GetRenderer() : nullptr, kEffect, kEffect, kEffect,
                                                  nullptr);
    mTileRenderer->SetLayerManager(layers);
    if (!map) return;
    const int w = map->Width(), h = map->Height();
    mCurrent = std::make_unique<TileGrid>(w, h);
    std::fill_n(mCurrent->Tiles(), mCurrent->CellCount(), Tile{0});
    // One bit per cell, rounded up to whole 64-bit words: a 100 by 100 grid has 10000 cells, and
    // 10063 / 64 gives 157 words.
    mReach.assign((static_cast<size_t>(w) * h + 63) / 64, 0);
    mReachWindows.clear();
    // Each region starts flagged, so a rebuild before the flags are first cleared covers the whole
    // grid, cells decoded from saved text included.
    mRegionFlags.assign(static_cast<size_t>(mCurrent->RegionsAcross()) * mCurrent->RegionsDown(), 1);
    if (mHasPendingText) {
        DecodeCells(mPendingText);
        mPendingText.clear();
        mHasPendingText = false;
    }
}

// Turns a world position into a cell. The grid is centred on the origin, its cells are 4 units
// wide, and the added 2 puts a cell's centre on a multiple of 4. On a grid 100 wide, x = 0 gives
// (200 + 0 + 2) * 0.25 = 50.5, so cell 50, which covers x from -2 up to but not including 2.
bool GroundCreepComponent::CellAt(float x, float z, int& tx, int& ty) const {
    if (!mCurrent) return false;
    const float fx = (static_cast<float>(mCurrent->Width()) * 4.0f * 0.5f + x + 2.0f) * 0.25f;
    const float fy = (static_cast<float>(mCurrent->Height()) * 4.0f * 0.5f + z + 2.0f) * 0.25f;
    // Converting a float outside the range of int is undefined, so such values must not reach the
    // casts. The comparison is negated because a NaN fails it.
    if (!(std::fabs(fx) < 1e9f) || !(std::fabs(fy) < 1e9f)) return false;  // far away, or not a number
    tx = static_cast<int>(fx);
    ty = static_cast<int>(fy);
    return mCurrent->IsInside(tx, ty);
}

bool GroundCreepComponent::IsOnCreep(const Vector3& point) const {
    int tx = 0, ty = 0;
    // Only the low byte says whether there is creep; a point off the grid has none.
    return CellAt(point.x, point.z, tx, ty) && (mCurrent->At(tx, ty) & 0xFF) != 0;
}

void GroundCreepComponent::CollectTriggeredSpawners(const Vector3& point, std::vector<Entity*>& out) const {
    const std::vector<cComponent*>* spawners = WorldComponentsOfType(*this, GroundCreepEntityComponent::kComponentID);
    if (!spawners) return;
    for (cComponent* component : *spawners) {
        Entity* entity = component->GetEntity();
        if (!entity) continue;
        // Compared as squares to save the root: a radius of 8 gives a reach of 10, so a spawner
        // exactly 10 units away still counts, as 100 >= 100. Height counts here, while MarkReach
        // measures on x and z alone.
        const float reach = static_cast<GroundCreepEntityComponent*>(component)->GetRadius() + 2.0f;
        const Vector3 d = entity->GetWorldPosition() - point;
        if (reach * reach >= d.x * d.x + d.y * d.y + d.z * d.z) out.push_back(entity);
    }
}

void GroundCreepComponent::TriggerCreepSpawners(const Vector3& point) {
    // Collected first: the scripts the events run may add or remove spawners.
    std::vector<Entity*> spawners;
    CollectTriggeredSpawners(point, spawners);
    for (Entity* entity : spawners) entity->PushEvent("creepactivate");
}

std::string GroundCreepComponent::GetAsString() const {
    if (!mCurrent) return std::string();
    const size_t cells = static_cast<size_t>(mCurrent->Width()) * mCurrent->Height();
    std::vector<uint8_t> bytes(cells * 2);
    const Tile* tiles = mCurrent->Tiles();
    for (size_t i = 0; i < cells; ++i) {
        // The low byte goes first whatever the machine's byte order, and DecodeCells reads it back
        // the same way: a tile of 1 becomes the bytes 1, 0.
        bytes[2 * i] = static_cast<uint8_t>(tiles[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(tiles[i] >> 8);
    }
    return Base64Encode(bytes.data(), bytes.size());
}

void GroundCreepComponent::SetFromString(std::string_view text) {
    // Without a grid the expected size is unknown, so the text is copied for OnEntityAdded to
    // decode; a later call replaces it. The separate flag remembers an empty text too.
    if (!mCurrent) {
        mPendingText.assign(text);
        mHasPendingText = true;
        return;
    }
    DecodeCells(text);
}

void GroundCreepComponent::DecodeCells(std::string_view text) {
    const std::vector<uint8_t> decoded = Base64Decode(text);
    const size_t cells = static_cast<size_t>(mCurrent->Width()) * mCurrent->Height();
    ORVU_ASSERT_TEXT(decoded.size() == cells * 2, "decoded_string.length() == data_size");
    // Text that is too short leaves the grid as it was, instead of being read past its end.
    // Surplus bytes of a longer text are not read.
    if (decoded.size() < cells * 2) return;
    Tile* tiles = mCurrent->Tiles();
    for (size_t i = 0; i < cells; ++i) {
        const Tile value = static_cast<Tile>(decoded[2 * i] | (decoded[2 * i + 1] << 8));
        // The spread looks for neighbours equal to 0 or 1, so any larger value is brought down to
        // 1; a 7 left in place would never be counted as creep.
        tiles[i] = value > 1 ? Tile{1} : value;
    }
}

// Counts the matching cells among the eight around x, y. Cells off the grid match no value, so a
// corner cell can reach at most 3.
int GroundCreepComponent::CountNeighbours(const TileGrid& grid, int x, int y, uint8_t value) {
    int count = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if ((dx || dy) && grid.IsInside(x + dx, y + dy) && (grid.At(x + dx, y + dy) & 0xFF) == value) ++count;
    return count;
}

// Only sets flags and never clears them, so the regions of several players add up.
void GroundCreepComponent::MarkRegionsNearPlayer(const Vector3& position) {
    int tx = 0, ty = 0;
    if (!mCurrent) return;
    // A player off the grid still wakes the regions within reach of it.
    const float fx = (static_cast<float>(mCurrent->Width()) * 2.0f + position.x + 2.0f) * 0.25f;
    const float fy = (static_cast<float>(mCurrent->Height()) * 2.0f + position.z + 2.0f) * 0.25f;
    if (!(std::fabs(fx) < 1e9f) || !(std::fabs(fy) < 1e9f)) return;
    tx = static_cast<int>(fx);
    ty = static_cast<int>(fy);
    const int across = mCurrent->RegionsAcross(), down = mCurrent->RegionsDown();
    // This box of regions is a coarse choice clamped to the grid; the distance test below decides.
    // For a player far off the grid the first index passes the last, and the loops do not run.
    const int rx0 = std::max(0, (tx - kPlayerWindow) / kRegionSize);
    const int rx1 = std::min(across - 1, (tx + kPlayerWindow) / kRegionSize + 1);
    const int ry0 = std::max(0, (ty - kPlayerWindow) / kRegionSize);
    const int ry1 = std::min(down - 1, (ty + kPlayerWindow) / kRegionSize + 1);
    const float halfW = static_cast<float>(mCurrent->Width()) * 2.0f;
    const float halfH = static_cast<float>(mCurrent->Height()) * 2.0f;
    for (int ry = ry0; ry <= ry1; ++ry)
        for (int rx = rx0; rx <= rx1; ++rx) {
            // World position of the point 8 cells into the region: for region 0 of a grid 100
            // wide, 8 * 4 - 200 = -168.
            const float cx = static_cast<float>(rx * kRegionSize + 8) * 4.0f - halfW;
            const float cz = static_cast<float>(ry * kRegionSize + 8) * 4.0f - halfH;
            const float dx = cx - position.x, dz = cz - position.z;
            if (dx * dx + dz * dz < kPlayerReachSq) mRegionFlags[static_cast<size_t>(ry) * across + rx] = 1;
        }
}

void GroundCreepComponent::Update(float dt) {
    ProfileScope zone("GroundCreep", __FILE__, __LINE__);
    // Read before dt is added. Update leaves mElapsed no higher than a positive interval, so fast
    // needs mElapsed raised or the interval lowered between two calls.
    const bool fast = mElapsed > mUpdateInterval;
    mElapsed += dt;
    if (MapComponent* map = TheMap()) map->UpdateWaterRenderers(dt);
    if (!(mElapsed > mUpdateInterval)) return;
    // Set to 0 rather than lowered by the interval: time left over is dropped, and one call runs
    // at most one step however large dt is.
    mElapsed = 0.0f;
    Step(fast);
}

void GroundCreepComponent::Step(bool fast) {
    if (!mCurrent) return;
    // While mRebuild is still set, no CacheRender has taken the last step's flags. They are kept
    // then, so regions changed in that step are still redrawn, and they are simulated again in
    // this one.
    if (!mRebuild) std::fill(mRegionFlags.begin(), mRegionFlags.end(), uint8_t{0});
    ORVU_ASSERT_TEXT(mRenderLayers.size() == 1, "mRenderLayers.size() == 1");
    Entity* own = GetEntity();
    if (Simulation* sim = own ? own->GetSimulation() : nullptr)
        for (const NetworkService::User& user : sim->GetNetworkService().GetUsers())
            if (user.mPlayerEntity) MarkRegionsNearPlayer(user.mPlayerEntity->GetWorldPosition());

    const std::vector<cComponent*>* spawners = WorldComponentsOfType(*this, GroundCreepEntityComponent::kComponentID);
    {
        ProfileScope zone("TileUpdate", __FILE__, __LINE__);
        // Must come after the player regions are flagged, because spawners touching no flagged
        // region are skipped, and before SpreadRegion, which reads the bits.
        MarkReach(spawners);
        mChanges.clear();
        const MapComponent* map = TheMap();
        const int across = mCurrent->RegionsAcross(), down = mCurrent->RegionsDown();
        for (int ry = 0; ry < down; ++ry)
            for (int rx = 0; rx < across; ++rx)
                if (mRegionFlags[static_cast<size_t>(ry) * across + rx]) SpreadRegion(rx, ry, fast, map);
    }
    {
        // Seeds land first; what the spread decided from the cells before the step goes over them.
        ProfileScope seeds("spawners", __FILE__, __LINE__);
        if (spawners)
            for (cComponent* component : *spawners) {
                Entity* entity = component->GetEntity();
                // Sleeping spawners are passed over before TakeSeed is called, so they are not
                // asked for their seed.
                if (!entity || entity->IsSleeping()) continue;
                if (!static_cast<GroundCreepEntityComponent*>(component)->TakeSeed()) continue;
                int tx = 0, ty = 0;
                const Vector3& p = entity->GetWorldPosition();
                if (CellAt(p.x, p.z, tx, ty)) {
                    Tile& cell = mCurrent->At(tx, ty);
                    // Sets the low byte and keeps the high one: 0x0300 becomes 0x0301.
                    cell = static_cast<Tile>((cell & 0xFF00) | 1);
                }
            }
    }
    Tile* tiles = mCurrent->Tiles();
    for (const Change& change : mChanges) tiles[change.cell] = change.value;
    // Set even when the change list is empty, since a seed alone may have altered a cell.
    mRebuild = 1;
}

// Sets the bit of each cell within a spawner's radius. Only the windows listed in the previous
// step are cleared, which saves a pass over the whole grid.
void GroundCreepComponent::MarkReach(const std::vector<cComponent*>* spawners) {
    const int w = mCurrent->Width(), h = mCurrent->Height();
    for (const Window& window : mReachWindows)
        for (int y = window.y0; y <= window.y1; ++y) {
            // Clears whole words, so bits beside the window go too; that is why all old windows
            // are cleared before any new bit is set. On a grid 100 wide, row 1 with x from 10 to
            // 40 covers cells 110 to 140, which is words 1 and 2.
            const size_t first = (static_cast<size_t>(y) * w + window.x0) >> 6;
            const size_t last = (static_cast<size_t>(y) * w + window.x1) >> 6;
            std::fill(mReach.begin() + first, mReach.begin() + last + 1, uint64_t{0});
        }
    mReachWindows.clear();
    if (!spawners) return;
    const float halfW = static_cast<float>(w) * 2.0f, halfH = static_cast<float>(h) * 2.0f;
    for (cComponent* component : *spawners) {
        Entity* entity = component->GetEntity();
        const float r = static_cast<GroundCreepEntityComponent*>(component)->GetRadius();
        if (!entity || !std::isfinite(r) || r < 0.0f) continue;  // such a radius reaches nothing
        const Vector3& p = entity->GetWorldPosition();
        // In doubles and clamped to the grid before anything becomes an integer: neither a
        // huge radius nor a far spawner can overflow the window.
        const double cx = std::trunc((double{halfW} + p.x + 2.0) * 0.25);
        const double cy = std::trunc((double{halfH} + p.z + 2.0) * 0.25);
        // Half the window in cells, rounded outward: a radius of 10 gives 1 + 2 = 3, and with cx =
        // 50 the window runs from 47 to 54.
        const double g = 1.0 + std::trunc(double{r} / 4.0);
        const double x0 = std::max(0.0, cx - g), x1 = std::min(double(w - 1), cx + g + 1.0);
        const double y0 = std::max(0.0, cy - g), y1 = std::min(double(h - 1), cy + g + 1.0);
        // A window wholly off the grid ends before it starts once clamped: with w = 100, cx = 120
        // and g = 3 it would run from 117 to 99.
        if (!(x0 <= x1) || !(y0 <= y1)) continue;
        const Window window{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
        // Reach is read only inside active regions: a spawner far from every player costs
        // nothing more.
        if (!TouchesActiveRegion(window.x0, window.y0, window.x1, window.y1)) continue;
        // A window must be listed before its bits are set, or the next step would not clear them.
        mReachWindows.push_back(window);
        const float r2 = r * r;
        for (int y = window.y0; y <= window.y1; ++y)
            for (int x = window.x0; x <= window.x1; ++x) {
                // Measured to the cell's centre, in line with CellAt: on a grid 100 wide, cell 50
                // lies at 50 * 4 - 200 = 0.
                const float dx = static_cast<float>(x) * 4.0f - halfW - p.x;
                const float dz = static_cast<float>(y) * 4.0f - halfH - p.z;
                if (r2 >= dx * dx + dz * dz) {
                    const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * w;
                    // The index above its low 6 bits picks the word, those 6 bits the place in it:
                    // cell 130 is bit 2 of word 2.
                    mReach[i >> 6] |= uint64_t{1} << (i & 63);
                }
            }
    }
}

// Takes inclusive cell bounds that must already be clamped to the grid, since the flags are
// indexed without a check.
bool GroundCreepComponent::TouchesActiveRegion(int x0, int y0, int x1, int y1) const {
    const int across = mCurrent->RegionsAcross();
    for (int ry = y0 / kRegionSize; ry <= y1 / kRegionSize; ++ry)
        for (int rx = x0 / kRegionSize; rx <= x1 / kRegionSize; ++rx)
            if (mRegionFlags[static_cast<size_t>(ry) * across + rx]) return true;
    return false;
}

// Lists the changes for one region without writing to the grid, so each decision sees the cells as
// they were before the step and the order of regions does not matter.
void GroundCreepComponent::SpreadRegion(int rx, int ry, bool fast, const MapComponent* map) {
    const TileGrid& current = *mCurrent;
    const std::vector<uint64_t>& reach = mReach;
    const int w = current.Width();
    // Regions at the right and lower edges are cut off where the grid ends.
    const int x1 = std::min((rx + 1) * kRegionSize, w), y1 = std::min((ry + 1) * kRegionSize, current.Height());
    const Tile* cells = current.Tiles();
    const int x0 = rx * kRegionSize, n = x1 - x0;
    // For n = 16 this is 0xFFFF. A shift by 64 is undefined, so a region row must stay shorter
    // than 64 cells.
    const uint64_t rowMask = (uint64_t{1} << n) - 1;
    for (int y = ry * kRegionSize; y < y1; ++y) {
        // Most rows are bare and out of reach, or covered and in reach: nothing changes there.
        const size_t start = static_cast<size_t>(x0) + static_cast<size_t>(y) * w;
        uint64_t reachBits = reach[start >> 6] >> (start & 63);
        // A row may straddle two words: with start 60 and n 16, 4 bits come from the first and 12
        // from the next, moved up by 4. The test also keeps the shift below 64 and avoids reading
        // a word past the end.
        if ((start & 63) + n > 64) reachBits |= reach[(start >> 6) + 1] << (64 - (start & 63));
        reachBits &= rowMask;
        Tile anyCreep = 0, allCreep = 0xFF;
        for (int k = 0; k < n; ++k) {
            anyCreep |= cells[start + k];
            allCreep &= (cells[start + k] & 0xFF) ? Tile{0xFF} : Tile{0};
        }
        if ((reachBits == 0 && (anyCreep & 0xFF) == 0) || (reachBits == rowMask && allCreep)) continue;
        for (int x = x0; x < x1; ++x) {
            const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * w;
            const bool inReach = (reach[i >> 6] >> (i & 63)) & 1;
            const uint8_t cell = cells[i] & 0xFF;
            // Growth needs land and, unless fast, creep in a neighbouring cell, so bare ground in
            // reach stays bare until a seed or other creep is beside it. Without a map nothing
            // grows.
            if (inReach && cell == 0) {
                if (map && MapComponent::IsLandTile(map->GetTile(x, y)) &&
                    (fast || CountNeighbours(current, x, y, 1) > 0))
                    mChanges.push_back({static_cast<uint32_t>(i), Tile{1}});
            } else if (!inReach && cell != 0) {
                // Creep out of reach recedes from its edges: a cell on a straight edge has 3 bare
                // neighbours and goes, one with creep all round stays until the edge gets to it.
                // With fast it goes at once.
                if (fast || CountNeighbours(current, x, y, 0) > 2) mChanges.push_back({static_cast<uint32_t>(i), Tile{0}});
            }
        }
    }
}

// --- Drawing ---

GroundCreepDraw GroundCreepComponent::CacheRender() {
    // The handles are copied into frame scratch memory, so Draw works on its own list and not on
    // mRenderLayers.
    std::span<uint32_t> handles = FrameScratchArray<uint32_t>(mRenderLayers.size());
    std::copy_n(mRenderLayers.begin(), handles.size(), handles.begin());
    GroundCreepDraw draw{mTileRenderer.get(), handles};
    // With no step since the last call the layers are still up to date, and the handles alone are
    // enough.
    if (!mRebuild) return draw;
    mRebuild = 0;
    ORVU_ASSERT_TEXT(mRenderLayers.size() == 1, "mRenderLayers.size() == 1");
    MapLayerManagerComponent* layers = TheLayerManager();
    MapLayerRenderData* layer = layers && !mRenderLayers.empty() ? layers->GetLayer(mRenderLayers[0]) : nullptr;
    if (!layer || !mCurrent) return draw;
    const int across = mCurrent->RegionsAcross(), down = mCurrent->RegionsDown();
    for (int ry = 0; ry < down; ++ry)
        for (int rx = 0; rx < across; ++rx)
            if (mRegionFlags[static_cast<size_t>(ry) * across + rx])
                layer->BuildRegion(layers->GetRenderer(), rx, ry, *mCurrent, nullptr, nullptr);
    return draw;
}

// Works from the draw data and its other arguments, not from the grid. draw.renderer is a plain
// pointer, so the tile renderer has to be alive until this returns.
void GroundCreepComponent::Draw(Renderer& renderer, const Matrix4& world, const ViewData& view,
                                const GroundCreepDraw& draw) {
    const auto* game = dynamic_cast<const GameRenderer*>(&renderer);
    // A renderer that is not a GameRenderer counts as being in the normal pass; in any other pass
    // nothing is drawn.
    if (!draw.renderer || (game ? game->GetCurrentPass() : GameRenderer::kPassNormal) != GameRenderer::kPassNormal)
        return;
    renderer.SetBlendMode(BlendMode::Premultiplied);
    // The pushed matrix serves both draws below and is popped after them, so a return added in
    // between would leave it on the stack.
    renderer.PushShaderConstantMatrix(kMatrixPVW, view.mProjection * view.mView * world);
    draw.renderer->DrawGroundLayers(renderer, world, view, draw.layers, INVALID_RESOURCE_HANDLE, true, true);
    draw.renderer->DrawGroundLayers(renderer, world, view, draw.layers, INVALID_RESOURCE_HANDLE, true, false);
    renderer.PopShaderConstant(kMatrixPVW);
}
