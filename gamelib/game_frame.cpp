// The frame's caching and drawing: what is drawn is copied out of the simulation into the frame's
// record under the simulation lock, then drawn from there in a fixed order of passes.
#include <algorithm>
#include <chrono>
#include <numeric>

#include "animlib/vfxemitterpool.h"
#include "gamelib/framescratch.h"
#include "gamelib/game.h"
#include "mathlib/frustum.h"
#include "networklib/manager/networkmanager.h"
#include "transport/rakpeer.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "simlib/camera.h"
#include "simlib/sceneroots.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "util/hashedstring.h"
#include "util/profiler.h"

namespace {

// Shader constants are pushed and popped by the hash of their name. The hash ignores case, so the
// spelling here need not match the shader's capitals.
constexpr uint32_t kCameraRight = HashStringNoCase("cameraright");
constexpr uint32_t kScreenParams = HashStringNoCase("screen_params");
constexpr uint32_t kTimeParams = HashStringNoCase("timeparams");
constexpr uint32_t kMatrixPVW = HashStringNoCase("matrixpvw");
// Render-buffer flags of "PrimaryRT"'s depth and stencil.
constexpr uint32_t kDepthBuffer = 1;
// A separate bit from the depth flag, so the two can be combined: 1 | 2 asks for one buffer that
// holds both.
constexpr uint32_t kStencilBuffer = 2;
// A world pass drawn to the screen itself (handle 0 is a render target like any other).
constexpr int32_t kScreenTarget = -2;

// The layer sits in bits 60 to 62 of the key, giving 0 to 7. A key starting 0x5 gives layer 5, and
// so does one starting 0xD, because the mask drops bit 63. Being near the top of the key, the
// layer outweighs all lower bits when batches are sorted.
int LayerOf(uint64_t sortKey) { return static_cast<int>((sortKey >> 60) & 7); }

// The divisor is fixed at the ring's size, so slots that still hold zero pull the mean down: 60
// slots of 4 and 60 of 0 give 2.
float Mean(const float (&ring)[120]) { return std::accumulate(std::begin(ring), std::end(ring), 0.0f) / 120.0f; }

// The frames over the seconds they took, not the mean of each frame's own rate: one frame of a
// few microseconds (a wait cut short) would otherwise count as a million frames a second. Frames
// without a time of their own (forced draws, slots not yet written) do not count.
float FrameRate(const float (&times)[120]) {
    // Two frames of 0.01 and 0.03 seconds give 2 / 0.04 = 50 frames a second, where averaging
    // their own rates of 100 and 33.3 would give about 67.
    float seconds = 0.0f;
    int frames = 0;
    for (const float time : times) {
        if (time <= 0.0f) continue;
        seconds += time;
        ++frames;
    }
    // A ring with no timed frame gives 0 instead of dividing by zero, so callers must treat 0 as
    // "no rate yet".
    return seconds > 0.0f ? static_cast<float>(frames) / seconds : 0.0f;
}

}  // namespace

// Hands out the address of the game's single frame record, so every caller shares it. The scratch
// arena is requested first, before anyone can start to fill the record.
RenderFrameData* cGame::GetRenderFrameData() {
    CreateFrameScratchArena();
    return &mRenderFrameData;
}

// Null is a valid result for these factories: the caching and drawing code tests each pass it uses
// and leaves its step out when there is none.
std::unique_ptr<LightBufferPass> cGame::CreateLightBufferPass() { return nullptr; }
std::unique_ptr<cEventListener> cGame::CreateDepthPrepass() { return nullptr; }
std::unique_ptr<PostProcessPass> cGame::CreatePostProcessPass() { return nullptr; }
std::unique_ptr<MapPass> cGame::CreateMapPass() { return nullptr; }
std::unique_ptr<DeveloperUiPass> cGame::CreateDeveloperUiPass() { return nullptr; }

// Releases the passes in the reverse of the order CreateFramePasses builds them, so a later pass
// goes before the ones that already existed when it was made.
void cGame::DestroyFramePasses() {
    mDeveloperUiPass.reset();
    mMapPass.reset();
    mPostProcessPass.reset();
    mDepthPrepass.reset();
    mLightBufferPass.reset();
}

// Assigning over a live pass destroys the old one only after its replacement is built. Call
// DestroyFramePasses first if the two must not exist together.
void cGame::CreateFramePasses() {
    mLightBufferPass = CreateLightBufferPass();
    mDepthPrepass = CreateDepthPrepass();
    mPostProcessPass = CreatePostProcessPass();
    mMapPass = CreateMapPass();
    mDeveloperUiPass = CreateDeveloperUiPass();
}

// --- Caching ---

void cGame::ActualCacheRender(RenderFrameData* frame, float dt) {
    ProfileScope zone("ActualCacheRender", __FILE__, __LINE__);
    // A renderer without its managers (not initialised) has no constants to push sets into.
    if (!frame || !mRenderer || !mRenderer->GetShaderConstants()) return;
    frame->mFrameTime = dt;
    frame->mSimulationTime = mSimulation ? mSimulation->GetSimulationTime() : 0.0f;
    // Here, not while drawing: the next simulation step writes its timings as the frame draws.
    RecordFrameStatistics(dt);
    // The switch is copied once per frame, so DrawCacheRender decides by the same value that
    // decided whether the series were fed, even if mPerfGraph changes in between.
    mPerfGraphShown = mPerfGraph;
    // Must follow RecordFrameStatistics, since it reads the slot that call has just written.
    if (mPerfGraphShown) FeedPerfGraphs();
    if (mSimulation) {
        // CacheWorld writes the camera's matrices into the current set, so the camera set has to
        // be pushed around it.
        mRenderer->PushMatrixSet(GameRenderer::kSetCamera);
        CacheWorld(frame->mWorld);
        mRenderer->PopMatrixSet();
    }
    if (mDebugRender) mRenderer->CacheDebugLayer(GameRenderer::kWorldDebugLayer, frame->mWorldDebugLayer);
    mRenderer->PushMatrixSet(GameRenderer::kSetUI);
    SceneGraphNode* uiRoot = mScene ? mScene->GetUIRoot() : nullptr;
    // When the UI is not cached, no jobs are added to the record, and since CacheRenderUI empties
    // the list after drawing, the last frame's UI is not drawn again.
    if (mRunState == RUN_STATE_RUNNING && uiRoot) {
        CacheOrthoSceneGraph(frame->mUI, mRenderer->GetMatrix(GameRenderer::kViewMatrix),
                             mRenderer->GetMatrix(GameRenderer::kProjectionMatrix), uiRoot);
    }
    mRenderer->PopMatrixSet();
    if (mDebugRender) mRenderer->CacheDebugLayer(GameRenderer::kScreenDebugLayer, frame->mScreenDebugLayer);
    // Runs after both layers have been copied into the frame, and also when debug drawing is off,
    // so that queued shapes do not carry over to the next frame.
    mRenderer->ClearDebugLayers();
}

void cGame::CacheWorld(WorldRenderData& world) {
    ProfileScope zone("CacheWorld", __FILE__, __LINE__);
    if (mLightBufferPass) mLightBufferPass->CacheLights(*mSimulation);
    // Without a camera the set keeps the matrices it already had, and those are what the frame
    // records below.
    if (Camera* camera = mSimulation->GetCamera()) {
        mRenderer->SetMatrix(GameRenderer::kViewMatrix, camera->GetViewMatrix());
        mRenderer->SetMatrix(GameRenderer::kProjectionMatrix, camera->GetProjectionMatrix());
    }
    world.mView = mRenderer->GetMatrix(GameRenderer::kViewMatrix);
    world.mProjection = mRenderer->GetMatrix(GameRenderer::kProjectionMatrix);
    // The view's first row: the camera's right in world space.
    world.mCameraRight = Vector3(world.mView[0], world.mView[1], world.mView[2]);
    // Reset before the early return below, so a frame without a world root cannot inherit an old
    // mini-map request. The ocean is cached before that return and does not depend on the root.
    world.mMiniMapCached = false;
    world.mOceanCached = mMapPass && mMapPass->CacheOcean(*mSimulation);
    SceneGraphNode* root = mScene ? mScene->GetWorldRoot() : nullptr;
    if (!root) return;
    if (mMapPass) world.mMiniMapCached = mMapPass->CacheMiniMap(*mSimulation);
    CacheWorldSceneGraph(world, world.mView, world.mProjection, root);
    // Comes last, so the pass sees the view data and batches already filled in.
    if (mPostProcessPass) mPostProcessPass->CacheForRender(world);
}

// Collects the visible nodes into mRenderList, then turns each into a batch of render jobs.
// Everything drawing needs is left in the world record, and the list itself is emptied for the UI
// to use next.
void cGame::CacheWorldSceneGraph(WorldRenderData& world, const Matrix4& view, const Matrix4& projection,
                                 SceneGraphNode* root) {
    ProfileScope zone("CacheWorldSceneGraph", __FILE__, __LINE__);
    // The view is applied first and the projection second, so the frustum built from the product
    // is in world space and can be tested against world positions.
    world.mViewData = ViewData{view, projection, Frustum(projection * view)};
    mRenderList.reserve(static_cast<size_t>(mSimulation ? std::max(mSimulation->GetEntityCount(), 1) : 1));
    {
        ProfileScope collect("CollectNodes", __FILE__, __LINE__);
        root->Collect(world.mViewData, Matrix4(), mRenderList, 0);
        if (mVFXEmitterPool) mVFXEmitterPool->CacheForRender(world.mViewData, mRenderList, 0);
    }
    {
        ProfileScope draw("DrawNodes", __FILE__, __LINE__);
        // The extra 100 slots keep a slowly growing scene from reallocating each frame: 250
        // entries against a smaller array make it 350. It is done before the loop because a resize
        // would invalidate the batch reference taken there.
        if (world.mBatches.size() < mRenderList.size()) world.mBatches.resize(mRenderList.size() + 100);
        uint32_t used = world.mUsedBatches.load(std::memory_order_relaxed);
        for (const CollectedNode& entry : mRenderList) {
            RenderBatch& batch = world.mBatches[used];
            // Key and layer are written before it is known whether the node has jobs. That is
            // harmless, since the next entry overwrites an unclaimed slot: if the second of three
            // nodes caches nothing, the third lands in slot 1 and the count ends at 2.
            batch.mSortKey = entry.mSortKey;
            batch.mLayer = LayerOf(entry.mSortKey);
            // Hidden nodes are expected to be left out during Collect; this checks that none
            // reached the list.
            ORVU_ASSERT(!entry.mNode->mHidden);
            entry.mNode->CacheRenderJob(entry.mWorld, batch.mJobs);
            // A node that cached nothing leaves its slot to the next.
            if (!batch.mJobs.empty()) ++used;
        }
        // Published once, after the batches are filled. The release store pairs with the acquire
        // loads in the drawing code, so whoever sees the new count also sees the batches it
        // covers.
        world.mUsedBatches.store(used, std::memory_order_release);
    }
    mRenderList.clear();
}

// Unlike the world, the UI goes into one flat job list without sort keys or layers, so it is drawn
// in exactly the order Collect returned the nodes.
void cGame::CacheOrthoSceneGraph(UIRenderData& ui, const Matrix4& view, const Matrix4& projection,
                                 SceneGraphNode* root) {
    ProfileScope zone("CacheOrthoSceneGraph", __FILE__, __LINE__);
    ui.mViewData = ViewData{view, projection, Frustum(projection * view)};
    mRenderer->SetCurrentMatrices(view, projection);
    root->Collect(ui.mViewData, Matrix4(), mRenderList, 0);
    for (const CollectedNode& entry : mRenderList) {
        ORVU_ASSERT(!entry.mNode->mHidden);
        entry.mNode->CacheRenderJob(entry.mWorld, ui.mJobs);
    }
    // The list is shared with the world's caching, so leftovers here would turn up as world nodes
    // in the next frame.
    mRenderList.clear();
}

// --- Drawing ---

// The series are fed only while the graphs are shown: the peer's statistics take its lock.
void cGame::FeedPerfGraphs() {
    PerfSample sample;
    // RecordFrameStatistics has already advanced the counter, so the newest sample is one slot
    // back. After the first frame the count is 1 and the slot is 0. Adding kFrameSamples before
    // subtracting keeps the sum from going below zero.
    const uint32_t last = (mFrameCount + kFrameSamples - 1) % kFrameSamples;
    sample.simulation = mStepTimes[last];
    sample.scripts = mScriptTimes[last];
    sample.physics = mPhysicsTimes[last];
    sample.simulationMean = Mean(mStepTimes);
    sample.scriptsMean = Mean(mScriptTimes);
    sample.physicsMean = Mean(mPhysicsTimes);
    // This frame has not been drawn yet, so the value is the time of an earlier draw.
    sample.render = mLastDrawMs;
    const float frameRate = GetAverageFrameRate();
    // Turns the rate back into milliseconds per frame, 50 frames a second being 20 ms. A rate of 0
    // means no timed frames and must not be divided by.
    sample.frameMean = frameRate > 0.0f ? 1000.0f / frameRate : 0.0f;
    RakNet::RakPeer* peer = mNetworkManager ? mNetworkManager->GetPeer() : nullptr;
    if (peer && mNetworkManager->IsInNetworkGame()) {
        RakNet::RakNetStatistics stats;
        // The unassigned address asks RakNet for the totals over all connections, not those of one
        // peer.
        if (peer->GetStatistics(RakNet::UNASSIGNED_SYSTEM_ADDRESS, &stats)) {
            const uint64_t* second = stats.valueOverLastSecond;
            sample.pushed = static_cast<float>(second[RakNet::USER_MESSAGE_BYTES_PUSHED]);
            sample.sent = static_cast<float>(second[RakNet::USER_MESSAGE_BYTES_SENT]);
            sample.resent = static_cast<float>(second[RakNet::USER_MESSAGE_BYTES_RESENT]);
            sample.processed = static_cast<float>(second[RakNet::USER_MESSAGE_BYTES_RECEIVED_PROCESSED]);
            sample.actualSent = static_cast<float>(second[RakNet::ACTUAL_BYTES_SENT]);
        }
        const RakNet::RakNetGUID& host = mNetworkManager->GetGameInfo().mHostGUID;
        // RakNet reports -1 while no ping is known; the graph shows that as 0.
        if (host.IsAssigned()) sample.ping = static_cast<float>(std::max(peer->GetLastPing(host), 0));
    }
    mPerfGraphs.Feed(sample);
}

// Over everything else, in the screen's pixels.
void cGame::DrawPerfGraphs() {
    GameRenderer& renderer = *mRenderer;
    DebugRenderer* lines = renderer.GetDebugRenderer(GameRenderer::kScreenDebugLayer);
    if (!lines) return;
    mPerfGraphs.BuildLines(static_cast<float>(renderer.mWindowWidth), static_cast<float>(renderer.mWindowHeight),
                           mPerfGraphLines);
    renderer.PushMatrixSet(GameRenderer::kSetScreenDebug);
    // Set explicitly, because earlier passes may have left another blend mode active.
    renderer.SetBlendMode(BlendMode::Premultiplied);
    lines->DrawLines(mPerfGraphLines);
    renderer.PopMatrixSet();
}

// Writes one slot in each ring and advances the counter, overwriting the oldest sample once the
// rings are full. A negative frame time is stored as 0, which FrameRate skips.
void cGame::RecordFrameStatistics(float frameTime) {
    const uint32_t slot = mFrameCount++ % kFrameSamples;
    mFrameTimes[slot] = frameTime > 0.0f ? frameTime : 0.0f;
    mAverageFrameRate.store(FrameRate(mFrameTimes), std::memory_order_relaxed);
    if (mSimulation) {
        // The simulation's times are scaled by 1000 for the graphs, while mFrameTimes stays in
        // seconds for FrameRate.
        mStepTimes[slot] = mSimulation->GetLastFrameTime() * 1000.0f;
        mScriptTimes[slot] = mSimulation->GetScriptTime() * 1000.0f;
        mPhysicsTimes[slot] = mSimulation->GetPhysicsTime() * 1000.0f;
    }
}

void cGame::DrawCacheRender(RenderFrameData* frame) {
    ProfileScope zone("DrawCacheRender", __FILE__, __LINE__);
    if (!frame || !mRenderer || !mRenderer->GetShaderConstants()) return;
    const auto drawStart = std::chrono::steady_clock::now();
    GameRenderer& renderer = *mRenderer;
    // These states are set afresh so that the frame does not depend on what the last one left
    // behind.
    renderer.SetColourWrite(true);
    renderer.SetStencilWrite(false);
    renderer.SetCullMode(CullMode::None);

    const Vector3& right = frame->mWorld.mCameraRight;
    const float cameraRight[4] = {right.x, right.y, right.z, 1.0f};
    const float width = static_cast<float>(renderer.mWindowWidth), height = static_cast<float>(renderer.mWindowHeight);
    // The size and its reciprocals: 1920 by 1080 gives about 0.00052 and 0.00093. A window of zero
    // size gives 0 instead of a division by zero.
    const float screenParams[4] = {width, height, width > 0 ? 1.0f / width : 0.0f, height > 0 ? 1.0f / height : 0.0f};
    const float timeParams[4] = {frame->mSimulationTime, 0.0f, 0.0f, 0.0f};
    // The three constants stay pushed through both the world and the UI, then are popped in
    // reverse order. A push added here needs its matching pop below.
    renderer.PushShaderConstant(kCameraRight, 4, cameraRight);
    renderer.PushShaderConstant(kScreenParams, 4, screenParams);
    renderer.PushShaderConstant(kTimeParams, 4, timeParams);
    {
        ProfileScope world("CacheWorldRender", __FILE__, __LINE__);
        CacheWorldRender(frame->mWorld);
    }
    if (mDebugRender) renderer.RenderDebugLayer(GameRenderer::kWorldDebugLayer, &frame->mWorldDebugLayer);
    // Cleared whether or not debug drawing is on, so switching it on later does not show lines
    // gathered in the meantime.
    renderer.ClearImmediateDebugLines(GameRenderer::kWorldDebugLayer);
    frame->mWorldDebugLayer.Clear();
    {
        ProfileScope ui("CacheRenderUI", __FILE__, __LINE__);
        // Points into the same frame record, so it is valid only as long as that record is.
        frame->mUI.mWorld = &frame->mWorld;
        CacheRenderUI(frame->mUI);
    }
    renderer.PopShaderConstant(kTimeParams);
    renderer.PopShaderConstant(kScreenParams);
    renderer.PopShaderConstant(kCameraRight);
    if (mDebugRender) {
        ProfileScope debug("CacheRenderDebugDraw", __FILE__, __LINE__);
        renderer.RenderDebugLayer(GameRenderer::kScreenDebugLayer, &frame->mScreenDebugLayer);
    }
    renderer.ClearImmediateDebugLines(GameRenderer::kScreenDebugLayer);
    frame->mScreenDebugLayer.Clear();
    if (mPerfGraphShown) DrawPerfGraphs();
    if (mDeveloperUiPass) mDeveloperUiPass->Render();
    // Time spent on the CPU issuing the frame, not the time the GPU takes to finish it.
    mLastDrawMs = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - drawStart).count();
}

void cGame::CacheWorldRender(WorldRenderData& world) {
    GameRenderer& renderer = *mRenderer;
    if (mLightBufferPass) mLightBufferPass->Render();
    renderer.ClearAll();
    renderer.PushMatrixSet(GameRenderer::kSetCamera);
    // The matrices come from the frame record, not from the live camera, which the simulation may
    // already have moved on.
    renderer.SetMatrix(GameRenderer::kViewMatrix, world.mViewData.mView);
    renderer.SetMatrix(GameRenderer::kProjectionMatrix, world.mViewData.mProjection);
    DrawMapPasses(world);
    renderer.SetBlendMode(BlendMode::Premultiplied);

    const uint32_t used = world.mUsedBatches.load(std::memory_order_acquire);
    // Only the first used entries hold this frame's batches; the rest are spare. Sorting groups
    // the batches by layer, and the stable sort keeps batches with equal keys in the order they
    // were cached, so their order does not flicker between frames.
    std::stable_sort(world.mBatches.begin(), world.mBatches.begin() + used,
                     [](const RenderBatch& a, const RenderBatch& b) { return a.mSortKey < b.mSortKey; });
    if (mPostProcessPass) mPostProcessPass->PrepareFrame();
    // Both world passes walk the same sorted batches, so the jobs must stay alive until the second
    // has finished.
    DrawWorldPass(world, "Bloom", GameRenderer::kPassBloom, mPostProcessPass ? mPostProcessPass->GetBloomTarget() : -1);
    // Without a post processor to carry "PrimaryRT" to the screen, the world goes to the screen.
    DrawWorldPass(world, "Normal", GameRenderer::kPassNormal,
                  mPostProcessPass ? mRenderTargetHandles[0] : kScreenTarget);
    {
        ProfileScope cleanup("WorldCleanup", __FILE__, __LINE__);
        for (uint32_t i = 0; i < used; ++i) {
            // The destructor is called by hand because the jobs are not deleted here; only their
            // contents are torn down. The pointers must then be dropped before anything can walk
            // the batches again.
            for (RenderJob* job : world.mBatches[i].mJobs) job->~RenderJob();
            world.mBatches[i].mJobs.clear();
        }
        world.mUsedBatches.store(0, std::memory_order_release);
    }
    if (mPostProcessPass) {
        ProfileScope post("PostProcess", __FILE__, __LINE__);
        // Handle 1 is the colour texture behind render target 0, so it holds the world only once
        // the normal pass has drawn and unbound its target.
        mPostProcessPass->Render(mRenderTargetHandles[1]);
    }
    renderer.PopMatrixSet();
    if (mLightBufferPass) mLightBufferPass->EndFrame();
}

void cGame::DrawMapPasses(WorldRenderData& world) {
    if (!mMapPass) return;
    if (world.mMiniMapCached) {
        ProfileScope zone("MiniMapRender", __FILE__, __LINE__);
        // The request is used up as it is drawn, so one caching leads to one drawing at most.
        world.mMiniMapCached = false;
        mMapPass->RenderMiniMap();
    }
    if (world.mOceanCached) {
        world.mOceanCached = false;
        ProfileScope zone("OceanTextureRender", __FILE__, __LINE__);
        GameRenderer& renderer = *mRenderer;
        renderer.PushMatrixSet(GameRenderer::kSetOcean);
        // Computed after the ocean set is pushed, so the product is taken from that set's matrices
        // and not from the camera set beneath it.
        renderer.PushShaderConstantMatrix(kMatrixPVW, renderer.GetMatrix(GameRenderer::kProjectionMatrix) *
                                                          renderer.GetMatrix(GameRenderer::kViewMatrix));
        mMapPass->RenderOceanTextures();
        renderer.PopShaderConstant(kMatrixPVW);
        renderer.PopMatrixSet();
    }
}

// target -1 skips the pass; kScreenTarget draws to the screen, binding nothing.
void cGame::DrawWorldPass(WorldRenderData& world, const char* name, int pass, int32_t target) {
    if (target == -1) return;
    ProfileScope zone(name, __FILE__, __LINE__);
    GameRenderer& renderer = *mRenderer;
    const bool normal = pass == GameRenderer::kPassNormal;
    // Remembered so that the game's own clear colour lasts only for the normal pass.
    const uint32_t defaultClear = renderer.GetRenderState().mClearColour;
    if (normal) renderer.SetClearColour(mClearColour);
    renderer.SetCurrentPass(pass);
    // Binding also clears the target, which is why the clear colour has to be set before this
    // line.
    if (target != kScreenTarget) renderer.BindRenderTarget(target, Renderer::CLEAR_ALL);
    // A placeholder set, so that the first pop in the loop has something to remove and the final
    // pop still balances when there are no batches.
    renderer.PushMatrixSet(GameRenderer::kSetOcean);
    const uint32_t used = world.mUsedBatches.load(std::memory_order_acquire);
    // LayerOf gives 0 to 7, so -1 matches no batch and the first one always selects its own matrix
    // set.
    int layer = -1;
    for (uint32_t i = 0; i < used; ++i) {
        const RenderBatch& batch = world.mBatches[i];
        if (batch.mLayer != layer) {
            renderer.PopMatrixSet();
            // The layer number doubles as the matrix set's index, so the two numberings have to
            // stay in step.
            renderer.PushMatrixSet(batch.mLayer);
            layer = batch.mLayer;
        }
        for (RenderJob* job : batch.mJobs) job->mNode->Render(renderer, job, world.mViewData, nullptr, false);
    }
    renderer.PopMatrixSet();
    if (target != kScreenTarget) renderer.UnbindRenderTarget();
    if (normal) renderer.SetClearColour(defaultClear);
}

void cGame::CacheRenderUI(UIRenderData& ui) {
    GameRenderer& renderer = *mRenderer;
    renderer.PushMatrixSet(GameRenderer::kSetUI);
    if (mLightBufferPass) mLightBufferPass->BeginUI();
    for (RenderJob* job : ui.mJobs) job->mNode->Render(renderer, job, ui.mViewData, nullptr, true);
    ui.mJobs.clear();
    if (mLightBufferPass) mLightBufferPass->EndUI();
    // Sprites still waiting in the batch must be sent while the UI matrices are current, so the
    // flush comes before the pop.
    renderer.FlushSpriteBatch();
    renderer.PopMatrixSet();
}

// --- Render buffers ---

bool cGame::CreateRenderBuffers() {
    GameRenderer* renderer = mRenderer;
    // Having no renderer, or one without a texture manager, counts as success: there is nothing to
    // build yet.
    if (!renderer || !renderer->GetTextureManager()) return true;
    ReleaseRenderBuffers();
    // A window reported with zero size still gets buffers of at least one pixel each way.
    const auto width = static_cast<uint32_t>(std::max(renderer->mWindowWidth, 1));
    const auto height = static_cast<uint32_t>(std::max(renderer->mWindowHeight, 1));
    auto* texture = new HWTexture(renderer, width, height, PixelFormat::RGBA, TextureType::D2, 0);
    texture->SetName("PrimaryRT");
    if (!renderer->InitializeTexture(texture, 0, nullptr, false)) {
        // The texture has not been handed to the texture manager yet, so it must be deleted here.
        delete texture;
        return false;
    }
    int32_t* handles = mRenderTargetHandles;
    // Slot 0 is the render target, 1 its colour texture, 2 the depth buffer and 3 the stencil
    // buffer. The target is made last because it is built from the other three.
    handles[1] = renderer->GetTextureManager()->AddTexture(texture);
    handles[2] = renderer->CreateRenderBuffer(kDepthBuffer | kStencilBuffer, width, height);
    // With a combined buffer, slots 2 and 3 hold the same handle, so code that releases them must
    // not treat them as two buffers.
    handles[3] = handles[2];
    // -1 means the combined buffer could not be made, so depth and stencil are then requested
    // separately.
    if (handles[2] == -1) {
        handles[2] = renderer->CreateRenderBuffer(kDepthBuffer, width, height);
        handles[3] = renderer->CreateRenderBuffer(kStencilBuffer, width, height);
    }
    handles[0] = renderer->CreateRenderTarget(handles[1], handles[2], handles[3]);
    // The passes are resized only after all four handles are in place, so they can rely on the new
    // buffers.
    if (mPostProcessPass) mPostProcessPass->Resize();
    if (mLightBufferPass) mLightBufferPass->Resize();
    return true;
}
