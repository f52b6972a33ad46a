#pragma once
// The render job of an animated figure: a copy, taken while the simulation stands still, of
// everything drawing its node needs (the followers' figures included), so that the render
// thread never reads the node. Executing it chooses the effect for the pass, binds the effect
// textures, pushes the shader constants, sets blend, depth, stencil and scissor state, draws the
// current frame (twice with stencil for a translucent figure in the final pass) and puts the
// state back.
#include <cstdint>

#include "game/render/animframedrawing.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "simlib/scenegraphnode.h"
#include "util/resourcemanager.h"

class AnimManager;
class AnimNode;
class GameRenderer;

class AnimRenderJob : public RenderJob {
public:
    // Copies the node (and its followers) for the world transform.
    AnimRenderJob(AnimNode& node, const Matrix4& world);
    void Execute(Renderer& renderer, const ViewData& view, const PassData* pass) override;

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
    // Read from the simulation at caching, not on the render thread: the tick time in seconds
    // (haunt) and the camera heading in radians (orientation 2).
    float mTickSeconds = 0.0f;
    float mCameraHeading = 0.0f;

private:
    ResourceHandle ChooseEffect(const GameRenderer* game, int pass, bool haunted, float erosion, Vector3& params) const;
};

// The named constants of the colour-cube light.
inline constexpr uint32_t kUILightParamsConstant = 0xACE009F1;
inline constexpr uint32_t kAmbientLightPosConstant = 0xFF12B7AE;
