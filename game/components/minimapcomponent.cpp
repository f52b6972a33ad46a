/*
 * Keeps the minimap in step with the world map and passes its work to rendering. Settings that
 * arrive before OnEntityAdded wait in members, and that method creates the renderer and replays
 * them. After that, tile changes are collected as region rebuilds without duplicates;
 * CacheForRender copies them, with the draw commands, into a snapshot in frame scratch memory, and
 * Render carries the snapshot out. The first build is queued separately as two jobs, which reach
 * the minimap through a shared, locked target that the destructor clears.
 */
#include "game/components/minimapcomponent.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "game/components/imagewidget.h"
#include "game/render/imagenode.h"
#include "game/components/mapcomponent.h"
#include "game/components/mapexplorercomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/minimaprenderer.h"
#include "gamelib/framescratch.h"
#include "gamelib/game.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/renderbuffercommand.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "util/profiler.h"

namespace {

// Null when the component has no entity or the entity has no simulation. The callers treat that as
// finding nothing, which also covers teardown.
cEntityManager* MiniMapManagerOf(const cComponent& component) {
    const Entity* entity = component.GetEntity();
    const Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    return sim ? sim->GetEntityManager() : nullptr;
}

// Walks the pending entities as well as the live ones, so components added this frame are found.
// Live ones come first in the result, so front() prefers them. A null manager gives an empty list.
template <class T>
std::vector<T*> MiniMapComponentsOf(cEntityManager* manager) {
    std::vector<T*> found;
    if (!manager) return found;
    for (const auto* list : {&manager->GetEntities(), &manager->GetPendingEntities()})
        for (Entity* entity : *list)
            if (cComponent* component = entity->GetComponent(T::kComponentID)) found.push_back(static_cast<T*>(component));
    return found;
}

}  // namespace

// The minimap as its queued commands reach it: cleared, under the lock, when the minimap goes, so
// a command that runs later finds nothing and one running meanwhile finishes first.
struct MiniMapCommandTarget {
    std::mutex lock;
    MiniMapComponent* minimap = nullptr;
};

namespace {

// The two "GenerateMap" jobs, each with its own copy of the layer list: the scripts may add
// layers while the render thread builds.
class GenerateMapJob : public RenderBufferCommand {
public:
    using Step = void (*)(MiniMapComponent&, std::span<const uint32_t>);
    // The layer list is taken by value and moved in, so the job owns it from the moment it is
    // queued.
    GenerateMapJob(std::shared_ptr<MiniMapCommandTarget> target, Step step, std::vector<uint32_t> layers)
        : mTarget(std::move(target)), mStep(step), mLayers(std::move(layers)) {}
    bool Execute(Renderer&) override {
        // Held for the whole step, not only for the pointer test, so the destructor has to wait
        // until the step has finished.
        std::lock_guard lock(mTarget->lock);
        if (mTarget->minimap) mStep(*mTarget->minimap, mLayers);
        return true;
    }
    const char* GetName() const override { return "GenerateMap"; }

private:
    // Shared ownership keeps the mutex itself alive for jobs that run after the minimap has gone.
    std::shared_ptr<MiniMapCommandTarget> mTarget;
    Step mStep;
    std::vector<uint32_t> mLayers;
};

}  // namespace

// Tries the manager's type record first, which spares a walk over all entities. Gives null for a
// null manager or when no minimap exists.
MiniMapComponent* FirstMiniMap(cEntityManager* manager) {
    const ComponentTypeRecord* record = manager ? manager->GetTypeRecord(MiniMapComponent::kComponentID) : nullptr;
    if (record && !record->mComponents.empty()) return static_cast<MiniMapComponent*>(record->mComponents.front());
    // Added this frame and not flushed yet.
    std::vector<MiniMapComponent*> pending = MiniMapComponentsOf<MiniMapComponent>(manager);
    return pending.empty() ? nullptr : pending.front();
}

// The target exists from construction on, so it is ready whenever a job is queued.
MiniMapComponent::MiniMapComponent() : mCommandTarget(std::make_shared<MiniMapCommandTarget>()) {
    mCommandTarget->minimap = this;
}

MiniMapComponent::~MiniMapComponent() {
    {
        // Comes before the rest of the teardown: a queued step uses mMap and mRenderer, and once
        // the pointer is cleared no step can start on them.
        std::lock_guard lock(mCommandTarget->lock);
        mCommandTarget->minimap = nullptr;
    }
    // The member is already null when the explorer is told, so a call back into this object would
    // not find the old link.
    if (mLocalExplorer) std::exchange(mLocalExplorer, nullptr)->ForgetLocalMiniMap();
    StopListening();
    // The layers go back to the manager, unless it is dying too (then they die with it). It is
    // looked up again: the world's entity may have gone first.
    cEntityManager* manager = MiniMapManagerOf(*this);
    const ComponentTypeRecord* record = manager ? manager->GetTypeRecord(MapLayerManagerComponent::kComponentID) : nullptr;
    // Layers are returned only when there is exactly one manager, the same condition under which
    // OnEntityAdded uses it.
    if (record && record->mComponents.size() == 1) {
        auto* layers = static_cast<MapLayerManagerComponent*>(record->mComponents.front());
        if (Entity* owner = layers->GetEntity(); owner && !owner->IsRetired())
            for (uint32_t handle : mRenderLayers) layers->ReleaseRenderLayer(static_cast<ResourceHandle>(handle));
    }
    mPendingRegionRebuilds.clear();
    mRenderer.reset();
}

void MiniMapComponent::OnAttached() {
    const Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    // Without a simulation the dispatcher stays null and no resize events arrive.
    mDispatcher = sim ? sim->GetGame().GetEventDispatcher() : nullptr;
    if (mDispatcher) mDispatcher->AddListener(this, kResizeEvent);
}

bool MiniMapComponent::HandleEvent(const cEvent& event) {
    // Only marks the texture. The replacement waits for the next CacheForRender, so several
    // resizes before it cost one new target.
    if (event.type == static_cast<int32_t>(kResizeEvent)) mMergedTextureStale = true;
    return true;
}

void MiniMapComponent::AddAtlas(const char* name) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "MiniMapComponent::AddAtlas( %s )", name);
    HashedString atlas;
    atlas.InitRegistered(name);
    // Before OnEntityAdded there is no renderer, so the atlas waits in mPendingAtlases and is
    // handed over there in the order it was added.
    if (mRenderer)
        mRenderer->AddAtlas(atlas);
    else
        mPendingAtlases.push_back(atlas);
}

void MiniMapComponent::SetEffects(const char* name) {
    const Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr;
    GameRenderer* renderer = game ? game->GetRenderer() : nullptr;
    EffectManager* effects = renderer ? renderer->GetEffectManager() : nullptr;
    // Only stored here. OnEntityAdded passes the handle to the renderer, so the effect has to be
    // set before that. If any link on the way to the effect manager is missing, the handle is
    // invalid.
    mEffectHandle = effects ? effects->FindHandle(HashStringNoCase(name)) : INVALID_RESOURCE_HANDLE;
}

void MiniMapComponent::SetLocalExplorer(MapExplorerComponent* explorer) {
    // Only a different explorer causes the old one to be told; setting the same one again must not
    // break its link.
    if (mLocalExplorer && mLocalExplorer != explorer) mLocalExplorer->ForgetLocalMiniMap();
    mLocalExplorer = explorer;
    if (mRenderer) mRenderer->SetLocalExplorer(explorer);
}

void MiniMapComponent::ShowArea(float x, float z, float radius) {
    // Unlike atlases, areas shown before the renderer exists are not kept for later.
    if (mRenderer) mRenderer->ShowArea(x, z, radius);
}

void MiniMapComponent::ClearRevealedAreas() {
    mClearRevealedAreas = true;
    if (mRenderer) mRenderer->ClearShownAreas();
}

// Takes the first map and creates the renderer even when there is no map or no game renderer,
// passing null for what is missing. The waiting atlases, the effect and the explorer follow.
void MiniMapComponent::OnEntityAdded() {
    cEntityManager* manager = MiniMapManagerOf(*this);
    std::vector<MapComponent*> maps = MiniMapComponentsOf<MapComponent>(manager);
    mMap = maps.empty() ? nullptr : maps.front();
    const Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr;
    GameRenderer* renderer = game ? game->GetRenderer() : nullptr;
    mRenderer = std::make_unique<MiniMapRenderer>(renderer, game ? game->GetAtlasManager() : nullptr, this,
                                                  mMap ? mMap->GetOceanRenderer() : nullptr);
    for (const HashedString& atlas : mPendingAtlases) mRenderer->AddAtlas(atlas);
    mPendingAtlases.clear();
    mRenderer->SetEffect(mEffectHandle);
    mRenderer->SetLocalExplorer(mLocalExplorer);
    // Makes the next CacheForRender add the full layer list to its snapshot, besides the two jobs
    // queued below.
    mGenerateLayers = true;
    if (mMap) mMap->MarkRenderCopyDirty();
    std::vector<MapLayerManagerComponent*> managers = MiniMapComponentsOf<MapLayerManagerComponent>(manager);
    ORVU_ASSERT_TEXT(managers.size() == 1, "cmps != NULL && cmps->size() == 1");
    MapLayerManagerComponent* layers = managers.size() == 1 ? managers.front() : nullptr;
    if (mMap && renderer) {
        // The layers are rebuilt before the map is generated from the same manager and list. The
        // lambdas capture nothing, so they convert to the plain function pointer Step.
        renderer->PushCommand(new GenerateMapJob(
            mCommandTarget, [](MiniMapComponent& m, std::span<const uint32_t> l) { m.GenerateMapLayers(l); },
            mRenderLayers));
        renderer->PushCommand(new GenerateMapJob(
            mCommandTarget, [](MiniMapComponent& m, std::span<const uint32_t> l) { m.GenerateMap(l); }, mRenderLayers));
    }
    if (!layers) return;
    // Fills the lookup from tile type to layer that QueueRegionRebuild depends on. If two layers
    // share a tile type, the later one wins.
    for (uint32_t handle : mRenderLayers) {
        if (static_cast<ResourceHandle>(handle) == INVALID_RESOURCE_HANDLE) continue;
        if (const MapLayerRenderData* data = layers->GetLayer(static_cast<ResourceHandle>(handle)))
            mLayerByTile[data->GetTileType()] = handle;
    }
}

void MiniMapComponent::WallUpdate(float) {
    const ComponentTypeRecord* record =
        MiniMapManagerOf(*this) ? MiniMapManagerOf(*this)->GetTypeRecord(MapExplorerComponent::kComponentID) : nullptr;
    if (!record || record->mComponents.empty()) {
        // 255 makes the next turn (255 + 1) % 16 = 0, so the round starts with the first explorer
        // once there is one again.
        mExplorerTurn = 255;
        return;
    }
    mExplorerTurn = static_cast<uint8_t>((mExplorerTurn + 1) % 16);
    // Spreads icon collection over 16 updates: explorer i has its turn when i % 16 matches. With
    // 20 explorers, turn 3 picks numbers 3 and 19 and switches the others off.
    for (size_t i = 0; i < record->mComponents.size(); ++i)
        static_cast<MapExplorerComponent*>(record->mComponents[i])->SetCollectIcons(i % 16 == mExplorerTurn);
}

// Queues the cell under both types, since the old layer has to lose it and the new one to gain it.
// The eight neighbours follow under their own types, leaving out those beyond the map's edge.
void MiniMapComponent::OnTileChanged(uint16_t oldTile, uint16_t newTile, int tx, int ty) {
    QueueRegionRebuild(tx, ty, oldTile);
    QueueRegionRebuild(tx, ty, newTile);
    if (mMap) {
        const TileGrid& tiles = mMap->GetTileGrid();
        for (int y = ty - 1; y <= ty + 1; ++y)
            for (int x = tx - 1; x <= tx + 1; ++x)
                if ((x != tx || y != ty) && tiles.IsInside(x, y)) QueueRegionRebuild(x, y, tiles.At(x, y));
    }
    mGroundChanged = true;
}

void MiniMapComponent::QueueRegionRebuild(int x, int y, uint16_t tile) {
    const auto layer = mLayerByTile.find(tile);
    // A tile type without a minimap layer has nothing to rebuild.
    if (layer == mLayerByTile.end() || !mMap) return;
    const TileGrid& tiles = mMap->GetTileGrid();
    mRegionScratch.clear();
    CollectRegionsOfTile(x, y, tiles, mRegionScratch);
    // Rounds up, so a partly filled region at the edge counts: with a region size of 16, a width
    // of 40 would give (40 + 15) / 16 = 3.
    const int regionsX = (tiles.Width() + TileGrid::kRegionSize - 1) / TileGrid::kRegionSize;
    const int regionsY = (tiles.Height() + TileGrid::kRegionSize - 1) / TileGrid::kRegionSize;
    std::vector<bool>& queued = mQueuedRegions[tile];
    queued.resize(static_cast<size_t>(regionsX) * static_cast<size_t>(regionsY));
    for (const RegionCoord& region : mRegionScratch) {
        if (region.rx < 0 || region.ry < 0 || region.rx >= regionsX || region.ry >= regionsY) continue;
        // Regions are numbered row by row: with 3 across, region (1, 2) is bit 1 + 2 * 3 = 7. The
        // bits are kept per tile type, so a region can be queued once for each type.
        const size_t bit = static_cast<size_t>(region.rx) + static_cast<size_t>(region.ry) * regionsX;
        if (queued[bit]) continue;
        queued[bit] = true;
        mPendingRegionRebuilds.push_back(
            {static_cast<ResourceHandle>(layer->second), tile, mMap->GetRenderer(), region.rx, region.ry});
    }
}

MiniMapRenderSnapshot* MiniMapComponent::CacheForRender() {
    ProfileScope zone("MiniMapComponent::CacheForRender", __FILE__, __LINE__);
    if (mMap) mMap->RefreshRenderCopies();
    auto* snapshot = static_cast<MiniMapRenderSnapshot*>(FrameScratchAlloc(sizeof(MiniMapRenderSnapshot)));
    // Without scratch memory there is no snapshot, and the pending rebuilds stay queued for a
    // later frame.
    if (!snapshot) return nullptr;
    new (snapshot) MiniMapRenderSnapshot();
    snapshot->owner = this;
    if (!mPendingRegionRebuilds.empty()) {
        std::span<PendingRegionUpdate> copy = FrameScratchArray<PendingRegionUpdate>(mPendingRegionRebuilds.size());
        // The list and its queued bits are cleared together, and only after the copy succeeded.
        // Bits left set without their entries would keep those regions from ever being queued
        // again.
        if (!copy.empty()) {
            std::copy(mPendingRegionRebuilds.begin(), mPendingRegionRebuilds.end(), copy.begin());
            snapshot->regionRebuilds = copy;
            mPendingRegionRebuilds.clear();
            for (auto& [tile, bits] : mQueuedRegions) std::fill(bits.begin(), bits.end(), false);
        }
    }
    if (mMergedTextureStale && mRenderer) {
        ResourceHandle oldHandle = INVALID_RESOURCE_HANDLE, newHandle = INVALID_RESOURCE_HANDLE;
        if (mRenderer->RecreateMergedTarget(oldHandle, newHandle) && oldHandle != INVALID_RESOURCE_HANDLE)
            for (ImageWidget* widget : MiniMapComponentsOf<ImageWidget>(MiniMapManagerOf(*this))) {
                ImageNode* node = widget->GetNode();
                if (!node || node->GetTextureHandle() != oldHandle) continue;
                // Blend mode, size and UV scale are read before the handle changes and put back
                // afterwards, so the swap does not alter how the widget is shown.
                const int blend = node->mBlendMode;
                const float width = node->GetWidth(), height = node->GetHeight();
                const Vector3 uvScale = node->mUVScale;
                node->SetTextureHandle(newHandle);
                node->mBlendMode = blend;
                // The map screen's widget, and a widget without a parent, take the new window
                // size the texture gives them; others keep theirs.
                const Entity* parent = widget->GetEntity() ? widget->GetEntity()->GetParent() : nullptr;
                if (parent && parent->GetName() != "MapWidget") node->SetSize(width, height);
                node->mUVScale = uvScale;
            }
        mMergedTextureStale = false;
    }
    // Built after the merged target may have been replaced, so the commands belong to the current
    // one.
    if (mMap && mRenderer) snapshot->commands = mRenderer->BuildCommands();
    if (mGenerateLayers) {
        std::span<uint32_t> layers = FrameScratchArray<uint32_t>(mRenderLayers.size());
        // Copies as many handles as the span holds, so a failed allocation gives an empty list and
        // no overrun.
        std::copy(mRenderLayers.begin(), mRenderLayers.begin() + static_cast<ptrdiff_t>(layers.size()), layers.begin());
        snapshot->generateLayers = layers;
        snapshot->generate = true;
        mGenerateLayers = false;
    }
    return snapshot;
}

// Rebuilds from the map's render copies, not from the grids the scripts are changing.
void MiniMapComponent::GenerateMapLayers(std::span<const uint32_t> layers) {
    if (!mMap) return;
    if (MapLayerManagerComponent* manager = mMap->GetLayerManager())
        manager->RebuildAllLayers(mMap->GetRenderer(), mMap->GetRenderTileGrid(), &mMap->GetRenderTileDataGrid(),
                                  layers, &mMap->GetTileLayerOrder());
}

bool MiniMapComponent::GenerateMap(std::span<const uint32_t> layers) {
    return mRenderer && mMap && mRenderer->GenerateMap(mMap->GetLayerManager(), layers);
}

// The order matters: full layer rebuild, then single regions, then the draw commands that show the
// result. A null snapshot, which CacheForRender gives when scratch memory runs out, draws nothing.
void MiniMapComponent::Render(MiniMapRenderSnapshot* snapshot) {
    if (!snapshot) return;
    if (snapshot->generate) GenerateMapLayers(snapshot->generateLayers);
    if (!snapshot->regionRebuilds.empty() && mMap) mMap->ApplyLayerUpdates(snapshot->regionRebuilds);
    if (mRenderer) mRenderer->ExecuteCommands(snapshot->commands);
}
