#pragma once
// The canopy shades: drifting patches of shade, textured squares lying on the ground, drawn into
// the light buffer. Scripts define shade types (a texture, a strength, and how far and how fast the
// patches wander, turn and grow) and spawn shades of a type at ground positions; each shade then
// drifts in three channels (translation, rotation, scale), each easing with a cosine from one
// random target to the next. The application makes the one instance before any script runs and
// deletes it at shutdown; scripts reach it as the global "ShadeRenderer" (shadeluaproxy.h).
//
// Threads: scripts change types and shades on the simulation thread; CollectShades reads them
// while the render state is cached under the simulation lock, and Render on the render thread
// uses only the collected data.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mathlib/matrix.h"
#include "util/resourcemanager.h"

class Frustum;
class Renderer;

// What the light-buffer pass keeps of the shades for one frame.
struct ShadeRenderData {
    struct Batch {
        ResourceHandle texture;
        float strength;
        std::vector<Matrix4> transforms;
    };
    bool enabled = false;
    float colour[3] = {0.0f, 0.0f, 0.0f};  // 0..1
    std::vector<Batch> batches;            // one per enabled type
};

class ShadeRenderer {
public:
    // SpawnShade's answer for an unknown type.
    static constexpr uint32_t kNoShade = 0xFFFFFFFFu;
    static constexpr uint32_t kShadeColourConstant = 0x77F51ADE;  // "AMBIENTLIGHT"
    static constexpr uint32_t kStrengthConstant = 0xCCD01A8E;     // "SHADESTRENGTH"
    static constexpr const char* kEffectName = "shaders/shade.qsh";

    // Offsets (previous, current) are added to the base values; the timers run from 1 to 0 over
    // one leg of their channel.
    struct Shade {
        float x, previousX, currentX;
        float z, previousZ, currentZ;
        float rotation, previousRotation, currentRotation;  // degrees
        float scale, previousScale, currentScale;
        float translationTimer, rotationTimer, scaleTimer;
    };
    struct ShadeType {
        bool enabled = true;
        ResourceHandle texture = INVALID_RESOURCE_HANDLE;
        float translationRate = 0.0f;  // 1 / seconds of a leg
        float maxTranslation = 0.0f;   // 0: the channel does not move
        float rotationRate = 0.0f;
        float maxRotation = 0.0f;  // degrees
        float scaleRate = 0.0f;
        float maxScale = 0.0f;
        float strength = 0.0f;
        uint32_t nextShadeId = 0;
        std::unordered_map<uint32_t, Shade> shades;
    };

    // Publishes the instance.
    ShadeRenderer();
    ~ShadeRenderer();
    ShadeRenderer(const ShadeRenderer&) = delete;
    ShadeRenderer& operator=(const ShadeRenderer&) = delete;

    static bool Exists();
    // Null when the application has not made it.
    static ShadeRenderer* Get();

    // --- Types and shades (simulation thread) ---
    void Enable(bool enabled) { mEnabled = enabled; }
    bool IsEnabled() const { return mEnabled; }
    // Advances every shade of every type, enabled or not.
    void Update(float dt);
    uint32_t CreateShadeType();
    // Null for an unknown id.
    ShadeType* FindType(uint32_t id);
    // The loaded texture of that name, or none; nothing is loaded here.
    void SetShadeTexture(uint32_t type, const char* name);
    // kNoShade for an unknown type.
    uint32_t SpawnShade(uint32_t type, float x, float z, float rotation, float scale);
    // Unknown types and shades change nothing.
    void RemoveShade(uint32_t type, uint32_t shade);
    // Every type and shade goes; type ids start at 0 again.
    void DeleteShadeTypes();
    size_t GetTypeCount() const { return mTypes.size(); }

    // The eased offset of a channel: the previous value at timer 1, the current one at timer 0.
    static float Ease(float timer);
    // Where a shade's square lies now: Scale(s, 1, s) x RotationY(angle) at (x, 0, z).
    static Matrix4 Placement(const Shade& shade, float& halfExtent);

    // --- Drawing ---
    // Keeps the renderer, makes the square's layout and buffer and loads the effect.
    void InitRenderResources(Renderer* renderer);
    // Gives them back and forgets the renderer.
    void ReleaseRenderResources();
    // While the render state is cached: the visible shades of the enabled types, one batch a type.
    void CollectShades(ShadeRenderData& data, uint8_t red, uint8_t green, uint8_t blue, const Frustum& frustum) const;
    // Render thread, into the bound light buffer.
    void Render(const ShadeRenderData& data);

    ResourceHandle GetVertexBuffer() const { return mVertexBuffer; }
    ResourceHandle GetVertexDescription() const { return mVertexDescription; }
    ResourceHandle GetEffect() const { return mEffect; }

private:
    bool mEnabled = true;
    std::atomic<Renderer*> mRenderer{nullptr};
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mVertexBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    uint32_t mNextTypeId = 0;
    std::unordered_map<uint32_t, ShadeType> mTypes;
};
