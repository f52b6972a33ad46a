/*
 * Copies an animation node with its drawable followers into the frame's scratch memory, then draws
 * an animation frame from that copy. CopyFigure walks the live nodes recursively; DrawAnimFrame
 * later works from the copies and calls itself for the followers of each element. The helpers
 * between them resolve pictures, build matrices and work out symbol exchanges. One FrameDrawPass
 * is shared by the whole recursion, so the bound build and the element counter carry on from
 * leader to follower and back. Both symbol lookups are binary searches and rely on the copied
 * lists ascending by symbol.
 */
#include "game/render/animframedrawing.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "animlib/animation.h"
#include "animlib/animbuild.h"
#include "gamelib/framescratch.h"
#include "renderlib/renderer.h"

// --- Copies ---

namespace {

// count default-made objects in the frame's scratch memory (none for 0); false when it is full.
template <class T>
bool ScratchArray(size_t count, std::span<T>& out) {
    // No destructor is run on scratch memory, so a type that needed one would leak what it owns.
    static_assert(std::is_trivially_destructible_v<T>);
    out = {};
    if (count == 0) return true;
    void* memory = FrameScratchAlloc(count * sizeof(T));
    if (!memory) return false;
    T* data = static_cast<T*>(memory);
    std::uninitialized_value_construct_n(data, count);
    out = std::span<T>(data, count);
    return true;
}

template <class T, class Source>
bool ScratchCopy(const Source& source, std::span<T>& out) {
    // T may be const, as for the hidden layers, so the copy is filled through a writable span and
    // then handed out as T.
    std::span<std::remove_const_t<T>> copy;
    if (!ScratchArray(source.size(), copy)) return false;
    std::copy(source.begin(), source.end(), copy.begin());
    out = copy;
    return true;
}

// Hidden followers, followers under a hidden node and followers without an animation or a build
// are not drawn; nor is a follower that leads, directly or not, a node being copied above it
// (it would copy itself forever).
bool DrawnFollower(AnimNode* follower, const std::vector<const AnimNode*>& chain) {
    if (!follower || follower->mHidden) return false;
    if (follower->GetParent() && follower->GetParent()->mHidden) return false;
    if (!follower->GetAnimation() || !follower->GetBuild()) return false;
    // The chain holds just the nodes above, so a node reached along two separate branches is
    // copied twice; a cycle is what gets cut.
    return std::find(chain.begin(), chain.end(), follower) == chain.end();
}

// Sizes the snapshot arrays, so it has to apply the same test as the loop that fills them; a
// looser test there would write past the end.
size_t CountDrawn(const std::vector<SymbolFollowerEntry>& entries, const std::vector<const AnimNode*>& chain) {
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&chain](const SymbolFollowerEntry& e) {
        return DrawnFollower(e.mFollower, chain);
    }));
}

}  // namespace

bool AnimFigureCopy::CopyFigure(AnimNode& node, std::vector<const AnimNode*>& chain) {
    mAnim = node.GetAnimation();
    mBuild = node.GetBuild();
    mPlayMode = node.mPlayMode;
    mTime = node.mTime;
    mLightOverride = node.mLightOverride;
    mColourParams = node.mColourParams;
    node.GetSymbolExchanges(mExchanges);
    mHatOffset = node.mHatOffset;
    mPointFiltering = node.mPointFiltering;
    mAnySymbolBloom = node.mAnySymbolBloom;
    if (!ScratchCopy(node.mHiddenLayers, mHiddenLayers) ||
        !ScratchCopy(node.GetSymbolOverrides().Entries(), mSymbolOverrides))
        return false;

    const auto& followers = node.GetSymbolFollowers();
    // Pushed before counting, so that a node following itself is dropped as well. If A leads B and
    // B leads A, the chain is A, B while B is copied, and A is left out there.
    chain.push_back(&node);
    size_t symbols = 0;
    // Spans cannot grow, so the symbols with something to draw are counted first. Symbols whose
    // followers are all undrawn get no list.
    for (const auto& [symbol, entries] : followers) symbols += CountDrawn(entries, chain) > 0 ? 1 : 0;
    bool ok = ScratchArray(symbols, mFollowers);
    size_t next = 0;
    for (auto it = followers.begin(); ok && it != followers.end(); ++it) {
        const size_t count = CountDrawn(it->second, chain);
        if (count == 0) continue;
        // Lists are stored in the order of the node's container, which has to ascend by symbol for
        // FindFollowers to work.
        FollowerList& list = mFollowers[next++];
        list.symbol = it->first;
        ok = ScratchArray(count, list.snapshots);
        size_t slot = 0;
        for (const SymbolFollowerEntry& entry : it->second) {
            // When the array could not be had, snapshots is empty, and indexing it below would be
            // out of bounds.
            if (!ok) break;
            if (!DrawnFollower(entry.mFollower, chain)) continue;
            AnimNode& follower = *entry.mFollower;
            AnimFollowerSnapshot& snapshot = list.snapshots[slot++];
            ok = snapshot.CopyFigure(follower, chain);
            // The offset belongs to the leader's entry and not to the follower node, so CopyFigure
            // cannot supply it.
            snapshot.mOffset = entry.mOffset;
            snapshot.mHasBloomEffect = follower.mBloomEffect != INVALID_RESOURCE_HANDLE;
            // The follower keeps its own facing whatever the leader's is. The mode records which
            // leader state calls for a flip: a follower facing 2, 5 or 7 flips under an unmirrored
            // leader, others under a mirrored one.
            if (follower.mFollowFlags & AnimNode::kFollowOwnFacing)
                snapshot.mMirrorMode = IsMirroredFacing(follower.mFacing) ? AnimFollowerSnapshot::kMirrorWhenLeaderIsNot
                                                                          : AnimFollowerSnapshot::kMirror;
        }
    }
    // Reached on failure too, so the caller gets its chain back as it was.
    chain.pop_back();
    return ok;
}

SymbolOverride* AnimFigureCopy::FindOverride(uint32_t symbol) const {
    auto it = std::lower_bound(mSymbolOverrides.begin(), mSymbolOverrides.end(), symbol,
                               [](const SymbolOverrideTable::Entry& e, uint32_t key) { return e.first < key; });
    // lower_bound stops at the first key not below the symbol: with keys 10 and 30, a search for
    // 20 lands on 30, hence the equality test.
    return it != mSymbolOverrides.end() && it->first == symbol ? &it->second : nullptr;
}

const FollowerList* AnimFigureCopy::FindFollowers(uint32_t symbol) const {
    auto it = std::lower_bound(mFollowers.begin(), mFollowers.end(), symbol,
                               [](const FollowerList& list, uint32_t key) { return list.symbol < key; });
    return it != mFollowers.end() && it->symbol == symbol ? &*it : nullptr;
}

bool AnimFollowerSnapshot::HasBloom() const {
    if (mHasBloomEffect || mAnySymbolBloom) return true;
    // The recursion ends because CopyFigure leaves cycles out of the snapshots.
    for (const FollowerList& list : mFollowers)
        for (const AnimFollowerSnapshot& follower : list.snapshots)
            if (follower.HasBloom()) return true;
    return false;
}

bool ResolveSymbolBuildFrame(uint32_t symbol, uint32_t frameNumber, AnimBuild* defaultBuild,
                             const SymbolOverride* record, AnimBuild*& build, const BuildFrame*& picture) {
    if (record && (record->mFlags & SymbolOverride::kBuild)) {
        // The outputs keep the caller's values, so callers must set them first. DrawAnimFrame
        // starts with nulls, and the element then draws no picture.
        if (!record->mOverrideBuild) return true;
        build = record->mOverrideBuild;
        picture = build->FindSymbolFrame(record->mOverrideSymbol.GetHash(), frameNumber);
        return true;
    }
    build = defaultBuild;
    picture = defaultBuild ? defaultBuild->FindSymbolFrame(symbol, frameNumber) : nullptr;
    return false;
}

// --- Matrices ---

Matrix4 ElementMatrix(const AnimElement& e) {
    return Matrix4(UnpackHalf(e.a), UnpackHalf(e.c), 0.0f, UnpackHalf(e.tx), UnpackHalf(e.b), UnpackHalf(e.d), 0.0f,
                   UnpackHalf(e.ty), 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

Matrix4 ComputeElementMatrix(const AnimElement& element, const Matrix4* parent, const Vector3* offset,
                             const Vector2& hatOffset) {
    Matrix4 m = ElementMatrix(element);
    if ((hatOffset.x != 0.0f || hatOffset.y != 0.0f) && element.symbol.GetHash() == kHatSymbol) {
        // Equivalent to multiplying by a translation on the right, so the element's scale and
        // rotation apply to the offset. With a = d = 2 and b = c = 0, an offset of (3, 1) moves
        // the hat by (6, 2).
        m[3] += hatOffset.x * m[0] + hatOffset.y * m[1];
        m[7] += hatOffset.x * m[4] + hatOffset.y * m[5];
    }
    // Added directly to the translation, so the element's own axes do not affect it; the parent
    // applied afterwards does.
    if (offset) {
        m[3] += offset->x;
        m[7] += offset->y;
        m[11] += offset->z;
    }
    if (parent) m = *parent * m;
    return m;
}

Matrix4 FacingScaleMatrix(const Matrix4& world, const Vector2& scale, uint32_t facing) {
    if (facing == AnimNode::kNoFacing) {
        Matrix4 flip;
        flip[5] = -1.0f;
        return world * flip;
    }
    auto rowLength = [&world](int row) {
        const float* r = &world.m[row * 4];
        return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    };
    // Row lengths keep the size of the world transform and drop its rotation. For facing 2, a row
    // length of 2 and scale.x of 1.5 give out[0] = -3.
    float sx = rowLength(0);
    const float sy = rowLength(1), sz = rowLength(2);
    if (IsMirroredFacing(facing)) sx = -sx;
    Matrix4 out;
    out[0] = sx * scale.x;
    out[5] = -(sy * scale.y);
    out[10] = sz;
    return out;
}

Matrix4 FigureModelMatrix(const Matrix4& world, const Matrix4& view, const Matrix4& facingScale, uint32_t facing,
                          int32_t orientation, float angleDegrees, float cameraHeading) {
    // For this facing the matrix already contains the world transform, and multiplying by world
    // again would apply it twice.
    if (facing == AnimNode::kNoFacing) return facingScale;
    if (orientation == 1 || orientation == 2) {
        float angle = angleDegrees;
        if (orientation == 2) angle -= cameraHeading;
        Matrix4 rotY, rotX;
        Matrix4RotationY(rotY, angle);
        rotX.MakeRotationX(90.0f);
        // Read from the right: scale and mirror, tip by a quarter turn about x, turn about y, then
        // place in the world.
        return world * rotY * rotX * facingScale;
    }
    Matrix4 billboard;
    Matrix4Billboard(billboard, view, world);
    return billboard * facingScale;
}

// --- Exchanges ---

ExchangeSwaps ComputeSymbolExchangeSwaps(const AnimFrame& frame, const HashedString exchanges[4]) {
    ExchangeSwaps swaps;
    int32_t* s = swaps.index;
    const uint32_t a1 = exchanges[0].GetHash(), b1 = exchanges[1].GetHash();
    const uint32_t a2 = exchanges[2].GetHash(), b2 = exchanges[3].GetHash();
    if (a1 == AnimNode::kUnsetExchange && a2 == AnimNode::kUnsetExchange) return swaps;
    // Runs from the last element down, as DrawAnimFrame does, so "first" means first drawn. In the
    // first exchange a later match overwrites, leaving the lowest index. The second exchange keeps
    // its first match and overwrites its second: a2 at elements 1, 4 and 7 gives s[2] = 7 and s[3]
    // = 1.
    for (uint32_t i = frame.elementCount; i-- > 0;) {
        const uint32_t symbol = frame.elements[i].symbol.GetHash();
        const auto index = static_cast<int32_t>(i);
        // An element fills one slot at most, so a symbol named in both exchanges counts for the
        // first, and the pairs share no index.
        if (symbol == a1)
            s[0] = index;
        else if (symbol == b1)
            s[1] = index;
        else if (symbol == a2)
            (s[2] == -1 ? s[2] : s[3]) = index;
        else if (symbol == b2)
            (s[4] == -1 ? s[4] : s[5]) = index;
    }
    // A pair missing one side exchanges nothing.
    const int pairs[3][2] = {{0, 1}, {2, 4}, {3, 5}};
    // With a2 found twice and b2 once, s[3] is cleared and that second a2 stays in its place.
    for (const auto& p : pairs)
        if ((s[p[0]] == -1) != (s[p[1]] == -1)) s[p[0]] = s[p[1]] = -1;
    return swaps;
}

// --- Drawing ---

namespace {

uint32_t ExchangedIndex(uint32_t e, const ExchangeSwaps& swaps) {
    const int pairs[3][2] = {{0, 1}, {2, 4}, {3, 5}};
    auto index = static_cast<int32_t>(e);
    for (const auto& p : pairs) {
        const int32_t a = swaps.index[p[0]], b = swaps.index[p[1]];
        // Both sides of a pair are -1 or neither is, so testing one is enough.
        if (a == -1) continue;
        if (index == a)
            index = b;
        else if (index == b)
            index = a;
    }
    return static_cast<uint32_t>(index);
}

void PushParams(Renderer& renderer, const Vector3& params) {
    const float values[3] = {params.x, params.y, params.z};
    renderer.PushShaderConstantByIndex(kConstantParams, 3, values);
}

void DrawRange(Renderer& renderer, ResourceHandle buffer, const Matrix4& matrix, uint32_t first, uint32_t count) {
    // A range of no vertices is not a draw.
    if (buffer == INVALID_RESOURCE_HANDLE || count == 0) return;
    renderer.SetVertexBuffer(buffer);
    renderer.DrawTransformedRange(matrix, first, count, PrimitiveType::TriangleList);
}

}  // namespace

void DrawAnimFrame(FrameDrawPass& pass, const AnimFrame& frame, const Vector3& params, const ExchangeSwaps& swaps,
                   AnimFigureCopy& figure, bool mirrored, const Matrix4* parent, const Vector3* offset) {
    Renderer& renderer = *pass.renderer;
    const Matrix4 colour = figure.mColourParams.GetColourMatrix();
    // These hold for the whole figure and are popped at the end. Overrides and followers push on
    // top and pop again, so the next element finds the figure's values.
    PushParams(renderer, params);
    renderer.PushShaderConstantMatrixByIndex(kConstantColourXform, colour);

    for (uint32_t n = 0; n < frame.elementCount; ++n) {
        // Elements are drawn from last to first: of three, n = 0 takes element 2. An exchange
        // changes when an element is drawn, not its matrix or picture.
        const uint32_t e = ExchangedIndex(frame.elementCount - 1 - n, swaps);
        // Guards the array should the swaps hold an index beyond this frame's elements.
        if (e >= frame.elementCount) continue;
        const AnimElement& element = frame.elements[e];
        if (!figure.mHiddenLayers.empty() &&
            std::binary_search(figure.mHiddenLayers.begin(), figure.mHiddenLayers.end(), element.layer.GetHash()))
            continue;
        SymbolOverride* record =
            figure.mSymbolOverrides.empty() ? nullptr : figure.FindOverride(element.symbol.GetHash());
        // Skips the symbol's followers as well, as a hidden layer does; an element that merely
        // lacks a picture still draws them.
        if (record && (record->mFlags & SymbolOverride::kHidden)) continue;

        AnimBuild* build = nullptr;
        const BuildFrame* picture = nullptr;
        ResolveSymbolBuildFrame(element.symbol.GetHash(), element.buildFrame, figure.mBuild, record, build, picture);
        // A follower may have bound another build, so the comparison is with the pass and not with
        // this figure's last element.
        if (build && build != pass.currentBuild) {
            pass.currentBuild = build;
            if (figure.mPointFiltering)
                build->BindTextures(&renderer, static_cast<int>(TextureFilter::Nearest),
                                    static_cast<int>(MipFilter::None));
            else
                build->BindTextures(&renderer, static_cast<int>(TextureFilter::Linear),
                                    static_cast<int>(MipFilter::Linear));
        }

        Matrix4 em;
        bool haveMatrix = false;
        if (picture) {
            bool pushedColour = false, pushedParams = false;
            if (record && (record->mFlags & SymbolOverride::kColour)) {
                // This replaces the figure's colour constant for the element, so the figure's
                // colour must be multiplied in.
                renderer.PushShaderConstantMatrixByIndex(kConstantColourXform,
                                                         record->mColourParams.GetColourMatrix() * colour);
                pushedColour = true;
            }
            if (record && (record->mFlags & (SymbolOverride::kBloom | SymbolOverride::kLight))) {
                Vector3 p = params;
                // Replaces the figure's light: 51 becomes 0.2 and 255 becomes 1.
                if (record->mFlags & SymbolOverride::kLight) p.y = static_cast<float>(record->mLight) / 255.0f;
                if (pass.bloom && (record->mFlags & SymbolOverride::kBloom)) p.z = 0.0f;
                // Pushes only on a real change; pushedParams keeps the pop below in balance.
                if (!(p == params)) {
                    PushParams(renderer, p);
                    pushedParams = true;
                }
            }
            em = ComputeElementMatrix(element, parent, offset, figure.mHatOffset);
            haveMatrix = true;
            const Matrix4 draw = pass.model * em;
            if (pass.erosion) renderer.PushShaderConstantMatrix(kErosionMatrixConstant, pass.placement * em);
            // The counter runs on through followers, so elements with pictures get distinct
            // references: 2 for the first, 3 for the next.
            if (pass.passCount > 1)
                renderer.SetStencilFunc(pass.stencilFunction, static_cast<int32_t>(pass.elementCounter + 2),
                                        0xFFFFFFFFu);
            // A picture comes with its build, which was bound above, so the current build is the
            // one that owns these vertex ranges.
            if (AnimBuild* current = pass.currentBuild) {
                DrawRange(renderer, current->secondaryVertexBuffer, draw, picture->secondaryFirstVertex,
                          picture->secondaryVertexCount);
                DrawRange(renderer, current->primaryVertexBuffer, draw, picture->firstVertex, picture->vertexCount);
            }
            if (pass.erosion) renderer.PopShaderConstant(kErosionMatrixConstant);
            if (pushedParams) renderer.PopShaderConstantByIndex(kConstantParams);
            if (pushedColour) renderer.PopShaderConstantByIndex(kConstantColourXform);
            ++pass.elementCounter;
        }

        if (figure.mFollowers.empty()) continue;
        const FollowerList* list = figure.FindFollowers(element.symbol.GetHash());
        if (!list) continue;
        // Without a picture the matrix was not computed, but the followers still need it as their
        // parent.
        if (!haveMatrix) em = ComputeElementMatrix(element, parent, offset, figure.mHatOffset);
        for (AnimFollowerSnapshot& follower : list->snapshots) {
            const AnimFrame* followerFrame =
                follower.mAnim ? follower.mAnim->GetFrameAt(static_cast<int>(follower.mPlayMode), follower.mTime)
                               : nullptr;
            if (!followerFrame) continue;
            Matrix4 p = em;
            bool handedOn = mirrored;
            // After this step the follower is mirrored exactly when its own facing is. Under a
            // mirrored leader, kMirror flips and hands on false; under an unmirrored one it leaves
            // the matrix alone.
            if (follower.mMirrorMode != AnimFollowerSnapshot::kNoMirror &&
                mirrored != (follower.mMirrorMode == AnimFollowerSnapshot::kMirrorWhenLeaderIsNot)) {
                // Negating the first column mirrors x in the follower's space and leaves the
                // origin where it is. The follower's offset is applied inside this matrix, so its
                // x is mirrored too.
                for (int i : {0, 4, 8, 12}) p[i] = -p[i];
                handedOn = !mirrored;
            }
            const ExchangeSwaps followerSwaps = ComputeSymbolExchangeSwaps(*followerFrame, follower.mExchanges);
            Vector3 followerParams = params;
            followerParams.y = static_cast<float>(follower.mLightOverride) / 255.0f;
            // A follower with an effect but no bloom symbols gets 0 throughout. Otherwise it
            // starts at 1, and its symbols with a bloom override go to 0 one by one.
            if (pass.bloom) followerParams.z = (follower.mHasBloomEffect && !follower.mAnySymbolBloom) ? 0.0f : 1.0f;
            DrawAnimFrame(pass, *followerFrame, followerParams, followerSwaps, follower, handedOn, &p,
                          &follower.mOffset);
        }
    }

    // Popped in the reverse order of the pushes, which gives a leader its own constants back after
    // a follower.
    renderer.PopShaderConstantByIndex(kConstantColourXform);
    renderer.PopShaderConstantByIndex(kConstantParams);
}
