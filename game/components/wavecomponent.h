#pragma once
// The WaveComponent component (script class WaveComponent): rows of breaking waves on the open
// sea. 32 textured quads, one behind the other, in a frame that follows the camera: placed under
// it and turned with its heading, the texture scrolling as the camera moves and every quad swaying
// on its own phase.
//
// Threads: script calls and Update on the simulation thread, Render on the render thread during
// the map's pass, at the same time. Render reads the parameters, phases and camera from the copy
// the map's job took while the frame was cached (CacheForRender); the offsets that follow the
// camera from draw to draw are the render thread's alone.
#include <cstdint>
#include <span>

#include "simlib/component.h"
#include "simlib/componentluaproxy.h"
#include "mathlib/vector.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class Renderer;
struct Matrix4;
struct ViewData;

// Shared by every wave component: sway frequency and amplitudes.
struct WaveMotion {
    float frequency = 3.0f;
    float swayX = 0.5f;
    float swayY = 0.25f;
};

struct WaveVertex {
    float x, y, z, w;  // w: the wave's index
    float u, v;
};
static_assert(sizeof(WaveVertex) == 24);

// What a draw needs of the component, the simulation's camera and the shared motion, copied under
// the simulation lock.
struct WaveDraw {
    bool built = false;
    bool hasCamera = false;
    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 direction{0.0f, 0.0f, 1.0f};
    Vector3 up{0.0f, 1.0f, 0.0f};
    float phases[32] = {};
    float phaseTime = 0.0f;
    float spacing = 0.0f;
    float uLength = 0.0f;
    WaveMotion motion;
    ResourceHandle texture = INVALID_RESOURCE_HANDLE;
    ResourceHandle effect = INVALID_RESOURCE_HANDLE;
    ResourceHandle vertexBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle vertexDescription = INVALID_RESOURCE_HANDLE;
};

class WaveComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("WaveComponent");
    static constexpr int kWaves = 32;
    static constexpr int kVertices = kWaves * 6;
    static constexpr uint32_t kUpConstant = 0xD7FFF0D5;
    static constexpr uint32_t kOffsetConstant = 0xF5264CD5;
    static constexpr uint32_t kSwayConstant = 0x2C323AAD;

    ~WaveComponent() override;
    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "WaveComponent"; }
    void OnAttached() override;
    void Update(float dt) override;

    void SetWaveParams(float uLength, float spacing, float baseHeight);
    void SetWaveSize(float width, float height);
    // Among the textures (effects) already loaded; a missing one is reported and leaves -1.
    void SetWaveTexture(const char* name);
    void SetWaveEffect(const char* name);
    static WaveMotion& Motion();

    // The world size the map passes is not used: the waves follow the camera.
    void BuildGeometry(float worldWidth = 0.0f, float worldHeight = 0.0f);
    // The 192 vertices the build made (phases drawn from this thread's PCG32 generator).
    static void WriteVertices(std::span<WaveVertex, kVertices> out, float width, float height, float uLength,
                              float spacing, float baseHeight);
    // Simulation thread, under the simulation lock: the draw's copy, with the simulation's main
    // camera (none: the draw does nothing).
    WaveDraw CacheForRender() const;
    void Render(Renderer& renderer, const Matrix4& world, const ViewData& view, const WaveDraw& draw);
    // The camera part of the draw: advances the offsets and fills the sway table (64 floats);
    // a camera looking straight down keeps the last forward direction.
    void Follow(const WaveDraw& draw, float swayTable[64]);

    const float* GetPhases() const { return mPhases; }
    float GetPhaseTime() const { return mPhaseTime; }
    float GetSideOffset() const { return mSideOffset; }
    float GetForwardOffset() const { return mForwardOffset; }
    bool IsBuilt() const { return mBuilt; }
    ResourceHandle GetVertexBuffer() const { return mVertexBuffer; }
    void SetRenderer(Renderer* renderer) { mRenderer = renderer; }
    ResourceHandle GetTexture() const { return mTexture; }
    ResourceHandle GetEffect() const { return mEffect; }

private:
    float mPhases[kWaves] = {};
    float mPhaseTime = 0.0f;
    float mSize[2] = {};
    float mSpacing = 0.0f;
    float mULength = 0.0f;
    float mBaseHeight = 0.0f;
    ResourceHandle mTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mVertexBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    bool mBuilt = false;
    // The render thread's, from draw to draw.
    float mSideOffset = 0.0f;
    float mForwardOffset = 0.0f;
    Vector3 mPreviousAnchor{0.0f, 0.0f, 0.0f};
    // The last forward direction on the ground, kept for a camera looking straight down.
    float mForward[2] = {1.0f, 0.0f};
    Renderer* mRenderer = nullptr;
};

static_assert(sizeof(WaveDraw::phases) / sizeof(float) == WaveComponent::kWaves);

class WaveComponentLuaProxy : public ComponentLuaProxy {
public:
    using Component = WaveComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "WaveComponent";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<WaveComponentLuaProxy>> Methods();
};
