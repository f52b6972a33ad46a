#include "game/render/animframedrawing.h"

#include <algorithm>
#include <cmath>

#include "animlib/animation.h"
#include "animlib/animbuild.h"
#include "renderlib/renderer.h"

// --- Copies ---

void AnimFigureCopy::CopyFigure(AnimNode& node, std::vector<const AnimNode*>& chain) {
    mAnim = node.GetAnimation();
    mBuild = node.GetBuild();
    mPlayMode = node.mPlayMode;
    mTime = node.mTime;
    mLightOverride = node.mLightOverride;
    mColourParams = node.mColourParams;
    mHiddenLayers = node.mHiddenLayers;
    mSymbolOverrides = node.GetSymbolOverrides();
    node.GetSymbolExchanges(mExchanges);
    mHatOffset = node.mHatOffset;
    mPointFiltering = node.mPointFiltering;
    mAnySymbolBloom = node.mAnySymbolBloom;

    chain.push_back(&node);
    for (const auto& [symbol, entries] : node.GetSymbolFollowers()) {
        for (const SymbolFollowerEntry& entry : entries) {
            AnimNode* follower = entry.mFollower;
            if (!follower || follower->mHidden) continue;
            if (follower->GetParent() && follower->GetParent()->mHidden) continue;
            if (!follower->GetAnimation() || !follower->GetBuild()) continue;
            // A follower that leads, directly or not, a node above it would copy itself forever.
            if (std::find(chain.begin(), chain.end(), follower) != chain.end()) continue;
            AnimFollowerSnapshot snapshot;
            snapshot.CopyFigure(*follower, chain);
            snapshot.mOffset = entry.mOffset;
            snapshot.mHasBloomEffect = follower->mBloomEffect != INVALID_RESOURCE_HANDLE;
            if (follower->mFollowFlags & AnimNode::kFollowOwnFacing)
                snapshot.mMirrorMode = IsMirroredFacing(follower->mFacing)
                                           ? AnimFollowerSnapshot::kMirrorWhenLeaderIsNot
                                           : AnimFollowerSnapshot::kMirror;
            mFollowers[symbol].push_back(std::move(snapshot));
        }
    }
    chain.pop_back();
}

bool AnimFollowerSnapshot::HasBloom() const {
    if (mHasBloomEffect || mAnySymbolBloom) return true;
    for (const auto& [symbol, list] : mFollowers)
        for (const AnimFollowerSnapshot& follower : list)
            if (follower.HasBloom()) return true;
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
        m[3] += hatOffset.x * m[0] + hatOffset.y * m[1];
        m[7] += hatOffset.x * m[4] + hatOffset.y * m[5];
    }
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
    if (facing == AnimNode::kNoFacing) return facingScale;
    if (orientation == 1 || orientation == 2) {
        float angle = angleDegrees;
        if (orientation == 2) angle -= cameraHeading * (180.0f / kMathPi);
        Matrix4 rotY, rotX;
        Matrix4RotationY(rotY, angle);
        rotX.MakeRotationX(90.0f);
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
    for (uint32_t i = frame.elementCount; i-- > 0;) {
        const uint32_t symbol = frame.elements[i].symbol.GetHash();
        const auto index = static_cast<int32_t>(i);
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
    PushParams(renderer, params);
    renderer.PushShaderConstantMatrixByIndex(kConstantColourXform, colour);

    for (uint32_t n = 0; n < frame.elementCount; ++n) {
        const uint32_t e = ExchangedIndex(frame.elementCount - 1 - n, swaps);
        if (e >= frame.elementCount) continue;
        const AnimElement& element = frame.elements[e];
        if (!figure.mHiddenLayers.empty() &&
            std::binary_search(figure.mHiddenLayers.begin(), figure.mHiddenLayers.end(), element.layer.GetHash()))
            continue;
        SymbolOverride* record =
            figure.mSymbolOverrides.Empty() ? nullptr : figure.mSymbolOverrides.Find(element.symbol.GetHash());
        if (record && (record->mFlags & SymbolOverride::kHidden)) continue;

        AnimBuild* build = figure.mBuild;
        const BuildFrame* picture = nullptr;
        if (record && (record->mFlags & SymbolOverride::kBuild)) {
            build = record->mOverrideBuild;
            if (build) picture = build->FindSymbolFrame(record->mOverrideSymbol.GetHash(), element.buildFrame);
        } else if (build) {
            picture = build->FindSymbolFrame(element.symbol.GetHash(), element.buildFrame);
        }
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
                renderer.PushShaderConstantMatrixByIndex(kConstantColourXform,
                                                         record->mColourParams.GetColourMatrix() * colour);
                pushedColour = true;
            }
            if (record && (record->mFlags & (SymbolOverride::kBloom | SymbolOverride::kLight))) {
                Vector3 p = params;
                if (record->mFlags & SymbolOverride::kLight) p.y = static_cast<float>(record->mLight) / 255.0f;
                if (pass.bloom && (record->mFlags & SymbolOverride::kBloom)) p.z = 0.0f;
                if (!(p == params)) {
                    PushParams(renderer, p);
                    pushedParams = true;
                }
            }
            em = ComputeElementMatrix(element, parent, offset, figure.mHatOffset);
            haveMatrix = true;
            const Matrix4 draw = pass.model * em;
            if (pass.erosion) renderer.PushShaderConstantMatrix(kErosionMatrixConstant, pass.placement * em);
            if (pass.passCount > 1)
                renderer.SetStencilFunc(pass.stencilFunction, static_cast<int32_t>(pass.elementCounter + 2),
                                        0xFFFFFFFFu);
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
        auto list = figure.mFollowers.find(element.symbol.GetHash());
        if (list == figure.mFollowers.end()) continue;
        if (!haveMatrix) em = ComputeElementMatrix(element, parent, offset, figure.mHatOffset);
        for (AnimFollowerSnapshot& follower : list->second) {
            const AnimFrame* followerFrame =
                follower.mAnim ? follower.mAnim->GetFrameAt(static_cast<int>(follower.mPlayMode), follower.mTime)
                               : nullptr;
            if (!followerFrame) continue;
            Matrix4 p = em;
            bool handedOn = mirrored;
            if (follower.mMirrorMode != AnimFollowerSnapshot::kNoMirror &&
                mirrored != (follower.mMirrorMode == AnimFollowerSnapshot::kMirrorWhenLeaderIsNot)) {
                for (int i : {0, 4, 8, 12}) p[i] = -p[i];
                handedOn = !mirrored;
            }
            const ExchangeSwaps followerSwaps = ComputeSymbolExchangeSwaps(*followerFrame, follower.mExchanges);
            Vector3 followerParams = params;
            followerParams.y = static_cast<float>(follower.mLightOverride) / 255.0f;
            if (pass.bloom) followerParams.z = (follower.mHasBloomEffect && !follower.mAnySymbolBloom) ? 0.0f : 1.0f;
            DrawAnimFrame(pass, *followerFrame, followerParams, followerSwaps, follower, handedOn, &p,
                          &follower.mOffset);
        }
    }

    renderer.PopShaderConstantByIndex(kConstantColourXform);
    renderer.PopShaderConstantByIndex(kConstantParams);
}
