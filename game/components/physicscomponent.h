#pragma once
// The Physics component: an entity's one Bullet rigid body in its simulation's physics world. The
// scripts steer it with a motor velocity in the entity's own frame; the world step moves the body
// and its motion state writes the new position into the entity's Transform. Bodies never turn,
// stand on the entity's origin, and take part in the world only while their entity is awake (or
// a waker or the keep-in-world flag holds them) and unparented, so sleeping entities cost the
// broadphase nothing. Its settings replicate through its channel (physicsnetstate.cpp).
//
// Bullet may still walk a body while a step runs (the scripts' contact handler runs inside it):
// every change to the world's membership and every deletion goes through PhysicsWorld::AfterStep.
#include <cstdint>
#include <memory>
#include <vector>

#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/networkserializable.h"
#include "simlib/physicsbody.h"

class PhysicsMotionState;
class PhysicsWakerComponent;
class PhysicsWorld;
class StringBuilder;
class TransformComponent;
class btCollisionShape;
class btCompoundShape;
class btRigidBody;
class btTriangleMesh;
class btTypedConstraint;

class PhysicsComponent : public cComponent, public PhysicsBody, public NetworkSerializable {
public:
    static constexpr uint32_t kComponentID = 0xEA2FFC07;  // "Physics"

    enum ShapeType : int32_t { kNoShape = 0, kCapsule = 1, kSphere = 2, kCylinder = 3, kTriangleMesh = 4 };
    // Bullet's collision flags the component drives.
    static constexpr int32_t kFlagNoContactResponse = 0x4;
    static constexpr int32_t kFlagCustomMaterialCallback = 0x8;
    // Masks and groups are 15-bit sets.
    static constexpr uint16_t kCollisionBitsMax = 0x7FFF;
    // Change bits of the channel.
    enum : uint16_t {
        kDirtyActive = 0x001,
        kDirtyCollides = 0x002,
        kDirtyMask = 0x004,
        kDirtyGroup = 0x008,
        kDirtyMass = 0x010,
        kDirtyFriction = 0x020,
        kDirtyRestitution = 0x040,
        kDirtyShape = 0x080,
        kDirtyRadius = 0x100,
        kDirtyHeight = 0x200,
        kDirtyTempMass0 = 0x400,
    };

    PhysicsComponent();
    ~PhysicsComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Physics"; }
    void OnAttached() override;
    void Update(float dt) override;
    void OnSleep() override { UpdateAwakeState(true); }
    void OnWake() override { UpdateAwakeState(true); }
    void GetDebugString(StringBuilder& builder) override;
    NetworkSerializable* GetNetworkSerializable() override { return this; }

    // --- PhysicsBody ---
    float GetRadius() const override { return mRadius; }
    // The entity manager carries platform riders with this.
    void Translate(const Vector3& offset) override { TeleportOffset(offset); }
    bool HasCollisionCallback() const override { return mCollisionCallback; }

    // --- Shape, body and mass (a value that is no finite number, or a negative size, is refused) ---
    void SetShape(int32_t type, float radius, float height);
    // Takes the mesh (type must be kTriangleMesh); never announced to peers.
    void SetTriangleMeshShape(int32_t type, std::unique_ptr<btTriangleMesh> mesh, float radius);
    void SetMass(float mass);
    void SetTempMass0(bool on);
    void SetFriction(float friction);
    void SetRestitution(float restitution);
    void SetDamping(float damping);
    int32_t GetShapeType() const { return mShapeType; }
    float GetHeight() const { return mHeight; }
    float GetMass() const { return mMass; }
    float GetFriction() const { return mFriction; }
    float GetRestitution() const { return mRestitution; }
    bool GetTempMass0() const { return mTempMass0; }

    // --- Collision filtering ---
    void SetCollisionMask(uint16_t mask);
    void SetCollisionGroup(uint16_t group);
    void SetLocalCollisionMask(uint16_t mask);
    void SetCollides(bool collides);
    void SetCollisionCallbackEnabled(bool on);
    uint16_t GetCollisionMask() const { return mCollisionMask; }
    uint16_t GetCollisionGroup() const { return mCollisionGroup; }
    uint16_t GetLocalCollisionMask() const { return mLocalCollisionMask; }
    bool GetCollides() const { return (mCollisionFlags & kFlagNoContactResponse) == 0; }
    int32_t GetCollisionFlags() const { return mCollisionFlags; }

    // --- World membership ---
    void SetActive(bool active);
    bool IsActive() const { return mActive; }
    void SetKeepInWorldAsleep(bool keep);
    void AddWaker();
    void RemoveWaker();
    uint16_t GetWakerCount() const { return mPhysicsWakerCount; }
    bool ShouldBeInWorld() const;
    void UpdateAwakeState(bool notify);
    bool IsInWorld() const { return mInWorld; }

    // --- Motion ---
    void SetMotorVel(const Vector3& velocity);
    void SetMotorVelOverride(const Vector3& velocity);
    void ClearMotorVelOverride();
    const Vector3& GetMotorVel() const { return mMotorVel; }
    float GetMotorSpeed() const { return mMotorVel.Length(); }
    // World-frame velocity; a motor overrides it at once.
    void SetVel(const Vector3& velocity);
    Vector3 GetVelocity() const;
    void ApplyMotor();
    void Teleport(const Vector3& position);
    void TeleportRespectingInterpolation(const Vector3& position);
    void TeleportOffset(const Vector3& offset);
    void ClearTransformationHistory();
    void DisableSleepDeactivation();

    // A fixed constraint holding other's body at this body's origin; null (or either side without
    // a body) removes it. A rebuilt body on either side, or the other side's end, drops it too.
    void ConstrainTo(PhysicsComponent* other);
    bool HasConstraint() const { return mConstraint != nullptr; }

    void SetWaker(PhysicsWakerComponent* waker) { mWaker = waker; }
    PhysicsWakerComponent* GetWaker() const { return mWaker; }
    // The entity's Transform forgets this component (or the Transform goes first).
    void ForgetTransform();

    // Positions written by a step on the physics thread wait here until the simulation's thread
    // applies them, in order (or drops them when the world goes): those of one world, or all.
    static void ApplyDeferredTransforms(const PhysicsWorld* world = nullptr);
    static void ClearDeferredTransforms(const PhysicsWorld* world = nullptr);
    static size_t GetDeferredTransformCount();

    btRigidBody* GetBody() const { return mBody.get(); }
    const btCompoundShape* GetCompound() const { return mCompound.get(); }

    // --- Network channel (physicsnetstate.cpp) ---
    bool Serialize(RakNet::BitStream& out, bool full) override;
    bool Deserialize(RakNet::BitStream& in) override;
    void ClearDirty() override;
    void SetPristine() override { mDirty = mPristineDirty = 0; }
    // What an update carries is in the dirty bits.
    bool ReportsChanges() const override { return true; }
    uint16_t GetDirty() const { return mDirty; }
    uint16_t GetPristineDirty() const { return mPristineDirty; }

    // Field kept under its table name: the entity-query tests set a radius without a shape.
    float mRadius = 1.0f;

private:
    friend class PhysicsMotionState;

    bool IsAsleepAndUnheld() const;
    void AddBodyToWorld();
    void RemoveBodyFromWorld();
    // Filter changes: out of the world, the change, back in when the rule holds.
    template <class Change>
    void Reinsert(Change&& change);
    void ApplyMass(float mass);
    // The component's collision flags on the body, keeping the bits Bullet sets from the mass.
    void WriteBodyFlags();
    void ReinsertBody();
    // The body, its shapes and mesh go (after a running step).
    void DestroyBody();
    // Builds the body around a child shape standing offset above the origin.
    void BuildBody(std::unique_ptr<btCollisionShape> child, float offset, bool notify);
    void SetMotionOrigin(const Vector3& origin);
    // The constraint enters or leaves the world (after a running step).
    void ConstraintJoinsWorld(bool join);
    void DropConstraint();
    void DropConstraintsOnMe();
    void CallScript(const char* function);
    bool Authoritative() const;
    // The Transform's movement prediction waits for the server or buffers.
    bool PredictionDesynced() const;

    PhysicsWakerComponent* mWaker = nullptr;
    TransformComponent* mTrans = nullptr;
    float mMass = 0.0f;
    float mHeight = 1.0f;
    float mDamping = 0.0f;
    PhysicsWorld* mWorld = nullptr;
    int32_t mShapeType = kNoShape;
    float mFriction = 1.0f;
    Vector3 mMotorVel;
    Vector3 mSavedMotorVel;
    std::unique_ptr<btRigidBody> mBody;
    std::unique_ptr<btCollisionShape> mChildShape;
    std::unique_ptr<btCompoundShape> mCompound;
    std::unique_ptr<btTypedConstraint> mConstraint;
    std::unique_ptr<PhysicsMotionState> mMotionState;
    std::unique_ptr<btTriangleMesh> mMesh;
    float mRestitution = 0.5f;
    bool mActive = true;
    bool mKeepInWorldAsleep = false;
    bool mInWorld = false;
    uint16_t mPhysicsWakerCount = 0;
    int32_t mCollisionFlags = 0;
    uint16_t mCollisionMask = 0;
    uint16_t mLocalCollisionMask = 0xFFFF;
    uint16_t mCollisionGroup = 1;
    uint16_t mPristineDirty = 0;
    ReportedDirtyBits<uint16_t> mDirty{this};
    bool mCollisionCallback = false;
    bool mTempMass0 = false;
    // The other side of this body's constraint, and the components constrained to this body.
    PhysicsComponent* mConstraintTarget = nullptr;
    std::vector<PhysicsComponent*> mConstrainedBy;
};
