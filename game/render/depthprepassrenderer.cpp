/*
 * Owns a window-sized offscreen target together with a static cone mesh, its position-only vertex
 * layout and two effects. The constructor makes them and the destructor gives them back through
 * the renderer, which must therefore outlive the object. Only the target depends on the window's
 * size, so a resize event remakes that alone, and a failure there becomes a quit request sent
 * through the same dispatcher.
 */
#include "game/render/depthprepassrenderer.h"

#include <algorithm>
#include <cmath>

#include "gamelib/game.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"

namespace {

constexpr float kPi = 3.14159265358979f;

}  // namespace

// Yields 92 vertices, the number kConeVertices reserves: 1 end point, 19 pairs mirrored in y, 1
// end point, then 26 pairs joining the two rings.
std::vector<Vector3> DepthPrepassRenderer::BuildCone() {
    std::vector<Vector3> cone;
    cone.reserve(kConeVertices);
    cone.emplace_back(std::cos(-kPi / 2), std::sin(-kPi / 2), -4.0f);
    // The angle accumulates in single precision over 19 values from -0.45 pi to 0.45 pi (the last
    // lands within rounding of the bound, so the count is fixed rather than compared).
    const float step = kPi / 20;
    float a = -0.45f * kPi;
    for (int i = 0; i < 19; ++i, a += step) {
        cone.emplace_back(kPi / 2 * std::sin(a), kPi / 2 * std::cos(a), -4.0f);
        cone.emplace_back(kPi / 2 * std::sin(a), -kPi / 2 * std::cos(a), -4.0f);
    }
    cone.emplace_back(std::cos(kPi / 2), std::sin(kPi / 2), -4.0f);
    // Index 25 comes back to the angle of index 0 (25 times 2 pi / 25), so the last pair closes
    // the ring.
    for (int i = 0; i <= 25; ++i) {
        const float b = static_cast<float>(i) * (2 * kPi / 25);
        cone.emplace_back(std::cos(b), std::sin(b), -4.0f);
        cone.emplace_back(4 * std::cos(b), 4 * std::sin(b), 46.0f);
    }
    return cone;
}

DepthPrepassRenderer::DepthPrepassRenderer(GameRenderer& renderer, cEventDispatcher* systemEvents)
    : mRenderer(renderer), mSystemEvents(systemEvents) {
    if (mSystemEvents) mSystemEvents->AddListener(this, kSystemEventWindowResized);
    const std::vector<Vector3> cone = BuildCone();
    mConeBuffer = renderer.CreateVertexBuffer(BufferUsage::Static, static_cast<uint32_t>(cone.size()),
                                              sizeof(Vector3), cone.data());
    if (VertexDescriptionManager* layouts = renderer.GetVertexDescriptionManager()) {
        mConeDescription = layouts->Add(new HWVertexDescription({{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}}));
    }
    if (EffectManager* effects = renderer.GetEffectManager()) {
        mDepthEffect = effects->Load(kDepthEffect, true, false);
        mDebugEffect = effects->Load(kDebugEffect, true, false);
    }
    CreateDepthBuffer();
}

DepthPrepassRenderer::~DepthPrepassRenderer() {
    mTarget.Release(mRenderer);
    // The manager may be null and the handle may never have been filled, so both are tested before
    // the release.
    if (VertexDescriptionManager* layouts = mRenderer.GetVertexDescriptionManager())
        if (mConeDescription != INVALID_RESOURCE_HANDLE) layouts->Release(mConeDescription);
    mRenderer.ReleaseVertexBuffer(mConeBuffer);
    if (EffectManager* effects = mRenderer.GetEffectManager()) {
        for (ResourceHandle effect : {mDepthEffect, mDebugEffect})
            if (effect != INVALID_RESOURCE_HANDLE) effects->Release(effect);
    }
    // The dispatcher was given a bare pointer to this object; left registered, it would send the
    // next resize to a destroyed listener.
    if (mSystemEvents) mSystemEvents->RemoveListener(this);
}

bool DepthPrepassRenderer::CreateDepthBuffer() {
    // A window reported as 0 wide or high still asks for a texture of at least 1 by 1.
    return mTarget.Create(mRenderer, static_cast<uint32_t>(std::max(mRenderer.mWindowWidth, 1)),
                          static_cast<uint32_t>(std::max(mRenderer.mWindowHeight, 1)), "depth_buffer");
}

bool DepthPrepassRenderer::HandleEvent(const cEvent& event) {
    if (event.type != kSystemEventWindowResized) return false;
    if (!CreateDepthBuffer() && mSystemEvents) {
        cEvent quit;
        quit.type = kSystemEventQuitRequest;
        mSystemEvents->Dispatch(quit);
    }
    return true;
}
