#pragma once
// The MiniMap component: through it the scripts create and steer the minimap (atlases, effect,
// the map layers it shows, visibility, zoom and panning, fog of war, revealed areas). It owns the
// MiniMapRenderer, keeps the minimap's ground picture in step with the map's tile changes, and
// paces the map explorers: each wall update one explorer in 16 collects icons.
//
// Only the first MiniMap component of the simulation is drawn.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "game/level/maplayerrenderdata.h"
#include "simlib/component.h"
#include "util/event.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class cEntityManager;
class MapComponent;
class MapExplorerComponent;
struct MiniMapCommandTarget;
class MiniMapRenderer;
struct MiniMapCommandList;

// What the render-state copy hands to the render thread, in frame scratch memory.
struct MiniMapRenderSnapshot {
    class MiniMapComponent* owner = nullptr;
    std::span<PendingRegionUpdate> regionRebuilds;
    MiniMapCommandList* commands = nullptr;
    std::span<uint32_t> generateLayers;  // the layers to build whole, when asked
    bool generate = false;
};

class MiniMapComponent : public cComponent, public cEventListener {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MiniMap");
    // The window manager's event: the window's size changed.
    static constexpr uint32_t kResizeEvent = 1;

    MiniMapComponent();
    ~MiniMapComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MiniMap"; }
    void OnAttached() override;
    void OnEntityAdded() override;
    void WallUpdate(float dt) override;
    bool HandleEvent(const cEvent& event) override;

    void AddAtlas(const char* name);
    void SetEffects(const char* name);
    void AddRenderLayer(uint32_t handle) { mRenderLayers.push_back(handle); }
    void ShowArea(float x, float z, float radius);
    void ClearRevealedAreas();
    void SetContinuouslyClearRevealedAreas(bool on) { mContinuouslyClearRevealedAreas = on; }
    // A tile of the map changed: the minimap layers' regions around it are rebuilt.
    void OnTileChanged(uint16_t oldTile, uint16_t newTile, int tx, int ty);

    // Render-state copy, under the simulation lock.
    MiniMapRenderSnapshot* CacheForRender();
    // Render thread, in the minimap pass.
    void Render(MiniMapRenderSnapshot* snapshot);
    // Render thread: the two "GenerateMap" jobs, run directly.
    void GenerateMapLayers(std::span<const uint32_t> layers);
    bool GenerateMap(std::span<const uint32_t> layers);

    MiniMapRenderer* GetRenderer() const { return mRenderer.get(); }
    // The local player's explorer, which reveals on this minimap; one at a time (another one's
    // link is dropped). Kept here so that the renderer made when the minimap joins the world
    // learns of it, and so that the explorer is unlinked when the minimap goes first.
    void SetLocalExplorer(MapExplorerComponent* explorer);
    MapExplorerComponent* GetLocalExplorer() const { return mLocalExplorer; }
    MapComponent* GetMap() const { return mMap; }
    const std::vector<uint32_t>& GetRenderLayers() const { return mRenderLayers; }
    const std::map<uint16_t, uint32_t>& GetLayerByTile() const { return mLayerByTile; }
    const std::vector<PendingRegionUpdate>& GetPendingRegionRebuilds() const { return mPendingRegionRebuilds; }
    const std::vector<HashedString>& GetPendingAtlases() const { return mPendingAtlases; }
    ResourceHandle GetEffectHandle() const { return mEffectHandle; }
    uint8_t GetExplorerTurn() const { return mExplorerTurn; }
    // Read and cleared by the renderer.
    bool TakeGroundChanged() {
        const bool changed = mGroundChanged;
        mGroundChanged = false;
        return changed;
    }
    bool IsGroundChanged() const { return mGroundChanged; }
    // The minimap ocean's textures have finished: MinimapBG is drawn again.
    void MarkGroundChanged() { mGroundChanged = true; }
    bool ContinuouslyClearsRevealedAreas() const { return mContinuouslyClearRevealedAreas; }
    bool mClearRevealedAreas = false;
    // Set by the map when the last network tile region has arrived.
    bool mGenerateLayers = false;
    bool IsMergedTextureStale() const { return mMergedTextureStale; }

private:
    void QueueRegionRebuild(int x, int y, uint16_t tile);

    std::vector<PendingRegionUpdate> mPendingRegionRebuilds;
    // Per tile type, one bit per region: whether it waits in the queue above (each region is
    // queued once per layer, so the queue stays bounded while nothing drains it).
    std::map<uint16_t, std::vector<bool>> mQueuedRegions;
    std::vector<RegionCoord> mRegionScratch;
    MapComponent* mMap = nullptr;
    MapExplorerComponent* mLocalExplorer = nullptr;
    // What the queued "GenerateMap" commands reach this minimap through: they may run after it
    // is gone.
    std::shared_ptr<MiniMapCommandTarget> mCommandTarget;
    std::unique_ptr<MiniMapRenderer> mRenderer;
    std::vector<uint32_t> mRenderLayers;
    std::map<uint16_t, uint32_t> mLayerByTile;
    bool mGroundChanged = true;
    bool mMergedTextureStale = false;
    std::vector<HashedString> mPendingAtlases;
    uint8_t mExplorerTurn = 255;
    bool mContinuouslyClearRevealedAreas = false;
    ResourceHandle mEffectHandle = INVALID_RESOURCE_HANDLE;
    cEventDispatcher* mDispatcher = nullptr;
};

// The first MiniMap component of the manager, or null.
MiniMapComponent* FirstMiniMap(cEntityManager* manager);
