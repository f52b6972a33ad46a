#pragma once
// The waterfall renderer: where the sea reaches the edge of the world it pours into the void. The
// ground layers find the spots (a side or outer corner of an ocean tile against an impassable one)
// while they build their regions; each frame the spots of the visible regions of the
// transparent-ocean layers are gathered and a waterfall mesh is drawn at each, nearest first:
// mesh 0 for straight spots, mesh 1 for corners, from the layer manager's waterfall buffers.
//
// Threads: Update and the setters run on the simulation thread, gathering and drawing on the
// render thread in the map's job. The draw reads the scrolls and parameters from the copy the job
// took while the frame was cached, never from the renderer, which the next update changes.
#include <cstdint>
#include <span>
#include <vector>

#include "game/level/maplayerrenderdata.h"
#include "mathlib/matrix.h"
#include "util/resourcemanager.h"

class MapLayerManagerComponent;
class OceanRenderer;
class Renderer;
struct ViewData;

// The values the draw pushes as constants, as they stood when the frame was cached.
struct WaterfallConstants {
    float noise[2][4] = {};
    float fade[4] = {};
    float scroll0[2] = {};
    float scroll1[2] = {};
};

class WaterfallRenderer {
public:
    static constexpr int MAX_NOISE_PARAMETERS = 2;
    static constexpr uint32_t kNoiseConstants[MAX_NOISE_PARAMETERS] = {0x6D4D6538, 0x6D4D6539};
    static constexpr uint32_t kFadeConstant = 0xFA02617C;
    static constexpr uint32_t kScrollConstants[2] = {0xF5FD08BD, 0xF5FD08BE};
    static constexpr const char* kNoiseTexture1 = "levels/textures/waterfall_noise1.tex";
    static constexpr const char* kNoiseTexture2 = "levels/textures/waterfall_noise2.tex";
    static constexpr const char* kMaskTexture = "images/waterfall_mask.tex";
    // Scrolls restart once past this.
    static constexpr float kScrollWrap = 10000.0f;

    WaterfallRenderer(Renderer* renderer, const char* effect, OceanRenderer* ocean);
    ~WaterfallRenderer();
    WaterfallRenderer(const WaterfallRenderer&) = delete;
    WaterfallRenderer& operator=(const WaterfallRenderer&) = delete;

    void SetLayerManager(MapLayerManagerComponent* manager) { mLayerManager = manager; }
    MapLayerManagerComponent* GetLayerManager() const { return mLayerManager; }

    // The spots of the visible regions of the transparent-ocean layers; true when any.
    bool CollectVisibleWaterfalls(const ViewData& view, std::span<const uint32_t> layers);
    // Simulation thread, under the simulation lock.
    WaterfallConstants CacheConstants() const { return mConstants; }
    // Nothing without the three textures loaded.
    void Render(const ViewData& view, const WaterfallConstants& constants);
    void Update(float dt);
    // An index outside 0..1 is reported and changes nothing.
    void SetNoiseParameters(int index, float a, float b, float c, float d);
    void SetFadeParameters(float a, float b, float c, float d);
    void Release();

    // Where a spot's mesh goes: translation x rotation about y by its angle x scale (4, 4, 3.99).
    static Matrix4 SpotWorld(const WaterfallSpot& spot);
    // Nearest to the eye first (ties in no set order).
    static void SortNearestFirst(std::vector<WaterfallSpot>& spots, const Vector3& eye);
    const std::vector<WaterfallSpot>& GetVisibleSpots() const { return mVisible; }

    // What the scripts set and the scrolls, written on the simulation thread.
    WaterfallConstants mConstants;

private:
    MapLayerManagerComponent* mLayerManager = nullptr;
    Renderer* mRenderer;
    OceanRenderer* mOcean;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    std::vector<WaterfallSpot> mVisible;
    bool mReleased = false;
};

static_assert(sizeof(WaterfallConstants::noise) / sizeof(float[4]) == WaterfallRenderer::MAX_NOISE_PARAMETERS);
