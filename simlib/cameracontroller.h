#pragma once
// Camera controllers: each holds one camera and moves it once per frame. The game camera
// controller keeps the scripts' camera fitted to the window; the free camera orbits a target
// under the developer's mouse.
#include "mathlib/vector.h"
#include "simlib/camera.h"

class Simulation;

class CameraController {
public:
    // Without a simulation there is no window to fit and no input to read.
    explicit CameraController(Simulation* sim = nullptr) : mSim(sim) {}
    virtual ~CameraController() = default;
    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

    // Fits the viewport to the game's window, when there is one.
    virtual void Update(float dt);
    virtual Camera* GetCamera() { return &mCamera; }

protected:
    // Gives the camera the window's size; nothing without a game or with an empty window.
    void FitViewportToWindow();

    Simulation* mSim;
    Camera mCamera;
};

// Orbits mTarget at a smoothed distance and pitch: the wheel zooms, dragging with the primary
// control while space is held slides the target so that the grabbed ground point stays under
// the mouse.
class FreeCameraController : public CameraController {
public:
    static constexpr float kCamNear = 2.0f;
    static constexpr float kCamFar = 3500.0f;

    explicit FreeCameraController(Simulation* sim);

    void Update(float dt) override;
    void SetTarget(const Vector3& target) { mTarget = target; }
    // Both the current and the target heading.
    void SetHeading(float degrees) { mHeadingAngle = mTargetHeadingAngle = degrees * kCameraDegToRad; }

    const Vector3& GetTarget() const { return mTarget; }
    float GetHeadingRadians() const { return mHeadingAngle; }
    float GetTargetHeadingRadians() const { return mTargetHeadingAngle; }
    const SmoothedValue& GetDistance() const { return mDistance; }
    const SmoothedValue& GetPitch() const { return mPitch; }
    bool IsDragging() const { return mDragging; }

private:
    void UpdateCamera();

    float mCamNear = kCamNear;
    float mCamFar = kCamFar;
    Vector3 mTarget;
    SmoothedValue mDistance{40.0f, 40.0f, 10.0f, kCamNear, kCamFar, 0.1f, true};
    SmoothedValue mPitch{40.0f * kCameraDegToRad, 40.0f * kCameraDegToRad, 2.0f, 5.0f * kCameraDegToRad,
                         85.0f * kCameraDegToRad, 0.5f * kCameraDegToRad,  true};
    float mHeadingAngle = 45.0f * kCameraDegToRad;
    float mTargetHeadingAngle = 45.0f * kCameraDegToRad;
    Vector3 mDragAnchor;
    bool mDragging = false;
};
