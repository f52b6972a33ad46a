/*
 * Takes a snapshot of an AnimNode and later draws the figure from it. The constructor reads the
 * node's settings, figure, tick time, camera heading and ocean; Execute then works from the job's
 * members and does not go back to the node. Execute picks the effect, sets textures, constants and
 * depth state, draws the frame in one pass or two through DrawAnimFrame, and then pops the
 * constants and resets the depth, stencil and scissor state. Pushes and pops depend on the same
 * conditions, so a change to one side needs the matching change on the other.
 */
#include "game/render/animrenderjob.h"

#include <cmath>
#include <vector>

#include "animlib/animation.h"
#include "animlib/animmanager.h"
#include "game/components/mapcomponent.h"
#include "game/level/oceanrenderer.h"
#include "game/render/animnode.h"
#include "renderlib/gamerenderer.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"

AnimRenderJob::AnimRenderJob(AnimNode& node, const Matrix4& world)
    : RenderJob(&node),
      mWorld(world),
      mScale(node.mScale),
      mFacing(node.mFacing),
      mOrientation(node.mOrientation),
      mOrientationAngle(node.mOrientationAngle),
      mErosionParams(node.mErosionParams),
      mFloatParams(node.mFloatParams),
      mOceanBlendParams(node.mOceanBlendParams),
      mHaunt(node.mHaunt),
      mIsUI(node.IsUI()),
      mDefaultEffect(node.mDefaultEffect),
      mBloomEffect(node.mBloomEffect),
      mRandomSeed(node.mRandomSeed),
      mDepthTest(node.mDepthTest),
      mDepthWrite(node.mDepthWrite),
      mDepthBias(node.mDepthBias),
      mVertexDescription(node.mVertexDescription),
      mUseColourCube(node.mUseColourCube),
      mManager(node.GetManager()) {
    std::vector<const AnimNode*> chain;
    // The answer tells whether the figure's copies fitted; CacheRenderJob does not queue an
    // incomplete job.
    mComplete = mFigure.CopyFigure(node, chain);
    // An x below 0 (or not a number) blends into no ocean.
    if (mOceanBlendParams.x >= 0.0f) mOcean = FindOceanRenderer(node.GetSimulation());
    // Execute reads the two light values only when the colour cube is used, so they are copied
    // only then.
    if (mUseColourCube) {
        mWorldSpaceAmbientLightPos = node.mWorldSpaceAmbientLightPos;
        mUILightParams = node.mUILightParams;
    }
    // Tick time and camera heading are sampled now, so that Execute needs no simulation.
    if (Simulation* sim = node.GetSimulation()) mTickSeconds = sim->GetUpdateTickTime().Seconds();
    mCameraHeading = node.CameraHeading();
}

// Uses the first map component and ignores further ones; a missing step on the way gives null. The
// cast relies on the record for this component ID listing nothing but MapComponents.
OceanRenderer* FindOceanRenderer(const Simulation* simulation) {
    const cEntityManager* manager = simulation ? simulation->GetEntityManager() : nullptr;
    const ComponentTypeRecord* maps = manager ? manager->GetTypeRecord(MapComponent::kComponentID) : nullptr;
    if (!maps || maps->mComponents.empty()) return nullptr;
    return static_cast<const MapComponent*>(maps->mComponents.front())->GetOceanRenderer();
}

bool AnimRenderJob::HasBloomFollower() const {
    for (const FollowerList& list : mFigure.mFollowers)
        for (const AnimFollowerSnapshot& follower : list.snapshots)
            if (follower.HasBloom()) return true;
    return false;
}

// In the bloom pass the order is haunted, the node's bloom effect, its own blooming symbols,
// blooming followers, then the renderer's default; erosion plays no part there. In other passes
// the sign of erosion decides first.
ResourceHandle AnimRenderJob::ChooseEffect(const GameRenderer* game, int pass, bool haunted, float erosion,
                                           Vector3& params) const {
    auto managerEffect = [this](AnimManager::Effect effect) {
        return mManager ? mManager->GetEffect(effect) : INVALID_RESOURCE_HANDLE;
    };
    if (pass == GameRenderer::kPassBloom) {
        if (haunted) return managerEffect(AnimManager::kBloomHauntedEffect);
        if (mBloomEffect != INVALID_RESOURCE_HANDLE) return mBloomEffect;
        if (mFigure.mAnySymbolBloom) return mDefaultEffect;
        if (HasBloomFollower()) {
            // Execute has already set z to 1 when the figure's own symbols bloom; this covers the
            // case where only a follower does.
            params.z = 1.0f;
            return mDefaultEffect;
        }
        return game ? static_cast<ResourceHandle>(game->GetDefaultEffect(GameRenderer::kPassBloom))
                    : INVALID_RESOURCE_HANDLE;
    }
    if (erosion == 0.0f) return haunted ? managerEffect(AnimManager::kHauntedEffect) : mDefaultEffect;
    if (erosion > 0.0f) {
        if (haunted) return managerEffect(AnimManager::kFadeHauntedEffect);
        if (mIsUI) return game ? game->mUIAnimEffect : INVALID_RESOURCE_HANDLE;
        return managerEffect(AnimManager::kFadeEffect);
    }
    // Below zero, or no number: the hologram.
    if (mIsUI) return game ? game->mUIHoloAnimEffect : INVALID_RESOURCE_HANDLE;
    // Reached whether haunted or not, so the hologram takes precedence over the haunt effect.
    return managerEffect(AnimManager::kHoloEffect);
}

void AnimRenderJob::Execute(Renderer& renderer, const ViewData& view, const PassData*) {
    // With another kind of Renderer game is null: the figure is drawn as in the normal pass, and
    // effects or textures taken from the GameRenderer become invalid handles.
    auto* game = dynamic_cast<GameRenderer*>(&renderer);
    // Interface quads queued before the figure lie beneath it.
    if (game) game->FlushSpriteBatch();
    const int pass = game ? game->GetCurrentPass() : GameRenderer::kPassNormal;
    const AnimFrame* frame =
        mFigure.mAnim ? mFigure.mAnim->GetFrameAt(static_cast<int>(mFigure.mPlayMode), mFigure.mTime) : nullptr;
    // Leaves before any effect, texture or constant is set, so there is nothing to undo.
    if (!frame) return;

    const Matrix4 facingScale = FacingScaleMatrix(mWorld, mScale, mFacing);
    const Matrix4 model =
        FigureModelMatrix(mWorld, view.mView, facingScale, mFacing, mOrientation, mOrientationAngle, mCameraHeading);

    // The light override is scaled from 0..255 to 0..1, so 51 becomes 0.2. The x and z values
    // start at 0 and are switched to 1 for the stencil pass and for bloom.
    Vector3 params(0.0f, static_cast<float>(mFigure.mLightOverride) / 255.0f, 0.0f);
    const float e = mErosionParams.z;
    const bool erosion = e != 0.0f;
    const bool haunted = mHaunt != 0.0f;
    if (pass == GameRenderer::kPassBloom && !haunted && mFigure.mAnySymbolBloom) params.z = 1.0f;
    renderer.SetEffect(ChooseEffect(game, pass, haunted, e, params));

    if (erosion) {
        // Written as !(e >= 0) so that a value that is not a number counts as hologram, as it does
        // in ChooseEffect outside the bloom pass.
        const bool holo = pass != GameRenderer::kPassBloom && !(e >= 0.0f);
        ResourceHandle texture = INVALID_RESOURCE_HANDLE;
        if (mManager) texture = holo ? mManager->GetHoloTexture() : mManager->GetErosionTexture();
        renderer.SetTexture(2, texture);
        renderer.SetTextureAddressMode(2, TextureAddressMode::Repeat);
        renderer.SetTextureFilter(2, TextureFilter::Linear, TextureFilter::Linear, MipFilter::None);
    }

    const float erosionValues[3] = {mErosionParams.x, mErosionParams.y, mErosionParams.z};
    const float floatValues[3] = {mFloatParams.x, mFloatParams.y, mFloatParams.z};
    const float oceanValues[4] = {mOceanBlendParams.x, mOceanBlendParams.y, mOceanBlendParams.z, mOceanBlendParams.w};
    // These three are named locals because a temporary would end with its own statement, before
    // anything is drawn. The arrays are declared earlier and so outlive them.
    ScopedShaderConstant erosionConstant(renderer, erosion ? 0 : 1, kConstantErosionParams, 3, erosionValues);
    ScopedShaderConstant floatConstant(renderer, 2, kConstantFloatParams, 3, floatValues);
    ScopedShaderConstant oceanConstant(renderer, 2, kConstantOceanBlendParams, 4, oceanValues);

    // The colour cube and the ocean both use texture slot 4, so at most one is bound, and the
    // colour cube wins.
    if (mUseColourCube) {
        renderer.SetTexture(4, game ? game->mColourCubeTexture : INVALID_RESOURCE_HANDLE);
        const float light[4] = {mUILightParams.x, mUILightParams.y, mUILightParams.z, mUILightParams.w};
        const float ambient[3] = {mWorldSpaceAmbientLightPos.x, mWorldSpaceAmbientLightPos.y,
                                  mWorldSpaceAmbientLightPos.z};
        renderer.PushShaderConstant(kUILightParamsConstant, 4, light);
        renderer.PushShaderConstant(kAmbientLightPosConstant, 3, ambient);
    } else if (mOcean) {
        mOcean->SetNoiseUniforms(renderer, false);
        renderer.SetTexture(4, mOcean->GetTexture());
        renderer.SetTextureAddressMode(4, TextureAddressMode::Clamp);
        renderer.SetTextureFilter(4, TextureFilter::Linear, TextureFilter::Linear, MipFilter::None);
    }

    const bool hauntPushed = mHaunt > 0.0f;
    if (hauntPushed) {
        // The sine lies between -1 and 1, so the divisors below stay within 11..13, 6..8 and 7..9
        // and cannot reach 0. A seed of 0 gives 1/12, 1/7 and 1/8.
        const float s = std::sin(mRandomSeed);
        const float haunt[4] = {3.0f * mTickSeconds, mRandomSeed, mHaunt, 5.0f};
        const float haunt2[4] = {1.0f / (12.0f + s), 1.0f / (7.0f - s), 1.0f / (8.0f + s), 0.0f};
        renderer.PushShaderConstantByIndex(kConstantHauntParams, 4, haunt);
        renderer.PushShaderConstantByIndex(kConstantHauntParams2, 4, haunt2);
    }

    renderer.SetBlendMode(BlendMode::Premultiplied);
    // Writing depth without testing it needs the function Always, so that each pixel passes; with
    // neither wanted the test is off.
    if (mDepthTest)
        renderer.SetDepthFunc(CompareFunction::LessEqual);
    else if (mDepthWrite)
        renderer.SetDepthFunc(CompareFunction::Always);
    else
        renderer.SetDepthFunc(CompareFunction::TestOff);
    if (mDepthTest || mDepthWrite) renderer.SetDepthBias(mDepthBias);
    // A first value of -1 marks that no scissor rectangle is set.
    const bool scissor = mScissor[0] != -1;
    if (scissor) renderer.EnableScissor(mScissor[0], mScissor[1], mScissor[2], mScissor[3]);
    renderer.SetVertexDescription(mVertexDescription);

    Matrix4 rotation;
    Matrix4RotationY(rotation, mOrientationAngle);
    FrameDrawPass draw;
    draw.renderer = &renderer;
    draw.model = model;
    // Unlike model, this matrix is built without the view or the camera heading.
    draw.placement = mWorld * rotation * facingScale;
    draw.bloom = pass == GameRenderer::kPassBloom && !haunted;
    draw.erosion = erosion;
    const ExchangeSwaps swaps = ComputeSymbolExchangeSwaps(*frame, mFigure.mExchanges);
    // A see-through figure takes two passes in the normal pass: a multiply alpha of 128 gives 2,
    // while 255, or any alpha in the bloom pass, gives 1.
    draw.passCount = (pass == GameRenderer::kPassNormal && mFigure.mColourParams.GetMultColour().a < 255) ? 2 : 1;

    for (int p = 0; p < draw.passCount; ++p) {
        // Both passes walk the same frame, so the count restarts to number the elements alike in
        // each.
        draw.elementCounter = 0;
        Vector3 passParams = params;
        // The first of two passes leaves colour and depth alone and only marks the stencil,
        // replacing the stored value wherever an element is drawn.
        if (draw.passCount == 2 && p == 0) {
            renderer.SetColourWrite(false);
            renderer.SetDepthWrite(false);
            renderer.SetStencilWrite(true);
            renderer.SetStencilOp(StencilOperation::Keep, StencilOperation::Keep, StencilOperation::Replace);
            draw.stencilFunction = CompareFunction::Always;
            passParams.x = 1.0f;
        } else if (draw.passCount == 2) {
            // Keep holds the marks of the first pass unchanged while the colour pass compares
            // against them.
            renderer.SetStencilOp(StencilOperation::Keep, StencilOperation::Keep, StencilOperation::Keep);
            draw.stencilFunction = CompareFunction::GreaterEqual;
            passParams.x = 0.0f;
        }
        // True at once for a single pass, so this also sets the write state of an opaque figure.
        // With two passes it undoes the colour and stencil switches of the first.
        if (p == draw.passCount - 1) {
            renderer.SetColourWrite(true);
            renderer.SetDepthWrite(mDepthWrite != 0);
            renderer.SetStencilWrite(false);
        }
        DrawAnimFrame(draw, *frame, passParams, swaps, mFigure, IsMirroredFacing(mFacing), nullptr, nullptr);
    }

    // Constants are popped in the reverse order of their pushes, the haunt pair before the colour
    // cube or ocean ones.
    if (hauntPushed) {
        renderer.PopShaderConstantByIndex(kConstantHauntParams2);
        renderer.PopShaderConstantByIndex(kConstantHauntParams);
    }
    if (mUseColourCube) {
        renderer.PopShaderConstant(kAmbientLightPosConstant);
        renderer.PopShaderConstant(kUILightParamsConstant);
    } else if (mOcean) {
        mOcean->PopShaderConstants(renderer, false);
    }
    // The stencil test is switched off only after two passes, since a single pass sets no stencil
    // function in the draw settings here.
    if (draw.passCount == 2) renderer.SetStencilFunc(CompareFunction::TestOff, 0, 0xFFFFFFFFu);
    // Returns depth and colour writing to plain values for whatever draws next; blend mode, effect
    // and vertex description stay as this figure set them.
    renderer.SetDepthFunc(CompareFunction::TestOff);
    renderer.SetDepthWrite(false);
    renderer.SetDepthBias(0.0f);
    renderer.SetColourWrite(true);
    if (scissor) renderer.DisableScissor();
}
