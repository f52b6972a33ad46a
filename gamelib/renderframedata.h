#pragma once
// The record of one frame that the render thread draws: what the frame's caching copies out of
// the simulation under the simulation lock (game_frame.cpp), read back by the frame's drawing.
// Render jobs live in the frame scratch arena until the frame has been drawn.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "renderlib/debugrenderer.h"
#include "simlib/scenegraphnode.h"

// The render jobs one collected world node cached, with its sort key and layer (0-7).
struct RenderBatch {
    uint64_t mSortKey = 0;
    int mLayer = 0;
    std::vector<RenderJob*> mJobs;
};

struct WorldRenderData {
    // The camera's matrices and right vector.
    Matrix4 mView;
    Matrix4 mProjection;
    Vector3 mCameraRight;
    // The map pass kept a minimap command for this frame ("MiniMapRender" draws it).
    bool mMiniMapCached = false;
    // The map pass kept the first map's ocean ("OceanTextureRender" draws its textures).
    bool mOceanCached = false;
    // The collection's view: frustum and matrices.
    ViewData mViewData;
    // Only grows; batches keep their job vectors' capacity between frames. The first
    // mUsedBatches hold this frame's jobs.
    std::vector<RenderBatch> mBatches;
    std::atomic<uint32_t> mUsedBatches{0};
};

struct UIRenderData {
    ViewData mViewData;
    // In tree order: drawn as cached, never sorted.
    std::vector<RenderJob*> mJobs;
    // The world part of the same frame, whose light data the interface reads.
    const WorldRenderData* mWorld = nullptr;
};

struct RenderFrameData {
    float mFrameTime = 0.0f;
    float mSimulationTime = 0.0f;
    WorldRenderData mWorld;
    UIRenderData mUI;
    // Debug layers 7 and 9 as cached, empty while debug rendering is off. Kept from frame to
    // frame (emptied once drawn), so that their lists keep their room.
    DebugRenderer::Snapshot mWorldDebugLayer;
    DebugRenderer::Snapshot mScreenDebugLayer;
};
