#pragma once
// The Transform component as the entities see it: the world-space transform provider of its
// entity, the link to its entity's Follower and the movement-prediction queries.
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/transformmotion.h"
#include "simlib/uiclip.h"
#include "util/hashedstring.h"

class FollowerComponent;

class TransformComponent : public cComponent, public TransformProvider, public TransformMotion {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Transform");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Transform"; }
    void OnAttached() override;

    const Matrix4& GetLocalMatrix() const override { return mLocal; }
    const Matrix4& GetLocalInverseMatrix() const override { return mLocalInverse; }
    const Matrix4& GetWorldMatrix() const override { return mWorld; }
    const Matrix4& GetWorldInverseMatrix() const override { return mWorldInverse; }
    float GetBoundsExtent() const override { return 0.0f; }
    Vector3 GetLocalPosition() const override { return mPosition; }
    Vector3 GetWorldPosition() const override;
    bool IsUISpace() const override { return false; }
    bool IsWorldSpace() const override { return true; }

    // Moves to a local position: recomputes the matrices (the entity copies its world position
    // and a sleeper check is requested) and reports the move to the entity manager.
    void SetPosition(const Vector3& position);
    void Translate(const Vector3& offset) override { SetPosition(mPosition + offset); }

    bool HasPendingPrediction() const override { return false; }
    bool IsPredictionActive() const override { return false; }
    void EnableMovementPrediction(bool enable) override {}
    bool FlattenMovementPrediction() override { return false; }
    void UpdateMovementPrediction(float dt) override { ++mPredictionUpdates; }
    Follower* GetFollower() const override;

    // The camera-heading refresh, run when the game camera turned: a transform's facing follows
    // the camera's heading. Until transforms have a rotation and facing models the refresh is
    // only counted.
    void RefreshForCameraHeading() { ++mHeadingRefreshes; }

    FollowerComponent* mFollower = nullptr;  // its own entity's Follower, when there is one
    int mPredictionUpdates = 0;
    int mHeadingRefreshes = 0;

private:
    void RecomputeMatrices();

    Vector3 mPosition;
    Matrix4 mLocal;
    Matrix4 mLocalInverse;
    Matrix4 mWorld;
    Matrix4 mWorldInverse;
};

// The user-interface counterpart: its entity lives in interface space and may clip hit tests.
class UITransformComponent : public cComponent, public TransformProvider, public UIClip {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("UITransform");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "UITransform"; }
    void OnAttached() override;

    const Matrix4& GetLocalMatrix() const override { return mMatrix; }
    const Matrix4& GetLocalInverseMatrix() const override { return mMatrix; }
    const Matrix4& GetWorldMatrix() const override { return mMatrix; }
    const Matrix4& GetWorldInverseMatrix() const override { return mMatrix; }
    float GetBoundsExtent() const override { return 0.0f; }
    Vector3 GetLocalPosition() const override { return Vector3::Zero; }
    Vector3 GetWorldPosition() const override { return Vector3::Zero; }
    bool IsUISpace() const override { return true; }
    bool IsWorldSpace() const override { return false; }
    bool GetClipRect(float& x, float& y, float& width, float& height) const override;

    bool mClip = false;
    int16_t mClipRect[4] = {0, 0, 0, 0};  // x, y, width, height

private:
    Matrix4 mMatrix;
};
