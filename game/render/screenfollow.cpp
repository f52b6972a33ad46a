/*
 * Projects world points to interface pixels using a copy of a camera's matrices and viewport. Of
 * copies everything, SizeOf the viewport alone; PixelPosition needs the matrices, so it goes with
 * Of or From. RebaseToCurrentMatrices then adapts a pixel-space matrix to the view and projection
 * the renderer holds at that moment.
 */
#include "game/render/screenfollow.h"

#include "renderlib/renderer.h"
#include "simlib/camera.h"
#include "simlib/simulation.h"

ScreenCamera ScreenCamera::From(const Camera& camera) {
    ScreenCamera out;
    out.mView = camera.GetViewMatrix();
    out.mProjection = camera.GetProjectionMatrix();
    out.mWidth = camera.GetViewportWidth();
    out.mHeight = camera.GetViewportHeight();
    return out;
}

ScreenCamera ScreenCamera::Of(const Simulation* sim) {
    if (const Camera* camera = sim ? sim->GetCamera() : nullptr) return From(*camera);
    // From copies the values out, so nothing refers to the temporary camera afterwards.
    return From(Camera());
}

ScreenCamera ScreenCamera::SizeOf(const Simulation* sim) {
    ScreenCamera out;
    if (const Camera* camera = sim ? sim->GetCamera() : nullptr) {
        out.mWidth = camera->GetViewportWidth();
        out.mHeight = camera->GetViewportHeight();
    }
    return out;
}

Vector3 ScreenCamera::PixelPosition(const Vector3& world, const Vector3& worldOffset, const Vector3& uiOffset) const {
    // The view's rotation rows are the camera's axes in world space: its transpose takes the
    // offset out of camera space.
    const Matrix4& v = mView;
    const Vector3 offset(v[0] * worldOffset.x + v[4] * worldOffset.y + v[8] * worldOffset.z,
                         v[1] * worldOffset.x + v[5] * worldOffset.y + v[9] * worldOffset.z,
                         v[2] * worldOffset.x + v[6] * worldOffset.y + v[10] * worldOffset.z);
    const Vector3 q(world.x + offset.x, world.y + offset.y, world.z + offset.z);
    Vector4 clip;
    Matrix4::TransformVector4(clip, mProjection * mView, Vector4(q.x, q.y, q.z, 1.0f));
    // A w of 0 would divide by zero, so 1 stands in. On screen the quotient runs from -1 to 1: 0.5
    // with a width of 1280 gives 1.5 * 0.5 * 1280 = 960.
    const float w = clip.w != 0.0f ? clip.w : 1.0f;
    return {(clip.x / w + 1.0f) * 0.5f * mWidth + uiOffset.x, (clip.y / w + 1.0f) * 0.5f * mHeight + uiOffset.y,
            0.0f};
}

Matrix4 ScreenCamera::UIProjection() const {
    Matrix4 out;
    return out.MakeOrthographic(0.0f, mWidth, mHeight, 0.0f, -1.0f, 1.0f);
}

Matrix4 RebaseToCurrentMatrices(const Renderer& renderer, const ScreenCamera& camera, const Matrix4& pixels) {
    const Matrix4 ui = camera.UIProjection();
    const Matrix4 current = renderer.GetCurrentProjection() * renderer.GetCurrentView();
    if (current == ui) return pixels;
    Matrix4 inverse;
    Matrix4::Inverse(inverse, current);
    // Drawing multiplies by current again, which cancels the inverse and leaves ui * pixels.
    return inverse * ui * pixels;
}
