/*
 * Moves a camera once per frame. The base controller only fits the viewport to the window; the
 * free controller eases distance and pitch, turns wheel and mouse input into a new goal or target,
 * and then rebuilds the camera in UpdateCamera. Dragging is measured with the camera of the
 * previous update, so input is handled before the rebuild.
 */
#include "simlib/cameracontroller.h"

#include <algorithm>
#include <cmath>

#include "simlib/inputlistener.h"
#include "simlib/simulation.h"

void CameraController::FitViewportToWindow() {
    if (!mSim) return;
    const GameShell& game = mSim->GetGame();
    // A headless game reports an empty window; an empty viewport would make the aspect NaN.
    if (game.GetWindowWidth() > 0.0f && game.GetWindowHeight() > 0.0f)
        mCamera.SetViewport(game.GetWindowWidth(), game.GetWindowHeight());
}

void CameraController::Update(float dt) { FitViewportToWindow(); }

FreeCameraController::FreeCameraController(Simulation* sim) : CameraController(sim) {
    mCamera.SetFOV(20.0f);
    UpdateCamera();
}

void FreeCameraController::Update(float dt) {
    mDistance.Step(dt);
    mPitch.Step(dt);

    const IInputListener* input = mSim ? mSim->GetInputHandler() : nullptr;
    if (!input) return;

    if (input->WasMouseButtonPressed(IInputListener::kMouseWheelDown)) {
        const float g = mDistance.goal;
        // The step grows with the distance: a goal of 40 becomes 40 + 1 + 4 = 45, while zooming in
        // from 40 gives 35.
        mDistance.goal = std::clamp(g + 1.0f + 0.1f * g, mDistance.minimum, mDistance.maximum);
    }
    if (input->WasMouseButtonPressed(IInputListener::kMouseWheelUp)) {
        const float g = mDistance.goal;
        mDistance.goal = std::clamp(g - 1.0f - 0.1f * g, mDistance.minimum, mDistance.maximum);
    }

    const bool spaceHeld = input->IsKeyDown(IInputListener::kKeySpace);
    if (input->WasMouseButtonPressed(IInputListener::kMouseLeft) && spaceHeld) {
        Vector3 anchor;
        if (mCamera.ScreenToGround(input->GetPosition(), anchor)) {
            mDragging = true;
            mDragAnchor = anchor;
        }
    }
    if (!input->GetMouseButtonState(IInputListener::kMouseLeft) || !spaceHeld) mDragging = false;
    if (mDragging) {
        Vector3 ground;
        if (mCamera.ScreenToGround(input->GetPosition(), ground)) {
            // The target moves against the mouse: with the anchor at x 10 and the ground point at
            // x 12 it drops by 2, which brings point 10 back under the mouse.
            mTarget.x -= ground.x - mDragAnchor.x;
            mTarget.z -= ground.z - mDragAnchor.z;
        }
    }
    UpdateCamera();
}

void FreeCameraController::UpdateCamera() {
    Matrix4 rotation;
    Matrix4RotationY(rotation, mHeadingAngle / kCameraDegToRad);
    // Pitch 0 looks level and larger values look down: 40 degrees gives y about -0.64 and z about
    // 0.77 before the heading turns the vector.
    const Vector4 d4 = rotation * Vector4(0.0f, -std::sin(mPitch.current), std::cos(mPitch.current), 1.0f);
    const Vector4 r4 = rotation * Vector4(1.0f, 0.0f, 0.0f, 1.0f);
    const Vector3 direction = d4.XYZ() / d4.w;
    const Vector3 right = r4.XYZ() / r4.w;
    const Vector3 up = Cross(direction, right);
    // The eye backs away along the direction held before this update, so a change of angle
    // reaches the position one update later.
    const Vector3 position = mTarget - mCamera.GetDirection() * mDistance.current;
    // Init leaves the field of view alone, so the 20 degrees set in the constructor stay.
    mCamera.Init(position, direction, up, mCamNear, mCamFar);
    FitViewportToWindow();
}
