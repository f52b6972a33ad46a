#pragma once
// One ground layer: everything needed to draw the tiles of one tile type and the soft edges it
// spills onto its neighbours. The layer reads its shapes (lists of texture rectangles) from a
// mask atlas, and for every 16 x 16-tile region of the map builds two static vertex buffers
// from the tile grid: whole tiles and edge pieces, plus the region's waterfall spots. Regions
// are built, drawn and released on the thread that renders the map, so nothing here is locked.
#include <atomic>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "maplib/tile.h"
#include "util/resourcemanager.h"

class Renderer;
class TileGrid;
struct TextFile;

// One texture rectangle of the mask atlas.
struct AtlasElement {
    float u1 = 0.0f, v1 = 0.0f, u2 = 0.0f, v2 = 0.0f;
};

// Where the ocean falls off an impassable edge: a tile centre, an angle about the vertical axis
// in degrees and the kind (0 straight edge, 1 outer corner).
struct WaterfallSpot {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float angle = 0.0f;
    int32_t kind = -1;
    bool IsValid() const { return kind >= 0; }
    bool operator==(const WaterfallSpot&) const = default;
};

// The vertex of every ground mesh, 40 bytes.
struct GroundVertex {
    float x, y, z;
    float extra[3];  // always 0
    float u, v;
    float u2, v2;  // always 0
};
static_assert(sizeof(GroundVertex) == 40);

struct RegionRenderInfo {
    float aabb[6] = {};  // x0, y0, z0, x1, y1, z1
    ResourceHandle mVBHandle = INVALID_RESOURCE_HANDLE;
    ResourceHandle mAlphaVBHandle = INVALID_RESOURCE_HANDLE;
    std::vector<WaterfallSpot> waterfalls;
};

// Tile type -> 1-based position of its layer in the map's list of render layers.
using LayerOrderMap = std::map<Tile, int32_t>;

class MapLayerRenderData {
public:
    static constexpr int kRegionSize = 16;
    static constexpr int kMaxShapes = 48;
    static constexpr float kTileSize = 4.0f;
    enum SampleStyle : int32_t { kEdgeStyle = 0, kCornerStyle = 1 };

    // The textures and the atlas file must already be loaded (by name) in the renderer's texture
    // manager and in files; what is missing is reported and the layer draws without it.
    MapLayerRenderData(Renderer* renderer, ResourceManager<TextFile>* files, Tile tileType, int32_t sampleStyle,
                       const char* maskAtlasName, const char* maskTextureName, const char* noiseTextureName);
    ~MapLayerRenderData();
    MapLayerRenderData(const MapLayerRenderData&) = delete;
    MapLayerRenderData& operator=(const MapLayerRenderData&) = delete;

    // Fills the shape lists from an atlas XML text. The text is parsed in a private copy: the
    // caller's text (often the file manager's shared copy) is left as it was.
    void LoadAtlas(const char* xml);

    // Releases every region, then builds every region of the grid (rows of regions outer).
    void BuildAllRegions(Renderer* renderer, const TileGrid& tiles, const TileGrid* data, const LayerOrderMap* order);
    // Rebuilds one region, with its waterfall spots.
    void BuildRegion(Renderer* renderer, int rx, int ry, const TileGrid& tiles, const TileGrid* data,
                     const LayerOrderMap* order);
    // Rebuilds the region holding the tile, without waterfall spots.
    void RebuildRegionOfTile(int x, int y, Renderer* renderer, const TileGrid& tiles, const TileGrid* data,
                             const LayerOrderMap* order);
    void ReleaseRegions(Renderer* renderer);

    Tile GetTileType() const { return mTileType; }
    int32_t GetSampleStyle() const { return mSampleStyle; }
    ResourceHandle GetMaskTexture() const { return mMaskTexture; }
    ResourceHandle GetNoiseTexture() const { return mNoiseTexture; }
    Renderer* GetRenderer() const { return mRenderer; }
    const float* GetColor(int slot) const { return mColors[slot]; }
    void SetColor(int slot, float r, float g, float b, float a);
    int GetShapeCount() const { return mFreeIndex; }
    const std::vector<AtlasElement>& GetShape(int index) const { return mShapes[index]; }
    const std::map<uint32_t, RegionRenderInfo>& GetRegions() const { return mRegions; }
    // The region of a number (column + row x regions across), or null; without walking the map.
    const RegionRenderInfo* FindRegion(uint32_t number) const {
        return number < mRegionIndex.size() ? mRegionIndex[number] : nullptr;
    }
    // Regions across the map the regions were last built from (0 before any build): a region's
    // number is its column plus its row times this.
    int GetRegionsAcross() const { return mRegionsAcross; }
    // Moves on whenever a region is built or released; never the same in two layers, so a layer
    // made where a released one lived does not pass for it.
    uint64_t GetRegionsRevision() const { return mRegionsRevision; }
    // Every layer's regions revision is taken from one count, this: while it reads the same, no
    // layer's regions changed, whichever layers one looks at. One load, as cheap as a member's;
    // relaxed, for whoever reads it already sees the layers' rebuilds ordered before its reading
    // (as it must to read their plain members), and then sees the count they moved too.
    static uint64_t RegionsRevisionsIssued() { return sRegionsRevisions.load(std::memory_order_relaxed); }

private:
    enum class Entry { kAll, kRegion, kTile };
    struct Scratch;
    void Build(Renderer* renderer, int rx, int ry, const TileGrid& tiles, const TileGrid* data,
               const LayerOrderMap* order, Entry entry, Scratch& scratch);
    const AtlasElement* PickRect(int list, Tile variantCell) const;
    void CollectWaterfalls(const TileGrid& tiles, int x0, int x1, int y0, int y1, float ox, float oz,
                           std::vector<WaterfallSpot>& out) const;

    Tile mTileType;
    int32_t mSampleStyle;
    ResourceHandle mMaskTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mNoiseTexture = INVALID_RESOURCE_HANDLE;
    Renderer* mRenderer;
    float mColors[5][4];
    std::vector<AtlasElement> mShapes[kMaxShapes];
    int mFreeIndex = 0;
    std::map<uint32_t, RegionRenderInfo> mRegions;
    std::vector<const RegionRenderInfo*> mRegionIndex;  // by number, into mRegions
    uint64_t mRegionsRevision = 0;
    int mRegionsAcross = 0;
    void NewRegionsRevision();
    static inline std::atomic<uint64_t> sRegionsRevisions{0};
};

// A queued rebuild of one region of one layer (the map's and the minimap's queues). The layer is
// named by handle and looked up when the rebuild runs: a layer released meanwhile is skipped.
struct PendingRegionUpdate {
    ResourceHandle layer = INVALID_RESOURCE_HANDLE;
    Tile tileType = 0;
    Renderer* renderer = nullptr;
    int32_t rx = 0;
    int32_t ry = 0;
    bool Matches(Tile type, int32_t regionX, int32_t regionY) const {
        return rx == regionX && ry == regionY && tileType == type;
    }
};

struct RegionCoord {
    int32_t rx, ry;
    bool operator==(const RegionCoord&) const = default;
};

// Appends the regions whose meshes depend on the tile: its own, then the bordering ones it
// touches (down, right, up, left, then the four diagonals).
void CollectRegionsOfTile(int x, int y, const TileGrid& tiles, std::vector<RegionCoord>& out);
