#include "simlib/cameracontroller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "mathlib/frustum.h"
#include "simlib/inputlistener.h"
#include "simlib/simulation.h"

namespace {

// Input that a test sets by hand. Nothing clears the sets between updates: a button left in
// pressed counts as a fresh press in each Update until the test removes it.
class ScriptedInput : public IInputListener {
public:
    void ResetState() override {}
    void Update() override {}
    Vector2 GetPosition() const override { return mouse; }
    float GetAnalogControl(int32_t control) const override { return 0.0f; }
    bool GetDigitalControl(int32_t control) const override { return false; }
    bool IsKeyDown(int32_t key) const override { return keys.count(key) != 0; }
    bool GetMouseButtonState(int32_t button) const override { return down.count(button) != 0; }
    bool WasMouseButtonPressed(int32_t button) const override { return pressed.count(button) != 0; }

    std::set<int32_t> keys, down, pressed;
    Vector2 mouse;
};

class InputSimulation : public Simulation {
public:
    using Simulation::Simulation;
    IInputListener* GetInputHandler() override { return input; }
    // Not owned, and null until a test sets it, which stands for a simulation without an input
    // handler.
    IInputListener* input = nullptr;
};

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The free camera's view direction for a heading and a pitch, both in degrees.
Vector3 OrbitDirection(float headingDegrees, float pitchDegrees) {
    // Heading 0 and pitch 0 look along (0, 0, 1). A positive pitch looks down: at 40 degrees y is
    // about -0.64.
    const float h = headingDegrees * kCameraDegToRad, p = pitchDegrees * kCameraDegToRad;
    return {std::sin(h) * std::cos(p), -std::sin(p), std::cos(h) * std::cos(p)};
}

// Follows the view ray through a screen point to the plane y = 0 and returns the hit, so a test
// can ask which ground point lies under the mouse.
Vector3 GroundUnder(const Camera& camera, const Vector2& screen) {
    Vector3 origin, direction;
    camera.ScreenToRay(screen, origin, direction);
    float t = 0;
    EXPECT_TRUE(IntersectRayPlane(origin, direction, Vector3(0, 1, 0), 0, t));
    return origin + direction * t;
}

// A game object whose window size a test sets.
class WindowGame : public GameShell {
public:
    float GetWindowWidth() const override { return mWidth; }
    float GetWindowHeight() const override { return mHeight; }
    void SetWindowSize(float width, float height) {
        mWidth = width;
        mHeight = height;
    }

private:
    float mWidth = 0.0f;
    float mHeight = 0.0f;
};

class CameraControllerTest : public ::testing::Test {
protected:
    // Must be declared before sim, which receives its address on construction and is destroyed
    // first.
    WindowGame game;
    InputSimulation sim{&game};
    ScriptedInput input;
};

TEST_F(CameraControllerTest, GameCameraFitsTheWindowWhenThereIsOne) {
    CameraController headless(nullptr);
    headless.Update(0.1f);
    EXPECT_EQ(headless.GetCamera()->GetViewportWidth(), 1280.0f);

    CameraController controller(&sim);
    // A window size of 0 by 0 must leave the default viewport alone.
    controller.Update(0.1f);  // the game reports no window yet
    EXPECT_EQ(controller.GetCamera()->GetViewportWidth(), 1280.0f);
    game.SetWindowSize(800, 600);
    controller.Update(0.1f);
    EXPECT_EQ(controller.GetCamera()->GetViewportWidth(), 800.0f);
    EXPECT_EQ(controller.GetCamera()->GetViewportHeight(), 600.0f);
}

TEST_F(CameraControllerTest, FreeCameraStartsOrbitingTheOriginAndLagsOneUpdate) {
    FreeCameraController free(&sim);
    Camera& camera = *free.GetCamera();
    EXPECT_EQ(camera.GetFOV(), 20.0f);
    EXPECT_EQ(camera.GetNear(), 2.0f);
    EXPECT_EQ(camera.GetFar(), 3500.0f);
    ExpectNear(camera.GetDirection(), OrbitDirection(45, 40));
    // Placed along the default camera's direction (0, 0, 1): the new angle shows one update later.
    ExpectNear(camera.GetPosition(), Vector3(0, 0, -40));
    EXPECT_NEAR(Dot(camera.GetUp(), camera.GetDirection()), 0.0f, 1e-6f);
    EXPECT_GT(camera.GetUp().y, 0.0f);

    sim.input = &input;
    free.Update(0.0f);
    ExpectNear(camera.GetPosition(), OrbitDirection(45, 40) * -40.0f);
    // The target point sits on the view axis: the middle of the screen.
    const Vector2 centre = camera.WorldToScreen(free.GetTarget());
    EXPECT_NEAR(centre.x, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-5f);
}

TEST_F(CameraControllerTest, WithoutAnInputHandlerTheCameraKeepsItsPlace) {
    FreeCameraController free(&sim);
    const Vector3 before = free.GetCamera()->GetPosition();
    // Setters alone don't move the camera. Without a handler the update doesn't either, but the
    // new target and heading are kept and take effect once input is there.
    free.SetTarget({100, 0, 100});
    free.SetHeading(90);
    free.Update(0.5f);
    EXPECT_EQ(free.GetCamera()->GetPosition(), before);

    sim.input = &input;
    // The first update turns the camera but still places it along the old direction; the second
    // places it along the new one.
    free.Update(0.0f);
    free.Update(0.0f);
    ExpectNear(free.GetCamera()->GetDirection(), OrbitDirection(90, 40));
    ExpectNear(free.GetCamera()->GetPosition(), Vector3(100, 0, 100) - OrbitDirection(90, 40) * 40.0f, 1e-3f);
}

TEST_F(CameraControllerTest, ZoomStepsTheGoalWithinItsLimits) {
    sim.input = &input;
    FreeCameraController free(&sim);
    input.pressed = {IInputListener::kMouseWheelDown};
    free.Update(0.0f);
    EXPECT_FLOAT_EQ(free.GetDistance().goal, 40 + 1 + 4.0f);
    EXPECT_EQ(free.GetDistance().current, 40.0f);  // no time passed

    // The wheel button is still in pressed, so each pass is one more step. A fixed step of 5 would
    // only reach 45 + 500 = 545, so steps have to grow with the goal for it to hit the limit of
    // 3500.
    for (int i = 0; i < 100; ++i) free.Update(0.0f);
    EXPECT_EQ(free.GetDistance().goal, 3500.0f);

    input.pressed = {IInputListener::kMouseWheelUp};
    for (int i = 0; i < 100; ++i) free.Update(0.0f);
    EXPECT_EQ(free.GetDistance().goal, 2.0f);

    // Easing: 10 per second towards the goal, snapping within 0.1.
    input.pressed.clear();
    // Rate 10 over 0.05 seconds closes half the gap: from 40 towards 2 is 38, so the distance
    // becomes 40 - 19 = 21.
    free.Update(0.05f);
    EXPECT_FLOAT_EQ(free.GetDistance().current, 40.0f + (2.0f - 40.0f) * 0.5f);
}

TEST_F(CameraControllerTest, DraggingKeepsTheGrabbedGroundPointUnderTheMouse) {
    game.SetWindowSize(800, 600);
    sim.input = &input;
    FreeCameraController free(&sim);
    free.Update(0.0f);  // settle the one-update lag
    free.Update(0.0f);
    const Camera& camera = *free.GetCamera();
    ASSERT_EQ(camera.GetViewportWidth(), 800.0f);

    // Clicking without space held does not grab.
    input.mouse = {300, 200};
    input.pressed = {IInputListener::kMouseLeft};
    input.down = {IInputListener::kMouseLeft};
    free.Update(0.0f);
    EXPECT_FALSE(free.IsDragging());

    input.keys = {IInputListener::kKeySpace};
    // The left button still counts as pressed from the step before, so adding space is all it
    // takes to grab.
    free.Update(0.0f);
    ASSERT_TRUE(free.IsDragging());
    // Taken after the update that began the drag, through the camera as it then stands.
    const Vector3 grabbed = GroundUnder(camera, input.mouse);

    // The press lasts for one update only; from here the held button and space keep the drag
    // going.
    input.pressed.clear();
    input.mouse = {520, 410};
    // One update without any time has to bring the grabbed point back under the mouse, so dragging
    // neither eases nor lags.
    free.Update(0.0f);
    EXPECT_TRUE(free.IsDragging());
    EXPECT_EQ(free.GetTarget().y, 0.0f);
    ExpectNear(GroundUnder(camera, input.mouse), grabbed, 1e-2f);

    input.keys.clear();  // letting go of space ends the drag
    // The left button is still held and the mouse jumps away, so an unchanged target shows that
    // space alone ended the drag.
    const Vector3 target = free.GetTarget();
    input.mouse = {100, 100};
    free.Update(0.0f);
    EXPECT_FALSE(free.IsDragging());
    EXPECT_EQ(free.GetTarget(), target);
}

}  // namespace
