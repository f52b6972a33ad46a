#pragma once
// The depth pre-pass renderer: a window-sized "depth_buffer" target kept at the window's size, a
// cone mesh and two effects. None of the game's passes draws with it (the "Z-Prepass" pass has no
// target); it is made with the light buffer and kept up to date on every resize.
#include <vector>

#include "game/render/offscreentarget.h"
#include "mathlib/vector.h"
#include "util/event.h"
#include "util/resourcemanager.h"

class GameRenderer;

class DepthPrepassRenderer : public cEventListener {
public:
    static constexpr int kConeVertices = 92;
    static constexpr const char* kDepthEffect = "shaders/render_depth.qsh";
    static constexpr const char* kDebugEffect = "shaders/debug_tri.qsh";

    // Listens to system event 1 (resize), builds the cone, loads the effects and makes the target.
    DepthPrepassRenderer(GameRenderer& renderer, cEventDispatcher* systemEvents);
    ~DepthPrepassRenderer() override;
    DepthPrepassRenderer(const DepthPrepassRenderer&) = delete;
    DepthPrepassRenderer& operator=(const DepthPrepassRenderer&) = delete;

    // Releases the old target; a window-sized RGBA texture and a target on it without depth or
    // stencil. False when the texture could not be initialised.
    bool CreateDepthBuffer();
    // Event 1: the target is made again; when that fails, system event 9 (quit) is sent. True for
    // event 1, false for any other.
    bool HandleEvent(const cEvent& event) override;

    // The cone: a fan of rings at z -4, then 26 spokes to a ring four times wider at z 46.
    static std::vector<Vector3> BuildCone();

    ResourceHandle GetTexture() const { return mTarget.GetTexture(); }
    ResourceHandle GetTarget() const { return mTarget.GetTarget(); }
    ResourceHandle GetConeBuffer() const { return mConeBuffer; }

private:
    GameRenderer& mRenderer;
    cEventDispatcher* mSystemEvents;
    OffscreenTarget mTarget;
    ResourceHandle mConeBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle mConeDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mDepthEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mDebugEffect = INVALID_RESOURCE_HANDLE;
};
