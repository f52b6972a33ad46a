/*
 * Connects one tile grid to everything that depends on it: scene nodes, ground and water
 * renderers, physics, navigation, minimap and network regions. OnAttached builds the renderers,
 * and Finalize then finds the partner components, hands the grid to physics and the ocean and
 * creates the regions. Until then bulk edits write plain cells; afterwards they go through
 * SetTile, which tells the dependants about each change. For drawing, CacheRenderJob refreshes
 * render copies of the map and passes pending rebuilds on to a job, so the order is attach, fill,
 * finalise, draw.
 */
#include "game/components/mapcomponent.h"

#include <algorithm>
#include <new>
#include <utility>

#include "game/components/groundcreepcomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/minimapcomponent.h"
#include "game/components/roadmanagercomponent.h"
#include "game/components/transformcomponent.h"
#include "game/components/wavecomponent.h"
#include "game/level/maprenderer.h"
#include "game/level/maprenderjob.h"
#include "game/level/oceanrenderer.h"
#include "game/level/underground.h"
#include "game/level/waterfallmeshset.h"
#include "game/level/waterfallrenderer.h"
#include "gamelib/framescratch.h"
#include "gamelib/game.h"
#include "gamelib/textfilemanager.h"
#include "maplib/tilegroupmanager.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkreplicamanager.h"
#include "networklib/replication/networktileregion.h"
#include "renderlib/gamerenderer.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/physicsworld.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"

namespace {

// Null when the entity or its simulation is missing; ComponentsOfType accepts that null and finds
// nothing.
cEntityManager* ManagerOf(const cComponent& component) {
    Entity* entity = component.GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    return sim ? sim->GetEntityManager() : nullptr;
}

// Every component of the type in the manager, those added since the last flush included (a
// script adds the world's components and finalises the map in one go).
std::vector<cComponent*> ComponentsOfType(cEntityManager* manager, uint32_t id) {
    std::vector<cComponent*> found;
    if (!manager) return found;
    // Entities already flushed come first, so a caller taking the front element prefers them to
    // pending ones.
    for (const auto* list : {&manager->GetEntities(), &manager->GetPendingEntities()})
        for (Entity* entity : *list)
            if (cComponent* component = entity->GetComponent(id)) found.push_back(component);
    return found;
}

// The world's one component of the type; none (reported) when there is not exactly one.
template <class T>
T* TheOne(cEntityManager* manager) {
    std::vector<cComponent*> found = ComponentsOfType(manager, T::kComponentID);
    ORVU_ASSERT_TEXT(found.size() == 1, "cmps != NULL && cmps->size() == 1");
    // The cast relies on the list holding just the components found under T's own id.
    return found.size() == 1 ? static_cast<T*>(found.front()) : nullptr;
}

}  // namespace

MapComponent::MapComponent()
    : mMapNode(std::make_unique<MapSceneNode>(*this, MapRenderJob::kGround, 3)),
      mUnderGroundNode(std::make_unique<MapSceneNode>(*this, MapRenderJob::kUnderGround, 2)),
      mOverlayNode(std::make_unique<MapSceneNode>(*this, MapRenderJob::kOverlay, 4)) {
    // All four channels of each overlay colour start at 1, full white and opaque, until
    // SetOverlayColor replaces them.
    for (auto& colour : mOverlayColors) std::fill(std::begin(colour), std::end(colour), 1.0f);
}

MapComponent::~MapComponent() {
    // Physics holds a plain pointer to the tile grid, which dies with this component, so it is
    // taken back first.
    ReleaseCollisionMap();
    if (mRoads) mRoads->RemoveUser(this);
    mUnderGroundNode.reset();
    mOverlayNode.reset();
    mNavGrid.reset();
    // The waterfall renderer was built with a plain pointer to the ocean renderer and therefore
    // goes before it.
    mWaterfallRenderer.reset();
    mOceanRenderer.reset();
    if (mLightsRenderer) mLightsRenderer->Release();
    mLightsRenderer.reset();
    // The regions were constructed with a reference to this map, so they go while the map's
    // members still exist.
    mNetworkRegions.clear();
    if (mGroundRenderer) mGroundRenderer->Release();
}

void MapComponent::OnPartnerGone(MapPartnerComponent* partner) {
    if (partner == mRoads) mRoads = nullptr;
    // The second test keeps a null partner from matching a layer manager that was never set.
    if (partner != mLayerManager || !mLayerManager) return;
    // The renderers keep the layer manager they were given, so clearing this component's own
    // pointer would not be enough.
    for (MapRenderer* renderer : {mGroundRenderer.get(), mLightsRenderer.get()})
        if (renderer) renderer->SetLayerManager(nullptr);
    if (mWaterfallRenderer) mWaterfallRenderer->SetLayerManager(nullptr);
    if (mGroundCreep && mGroundCreep->GetTileRenderer()) mGroundCreep->GetTileRenderer()->SetLayerManager(nullptr);
    MapComponentBase::OnPartnerGone(partner);
}

void MapComponent::OnAttached() {
    Entity* entity = GetEntity();
    // Looked up once here, so the transform has to be on the entity before the map is attached.
    mTransform = entity ? entity->GetComponent<TransformComponent>() : nullptr;
    ORVU_ASSERT_TEXT(mTransform, "mTransform");
    if (SceneGraphNode* node = entity ? entity->GetNode() : nullptr)
        for (SceneGraphNode* child : {mMapNode.get(), mUnderGroundNode.get(), mOverlayNode.get()})
            node->AddChild(child, false);
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    // A renderer that was set earlier is kept. Without a simulation, or with a game of another
    // type, the pointer stays as it was.
    if (auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr)
        if (!mRenderer) mRenderer = game->GetRenderer();
    cGame* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr;
    // The ocean renderer comes first because the ground and waterfall renderers below are given
    // its pointer.
    mOceanRenderer = std::make_unique<OceanRenderer>(mRenderer, this, game ? game->GetEventDispatcher() : nullptr,
                                                     game ? game->GetSecondEventDispatcher() : nullptr);
    mGroundRenderer = std::make_unique<MapRenderer>(mRenderer, "shaders/ground.qsh", "shaders/ground_overlay.qsh",
                                                    "shaders/ground_underground.qsh", mOceanRenderer.get());
    // The lights use one shader for all three passes and take no ocean.
    mLightsRenderer = std::make_unique<MapRenderer>(mRenderer, "shaders/ground_lights.qsh", "shaders/ground_lights.qsh",
                                                    "shaders/ground_lights.qsh", nullptr);
    if (!mWaterfallRenderer)
        mWaterfallRenderer =
            std::make_unique<WaterfallRenderer>(mRenderer, "shaders/waterfall2.qsh", mOceanRenderer.get());
}

void MapComponent::OnPrefabConstructionComplete() {
    mMapNode->SetTransform(Matrix4::Identity);
    if (Entity* entity = GetEntity()) entity->SetRenderable(this);
}

PhysicsWorld* MapComponent::Physics() const {
    Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    return sim ? sim->GetPhysicsWorld() : nullptr;
}

// Takes the grid back only if physics still uses this one, so a grid another map has put there
// since stays. Clearing the pointer makes a second call do nothing.
void MapComponent::ReleaseCollisionMap() {
    // Through the world the grid was given to: a dying component's entity may be gone already.
    if (mCollisionPhysics && mTileGrid && mCollisionPhysics->GetCollisionMap() == mTileGrid.get())
        mCollisionPhysics->SetCollisionMap(nullptr, nullptr);
    mCollisionPhysics = nullptr;
}

void MapComponent::SetSize(int width, int height) {
    // Physics and the ocean let go of the grid before the base class changes the size; otherwise
    // physics could keep a pointer to a grid that is gone.
    ReleaseCollisionMap();
    if (mOceanRenderer) mOceanRenderer->OnGridReplaced();
    MapComponentBase::SetSize(width, height);
}

NetworkTileRegion* MapComponent::GetNetworkRegion(int rx, int ry) const {
    const int across = mTileGrid->RegionsAcross(), down = mTileGrid->RegionsDown();
    if (rx < 0 || ry < 0 || rx >= across || ry >= down) return nullptr;
    // Row by row: with 5 regions across, region (2, 3) is at 2 + 3 x 5 = 17. Finalize fills the
    // list by the same formula.
    const size_t index = static_cast<size_t>(rx) + static_cast<size_t>(ry) * across;
    // Before Finalize the list is empty, and it stays empty on a map too large for region ids; the
    // size test then gives null.
    return index < mNetworkRegions.size() ? mNetworkRegions[index].get() : nullptr;
}

// Changes one cell and tells its dependants. Positions outside the grid are ignored. The region is
// marked and the notices go out even when the new tile equals the old one, so callers who want to
// avoid that work must compare first.
void MapComponent::SetTile(int tx, int ty, Tile tile) {
    if (!mTileGrid->IsInside(tx, ty)) return;
    if (NetworkTileRegion* region = GetNetworkRegion(tx / TileGrid::kRegionSize, ty / TileGrid::kRegionSize))
        region->MarkChanged();
    Tile& cell = mTileGrid->At(tx, ty);
    // A copy, because the reference is about to be overwritten and the notices need the former
    // tile.
    const Tile old = cell;
    if (tile != old) cell = tile;
    OnTileChanged(old, tile, tx, ty);
    RegionMinimapChanged(tx, ty, old, tile);
    UpdateNavForTileChange(tx, ty, old, tile);
    // Before Finalize these systems have not been given the grid yet; they receive it whole there
    // and need single changes only afterwards.
    if (mFinalizeComplete) {
        UpdateFalloffForTileChange(tx, ty, old, tile);
        PhysicsTileChanged(tx, ty, old, tile);
        // With the switch off, changes collect in physics until RebuildDirtyPhysics is called.
        if (mInstantPhysicsRebuild) RebuildDirtyPhysics();
        OceanTileChanged(tx, ty, old, tile);
    }
}

void MapComponent::PhysicsTileChanged(int tx, int ty, Tile oldTile, Tile newTile) {
    if (PhysicsWorld* physics = Physics()) physics->OnTileChanged(tx, ty, oldTile, newTile);
}

void MapComponent::RebuildDirtyPhysics() {
    if (PhysicsWorld* physics = Physics()) physics->RebuildDirtyCollision();
}

void MapComponent::OceanTileChanged(int tx, int ty, Tile oldTile, Tile newTile) {
    // The third argument is the cell's linear index: on a map 400 wide, tile (10, 2) is 810.
    if (mOceanRenderer) mOceanRenderer->OnTileChanged(tx, ty, tx + ty * mTileGrid->Width(), oldTile, newTile);
}

void MapComponent::Fill(Tile tile) {
    // Early fills write the cells directly and send no notices: no region is marked and neither
    // the navigation grid nor the minimap is told.
    if (!mFinalizeComplete) {
        std::fill_n(mTileGrid->Tiles(), static_cast<size_t>(mTileGrid->Width()) * mTileGrid->Height(), tile);
        return;
    }
    // Suspends the rebuild per tile. A 400 by 400 map makes 160,000 SetTile calls, which now end
    // in one rebuild instead of one each.
    const bool instant = mInstantPhysicsRebuild;
    mInstantPhysicsRebuild = false;
    for (int x = 0; x < mTileGrid->Width(); ++x)
        for (int y = 0; y < mTileGrid->Height(); ++y) SetTile(x, y, tile);
    // The former setting returns, and the collected changes are rebuilt even if it was off.
    mInstantPhysicsRebuild = instant;
    RebuildDirtyPhysics();
}

void MapComponent::Replace(Tile from, Tile to) {
    if (!mFinalizeComplete) {
        Tile* cells = mTileGrid->Tiles();
        std::replace(cells, cells + static_cast<size_t>(mTileGrid->Width()) * mTileGrid->Height(), from, to);
        return;
    }
    const bool instant = mInstantPhysicsRebuild;
    mInstantPhysicsRebuild = false;
    // Only matching cells go through SetTile, so regions without the old tile are not marked as
    // changed.
    for (int x = 0; x < mTileGrid->Width(); ++x)
        for (int y = 0; y < mTileGrid->Height(); ++y)
            if (mTileGrid->At(x, y) == from) SetTile(x, y, to);
    mInstantPhysicsRebuild = instant;
    RebuildDirtyPhysics();
}

void MapComponent::DoDynamicTileConversion(const std::map<Tile, Tile>& conversion) {
    Tile* cells = mTileGrid->Tiles();
    const size_t count = static_cast<size_t>(mTileGrid->Width()) * mTileGrid->Height();
    // Each cell is looked up once, so conversions do not chain: with 1 to 2 and 2 to 3 in the
    // table, a 1 becomes 2 and not 3. The cells are written directly, without any of SetTile's
    // notices.
    for (size_t i = 0; i < count; ++i)
        if (auto it = conversion.find(cells[i]); it != conversion.end()) cells[i] = it->second;
}

void MapComponent::SetInstantPhysicsRebuild(bool on) {
    if (on == mInstantPhysicsRebuild) return;
    mInstantPhysicsRebuild = on;
    // Rebuilds what piled up while the switch was off. Fill and Replace set the field directly and
    // do their own rebuild.
    if (on) RebuildDirtyPhysics();
}

// Replaces an existing navigation grid, contents included.
void MapComponent::SetNavSize(int width, int height) { mNavGrid = std::make_unique<TileGrid>(width, height); }

void MapComponent::UpdateNavForTileChange(int tx, int ty, Tile oldTile, Tile newTile) {
    const TileGroupManager& groups = GetTileGroupManager();
    const bool newInvalid = groups.IsInvalidTile(newTile);
    // Swapping one valid tile for another does not affect navigation; only a change of validity
    // does.
    if (groups.IsInvalidTile(oldTile) == newInvalid) return;
    if (!mNavGrid || !mNavGrid->IsInside(tx, ty)) return;
    Tile& cell = mNavGrid->At(tx, ty);
    // The top bit marks a valid tile and the lower 15 bits are kept: a cell of 0x0005 becomes
    // 0x8005 when its tile turns valid, and 0x0005 again when it turns invalid.
    cell = newInvalid ? static_cast<Tile>(cell & 0x7FFF) : static_cast<Tile>(cell | 0x8000);
}

// Sets the top bit on navigation cells that lack it and whose own number is not an invalid tile.
// Marked cells are skipped, so a second run changes nothing more. Without a navigation grid there
// is nothing to do.
void MapComponent::RetrofitNavGrid() {
    if (!mNavGrid) return;
    ORVU_ASSERT_TEXT(mNavGrid->Width() == mTileGrid->Width(), "mNavGrid->Width() == mTileGrid->Width()");
    ORVU_ASSERT_TEXT(mNavGrid->Height() == mTileGrid->Height(), "mNavGrid->Height() == mTileGrid->Height()");
    const TileGroupManager& groups = GetTileGroupManager();
    Tile* cells = mNavGrid->Tiles();
    const size_t count = static_cast<size_t>(mNavGrid->Width()) * mNavGrid->Height();
    for (size_t i = 0; i < count; ++i)
        if ((cells[i] & 0x8000) == 0 && !groups.IsInvalidTile(cells[i])) cells[i] |= 0x8000;
}

// Runs once, after OnAttached has made the renderers and the tiles and layers are in place. The
// partners come first because the layer order, the falloff builders and the waterfall meshes below
// need the layer manager.
void MapComponent::Finalize() {
    ORVU_ASSERT_TEXT(!mFinalizeComplete, "!mFinalizeComplete && \"Finalize called more than once!\"");
    cEntityManager* manager = ManagerOf(*this);
    // Leaves the former manager's user list before joining one, so that finding the same manager
    // again does not register this map twice.
    if (mLayerManager) mLayerManager->RemoveUser(this);
    mLayerManager = TheOne<MapLayerManagerComponent>(manager);
    if (mLayerManager) mLayerManager->AddUser(this);
    if (mGroundRenderer) mGroundRenderer->SetLayerManager(mLayerManager);
    if (mLightsRenderer) mLightsRenderer->SetLayerManager(mLayerManager);
    if (mWaterfallRenderer) mWaterfallRenderer->SetLayerManager(mLayerManager);

    mTileLayerOrder.clear();
    for (uint32_t handle : mRenderLayers) {
        if (handle == INVALID_RESOURCE_HANDLE || !mLayerManager) continue;
        const MapLayerRenderData* layer = mLayerManager->GetLayer(handle);
        if (!layer) continue;
        const Tile type = layer->GetTileType();
        // Orders count from 1 in the sequence of the render layers. Skipped handles use no number:
        // a layer for tile 7, an unknown handle and a layer for tile 3 give 7 order 1 and 3 order
        // 2.
        const int32_t order = static_cast<int32_t>(mTileLayerOrder.size()) + 1;
        mTileLayerOrder[type] = order;
        mTileLayers[type] = handle;
    }
    // These flags request a full rebuild, because the layers have never been built from the
    // finished grid.
    mRebuildAllLayers = true;
    mRenderCopyDirty = true;

    Entity* entity = GetEntity();
    // Waves and ground creep are optional and sit on the map's own entity, whereas the layer
    // manager and the road manager are searched for in the whole world.
    mWaves = entity ? entity->GetComponent<WaveComponent>() : nullptr;
    mGroundCreep = entity ? entity->GetComponent<GroundCreepComponent>() : nullptr;
    if (mRoads) mRoads->RemoveUser(this);
    mRoads = TheOne<RoadManagerComponent>(manager);
    if (mRoads) mRoads->AddUser(this);

    // The world is remembered so that ReleaseCollisionMap can later go to the same one.
    mCollisionPhysics = Physics();
    if (mCollisionPhysics) mCollisionPhysics->SetCollisionMap(mTileGrid.get(), entity);
    // Builders made by AddFalloffTexture get their grid and layer manager here, so they have to be
    // added before this call.
    for (const auto& builder : mFalloffBuilders)
        builder->Attach(mLayerManager, mRenderer, *mTileGrid, mTileDataGrid.get());
    if (mWaves) mWaves->BuildGeometry(mTileGrid->Width() * kTileSize, mTileGrid->Height() * kTileSize);
    LoadWaterfallMeshes();
    // The ocean starts from the complete grid; later edits reach it tile by tile through
    // OceanTileChanged.
    if (mOceanRenderer) mOceanRenderer->Initialize(*mTileGrid);

    const int across = mTileGrid->RegionsAcross(), down = mTileGrid->RegionsDown();
    // A region's network id is column + row x 128: a larger map would give two regions one id
    // (or one of the host's), so it gets none and its tiles do not travel.
    const bool numbered = across <= NetworkTileRegion::kMaxColumns && down <= NetworkTileRegion::kMaxColumns;
    // With 130 columns, region (128, 0) and region (0, 1) would both get id 128.
    ORVU_ASSERT_TEXT(numbered, "across <= 128 && down <= 128 && \"network tile regions need unique network ids\"");
    if (mNetworkRegions.empty() && numbered) {
        // Stays null when the game's network service is not the expected manager; the regions are
        // created all the same.
        cNetworkReplicaManager* replicas = nullptr;
        if (Simulation* sim = entity ? entity->GetSimulation() : nullptr)
            if (auto* net = dynamic_cast<cNetworkManager*>(&sim->GetGame().GetNetworkService()))
                replicas = &net->GetReplicaManager();
        // Sized in advance because the loops go column by column while the list is ordered by
        // rows, so entries are not filled in sequence.
        mNetworkRegions.resize(static_cast<size_t>(across) * down);
        for (int rx = 0; rx < across; ++rx)
            for (int ry = 0; ry < down; ++ry)
                mNetworkRegions[static_cast<size_t>(rx + ry * across)] =
                    std::make_unique<NetworkTileRegion>(rx, ry, *this, replicas);
    }
    // Set last, so that SetTile notifies the falloff, physics and ocean only once all of them have
    // the grid.
    mFinalizeComplete = true;
}

void MapComponent::OnRegionDeserialized() {
    const int total = mTileGrid->RegionsAcross() * mTileGrid->RegionsDown();
    // A peer decides how many regions arrive: the count stops at the total instead of growing
    // without bound, and the rebuild runs once, when the last region arrives.
    if (mNumRegionsDeserialized >= total) {
        ORVU_ASSERT_TEXT(false, "mNumRegionsDeserialized <= total_number_of_regions");
        return;
    }
    // On a map of 4 by 3 regions the twelfth arrival starts the rebuild, and a thirteenth is
    // reported and ignored above.
    ++mNumRegionsDeserialized;
    if (mNumRegionsDeserialized != total) return;
    mRebuildAllLayers = true;
    mRenderCopyDirty = true;
    if (cEntityManager* manager = ManagerOf(*this)) {
        // Includes entities still waiting to be flushed, as the minimap may have been added just
        // before the regions arrived.
        std::vector<cComponent*> minimaps = ComponentsOfType(manager, MiniMapComponent::kComponentID);
        if (!minimaps.empty()) static_cast<MiniMapComponent*>(minimaps.front())->mGenerateLayers = true;
    }
    // The walls are the render thread's: its next frame builds them again from the render copies.
    mRebuildAllWalls = true;
    // Rebuilds the whole collision, not just the dirty parts, since any cell may have changed.
    if (PhysicsWorld* physics = Physics()) physics->RebuildCollision();
    if (mOceanRenderer) mOceanRenderer->RebuildAll(*mTileGrid);
}

bool MapComponent::IsRegionTileType(Tile tile) const {
    // Finalize enters the layer types, so they are recognised only after it has run; tiles with a
    // role do not depend on it.
    if (tile == kNoTile || mTileLayers.count(tile)) return true;
    const TileGroupManager& groups = GetTileGroupManager();
    for (int role = 0; role < kTileRoleCount; ++role)
        if (groups.IsRoleTile(static_cast<TileRole>(role), tile)) return true;
    return false;
}

// Covers the layers and the ocean only. The minimap has its own call, and collision waits for
// OnRegionBatchComplete.
void MapComponent::RegionGroundChanged(int x, int y, Tile oldTile, Tile newTile) {
    OnTileChanged(oldTile, newTile, x, y);
    OceanTileChanged(x, y, oldTile, newTile);
}

void MapComponent::RegionMinimapChanged(int x, int y, Tile oldTile, Tile newTile) {
    if (cEntityManager* manager = ManagerOf(*this)) {
        // SetTile comes here for each tile, so the type record is used instead of the scan over
        // all entities in ComponentsOfType. Only the first minimap is told.
        if (ComponentTypeRecord* record = manager->GetTypeRecord(MiniMapComponent::kComponentID);
            record && !record->mComponents.empty())
            static_cast<MiniMapComponent*>(record->mComponents.front())->OnTileChanged(oldTile, newTile, x, y);
    }
}

// One rebuild serves the whole batch of region tiles.
void MapComponent::OnRegionBatchComplete() { RebuildDirtyPhysics(); }

void MapComponent::LoadWaterfallMeshes() {
    // A file manager set on this component takes precedence over the game's.
    ResourceManager<TextFile>* files = mFiles;
    if (!files) {
        Entity* entity = GetEntity();
        Simulation* sim = entity ? entity->GetSimulation() : nullptr;
        if (auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr) files = &game->GetTextFileManager();
    }
    if (!files || !mLayerManager) return;
    const ResourceHandle handle = files->Load(kWaterfallMeshFile, false, false);
    if (handle == INVALID_RESOURCE_HANDLE) return;
    // The test for an empty file also keeps the size minus 1 below from wrapping around. A file of
    // 100 bytes is held as 101, and 100 are passed on.
    if (const TextFile* file = files->GetResource(handle); file && !file->bytes.empty()) {
        std::vector<WaterfallMesh> meshes;
        // The manager keeps one 0 byte after the file's own.
        if (WaterfallMeshSet::FixUpPointers(file->bytes.data(), file->bytes.size() - 1, meshes))
            mLayerManager->CreateWaterfallMeshBuffers(mRenderer, meshes);
    }
    // Every path past the successful load ends here, after the mesh buffers have been made from
    // the file's bytes.
    files->Release(handle);
}

void MapComponent::AddFalloffTexture(ResourceHandle layer, uint32_t shouldHaveGroup, bool shouldHaveValue,
                                     uint32_t neighbourGroup, bool neighbourValue) {
    mFalloffBuilders.push_back(
        std::make_unique<Underground>(layer, shouldHaveGroup, shouldHaveValue, neighbourGroup, neighbourValue));
}

void MapComponent::UpdateFalloffForTileChange(int tx, int ty, Tile oldTile, Tile newTile) {
    for (const auto& builder : mFalloffBuilders)
        builder->OnTileChanged(tx, ty, oldTile, newTile, mRenderer, *mTileGrid);
}

// Works on the render copies, unlike UpdateFalloffForTileChange, which reads the live grid.
void MapComponent::RebuildFalloff(std::span<Underground* const> builders) {
    for (Underground* builder : builders)
        builder->BuildAllRegions(mRenderer, *mRenderTileGrid, mRenderTileDataGrid.get());
}

void MapComponent::AddTileCollisionSet(uint16_t group, uint32_t hasCollisionGroup, bool hasCollisionExpected,
                                       uint32_t collidingGroup, bool collidingExpected, float wallDistance,
                                       uint16_t chunkSize) {
    // Without a physics world the set is dropped and not remembered, so the entity must already be
    // in a simulation.
    if (PhysicsWorld* physics = Physics())
        physics->AddTileCollisionSet(group, hasCollisionGroup, hasCollisionExpected, collidingGroup, collidingExpected,
                                     wallDistance, chunkSize);
}

void MapComponent::UpdateWaterRenderers(float dt) {
    if (mWaterfallRenderer) mWaterfallRenderer->Update(dt);
    if (!mOceanRenderer) return;
    mOceanRenderer->Update(dt);
    // The request is taken only after the ocean's update, so a redraw asked for in this step
    // reaches the minimap in the same step.
    if (mOceanRenderer->TakeMinimapRedraw())
        if (MiniMapComponent* minimap = FirstMiniMap(ManagerOf(*this))) minimap->MarkGroundChanged();
}

void MapComponent::RenderRoadsForMinimap(Renderer& renderer, const ViewData& view, ResourceHandle effect,
                                         bool minimap) {
    if (mRoads) mRoads->Render(renderer, view, effect, minimap);
}

void MapComponent::SetOverlayColor(int index, float r, float g, float b, float a) {
    // There are three overlay colours; any other index is ignored, which keeps the copy inside the
    // array.
    if (index < 0 || index > 2) return;
    const float colour[4] = {r, g, b, a};
    std::copy(colour, colour + 4, mOverlayColors[index]);
}

void MapComponent::SetOverlayTexture(const char* name) {
    // As in the setters below, the value goes straight to the renderer and is not stored here, so
    // a call before OnAttached has no effect.
    if (mGroundRenderer) mGroundRenderer->SetOverlayTexture(name);
}

void MapComponent::SetOverlayLerp(float value) {
    if (mGroundRenderer) mGroundRenderer->mOverlayLerp = value;
}

void MapComponent::SetDoOceanRender(bool on) {
    if (mGroundRenderer) mGroundRenderer->SetDoOceanRender(on);
}

// Without a ground renderer the answer is false.
bool MapComponent::GetDoOceanRender() const { return mGroundRenderer && mGroundRenderer->mDoOceanRender; }

void MapComponent::SetOceanTextureBlendAmount(float amount) {
    if (mOceanRenderer) mOceanRenderer->SetTextureBlendAmount(amount);
}

void MapComponent::SetOceanNoiseParameters(int index, float a, float b, float c, float d) {
    if (mOceanRenderer) mOceanRenderer->SetNoiseParameters(index, a, b, c, d);
}

void MapComponent::SetWaterfallNoiseParameters(int index, float a, float b, float c, float d) {
    if (mWaterfallRenderer) mWaterfallRenderer->SetNoiseParameters(index, a, b, c, d);
}

void MapComponent::SetWaterfallFadeParameters(float a, float b, float c, float d) {
    if (mWaterfallRenderer) mWaterfallRenderer->SetFadeParameters(a, b, c, d);
}

MapSceneNode* MapComponent::GetSceneNode(int kind) const {
    switch (kind) {
        case MapRenderJob::kUnderGround:
            return mUnderGroundNode.get();
        case MapRenderJob::kGround:
            return mMapNode.get();
        case MapRenderJob::kOverlay:
            return mOverlayNode.get();
        default:
            // An unknown kind gives null, and CacheRenderJob then adds no job.
            return nullptr;
    }
}

void MapComponent::CacheRenderJob(int kind, const Matrix4& world, std::vector<RenderJob*>& jobs) {
    MapSceneNode* node = GetSceneNode(kind);
    if (!node) return;
    // The copies are refreshed before the job exists, so that drawing need not read the live grid
    // while it is being edited.
    RefreshRenderCopies();
    void* memory = FrameScratchAlloc(sizeof(MapRenderJob));
    // Without scratch memory this job is left out. The rebuild flags are still set, because they
    // are taken only further down, and a later job can carry them.
    if (!memory) return;
    // Built in place in frame memory, so the job must not be passed to delete.
    auto* job = new (memory) MapRenderJob(node, *this, static_cast<MapRenderJob::Kind>(kind), world);
    // Only one of the three kinds carries the pending updates, so they are not applied several
    // times. The exchange clears each flag as the job takes it over.
    if (kind == MapRenderJob::kUnderGround) {
        job->mLayerUpdates = TakePendingLayerUpdates();
        job->mFalloffCommands = CollectFalloffCommands();
        job->mRebuildAllLayers = std::exchange(mRebuildAllLayers, false);
        job->mRebuildAllWalls = std::exchange(mRebuildAllWalls, false);
    }
    if (kind == MapRenderJob::kOverlay && mGroundCreep) job->mCreep = mGroundCreep->CacheRender();
    jobs.push_back(job);
}

void MapComponent::RenderGroundLights(Renderer& renderer, const Matrix4& world, const ViewData& view) {
    // The lights are drawn with the layer manager that Finalize supplies, so nothing is drawn
    // before it.
    if (!mFinalizeComplete || !mLightsRenderer) return;
    const float scale = MapRenderJob::kTileScale;
    renderer.PushShaderConstant(MapRenderJob::kTileScaleConstant, 1, &scale);
    mLightsRenderer->PushOverlayLerp(renderer);
    // Two passes over the same layers, which differ only in the last argument.
    mLightsRenderer->DrawGroundLayers(renderer, world, view, mRenderLayers, INVALID_RESOURCE_HANDLE, true, true);
    mLightsRenderer->DrawGroundLayers(renderer, world, view, mRenderLayers, INVALID_RESOURCE_HANDLE, true, false);
    // The pops mirror the pushes in reverse order, so the renderer's constants are left as they
    // were found.
    mLightsRenderer->PopOverlayLerp(renderer);
    renderer.PopShaderConstant(MapRenderJob::kTileScaleConstant);
}
