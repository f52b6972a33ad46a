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
    void BindStages(Renderer& renderer, ResourceHandle stage0, ResourceHandle stage1, bool filter) const;
    // The region numbers worth a look in this view, ascending: those whose cover meets it. The
    // cover is rebuilt when the layers or their regions change, the list when the view does.
    const std::vector<uint32_t>& CollectVisibleRegions(const ViewData& view, std::span<const uint32_t> layers);
    void RebuildCover();
    // Calls draw(region) for each region of the layer visible in the view, in number order.
    template <class Draw>
    void ForEachVisibleRegion(const ViewData& view, const MapLayerRenderData& layer, std::span<const uint32_t> visible,
                              Draw&& draw);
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
    std::vector<CullAnswer> mCullAnswers;
    uint32_t mCullGeneration = 0;
    float mCullPlanes[24] = {};

    // Per region number, a box holding that number's box in every drawn layer; per run of
    // kCoverChunk numbers (a strip of neighbouring regions), a box holding the run's. A view sees
    // few runs of a large map: the others are passed over with one test each.
    static constexpr uint32_t kCoverChunk = 16;
    struct Cover {
        float box[6] = {};  // minimum x, y, z, maximum x, y, z
        float centre[3] = {}, half[3] = {};
        bool present = false;
    };
    // Whether the cover meets the view, and whether it lies wholly inside it.
    static bool BoxInView(const ViewData& view, const Cover& cover, bool& inside);
    struct CoveredLayer {
        const MapLayerRenderData* layer;
        uint64_t revision;
        // Every region's box is its number's cover, bit for bit (layers of one style built
        // together): the cover's answer is the region's.
        bool boxesAreCover = false;
        bool operator==(const CoveredLayer& other) const {
            return layer == other.layer && revision == other.revision;
        }
    };
    bool BoxesAreCover(const MapLayerRenderData& layer) const;
    std::vector<Cover> mCover;
    std::vector<Cover> mChunkCover;
    std::vector<CoveredLayer> mCoveredLayers;  // what the cover was built from
    std::vector<CoveredLayer> mLayersNow;      // scratch for the comparison
    std::vector<uint32_t> mVisibleRegions;
    uint32_t mVisibleGeneration = 0;  // the cull generation mVisibleRegions answers (0: none)

    Renderer* mRenderer;
    MapLayerManagerComponent* mLayerManager = nullptr;
    OceanRenderer* mOcean;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mGroundEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mUndergroundEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mOverlayEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mOverlayTexture = INVALID_RESOURCE_HANDLE;
    bool mReleased = false;
};
