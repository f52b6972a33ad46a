#pragma once
// The frame's light map: a texture at half the window size covering, seen from straight above,
// the ground the camera sees. Filled with the simulation's visual ambient colour, then the canopy
// shades, then one additive quad per visible enabled Light component. Drawing it leaves the light
// texture at stage 3 and LIGHTMAP_WORLD_EXTENTS (world x, z to light-map coordinates) pushed
// until the end of the world passes; the interface binds and pushes them again.
//
// CacheLights runs while the render state is cached (simulation lock held) and writes the
// render-side copy; the drawing reads only that copy.
#include <cstdint>
#include <vector>

#include "game/render/offscreentarget.h"
#include "game/render/shaderenderer.h"
#include "gamelib/framepasses.h"
#include "mathlib/aabb.h"
#include "mathlib/matrix.h"
#include "simlib/scenegraphnode.h"
#include "util/resourcemanager.h"

class Camera;
class cComponent;
class cEventDispatcher;
class GameRenderer;

// One visible light as the lighting effect reads it: 29 floats, 116 bytes.
struct LightRecord {
    float position[3];
    float colour[3];  // the packed colour's bytes / 255
    float intensity, radius, falloff;
    float logIntensity, falloffOverLog, zero;
    float calculatedRadius;
    float scale[16];  // (calculated radius, 1, calculated radius), row-major
};
static_assert(sizeof(LightRecord) == 116, "the lighting effect reads 29 floats a light");

// What the light buffer draws in one frame.
struct LightBufferData {
    bool dirty = false;
    ShadeRenderData shades;
    // The map component found for the light map, which draws its ground into it.
    cComponent* mapComponent = nullptr;
    Matrix4 lightProjection;
    Matrix4 lightView;
    // min x, min z, 1 / (max x - min x), 1 / (max z - min z)
    float extents[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t baseColour = 0;
    ViewData camera;
    std::vector<LightRecord> lights;
};

class LightBufferRenderer : public LightBufferPass {
public:
    static constexpr const char* kEffectFile = "shaders/lighting.qsh";
    static constexpr uint32_t kWorldExtents = 0x7D4F0DA3u;  // "LIGHTMAP_WORLD_EXTENTS"
    static constexpr uint32_t kLightPos = 0x6123EECBu;
    static constexpr uint32_t kLightColour = 0xF5434A35u;
    static constexpr uint32_t kLightParameters = 0xEA9A81B3u;
    static constexpr uint32_t kLightConstants = 0xE8035A46u;
    static constexpr uint32_t kAmbientLight = 0x77F51ADEu;
    static constexpr int kLightStage = 3;

    // Starts dirty: the target is made at the first Render. Initialises the shade renderer's
    // render resources when there is one.
    LightBufferRenderer(GameRenderer& renderer, cEventDispatcher* systemEvents);
    ~LightBufferRenderer() override;
    LightBufferRenderer(const LightBufferRenderer&) = delete;
    LightBufferRenderer& operator=(const LightBufferRenderer&) = delete;

    // The target is made again (at half the window size) at the next Render.
    void MarkDirty() { mDirty = true; }
    // Simulation thread. Enabling looks the map component up at the next caching (it must be the
    // only one; without one the flag stays set); disabling forgets it.
    void EnableLightMapComponent() { mUseMap = true; }
    void DisableLightMapComponent();

    // The frame's footprint, light matrices, extents, shades and light records.
    void CacheLights(const std::vector<cComponent*>* lights, uint32_t baseColour, const Camera& camera,
                     const std::vector<cComponent*>* mapComponents);

    // LightBufferPass.
    void CacheLights(Simulation& simulation) override;
    void Render() override;
    void EndFrame() override;
    void BeginUI() override;
    void EndUI() override;
    void Resize() override { MarkDirty(); }
    void SetUseMapComponent(bool on) override {
        if (on)
            EnableLightMapComponent();
        else
            DisableLightMapComponent();
    }

    const LightBufferData& GetData() const { return mData; }
    const AABB& GetFootprint() const { return mFootprint; }
    bool IsUsingMapComponent() const { return mUseMap; }
    ResourceHandle GetTexture() const { return mTarget.GetTexture(); }
    ResourceHandle GetTarget() const { return mTarget.GetTarget(); }

private:
    void BindLightTexture();

    GameRenderer& mRenderer;
    cEventDispatcher* mSystemEvents;
    bool mDirty = true;
    OffscreenTarget mTarget;
    AABB mFootprint;
    bool mUseMap = false;
    cComponent* mMapComponent = nullptr;
    ResourceHandle mQuadBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle mQuadDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    ShadeRenderer* mShades = nullptr;
    LightBufferData mData;
    // Whether Render left the extents pushed for EndFrame to pop.
    bool mExtentsPushed = false;
};
