#pragma once
// The MapLayerManager component: owns the world's ground layers (MapLayerRenderData) behind
// integer handles. Scripts create one layer per ground tile type and hand the handles to the map,
// the minimap and the ground creep; the renderers read layers by handle from the render thread,
// so the handle table is locked (by the resource manager) while a layer's own data is not.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "game/components/mappartner.h"
#include "game/level/maplayerrenderdata.h"
#include "renderlib/framedelayedresourcemanager.h"
#include "simlib/component.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class MapComponentBase;
class Renderer;
class TileGrid;
struct TextFile;
struct WaterfallMesh;

// Layers are only ever added unnamed. A release that leaves only the manager's own reference
// makes the maps that listed the handle forget it at once, but the layer lives on, and keeps its
// region buffers, until the end of the frame after: the render thread may still be drawing the
// frame that listed it. Without a renderer nothing draws, and it is destroyed at once.
class MapLayerRenderDataManager : public FrameDelayedResourceManager<MapLayerRenderData> {
public:
    MapLayerRenderDataManager() : FrameDelayedResourceManager<MapLayerRenderData>(nullptr) {}
    ~MapLayerRenderDataManager() override { ShutDown(); }
    const char* GetTypeName() const override { return "MapLayerRenderData"; }
    // The renderer whose frame ends destroy the released layers; it outlives the manager (the game
    // takes its simulation down before its renderer).
    void SetRenderer(Renderer* renderer);
    // Drops one reference; a handle that names no layer, or one already released by its last
    // holder, changes nothing.
    void Release(ResourceHandle handle) override;
    void SetUsers(const std::vector<MapComponentBase*>* users) { mUsers = users; }
    // The layers the handles name, in list order, those naming none left out: one look-up of
    // the whole list under the lock, as a pass of the renderer needs it.
    void FindLayers(std::span<const uint32_t> handles, std::vector<const MapLayerRenderData*>& out);
    // The layer the handle names while someone besides the manager holds it; null once its last
    // holder released it (a frame that found it before may still draw it).
    MapLayerRenderData* GetHeldLayer(ResourceHandle handle);
    // Changes whenever a layer is added, or a release starts to take one apart, and is never the
    // same for two managers: while it stays as it was at a FindLayers, that answer still holds
    // for the same handles, without taking the lock again.
    uint64_t GetLayersRevision() const { return mLayersRevision.load(std::memory_order_acquire); }

protected:
    MapLayerRenderData* DoLoad(const char*, bool, bool) override { return nullptr; }
    void OnAdd(MapLayerRenderData*) override { NewLayersRevision(); }
    void OnRelease(MapLayerRenderData*) override { NewLayersRevision(); }
    // The layer (and with it its region buffers) is destroyed now: the renderers look again.
    void DoUnload(ResourceHandle handle) override {
        NewLayersRevision();
        FrameDelayedResourceManager<MapLayerRenderData>::DoUnload(handle);
    }

private:
    static uint64_t NextLayersRevision();
    void NewLayersRevision() { mLayersRevision.store(NextLayersRevision(), std::memory_order_release); }

    const std::vector<MapComponentBase*>* mUsers = nullptr;
    std::atomic<uint64_t> mLayersRevision{NextLayersRevision()};
};

class MapLayerManagerComponent : public MapPartnerComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MapLayerManager");

    MapLayerManagerComponent() { mLayers.SetUsers(&GetUsers()); }

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MapLayerManager"; }
    // Takes the game's renderer and loaded-file manager (unless set before).
    void OnAttached() override;

    // The renderer and the loaded-file manager the layers are made with (either may be null: a
    // layer then finds no texture or atlas and draws nothing).
    void SetServices(Renderer* renderer, ResourceManager<TextFile>* files) {
        mRenderer = renderer;
        mLayers.SetRenderer(renderer);
        mFiles = files;
    }
    void SetFileManager(ResourceManager<TextFile>* files) { mFiles = files; }
    Renderer* GetRenderer() const { return mRenderer; }

    // A new layer with the current sample style; INVALID_RESOURCE_HANDLE when none was made.
    ResourceHandle CreateRenderLayer(Tile tileType, const char* maskAtlas, const char* maskTexture,
                                     const char* noiseTexture);
    // Drops one reference; a handle that names no layer (never made, or already released by its
    // last holder) changes nothing.
    void ReleaseRenderLayer(ResourceHandle handle) { mLayers.Release(handle); }
    void SetSampleStyle(int32_t style) { mSampleStyleSetting = style; }
    int32_t GetSampleStyle() const { return mSampleStyleSetting; }
    // Colour slot 0-3 of the layer; a handle that names no layer changes nothing.
    void SetColor(ResourceHandle handle, int slot, float r, float g, float b, float a);
    // Null for an invalid or free handle, and for one its last holder released.
    MapLayerRenderData* GetLayer(ResourceHandle handle) { return mLayers.GetHeldLayer(handle); }
    void FindLayers(std::span<const uint32_t> handles, std::vector<const MapLayerRenderData*>& out) {
        mLayers.FindLayers(handles, out);
    }
    uint64_t GetLayersRevision() const { return mLayers.GetLayersRevision(); }
    MapLayerRenderDataManager& GetLayerManager() { return mLayers; }

    // Builds every region of each listed layer, in list order; handles naming no layer are skipped.
    void RebuildAllLayers(Renderer* renderer, const TileGrid& tiles, const TileGrid* data,
                          std::span<const uint32_t> handles, const LayerOrderMap* order);

    // One static buffer per mesh of the waterfall mesh set, in mesh order.
    void CreateWaterfallMeshBuffers(Renderer* renderer, const std::vector<WaterfallMesh>& meshes);
    // Drops the waterfall mesh buffers.
    void ReleaseWaterfallMeshBuffers();
    const std::vector<ResourceHandle>& GetWaterfallMeshBuffers() const { return mWaterfallMeshBuffers; }

private:
    MapLayerRenderDataManager mLayers;
    Renderer* mRenderer = nullptr;
    ResourceManager<TextFile>* mFiles = nullptr;
    std::vector<ResourceHandle> mWaterfallMeshBuffers;
    int32_t mSampleStyleSetting = 0;
};
