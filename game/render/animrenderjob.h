#pragma once
// The render job of an animated figure: a copy, taken while the simulation stands still, of
// everything drawing its node needs (the followers' figures included), so that the render
// thread never reads the node. Executing it chooses the effect for the pass, binds the effect
// textures (the colour cube, or the ocean a figure blends into), pushes the shader constants, sets
// blend, depth, stencil and scissor state, draws the current frame (twice with stencil for a
// translucent figure in the final pass) and puts the state back. The job and its copies live in
// the frame's scratch memory and own nothing: a job that is never drawn or destroyed leaks nothing.
#include <cstdint>

#include "game/render/animframedrawing.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "simlib/scenegraphnode.h"
#include "util/resourcemanager.h"

class AnimManager;
class AnimNode;
class GameRenderer;
class OceanRenderer;
class Simulation;

class AnimRenderJob : public RenderJob {
public:
    // Copies the node (and its followers) for the world transform into the frame's scratch memory.
    AnimRenderJob(AnimNode& node, const Matrix4& world);
    void Execute(Renderer& renderer, const ViewData& view, const PassData* pass) override;

    // False when the frame's scratch memory could not hold every copy: such a job is not drawn.
    bool IsComplete() const { return mComplete; }
    // Some follower snapshot has bloom.
    bool HasBloomFollower() const;

    AnimFigureCopy mFigure;
    Matrix4 mWorld;
    Vector2 mScale;
    uint32_t mFacing;
    int32_t mOrientation;
    float mOrientationAngle;
    Vector3 mErosionParams;
    Vector3 mFloatParams;
    Vector4 mOceanBlendParams;
    float mHaunt;
    bool mIsUI;
    ResourceHandle mDefaultEffect;
    ResourceHandle mBloomEffect;
    float mRandomSeed;
    uint8_t mDepthTest;
    uint8_t mDepthWrite;
    float mDepthBias;
    ResourceHandle mVertexDescription;
    uint8_t mUseColourCube;
    Vector3 mWorldSpaceAmbientLightPos;
    Vector4 mUILightParams;
    AnimManager* mManager;
    // The ocean renderer of the world's first map, for a figure whose ocean blend x is 0 or more.
    const OceanRenderer* mOcean = nullptr;
    // Read from the simulation at caching, not on the render thread: the tick time in seconds
    // (haunt) and the camera heading in degrees (orientation 2).
    float mTickSeconds = 0.0f;
    float mCameraHeading = 0.0f;

private:
    bool mComplete = false;

    ResourceHandle ChooseEffect(const GameRenderer* game, int pass, bool haunted, float erosion, Vector3& params) const;
};

// The named constants of the colour-cube light.
inline constexpr uint32_t kUILightParamsConstant = 0xACE009F1;
inline constexpr uint32_t kAmbientLightPosConstant = 0xFF12B7AE;

// The ocean renderer of the simulation's first map component, or null.
OceanRenderer* FindOceanRenderer(const Simulation* simulation);
