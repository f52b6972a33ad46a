/*
 * Hands out ground layers by handle and keeps a released one alive until no frame can still be
 * drawing it. The manager holds one reference to each layer itself, so a count above 1 means that
 * someone else holds it, and look-ups find only such layers. Release drops a reference and, when
 * the last holder lets go, tells the maps to forget the handle. The component passes the renderer
 * to the manager, builds the layers' regions and keeps the waterfall vertex buffers.
 */
#include "game/components/maplayermanagercomponent.h"

#include <algorithm>

#include "game/components/mapcomponentbase.h"
#include "game/level/waterfallmeshset.h"
#include "gamelib/game.h"
#include "gamelib/textfilemanager.h"
#include "renderlib/gamerenderer.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"

// Services set earlier win over the game's. Without an entity, a simulation or a cGame nothing
// changes.
void MapLayerManagerComponent::OnAttached() {
    Simulation* sim = GetEntity() ? GetEntity()->GetSimulation() : nullptr;
    if (auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr) {
        if (!mRenderer) mRenderer = game->GetRenderer();
        mLayers.SetRenderer(mRenderer);
        if (!mFiles) mFiles = &game->GetTextFileManager();
    }
}

ResourceHandle MapLayerManagerComponent::CreateRenderLayer(Tile tileType, const char* maskAtlas,
                                                           const char* maskTexture, const char* noiseTexture) {
    return mLayers.Add(
        new MapLayerRenderData(mRenderer, mFiles, tileType, mSampleStyleSetting, maskAtlas, maskTexture, noiseTexture));
}

void MapLayerManagerComponent::SetColor(ResourceHandle handle, int slot, float r, float g, float b, float a) {
    if (MapLayerRenderData* layer = GetLayer(handle)) layer->SetColor(slot, r, g, b, a);
}

void MapLayerManagerComponent::RebuildAllLayers(Renderer* renderer, const TileGrid& tiles, const TileGrid* data,
                                                std::span<const uint32_t> handles, const LayerOrderMap* order) {
    // Each look-up takes and drops the lock by itself, so the regions are built outside it. A
    // handle listed twice is built twice.
    for (uint32_t handle : handles)
        if (MapLayerRenderData* layer = GetLayer(handle))
            layer->BuildAllRegions(renderer, tiles, data, order);
}

void MapLayerManagerComponent::ReleaseWaterfallMeshBuffers() {
    if (mRenderer)
        for (ResourceHandle handle : mWaterfallMeshBuffers) mRenderer->ReleaseVertexBuffer(handle);
    mWaterfallMeshBuffers.clear();
}

void MapLayerManagerComponent::CreateWaterfallMeshBuffers(Renderer* renderer,
                                                          const std::vector<WaterfallMesh>& meshes) {
    if (!renderer) return;
    // Appends to the list, so an earlier set has to be released first if indices are to match the
    // mesh order.
    for (const WaterfallMesh& mesh : meshes)
        mWaterfallMeshBuffers.push_back(renderer->CreateVertexBuffer(BufferUsage::Static, mesh.vertexCount,
                                                                     WaterfallMeshSet::kVertexStride, mesh.vertices));
}

// One counter serves all managers, which keeps their revisions distinct: two new managers may get
// 1 and 2, and the next change in either gets 3. Relaxed order is enough for uniqueness;
// NewLayersRevision publishes the value with a release store.
uint64_t MapLayerRenderDataManager::NextLayersRevision() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void MapLayerRenderDataManager::FindLayers(std::span<const uint32_t> handles,
                                           std::vector<const MapLayerRenderData*>& out) {
    out.clear();
    CriticalSectionLock lock(mLock);
    for (const uint32_t handle : handles)
        if (handle < mResources.size() && mResources[handle].mRefCount > 1) out.push_back(mResources[handle].mResource);
}

MapLayerRenderData* MapLayerRenderDataManager::GetHeldLayer(ResourceHandle handle) {
    CriticalSectionLock lock(mLock);
    return handle < mResources.size() && mResources[handle].mRefCount > 1 ? mResources[handle].mResource : nullptr;
}

void MapLayerRenderDataManager::SetRenderer(Renderer* renderer) {
    // Returning early keeps the frame callback from being registered twice with the same renderer.
    if (renderer == mRenderer) return;
    if (mRenderer) mRenderer->RemoveFrameCallback(&EndOfFrameCallback, this);
    // What waited for the old renderer's frames is freed now.
    FlushReleases();
    mRenderer = renderer;
    if (mRenderer) mRenderer->AddFrameCallback(&EndOfFrameCallback, this);
}

// Works on the count without the manager's own reference. A count of 3 means two holders, so one
// reference is dropped and the layer stays in use; 2 means the last holder, so the maps are told
// as well; 1 means already released, and going on would take the manager's own reference.
void MapLayerRenderDataManager::Release(ResourceHandle handle) {
    int holders = 0;
    {
        CriticalSectionLock lock(mLock);
        if (handle < mResources.size()) holders = mResources[handle].mRefCount - 1;
    }
    if (holders <= 0) return;
    FrameDelayedResourceManager<MapLayerRenderData>::Release(handle);
    if (holders != 1) return;
    if (!mRenderer) FlushReleases();
    if (!mUsers) return;
    // Iterates over a copy, so a map that changes the user list in its handler cannot upset the
    // loop. The lock is not held by this function here.
    const std::vector<MapComponentBase*> users = *mUsers;
    for (MapComponentBase* map : users) map->OnLayerReleased(handle);
}
