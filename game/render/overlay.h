#pragma once
// The animated full-screen overlay of the post processor's overlay sampler: flip-book sprites, one
// over the whole view and four mirrored corner sprites, each cycling through its frame textures
// at 30 frames per second. The caller binds the target, clears it and sets the blend mode; the
// overlay only draws. Render thread.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/resourcemanager.h"

class GameRenderer;

// A frame list shared by sprites: its textures (-1 for one that failed to load) and the unit
// quad (centred on the origin) they are drawn on.
class OverlayFrames {
public:
    explicit OverlayFrames(GameRenderer& renderer);
    // The quad and every frame texture go back.
    ~OverlayFrames();
    OverlayFrames(const OverlayFrames&) = delete;
    OverlayFrames& operator=(const OverlayFrames&) = delete;

    void AddFrame(ResourceHandle texture) { mFrames.push_back(texture); }
    const std::vector<ResourceHandle>& GetFrames() const { return mFrames; }
    ResourceHandle GetVertexBuffer() const { return mVertexBuffer; }
    ResourceHandle GetVertexDescription() const { return mVertexDescription; }

private:
    GameRenderer& mRenderer;
    std::vector<ResourceHandle> mFrames;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mVertexBuffer = INVALID_RESOURCE_HANDLE;
};

class OverlaySprite {
public:
    static constexpr float kFramesPerSecond = 30.0f;

    OverlaySprite(GameRenderer& renderer, const OverlayFrames& frames, ResourceHandle effect)
        : mRenderer(renderer), mFrames(frames), mEffect(effect) {}

    void SetTime(float seconds) { mTime = seconds; }
    void SetSpeed(float factor) { mSpeed = factor; }
    void SetScale(float x, float y) {
        mScaleX = x;
        mScaleY = y;
    }
    void SetOffset(float x, float y) {
        mOffsetX = x;
        mOffsetY = y;
    }
    // trunc(speed x 30 x time) modulo the frame count (0 without frames).
    size_t GetFrameIndex() const;
    // One quad: "sprite_params" = (scale x, scale y, offset x, offset y) for the draw, the frame's
    // texture at stage 0 (a frame that failed to load leaves the stage as it was).
    void Draw();

private:
    GameRenderer& mRenderer;
    const OverlayFrames& mFrames;
    ResourceHandle mEffect;
    float mTime = 0.0f;
    float mScaleX = 1.0f;
    float mScaleY = 1.0f;
    float mOffsetX = 0.0f;
    float mOffsetY = 0.0f;
    float mSpeed = 1.0f;
};

class Overlay {
public:
    static constexpr int kOverFrames = 43;
    static constexpr int kCornerFrames = 39;
    static constexpr const char* kEffectFile = "shaders/sprite.qsh";

    // Loads the sprite effect and both frame lists ("images/haze_over_haze_over%04d.tex" 1..43,
    // "images/haze_corner_haze_corner%04d.tex" 1..39) and sets up the five sprites.
    explicit Overlay(GameRenderer& renderer);
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // The time of every sprite.
    void Update(float seconds);
    // Corner sprites 0 to 3, then the over sprite.
    void Draw();
    float GetTime() const { return mTime; }
    const OverlaySprite& GetOverSprite() const { return *mOverSprite; }
    const OverlaySprite& GetCornerSprite(int corner) const { return *mCornerSprites[static_cast<size_t>(corner)]; }

private:
    GameRenderer& mRenderer;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    std::unique_ptr<OverlayFrames> mOverFrames;
    std::unique_ptr<OverlayFrames> mCornerFrames;
    std::unique_ptr<OverlaySprite> mOverSprite;
    std::array<std::unique_ptr<OverlaySprite>, 4> mCornerSprites;
    float mTime = 0.0f;
};
