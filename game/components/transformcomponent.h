#pragma once
// The Transform component: an entity's place in the world (position, heading, scale), its
// matrices, the sprite facing it shows the camera, the riders it turns and carries as a
// platform, and its replicated side: the network channel, interpolation of server updates and
// the local player's movement prediction.
#include <cstdint>
#include <memory>

#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "networklib/replication/transformationhistory.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/networkserializable.h"
#include "simlib/transformmotion.h"
#include "util/hashedstring.h"

class FollowerComponent;
class NetworkService;
class PhysicsComponent;
struct lua_State;

class TransformComponent : public cComponent,
                           public TransformProvider,
                           public TransformMotion,
                           public NetworkSerializable {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Transform");
    static constexpr float kDegToRad = 0.017453292f;

    // Dirty bits of the network channel.
    enum : uint16_t {
        kDirtyPosition = 0x001,
        kDirtyPositionX = 0x002,
        kDirtyPositionY = 0x004,
        kDirtyPositionZ = 0x008,
        kDirtyRotation = 0x010,
        kDirtyReset = 0x020,
        kDirtyScaleX = 0x040,
        kDirtyScaleY = 0x080,
        kDirtyScaleZ = 0x100,
        kDirtyFacingModel = 0x200,
        kDirtyPredictedFacingModel = 0x400,
        kDirtyResync = 0x800,
    };
    enum FacingModel : int32_t { kTwoFaced = 0, kFourFaced = 1, kSixFaced = 2, kEightFaced = 3, kNoFaced = 4 };
    enum DesyncState : int32_t { kNoPrediction = 0, kInSync = 1, kWaiting = 2, kBuffering = 3 };
    static constexpr int32_t kNoFacing = 8;

    ~TransformComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Transform"; }
    void GetDebugString(StringBuilder& builder) override;
    void OnWake() override { RefreshFacing(); }
    void OnParentChanged(Entity* newParent) override;
    NetworkSerializable* GetNetworkSerializable() override { return this; }
    void OnAttached() override;
    void WallUpdate(float dt) override;
    void OnPrefabConstructionComplete() override;

    // --- TransformProvider ---
    const Matrix4& GetLocalMatrix() const override { return mLocal; }
    const Matrix4& GetLocalInverseMatrix() const override { return mLocalInverse; }
    const Matrix4& GetWorldMatrix() const override { return mParented ? mWorld : mLocal; }
    const Matrix4& GetWorldInverseMatrix() const override { return mParented ? mWorldInverse : mLocalInverse; }
    // The largest scale component.
    float GetBoundsExtent() const override;
    Vector3 GetLocalPosition() const override { return mPosition; }
    Vector3 GetWorldPosition() const override { return mWorldPosition; }
    bool IsUISpace() const override { return false; }
    bool IsWorldSpace() const override { return true; }

    // --- Placement ---
    // Moves to a local position; the whole update and the move report run even when nothing
    // changed.
    void SetPosition(const Vector3& position);
    void OffsetPosition(const Vector3& offset);
    // The same, through the entity's Physics component when it has one (scripts and the network).
    void TeleportTo(const Vector3& position);
    void TeleportOffset(const Vector3& offset);
    void SetScale(const Vector3& scale);
    const Vector3& GetScale() const { return mScale; }
    // degrees; carryRiders moves the platform's riders round it as well as turning them.
    void SetRotation(float degrees, bool carryRiders, bool update);
    float GetRotationDegrees() const { return mRotation / kDegToRad; }
    float GetRotationRadians() const { return mRotation; }
    void SetFacingModel(int32_t model, bool predicted);
    int32_t GetFacingModel() const { return mFacingModel; }
    int32_t GetPredictedFacingModel() const { return mPredictedFacingModel; }
    void RefreshFacing();
    // The camera turned: faced transforms pick their facing again.
    void RefreshForCameraHeading() {
        ++mHeadingRefreshes;
        RefreshFacing();
    }
    void UpdateTransform();
    void UpdateFacing(const float* parentHeading, int32_t parentFacing);
    int32_t GetFacing() const { return mFacing; }
    float GetWorldRotation() const;
    int32_t GetFacingRotation() const;
    const Vector3& GetMapPosition() const;
    void SetFromProxy(const TransformComponent& other);
    int GetHistoryData(lua_State* L) const override;
    void SetFollower(FollowerComponent* follower);
    FollowerComponent* GetFollowerComponent() const { return mFollower; }

    // --- Prediction and interpolation ---
    void EnablePrediction(bool on);
    void RecordPrediction(float dt);
    bool ReconcilePrediction(const Vector3& serverPosition, bool resyncAllowed);
    void CancelPrediction();
    bool ResetPrediction();
    bool SettlePrediction();
    bool HasPredictedMovement() const;
    Vector3 GetPredictionPosition() const;
    void SetIsOnPlatform(bool onPlatform) { mOnPlatform = onPlatform; }
    void SetInterpolateRotation(bool interpolate);
    void ClearTransformationHistory();
    void ForceResync() { mDirty |= kDirtyResync | kDirtyPosition; }
    int32_t GetDesyncState() const { return mDesyncState; }
    const TransformationHistory* GetInterpolationHistory() const { return mInterpolation.get(); }
    const TransformationHistory* GetPredictionHistory() const { return mPrediction.get(); }
    float GetPredictionWait() const { return mPredictionWait; }

    // --- TransformMotion ---
    void Translate(const Vector3& offset) override { OffsetPosition(offset); }
    bool HasPendingPrediction() const override { return mPrediction && mPrediction->GetSampleCount() > 0; }
    bool IsPredictionActive() const override { return HasPredictedMovement(); }
    void EnableMovementPrediction(bool enable) override { EnablePrediction(enable); }
    bool FlattenMovementPrediction() override { return SettlePrediction(); }
    void UpdateMovementPrediction(float dt) override { RecordPrediction(dt); }
    Follower* GetFollower() const override;
    void ForceNetworkResync() override { ForceResync(); }

    // --- Network channel ---
    bool Serialize(RakNet::BitStream& out, bool full) override;
    bool Deserialize(RakNet::BitStream& in) override;
    void ClearDirty() override;
    void SetPristine() override;
    void SetClientPristine() override;
    // Everything but a Follower's part of the channel is in the dirty bits.
    bool ReportsChanges() const override { return !mFollower; }
    uint16_t GetDirty() const { return mDirty; }
    uint16_t GetAccumulatedDirty() const { return mAccumulatedDirty; }
    const Vector3& GetNetworkPosition() const { return mNetworkPosition; }
    float GetNetworkRotation() const { return mNetworkRotation; }
    const Vector3& GetNetworkScale() const { return mNetworkScale; }

    PhysicsComponent* mPhysics = nullptr;  // set by the entity's Physics component
    int mHeadingRefreshes = 0;

private:
    NetworkService* Net() const;
    bool IsServer() const;
    bool IsClient() const;
    uint32_t Now() const;
    uint32_t NetTickMs() const;
    float Tolerance() const { return mOnPlatform ? 9.0f : 1.0f; }
    float MatchTolerance() const { return mOnPlatform ? 0.1f : 0.01f; }
    void ReportMove(const Vector3& oldWorld);
    void TellAnimState(bool refreshNode);
    void Locomotor(const char* text, const char* event);
    FollowerComponent* FindOrAddFollower();
    // UpdateTransform's two halves: the matrices and world position, then what follows from
    // them (the entity's cache, the scene node, the children).
    void BuildMatrices();
    // moveReported: the caller reports the move next, which files the entity's grid position,
    // so the sync leaves it.
    void PublishTransform(bool moveReported = false);
    // A move, which the caller reports next: when only the translation changed since the
    // matrices were built, their rotation-scale block stays and only the translation columns
    // follow; otherwise a full UpdateTransform.
    void UpdateTranslation();

    // What a move reads and writes comes first, so that it touches few cache lines: a server
    // moves thousands of transforms a tick.
    FollowerComponent* mFollower = nullptr;
    Vector3 mPosition;
    Vector3 mWorldPosition;
    Vector3 mScale{1.0f, 1.0f, 1.0f};
    float mRotation = 0.0f;  // radians
    // What the matrices' rotation-scale block was built from, and whether a move may keep it: a
    // parentless, invertible transform built from finite values.
    float mBlockRotation = 0.0f;
    Vector3 mBlockScale;
    bool mBlockReusable = false;
    // Whether the world matrices are the parent's times the local ones; without a parent they
    // are the local ones, which are not copied.
    bool mParented = false;
    uint16_t mAccumulatedDirty = 0;
    ReportedDirtyBits<uint16_t> mDirty{this};
    Matrix4 mLocal;
    Matrix4 mLocalInverse;
    Matrix4 mWorld;
    Matrix4 mWorldInverse;
    Vector3 mNetworkPosition;
    Vector3 mNetworkScale{1.0f, 1.0f, 1.0f};
    float mNetworkRotation = 0.0f;  // degrees
    int32_t mFacing = 0;
    int32_t mFacingModel = kNoFaced;
    int32_t mPredictedFacingModel = -1;
    bool mOnPlatform = false;
    std::unique_ptr<TransformationHistory> mInterpolation;
    std::unique_ptr<TransformationHistory> mPrediction;
    float mPredictionWait = 0.0f;
    int32_t mDesyncState = kNoPrediction;
};
