#pragma once
// The ground renderer: draws the region buffers of a list of ground layers (whole tiles in an
// opaque pass, edge pieces in an alpha pass), the transparent-ocean layers through the ocean
// renderer, an overlay texture laid over the layers, and the underground walls. It holds no
// geometry: only the ground vertex layout, three effects and a few script settings, and it reads
// the layers by handle from the map layer manager (under that manager's lock).
//
// The map owns two (the ground and the light-buffer renderer); the ground creep keeps one.
#include <cstdint>
#include <span>
#include <vector>

#include "mathlib/frustum.h"
#include "renderlib/renderer.h"
#include "util/resourcemanager.h"

class GameRenderer;
class MapLayerManagerComponent;
class MapLayerRenderData;
class OceanRenderer;
struct Matrix4;
struct ViewData;
struct WallRegion;

class MapRenderer {
public:
    // Constant names the ground effects must hash to.
    static constexpr uint32_t kTileScaleConstant = 0x6EE44CC0;  // always 1/29
    static constexpr float kTileScale = 1.0f / 29.0f;
    static constexpr uint32_t kOverlayWeightsConstant = 0xF016B1DD;
    static constexpr uint32_t kOverlayParameterConstant = 0x3E7ED93A;
    // By index: (1 / fade height, 1, 1, 1) while the walls draw.
    static constexpr int kFadeConstantIndex = 15;

    // Loads the three effects (a failure is logged and leaves an invalid handle) and adds the
    // ground vertex layout: position, an extra 3-float attribute, two texture coordinates.
    MapRenderer(Renderer* renderer, const char* groundEffect, const char* overlayEffect, const char* undergroundEffect,
                OceanRenderer* ocean);
    // Releases what Release has not.
    ~MapRenderer();
    MapRenderer(const MapRenderer&) = delete;
    MapRenderer& operator=(const MapRenderer&) = delete;
    // Gives back the layout and the effects; drawing afterwards selects nothing of its own.
    void Release();

    void SetLayerManager(MapLayerManagerComponent* manager) { mLayerManager = manager; }
    MapLayerManagerComponent* GetLayerManager() const { return mLayerManager; }
    OceanRenderer* GetOceanRenderer() const { return mOcean; }

    // Every visible region of the layers, first to last, skipping transparent ocean. effect -1
    // takes the ground effect; filter picks linear sampling with mips over nearest without.
    void DrawGroundLayers(Renderer& renderer, const Matrix4& world, const ViewData& view,
                          std::span<const uint32_t> layers, ResourceHandle effect, bool filter, bool opaque);
    // The whole tiles of the transparent-ocean layers, marking stencil bit 1 where they lie; the
    // minimap form hands everything to the ocean renderer.
    void DrawOceanLayers(Renderer& renderer, const ViewData& view, std::span<const uint32_t> layers, bool minimap);
    // The overlay texture over the layers, last to first, skipping ocean; nothing while the
    // overlay lerp is not above 0 or no overlay texture is set.
    void DrawOverlay(Renderer& renderer, const Matrix4& world, const ViewData& view, std::span<const uint32_t> layers,
                     ResourceHandle effect, bool filter, bool opaque, float parameter);
    // The walls of one falloff layer; answers whether any wall buffer was drawn. A falloff layer
    // without a mask texture draws nothing.
    bool DrawUnderground(Renderer& renderer, const Matrix4& world, const ViewData& view, ResourceHandle falloffLayer,
                         std::span<const WallRegion> regions, float fadeHeight);

    // The overlay lerp as three weights, one per overlay colour: (1.5) -> (1, 0.5, 0).
    void PushOverlayLerp(Renderer& renderer) const;
    void PopOverlayLerp(Renderer& renderer) const;

    // Looked up among the textures already loaded, never loaded; an unknown name switches the
    // overlay off (reported).
    void SetOverlayTexture(const char* name);
    ResourceHandle GetOverlayTexture() const { return mOverlayTexture; }
    void SetDoOceanRender(bool on) { mDoOceanRender = on; }

    ResourceHandle GetVertexDescription() const { return mVertexDescription; }
    ResourceHandle GetGroundEffect() const { return mGroundEffect; }
    ResourceHandle GetOverlayEffect() const { return mOverlayEffect; }
    ResourceHandle GetUndergroundEffect() const { return mUndergroundEffect; }

    float mOverlayLerp = 0.0f;
    bool mDoOceanRender = false;

private:
    void FlushSprites(Renderer& renderer) const;

    // A layer of the pass's list. Per pass (opaque, alpha), its valid buffers in region-number
    // order, and per number where that number's buffers start among them (at one past the last
    // number, where they end), so that the regions of a run of numbers draw as one slice; per
    // number, how many of its regions are numbered below it.
    struct PassLayer {
        const MapLayerRenderData* layer = nullptr;
        uint64_t regionsRevision = 0;  // the layer's regions as the slices were taken from them
        std::vector<ResourceHandle> buffers[2];
        std::vector<uint32_t> starts[2];
        std::vector<uint32_t> regionsBefore;
        // Some region in view: the layer binds its textures then, even when none of those regions
        // has a buffer of the pass.
        bool seen = false;
    };
    // Looks the list's layers up (once, under the layer manager's lock) and finds what they draw
    // in the view. The passes of a frame share the view and the layers: while the view's planes,
    // the layers and their regions are those of the last pass, what it found stands.
    void FindVisibleRegions(const ViewData& view, std::span<const uint32_t> layers);
    // The pass layers' slices, and where their regions lie by row and column of the region grid.
    void TakeGrid();
    // The plan: the numbers whose regions' boxes meet the view, row by row.
    void CollectVisibleRegions(const ViewData& view);
    // Tests each layer's region of the number on its own box: true when all are in view, else
    // adds the number to the plan with each layer's answer.
    bool TestRegions(const ViewData& view, uint32_t number);
    // Each buffer of the pass layer at that position the plan draws, in number order.
    template <class Draw>
    void ForEachVisibleBuffer(size_t position, bool opaque, Draw&& draw) const;
    // Binds at the layer's first visible region, then draws the pass's buffers.
    template <class Bind>
    void DrawVisibleRegions(Renderer& renderer, const Matrix4& world, size_t position, bool opaque, Bind&& bind);

    std::vector<PassLayer> mPassLayers;
    std::vector<const MapLayerRenderData*> mFoundLayers;  // the look-up's answer
    Plane mViewPlanes[Frustum::PlaneCount];               // the view the plan was made for
    bool mViewTaken = false;
    // What the view shows, in number order: runs of numbers all of whose regions are in view, and
    // single numbers whose regions were tested one by one (their layers' answers from
    // mSingleVisible[single] on, in the pass layers' order; kRun for a run).
    struct PlanItem {
        uint32_t first, end, single;
    };
    static constexpr uint32_t kRun = ~0u;
    std::vector<PlanItem> mPlan;
    std::vector<uint8_t> mSingleVisible;

    // A region's number is its column plus its row times mRegionsAcross. Per column, where its
    // boxes start and end along x; per row, along z; and for all boxes, along y. From these and a
    // plane, the least the plane's test sums over any box of a row and column is bounded: the
    // view's planes bound the rows it may show, the columns each row may show and those it surely
    // shows.
    enum { kLowLeast, kLowMost, kHighLeast, kHighMost };
    struct Ends {
        float at[4] = {};  // the least and the most start, the least and the most end
        bool present = false;
    };
    uint32_t mRegionsAcross = 1, mRegionCount = 0;
    std::vector<Ends> mColumns, mRows;
    Ends mHeights;
    // Per column (row), ascending whatever their order: the greatest end of its boxes or any
    // column's before it, and the least start of its boxes or any column's after it. So a range
    // along x (z) finds the columns (rows) whose boxes may reach into it by two searches.
    struct Reach {
        Reach() = default;
        explicit Reach(const std::vector<Ends>& lines);
        std::vector<float> highs, lows;
        float widest = 0.0f;     // the widest extent of a column's (row's) boxes
        double magnitude = 0.0;  // the largest magnitude of their coordinates
    };
    Reach mColumnReach, mRowReach;
    // The rows' ends again, end by end, and where along x each row's boxes may meet the view.
    std::vector<double> mRowEnds[4], mRowMayLow, mRowMayHigh;
    // Where the rows in view started and ended last, and the columns of the last row.
    uint32_t mHints[4] = {};
    // The largest magnitude of any box's coordinates along x, y and z; infinite when one is not
    // finite.
    double mMagnitude[3] = {};

    Renderer* mRenderer;
    MapLayerManagerComponent* mLayerManager = nullptr;
    OceanRenderer* mOcean;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mGroundEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mUndergroundEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mOverlayEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mOverlayTexture = INVALID_RESOURCE_HANDLE;
    GameRenderer* mGameRenderer = nullptr;  // the renderer as a game renderer, when it is one
    bool mReleased = false;
};
