#pragma once
// The Map component a world's one map entity carries (script class Map). On top of the base's
// grids it owns the navigation grid and the ground, lights, waterfall and ocean renderers, and
// tells every tile change to those who depend on tiles: the layer queue, the minimap, the
// navigation grid and, once the map is finalised, the physics collision, the ocean and the
// network tile regions. Before Finalize, Fill and Replace write silently (the map is loading).
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "game/components/mapcomponentbase.h"
#include "networklib/replication/networktileregion.h"

class MapRenderer;
class MapSceneNode;
struct Matrix4;
class RenderJob;
struct ViewData;
class OceanRenderer;
class PhysicsWorld;
class RoadManagerComponent;
class GroundCreepComponent;
class TransformComponent;
class WaterfallRenderer;
class WaveComponent;
struct TextFile;

class MapComponent : public MapComponentBase, public TileRegionMap {
public:
    static constexpr uint32_t kComponentID = 0xFDF0D3A1;

    MapComponent();
    ~MapComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Map"; }
    // Takes the entity's transform and the game's renderer; makes the renderers.
    void OnAttached() override;
    // Puts the map's node at the origin and makes the map its entity's pick interface.
    void OnPrefabConstructionComplete() override;

    // New grids: the physics collision lets go of the old one first (hides the base's).
    void SetSize(int width, int height);
    // Outside the grid nothing changes and nobody is told.
    virtual void SetTile(int tx, int ty, Tile tile);
    void Fill(Tile tile);
    void Replace(Tile from, Tile to);
    void DoDynamicTileConversion(const std::map<Tile, Tile>& conversion);
    void SetInstantPhysicsRebuild(bool on);
    bool GetInstantPhysicsRebuild() const { return mInstantPhysicsRebuild; }

    void SetNavSize(int width, int height);
    TileGrid* GetNavGrid() const { return mNavGrid.get(); }
    void RetrofitNavGrid();
    void UpdateNavForTileChange(int tx, int ty, Tile oldTile, Tile newTile);

    // What a network region tells the map of each tile it applies (the layer queue and the
    // minimap it tells itself).
    void PhysicsTileChanged(int tx, int ty, Tile oldTile, Tile newTile);
    void RebuildDirtyPhysics();
    void OceanTileChanged(int tx, int ty, Tile oldTile, Tile newTile);

    // Once the scripts have loaded the map: finds the layer manager, orders the layers, hands
    // the grid to physics and the ocean, builds the walls and the waterfall mesh buffers
    // ("levels/models/waterfalls.bin", skipped when missing or refused), makes the network tile
    // regions.
    void Finalize();
    bool IsFinalizeComplete() const { return mFinalizeComplete; }
    // A network region applied its first tiles (OnRegionDeserialized); the last one rebuilds
    // everything derived from the tiles. A count beyond the regions (a peer controls it) is
    // reported and ignored.
    int GetNumRegionsDeserialized() const { return mNumRegionsDeserialized; }

    // A wall builder for the render layer (whose reference passes to the builder), with the tile
    // group that gets walls and the group of neighbours that cause them.
    void AddFalloffTexture(ResourceHandle layer, uint32_t shouldHaveGroup, bool shouldHaveValue,
                           uint32_t neighbourGroup, bool neighbourValue);
    void UpdateFalloffForTileChange(int tx, int ty, Tile oldTile, Tile newTile);
    // Render thread, from the frame's job: every wall region of the builders built again from the
    // render copies (after the last network tile region arrived).
    void RebuildFalloff(std::span<Underground* const> builders);
    // A set of tile edges that collide, handed to the physics world as given.
    void AddTileCollisionSet(uint16_t group, uint32_t hasCollisionGroup, bool hasCollisionExpected,
                             uint32_t collidingGroup, bool collidingExpected, float wallDistance, uint16_t chunkSize);
    void SetUndergroundFadeHeight(float height) { mUndergroundFadeHeight = height; }
    float GetUndergroundFadeHeight() const { return mUndergroundFadeHeight; }
    void SetOceanEnabled(bool on) { mOceanEnabled = on; }
    void SetAlwaysDrawWaves(bool on) { mAlwaysDrawWaves = on; }
    bool GetAlwaysDrawWaves() const { return mAlwaysDrawWaves; }
    void SetOverlayColor(int index, float r, float g, float b, float a);
    // Forwarded to the renderers that exist.
    void SetOverlayTexture(const char* name);
    void SetOverlayLerp(float value);
    void SetDoOceanRender(bool on);
    bool GetDoOceanRender() const;
    void SetOceanTextureBlendAmount(float amount);
    void SetOceanNoiseParameters(int index, float a, float b, float c, float d);
    void SetWaterfallNoiseParameters(int index, float a, float b, float c, float d);
    void SetWaterfallFadeParameters(float a, float b, float c, float d);
    const float (&GetOverlayColors() const)[3][4] { return mOverlayColors; }

    // Each frame, from the world's creep component: the waterfalls, then the ocean; once the
    // ocean's minimap textures are rebuilt, the first minimap draws its ground again.
    void UpdateWaterRenderers(float dt);
    // The minimap draws the roads into its own target with its own effect.
    void RenderRoadsForMinimap(Renderer& renderer, const ViewData& view, ResourceHandle effect, bool minimap);

    // While the render state is cached: the job of a node's kind (0 under the ground, 1 the
    // ground, 2 the overlay) for this frame.
    void CacheRenderJob(int kind, const Matrix4& world, std::vector<RenderJob*>& jobs);
    // Render thread, the light-buffer pass: the ground layers into the light buffer once the map
    // is finalised.
    void RenderGroundLights(Renderer& renderer, const Matrix4& world, const ViewData& view);
    MapSceneNode* GetSceneNode(int kind) const;
    MapRenderer* GetLightsRenderer() const { return mLightsRenderer.get(); }

    // The loaded-file manager Finalize reads the waterfall meshes through (the game's unless set).
    void SetFileManager(ResourceManager<TextFile>* files) { mFiles = files; }
    void OnPartnerGone(MapPartnerComponent* partner) override;

    const std::vector<std::unique_ptr<NetworkTileRegion>>& GetNetworkRegions() const { return mNetworkRegions; }
    // The region (rx, ry) of the tile grid, null outside the regions or before Finalize.
    NetworkTileRegion* GetNetworkRegion(int rx, int ry) const;

    // --- What the network tile regions tell the map (a client applying its host's tiles) ---
    TileGrid& GetRegionTileGrid() override { return *mTileGrid; }
    // The empty cell, a type some ground layer draws, or one the tile groups name.
    bool IsRegionTileType(Tile tile) const override;
    void RegionGroundChanged(int x, int y, Tile oldTile, Tile newTile) override;
    void RegionMinimapChanged(int x, int y, Tile oldTile, Tile newTile) override;
    void RegionFalloffChanged(int x, int y, Tile oldTile, Tile newTile) override {
        UpdateFalloffForTileChange(x, y, oldTile, newTile);
    }
    void RegionCollisionChanged(int x, int y, Tile oldTile, Tile newTile) override {
        PhysicsTileChanged(x, y, oldTile, newTile);
    }
    void RegionTileFlagChanged(int x, int y, Tile oldTile, Tile newTile) override {
        UpdateNavForTileChange(x, y, oldTile, newTile);
    }
    void OnRegionDeserialized() override;
    // The collision chunks the batch marked are rebuilt once.
    void OnRegionBatchComplete() override;
    OceanRenderer* GetOceanRenderer() const { return mOceanRenderer.get(); }
    MapRenderer* GetGroundRenderer() const { return mGroundRenderer.get(); }
    WaterfallRenderer* GetWaterfallRenderer() const { return mWaterfallRenderer.get(); }
    WaveComponent* GetWaves() const { return mWaves; }
    RoadManagerComponent* GetRoads() const { return mRoads; }
    GroundCreepComponent* GetGroundCreep() const { return mGroundCreep; }

    static constexpr const char* kWaterfallMeshFile = "levels/models/waterfalls.bin";

private:
    PhysicsWorld* Physics() const;
    void LoadWaterfallMeshes();
    // The physics collision keeps the finalised grid: it forgets it before the grid goes.
    void ReleaseCollisionMap();

    std::unique_ptr<MapRenderer> mGroundRenderer;
    std::unique_ptr<MapSceneNode> mMapNode;
    std::unique_ptr<WaterfallRenderer> mWaterfallRenderer;
    float mOverlayColors[3][4];
    std::unique_ptr<MapSceneNode> mUnderGroundNode;
    std::unique_ptr<MapSceneNode> mOverlayNode;
    bool mRebuildAllLayers = false;
    // The last network tile region arrived: the next frame's job builds every wall again.
    bool mRebuildAllWalls = false;
    std::unique_ptr<TileGrid> mNavGrid;
    std::unique_ptr<MapRenderer> mLightsRenderer;
    TransformComponent* mTransform = nullptr;
    WaveComponent* mWaves = nullptr;
    RoadManagerComponent* mRoads = nullptr;
    GroundCreepComponent* mGroundCreep = nullptr;
    std::unique_ptr<OceanRenderer> mOceanRenderer;
    std::vector<std::unique_ptr<NetworkTileRegion>> mNetworkRegions;
    // Counted in 32 bits: a map has more regions than 16 bits hold.
    int32_t mNumRegionsDeserialized = 0;
    float mUndergroundFadeHeight = 3.0f;
    bool mFinalizeComplete = false;
    bool mOceanEnabled = false;
    bool mAlwaysDrawWaves = true;
    bool mInstantPhysicsRebuild = true;
    // The physics world that holds the finalised grid (the simulation's; it outlives the map).
    PhysicsWorld* mCollisionPhysics = nullptr;
    ResourceManager<TextFile>* mFiles = nullptr;
};
