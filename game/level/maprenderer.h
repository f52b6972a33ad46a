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
    // In line in the layer walk, where the filter is a constant: so are the binds' arguments.
    [[gnu::always_inline]] inline void BindStages(Renderer& renderer, ResourceHandle stage0, ResourceHandle stage1,
                                                  bool filter) const;
    void FlushSprites(Renderer& renderer) const;
    // The layers of the list, those naming none left out: one look-up under the manager's lock,
    // or none while the list and the manager's layers stay as they were at the last one.
    void FindLayers(std::span<const uint32_t> layers);
    // The look-up itself, apart so that the check before it saves no registers.
    [[gnu::noinline]] void FindLayersAgain(std::span<const uint32_t> layers, uint64_t revision);
    // What the layers draw in this view: the regions whose boxes meet it, as mPlan and
    // mLayerSeen. Rebuilt when the layers or their regions change, and when the view does.
    void CollectVisibleRegions(const ViewData& view);
    void CollectCells(const ViewData& view);
    // Adds to the plan a number whose cover meets the view, or a range of them, in number order.
    void AddVisible(const ViewData& view, uint32_t number);
    void AddVisibleRange(const ViewData& view, uint32_t first, uint32_t end);
    void AddRun(uint32_t first, uint32_t end);
    void RebuildCover();
    // Takes the view's planes as bounds on where the centres of the cells may lie along the
    // ground: those they may meet and those they surely meet. False when a plane is not finite.
    bool TakeGroundBounds(const ViewData& view);
    // Appends the visible numbers of the rows that lie along z in [z0, z1], ascending.
    void CollectRows(const ViewData& view, float z0, float z1);
    // The rows the view may see, then in each the columns it may see and those it surely sees,
    // found through the grid's stand-in cells (see mColumnLow); the cells in between are tested.
    // For grids that are not exact (mGridExact).
    void CollectGridCells(const ViewData& view);
    // The same for a grid whose stand-ins are its cells (mGridExact): nothing is left to test.
    void CollectExactGridCells(const ViewData& view);
    // Adds the visible numbers of [first, end), all in one row and all in view by their covers.
    void AddRowCells(const ViewData& view, uint32_t first, uint32_t end);
    // Draws the opaque or alpha buffer of each region of the layer at that position of the pass's
    // layers visible in the view, in number order, calling bind() at the first visible region.
    template <class Bind>
    void DrawVisibleRegions(Renderer& renderer, const Matrix4& world, const ViewData& view, uint32_t position,
                            bool opaque, Bind&& bind);
    // Whether the region's box meets the view. The layers of a map share their regions' boxes and
    // a frame's passes share its view, so an answer is kept per region number for as long as the
    // view stays the same (one generation) and taken again for the same box: each region is
    // tested once per view, not once per layer and pass.
    bool RegionVisibleInPass(const ViewData& view, uint32_t number, const float (&box)[6]);
    struct CullAnswer {
        float box[6] = {};
        uint32_t generation = 0;
        bool visible = false;
    };
    // Before a pass: a view other than the last one makes the answers kept so far stale
    // (generation 0 is never current).
    void BeginCulling(const ViewData& view);
    // Whether the view is the one the answers were kept for; TakeView makes it so.
    bool SameView(const ViewData& view) const;
    [[gnu::noinline]] void TakeView(const ViewData& view);
    // Whether FindLayers and CollectVisibleRegions would both keep what they found last time:
    // the same handles of the same manager at its same layers revision, and the plan taken for
    // the current view from those layers at their regions revisions. In line: it is the second
    // pass's whole check.
    [[gnu::always_inline]] inline bool SettledPass(std::span<const uint32_t> layers) const;
    // Whether the layers found last are this list's: the same handles of the same manager at its
    // same layers revision.
    bool FoundLayersStand(std::span<const uint32_t> layers, uint64_t revision) const;
    std::vector<CullAnswer> mCullAnswers;
    uint32_t mCullGeneration = 0;
    float mCullPlanes[24] = {};

    // The regions lie on the map's grid: a region's number is its column plus its row times the
    // columns. Per number, a box holding that number's box in every drawn layer, and per column
    // and row, where its cells' centres lie along the ground. A view finds the columns and rows
    // it may see from its planes at once, and tests only their cells, four at a time.
    struct Cover {
        float box[6] = {};  // minimum x, y, z, maximum x, y, z
        float centre[3] = {}, half[3] = {};
        bool present = false;
    };
    // Whether the cover meets the view, and whether it lies wholly inside it.
    static bool BoxInView(const ViewData& view, const Cover& cover, bool& inside);
    // Where the centres of a column's (or row's) cells lie along x (or z).
    struct Reach {
        float low = 0.0f, high = 0.0f;
        bool present = false;
    };
    // Where a condition that holds for a first run of the reaches stops holding, walked to from
    // where it stopped last time (the hint).
    template <class Before>
    static uint32_t Walk(const std::vector<Reach>& reaches, uint32_t& hint, Before before);
    struct CoveredLayer {
        const MapLayerRenderData* layer;
        uint64_t revision;
        // Regions numbered past the cover (none on a map of any real size), tested alone.
        bool beyondCover = false;
        bool operator==(const CoveredLayer& other) const {
            return layer == other.layer && revision == other.revision;
        }
    };
    // One region of one covered layer, by position and number: its buffers, whether it is
    // there, and whether its box is its number's cover bit for bit (then the cover's answer is
    // the region's).
    struct LayerCell {
        ResourceHandle buffers[2] = {INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE};  // opaque, alpha
        bool present = false;
        bool boxIsCover = false;
    };
    uint32_t mCoverCount = 0;  // numbers covered: 0 to one past the highest remembered
    bool mAnyBeyondCover = false;  // some covered layer has regions numbered past the cover
    uint32_t mColumns = 1, mRows = 0;
    std::vector<Cover> mCover;  // by number
    // The covers' centres and half sizes again, axis by axis and padded to whole batches of
    // kBatch numbers, for testing a run of neighbouring cells at once.
    static constexpr uint32_t kBatch = 4;
    std::vector<float> mCellCentre[3], mCellHalf[3];
    // Adds the numbers in [first, end) whose cover meets the view, ascending.
    void CollectCellsInView(const ViewData& view, uint32_t first, uint32_t end);
    Cover mWholeCover;
    std::vector<Reach> mColumnReach, mRowReach;
    bool mColumnsOrdered = false, mRowsOrdered = false;  // every one there, each reaching further
    // The view's planes as bounds on where a cell's centre lies along the ground, each once for
    // the cells that may meet the view and once for those that surely do. Along x at a given z:
    // x <= may (sure) + slope z for the upper bounds, x >= it for the lower ones. Along z at a
    // given x, for the range of rows: z <= may + slope x when upper, z >= it otherwise.
    struct AlongX {
        float may, sure, slope;
    };
    struct AlongZ {
        float may, slope;
        bool upper;
    };
    AlongX mUpper[6] = {}, mLower[6] = {};
    AlongZ mAcross[6] = {};
    uint32_t mUpperCount = 0, mLowerCount = 0, mAcrossCount = 0;
    // The planes all but level across x as one range of z each: [low, high] for the cells that
    // may meet the view and for those that surely do.
    float mLevelMay[2] = {}, mLevelSure[2] = {};
    float mScale[3] = {};          // how far from 0 a cell reaches, per axis: for the room spared
    // Per plane, the parts of its bounds its normal alone decides, for the normal they were
    // taken for.
    struct NormalTerms {
        Vector3 normal;
        float most = 0.0f, least = 0.0f, scale = 0.0f, inverseX = 0.0f, inverseZ = 0.0f;
        bool valid = false;
    };
    NormalTerms mNormalTerms[6];
    uint32_t mWalkHints[6] = {};  // where the row and column walks stopped last
    float mMaxHalf[3] = {}, mMinHalf[3] = {};       // the largest and smallest half size of a cover
    float mCentreLow[3] = {}, mCentreHigh[3] = {};  // where the covers' centres lie
    // Where the centres of each column's cells lie along x, and each row's along z. A plane's
    // test is a sum that never falls as any of its terms grows, so a stand-in cell with the
    // terms least (most) favourable to meeting the view answers for every real cell of its
    // column and row: when the loosest stand-in is outside a plane, so is every cell there;
    // when the tightest is inside every plane, so is every cell. With mGrid these never fall
    // from one column (row) to the next, so along a row each plane's answer for a stand-in
    // changes once at most and is found by walking from the last place it changed.
    std::vector<float> mColumnLow, mColumnHigh, mRowLow, mRowHigh;
    bool mGrid = false;
    // Every cover has the same size and height and each column (row) one centre: the loosest
    // and the tightest stand-ins are the cells themselves, and nothing is left to test.
    bool mGridExact = false;
    uint32_t mRowHints[6] = {};         // per plane, where its answer changed along the rows
    uint32_t mColumnHints[6][2] = {};   // per plane and stand-in, along the columns
    std::vector<LayerCell> mCells;           // number x layers + position
    std::vector<uint8_t> mNumberShared;        // every region of the number has the cover's box
    std::vector<uint32_t> mRunEnd;  // for a number there with mNumberShared, where its run ends; else 0
    // Per slot (position x 2 + pass), the valid buffers of the layer's regions in number order,
    // slot after slot, and per slot and number (slot x (mCoverCount + 1) + number) the address
    // where the number's buffers start among them: a run of numbers draws one slice. Per
    // position and number, how many of the layer's regions are numbered below.
    std::vector<ResourceHandle> mSlotBuffers;
    std::vector<const ResourceHandle*> mSlotStart;
    std::vector<uint32_t> mPresentBefore;
    std::vector<CoveredLayer> mCoveredLayers;  // what the cover was built from
    std::vector<const MapLayerRenderData*> mPassLayers;  // this pass's layers
    // What mPassLayers was found for: the same handles of the same manager at the same layers
    // revision name the same layers.
    const MapLayerManagerComponent* mFoundManager = nullptr;
    uint64_t mFoundRevision = 0;
    std::vector<uint32_t> mFoundHandles;
    uint32_t mVisibleGeneration = 0;  // the cull generation the plan answers (0: none)
    // What the visible regions draw, in number order: runs of numbers whose regions all have the
    // cover's box (so all meet the view), and single numbers whose regions were tested on their
    // own boxes (which layers' regions met the view: single x layers + position). But while the
    // culling adds to it, the plan ends with kPlanEnd, which is no item of it (PlanItems leaves
    // it out): the runs-only walk stops there.
    struct PlanItem {
        uint32_t first, end;
        uint32_t single;  // kRun for a run
    };
    static constexpr uint32_t kRun = ~0u;
    static constexpr PlanItem kPlanEnd = {~0u, ~0u, kRun};
    std::vector<PlanItem> mPlan = {kPlanEnd};
    std::span<const PlanItem> PlanItems() const { return {mPlan.data(), mPlan.size() - 1}; }
    bool mPlanRunsOnly = true;  // no single in the plan
    std::vector<uint8_t> mSingleVisible;
    std::vector<uint8_t> mLayerSeen;  // per position: the layer has a region in view

    // The exact grid walk's set-up, kept for the planes' normals it was taken for (a camera that
    // moves without turning changes only the planes' offsets): per plane its test's terms but the
    // offset, the planes level across x (which bound the rows) apart from the side planes (which
    // are walked along them). Taken again when the cover changes.
    struct ExactPlane {
        float nx, lift, nz, reach;
        uint32_t index;  // in the frustum
    };
    struct ExactSetUp {
        float planes[24] = {};  // the planes it was taken for: only their normals count
        ExactPlane levels[6] = {}, sides[6] = {};
        int levelCount = 0, sideCount = 0;
        bool sidesTaken = false;  // sides is filled only where a walk reads it
        bool normalsWithin = false;  // every number of the normals within the planes' limit
        bool valid = false;
    };
    void TakeExactSetUp(const ViewData& view);
    // The planes level across x into levels, and with withSides the others into sides.
    void TakeExactPlanes(bool withSides);
    // Whether the corner of the grid least favourable to each plane is inside it (then every cell
    // is). Reads the lanes the exact set-up keeps (mTurned).
    bool GridCornersInView(const ViewData& view) const;
    // CollectVisibleRegions past its check, apart so that the check, run at every pass, saves no
    // registers.
    [[gnu::noinline]] void CollectVisibleRegionsAgain(const ViewData& view, bool layersSame);
    ExactSetUp mExactSetUp;
    // Per position: the layer has a region at every number the cover has, so any run of the plan
    // holds one of its regions.
    std::vector<uint8_t> mLayerFull;
    bool mAllLayersFull = false;
    bool mLayerSeenAll = false;  // mLayerSeen is all set

    // The regions revisions handed out (MapLayerRenderData::RegionsRevisionsIssued) when the
    // covered layers were last found to be this pass's layers at their regions revisions: while
    // the count still reads so, they are, without a look at any layer. Only as sound as the
    // layers' revisions themselves: region rebuilds are ordered before the passes that read them.
    // Unchecked once the pass's layers are looked up again.
    static constexpr uint64_t kRegionsUnchecked = ~uint64_t{0};
    uint64_t mRegionsCheckedAt = kRegionsUnchecked;

    // The exact grid walk of a view turned from the grid's axes (more than two planes slanting
    // across x): the rows [rowFirst, rowEnd) the level planes leave, every slanting plane walked
    // down them from the first row not proven empty.
    void CollectSlantedRows(const ViewData& view, uint32_t rowFirst, uint32_t rowEnd);
    uint32_t mSlantedRowHint = 0;  // where the last such walk started

    // The same rows found from bounds: the slanting planes as lines across the grid's column and
    // row numbers (widened by far more than any rounding), which give each row's candidate columns
    // and the rows worth a look; a candidate end too near a line is settled by the box test, all
    // six planes at once. False when it cannot serve the view (the walk above then does).
    bool CollectTurnedRows(const ViewData& view, uint32_t rowFirst, uint32_t rowEnd);
    void TakeTurnedSetUp();
    // Where the exact grid's column (row) centres lie against an even spacing: centre c within
    // some deviation of x0 + sx c; xRoomy is the greatest centre's distance from 0 plus the
    // deviation over the walk's room, the magnitude the walk widens its bounds by a part of.
    // Taken with the cover.
    struct GridSpacing {
        float x0 = 0.0f, sx = 0.0f, xRoomy = 0.0f;
        float z0 = 0.0f, sz = 0.0f, zRoomy = 0.0f;
        bool even = false;
    };
    GridSpacing mSpacing;
    // Per plane in the frustum's order (two lanes of padding that always hold): the box test's
    // terms but the offset; and a slanting plane's line across the numbers, a column bound
    // ((k - d) + room |d|) x inverse + b x row, the lanes 6 and 7 giving the grid's first and last
    // columns. Per side (bounding the columns from below, from above) the lanes' planes, 6 or 7
    // where fewer than four, and their rates (negated for the upper side). Taken with the exact
    // set-up.
    struct TurnedSetUp {
        alignas(16) float nx[8] = {}, lift[8] = {}, nz[8] = {}, reach[8] = {};
        alignas(16) float k[8] = {}, inverse[8] = {}, b[8] = {};
        // A slanting plane's room in columns, widen + roomPerD |d| (0 for the others).
        alignas(16) float widen[8] = {}, roomPerD[8] = {};
        alignas(16) float lowerB[4] = {}, upperB[4] = {};
        uint8_t lowerPlane[4] = {}, upperPlane[4] = {};
        bool usable = false;
    };
    TurnedSetUp mTurned;
    uint32_t mTurnedRowHint = 0;  // the first row the last such walk looked at

    // Per pass and position (pass x layers + position), where the layer's slot starts in
    // mSlotStart: one load per layer pass of the runs-only walk.
    std::vector<const ResourceHandle* const*> mLayerSlotStart;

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
