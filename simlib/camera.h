#pragma once
// A camera as a plain value: eye, view direction, up vector and lens, with view and projection
// matrices computed lazily on first use after a change, and the projections between screen
// points and the world that picking and the scripts use.
#include <cstdint>

#include "mathlib/frustum.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"

// Degrees to radians as the cameras convert them.
inline constexpr float kCameraDegToRad = 0.017453292f;

class Camera {
public:
    static constexpr uint8_t kViewDirty = 1;
    static constexpr uint8_t kProjectionDirty = 2;

    // The default camera: at (0, 0, -10) looking along +z, 1280 x 720, 90 degrees, clip 1 to 200.
    // Its heading stays 0 until a direction is set.
    Camera() = default;

    // Sets all five values and the heading, and marks both matrices stale.
    void Init(const Vector3& position, const Vector3& direction, const Vector3& up, float nearZ, float farZ);

    // Each setter stores only a value that differs (a NaN always differs) and then marks the
    // matrix that depends on it stale, so repeating a value keeps the cached matrices.
    void SetPosition(const Vector3& position);
    // Also recomputes the heading.
    void SetDirection(const Vector3& direction);
    void SetUp(const Vector3& up);
    void SetViewport(float width, float height);
    void SetFOV(float degrees);

    const Vector3& GetPosition() const { return mPosition; }
    const Vector3& GetDirection() const { return mDirection; }
    const Vector3& GetUp() const { return mUp; }
    float GetViewportWidth() const { return mViewportWidth; }
    float GetViewportHeight() const { return mViewportHeight; }
    float GetFOV() const { return mFOV; }
    // Degrees in (0, 360]: atan2(direction z, direction x) plus 180.
    float GetHeading() const { return mHeading; }
    float GetNear() const { return mNear; }
    float GetFar() const { return mFar; }
    uint8_t GetDirtyFlags() const { return mDirty; }

    const Matrix4& GetViewMatrix() const;
    const Matrix4& GetProjectionMatrix() const;
    // The world-space view volume (projection times view).
    Frustum GetFrustum() const;

    // Normalised device coordinates (-1 to 1) of a world point: x / w and y / w.
    Vector2 WorldToScreen(const Vector3& world) const;
    // The point on the near plane under a screen point given in viewport pixels.
    Vector3 ScreenToWorld(float screenX, float screenY) const;
    // The ray from the eye through a screen point: origin = position, unit direction.
    void ScreenToRay(const Vector2& screenPoint, Vector3& origin, Vector3& direction) const;
    // Where that ray meets the ground plane y = 0 (also behind the eye); false, the point
    // untouched, when the ray runs parallel to the ground.
    bool ScreenToGround(const Vector2& screenPoint, Vector3& ground) const;

private:
    Vector3 mPosition{0.0f, 0.0f, -10.0f};
    Vector3 mDirection{0.0f, 0.0f, 1.0f};
    Vector3 mUp{0.0f, 1.0f, 0.0f};
    float mViewportWidth = 1280.0f;
    float mViewportHeight = 720.0f;
    float mFOV = 90.0f;
    float mHeading = 0.0f;
    float mNear = 1.0f;
    float mFar = 200.0f;
    // Caches: refreshed by the const getters.
    mutable Matrix4 mView;
    mutable Matrix4 mProjection;
    mutable uint8_t mDirty = kViewDirty | kProjectionDirty;
};

// A value that eases towards a goal at a fixed rate, snaps once close enough, and optionally
// stays within limits.
struct SmoothedValue {
    float current = 0.0f;
    float goal = 0.0f;
    float rate = 1.0f;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float snap = 0.0f;
    bool clamped = false;

    void Step(float dt);
};
