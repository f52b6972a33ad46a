#pragma once
// Drawing one animation frame with the state its render job prepared: the element order (with
// symbol exchanges), hidden layers and symbols, each element's picture from the build or an
// override build, the build textures bound when the build changes, per-symbol colour, light and
// bloom, the element matrices, stencil numbering for the two-pass draw, and the followers drawn
// recursively in the space of the element they follow. Render thread only.
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "game/render/animnode.h"
#include "mathlib/colour.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "renderlib/renderstate.h"
#include "util/hashedstring.h"

class AnimBuild;
class Renderer;
struct AnimElement;
struct AnimFrame;
struct Animation;
struct AnimFollowerSnapshot;
struct BuildFrame;

// The followers of one symbol, drawn in order.
struct FollowerList {
    uint32_t symbol;
    std::span<AnimFollowerSnapshot> snapshots;
};

// What a figure draws with, copied from its node: the job's own figure and each follower. The
// lists live in the frame's scratch memory with the job, so nothing of a copy is ever freed or
// destroyed: a job that is made and never drawn costs nothing beyond its frame.
struct AnimFigureCopy {
    const Animation* mAnim = nullptr;
    AnimBuild* mBuild = nullptr;
    uint32_t mPlayMode = 0;
    float mTime = 0.0f;
    uint8_t mLightOverride = 0;
    ColourParams mColourParams;
    std::span<const uint32_t> mHiddenLayers;                 // sorted
    std::span<SymbolOverrideTable::Entry> mSymbolOverrides;  // by symbol, ascending
    std::span<FollowerList> mFollowers;                      // by symbol, ascending
    HashedString mExchanges[4];
    Vector2 mHatOffset;
    uint8_t mPointFiltering = 0;
    uint8_t mAnySymbolBloom = 0;

    // Copies the node and snapshots its drawable followers into the frame's scratch memory. chain
    // holds the nodes being copied above this one: a follower already on it (a cycle of
    // followers) is left out. False when the scratch memory ran out.
    bool CopyFigure(AnimNode& node, std::vector<const AnimNode*>& chain);
    // The record of the symbol, or null.
    SymbolOverride* FindOverride(uint32_t symbol) const;
    // The followers of the symbol, or null.
    const FollowerList* FindFollowers(uint32_t symbol) const;
};

// A follower as its leader's job draws it.
struct AnimFollowerSnapshot : AnimFigureCopy {
    enum : uint8_t { kNoMirror = 0, kMirror = 1, kMirrorWhenLeaderIsNot = 255 };

    Vector3 mOffset;
    bool mHasBloomEffect = false;
    uint8_t mMirrorMode = kNoMirror;

    // Its bloom effect or bloom symbols, or those of a follower of its own.
    bool HasBloom() const;
};
static_assert(std::is_trivially_destructible_v<AnimFollowerSnapshot>);

// Element indices of the two exchanges, -1 for none: 1A, 1B, 2A first, 2A second, 2B first,
// 2B second.
struct ExchangeSwaps {
    int32_t index[6] = {-1, -1, -1, -1, -1, -1};
};

// What one pass of a job shares, its followers included.
struct FrameDrawPass {
    Renderer* renderer = nullptr;
    AnimBuild* currentBuild = nullptr;
    Matrix4 model;      // M: the figure's model matrix
    Matrix4 placement;  // W: its un-billboarded placement (for the erosion matrix)
    bool bloom = false;
    bool erosion = false;
    CompareFunction stencilFunction = CompareFunction::Always;
    int passCount = 1;
    uint32_t elementCounter = 0;
};

inline constexpr uint32_t kHatSymbol = 0x64C0FBAF;
inline constexpr uint32_t kErosionMatrixConstant = 0x95D1163F;
inline constexpr int kConstantColourXform = 0;
inline constexpr int kConstantHauntParams = 1;
inline constexpr int kConstantHauntParams2 = 2;
inline constexpr int kConstantErosionParams = 9;
inline constexpr int kConstantFloatParams = 10;
inline constexpr int kConstantParams = 11;
inline constexpr int kConstantOceanBlendParams = 18;

// Rows (a, c, 0, tx), (b, d, 0, ty), (0, 0, 1, 0), (0, 0, 0, 1) of the element's values.
Matrix4 ElementMatrix(const AnimElement& element);
// The element matrix with the hat offset (hat symbol only, in its own axes), the offset and
// then the parent applied.
Matrix4 ComputeElementMatrix(const AnimElement& element, const Matrix4* parent, const Vector3* offset,
                             const Vector2& hatOffset);
ExchangeSwaps ComputeSymbolExchangeSwaps(const AnimFrame& frame, const HashedString exchanges[4]);
// The build and picture an element of the symbol shows, as drawing and picking resolve it: a
// record with a build override answers its build (and the override symbol's picture) and true;
// an override build that was not found leaves both outputs as they were. Otherwise the default
// build and the symbol's own picture, and false.
bool ResolveSymbolBuildFrame(uint32_t symbol, uint32_t frameNumber, AnimBuild* defaultBuild,
                             const SymbolOverride* record, AnimBuild*& build, const BuildFrame*& picture);

// The facing and scale matrix: facing 8 keeps the world transform's own plane (y flipped,
// unscaled); other facings scale by the world rows' lengths, mirrored for facings 2, 5 and 7.
Matrix4 FacingScaleMatrix(const Matrix4& world, const Vector2& scale, uint32_t facing);
// The model matrix: the facing-scale matrix alone for facing 8; lying on the ground for
// orientations 1 and 2 (2 turned against the camera heading, degrees); else facing the camera.
Matrix4 FigureModelMatrix(const Matrix4& world, const Matrix4& view, const Matrix4& facingScale, uint32_t facing,
                          int32_t orientation, float angleDegrees, float cameraHeading);
inline bool IsMirroredFacing(uint32_t facing) { return facing == 2 || facing == 5 || facing == 7; }

// Draws the frame's elements and their followers. params are the three floats of "params".
void DrawAnimFrame(FrameDrawPass& pass, const AnimFrame& frame, const Vector3& params, const ExchangeSwaps& swaps,
                   AnimFigureCopy& figure, bool mirrored, const Matrix4* parent, const Vector3* offset);
