#pragma once
// The render state the renderer keeps for the device: what callers selected, what was last
// applied, and the depth and stencil groups in a pending copy (what the next draw should have)
// and an applied copy (what the device was last given). The device only hears of a change when
// the two differ or a clear or frame start has forced the group.
#include <cstdint>

#include "util/resourcemanager.h"

enum class PrimitiveType : int {
    Points = 0,
    LineStrip = 1,
    LineLoop = 2,
    LineList = 3,
    TriangleStrip = 4,
    TriangleFan = 5,
    TriangleList = 6,
};

// TestOff switches the test off (the device compares "always").
enum class CompareFunction : int {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
    TestOff = 8,
};

enum class StencilOperation : int {
    Keep = 0,
    Zero = 1,
    Replace = 2,
    Increment = 3,
    IncrementWrap = 4,
    Decrement = 5,
    DecrementWrap = 6,
    Invert = 7,
};

// Border has no counterpart on the device: a sampler asked for it keeps what it had.
enum class TextureAddressMode : int { Repeat = 0, Clamp = 1, Border = 2, ClampToEdge = 3 };
// Values 2 and 3 name filters the device lacks; a sampler asked for them keeps what it had.
enum class TextureFilter : int { Nearest = 0, Linear = 1 };
enum class MipFilter : int { None = 0, Nearest = 1, Linear = 2 };

enum class CullMode : int { Back = 0, Front = 1, None = 2 };

// Equation and factors in the device's blend table; Off disables blending.
enum class BlendMode : int {
    Off = 0,
    Alpha = 1,
    Additive = 2,
    Premultiplied = 3,
    InverseAlpha = 4,
    AdditiveAlpha = 5,
    ReverseSubtractAlpha = 6,
};

// The applied copy's flag says "re-apply everything at the next draw"; the pending copy's says
// "some value changed".
struct DepthGroup {
    bool mFlag = true;
    bool mWrite = false;
    CompareFunction mFunction = CompareFunction::TestOff;
    float mBias = 0.0f;
};

// The three flags are per part: operations, function, write mask (force flags in the applied
// copy, dirty flags in the pending one).
struct StencilGroup {
    CompareFunction mFunction = CompareFunction::TestOff;
    StencilOperation mFail = StencilOperation::Keep;
    StencilOperation mDepthFail = StencilOperation::Keep;
    StencilOperation mPass = StencilOperation::Increment;
    int32_t mReference = 0;
    uint32_t mCompareMask = 0xFFFFFFFFu;
    uint32_t mWriteMask = 0xFFFFFFFFu;
    bool mOperationsFlag = true;
    bool mFunctionFlag = true;
    bool mWriteMaskFlag = true;
};

struct RenderState {
    static constexpr int MaxNumTextureSamplers = 8;
    // Packed RGBA, red in the lowest byte.
    static constexpr uint32_t kOpaqueBlack = 0xFF000000u;

    ResourceHandle mBoundVertexBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle mSelectedVertexBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle mAppliedVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mSelectedVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mBoundIndexBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle mSelectedIndexBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle mSpareHandle = INVALID_RESOURCE_HANDLE;
    // The effect whose program is current on the device.
    ResourceHandle mEffectInUse = INVALID_RESOURCE_HANDLE;
    ResourceHandle mSelectedEffect = INVALID_RESOURCE_HANDLE;
    // The attribute mask of the effect the vertex layout was last specified for.
    uint32_t mAppliedAttributeMask = 0;

    ResourceHandle mTextures[MaxNumTextureSamplers];
    int mActiveStage = 0;

    bool mColourWrite = true;
    bool mStencilWrite = false;
    bool mColourWriteApplied = true;
    bool mStencilWriteApplied = false;

    BlendMode mBlendMode = BlendMode::Premultiplied;
    uint32_t mClearColour = kOpaqueBlack;
    CullMode mCullMode = CullMode::Back;

    DepthGroup mAppliedDepth;
    DepthGroup mPendingDepth;
    StencilGroup mAppliedStencil;
    StencilGroup mPendingStencil;

    RenderState();

    // Handles and stage textures to none, blend premultiplied, cull back, colour write on and stencil write off
    // (both applied), stage 0, opaque black; the pending depth group back to test off, bias 0,
    // no write (dirty when that changed it), the pending stencil group to its defaults.
    void Reset();
    // The next apply re-sends the depth group and the three stencil parts.
    void ForceDepthAndStencil();
};
