/*
 * Turns an eye, a view direction and a lens into view and projection matrices and maps points
 * between screen and world with them. Setters mark a matrix stale through a bit in mDirty, and the
 * const getters rebuild it on demand for the frustum and the point conversions. Picking is a
 * chain: ScreenToGround uses ScreenToRay, which uses ScreenToWorld. Because const getters write
 * the caches, sharing one camera between threads needs outside locking even for reading.
 */
#include "simlib/camera.h"

#include <cmath>

namespace {
// Looking along +x gives 0 + 180 = 180, looking along +z gives 90 + 180 = 270.
float HeadingOf(const Vector3& direction) { return std::atan2(direction.z, direction.x) / kCameraDegToRad + 180.0f; }
}  // namespace

void Camera::Init(const Vector3& position, const Vector3& direction, const Vector3& up, float nearZ, float farZ) {
    mPosition = position;
    mDirection = direction;
    mUp = up;
    mNear = nearZ;
    mFar = farZ;
    mHeading = HeadingOf(direction);
    mDirty = kViewDirty | kProjectionDirty;
}

void Camera::SetPosition(const Vector3& position) {
    if (position == mPosition) return;
    mPosition = position;
    mDirty |= kViewDirty;
}

void Camera::SetDirection(const Vector3& direction) {
    if (direction == mDirection) return;
    mDirection = direction;
    mHeading = HeadingOf(direction);
    mDirty |= kViewDirty;
}

void Camera::SetUp(const Vector3& up) {
    if (up == mUp) return;
    mUp = up;
    mDirty |= kViewDirty;
}

void Camera::SetViewport(float width, float height) {
    if (width == mViewportWidth && height == mViewportHeight) return;
    mViewportWidth = width;
    mViewportHeight = height;
    mDirty |= kProjectionDirty;
}

void Camera::SetFOV(float degrees) {
    if (degrees == mFOV) return;
    mFOV = degrees;
    mDirty |= kProjectionDirty;
}

const Matrix4& Camera::GetViewMatrix() const {
    if (mDirty & kViewDirty) {
        // The look-at builder normalises its inputs in place; the camera keeps the values it was
        // given, so that setting the same direction again is still recognised as no change.
        Vector3 direction = mDirection;
        Vector3 up = mUp;
        mView.MakeLookAt(mPosition, direction, up);
        mDirty &= static_cast<uint8_t>(~kViewDirty);
    }
    return mView;
}

const Matrix4& Camera::GetProjectionMatrix() const {
    if (mDirty & kProjectionDirty) {
        mProjection.MakePerspective(mFOV, mViewportWidth / mViewportHeight, mNear, mFar);
        mDirty &= static_cast<uint8_t>(~kProjectionDirty);
    }
    return mProjection;
}

Frustum Camera::GetFrustum() const { return Frustum(GetProjectionMatrix() * GetViewMatrix()); }

Vector2 Camera::WorldToScreen(const Vector3& world) const {
    Vector4 clip = (GetProjectionMatrix() * GetViewMatrix()) * Vector4(world, 1.0f);
    return {clip.x / clip.w, clip.y / clip.w};
}

Vector3 Camera::ScreenToWorld(float screenX, float screenY) const {
    Matrix4 inverse;
    Matrix4::Inverse(inverse, GetProjectionMatrix() * GetViewMatrix());
    // Maps pixels to the range -1 to 1 and takes z = -1 for the near plane: at 1280 x 720 the
    // point (640, 180) becomes (0, -0.5).
    Vector4 ndc(2.0f * screenX / mViewportWidth - 1.0f, 2.0f * screenY / mViewportHeight - 1.0f, -1.0f, 1.0f);
    Vector4 world = inverse * ndc;
    // The inverse yields a homogeneous point; dividing by w gives the world position.
    return world.XYZ() / world.w;
}

void Camera::ScreenToRay(const Vector2& screenPoint, Vector3& origin, Vector3& direction) const {
    origin = mPosition;
    direction = (ScreenToWorld(screenPoint.x, screenPoint.y) - mPosition).Normalised();
}

bool Camera::ScreenToGround(const Vector2& screenPoint, Vector3& ground) const {
    Vector3 origin, direction;
    ScreenToRay(screenPoint, origin, direction);
    float t = 0.0f;
    if (!IntersectRayPlane(origin, direction, Vector3(0.0f, 1.0f, 0.0f), 0.0f, t)) return false;
    // From an eye at height 10 with a direction y of -0.5, t is 20.
    ground = origin + direction * t;
    return true;
}

void SmoothedValue::Step(float dt) {
    if (dt > 0.0f) {
        // Each step covers the fraction rate * dt of the gap: from 40 towards 50 at rate 10 and dt
        // 0.01 gives 41. A gap below snap is closed at once, since ever smaller steps would keep
        // trailing the goal.
        if (snap > std::fabs(goal - current))
            current = goal;
        else
            current = current + (goal - current) * rate * dt;
    }
    // Runs even when dt is 0, so a value outside the limits is pulled back regardless of time.
    if (clamped) {
        if (current > maximum)
            current = maximum;
        else if (current < minimum)
            current = minimum;
    }
}
