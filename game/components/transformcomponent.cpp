/*
 * Holds an entity's position, scale and rotation, derives its matrices and world position from
 * them, and picks the side its model shows to the camera. Setters mark dirty bits, store the
 * value, rebuild the matrices and publish the result to the scene node, the children and sleeping
 * followers. Position changes try the cheaper UpdateTranslation first and then report the move to
 * the entity manager. A new rotation also turns the riders and ends in UpdateFacing, which passes
 * the heading down to the children. Rotation is stored in radians, while SetRotation and
 * GetWorldRotation use degrees.
 */
#include "game/components/transformcomponent.h"

#include <algorithm>
#include <cmath>

#include "game/components/animstatecomponent.h"
#include "game/components/componentnetwork.h"
#include "game/components/followercomponent.h"
#include "game/components/physicscomponent.h"
#include "simlib/camera.h"
#include "simlib/entitymanager.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"
#include "systemlib/processflavour.h"
#include "util/numberutil.h"
#include "util/stringbuilder.h"

extern "C" {
#include <lua.h>
}

namespace {

// NaN on either side counts as a change.
bool Differs(float a, float b) { return !(a == b); }

AnimStateComponent* AnimStateOf(const Entity* entity) {
    return entity ? static_cast<AnimStateComponent*>(entity->GetAnimStateComponent()) : nullptr;
}

TransformComponent* TransformOf(const Entity* entity) {
    return entity ? static_cast<TransformComponent*>(entity->GetTransformComponent()) : nullptr;
}

}  // namespace

TransformComponent::~TransformComponent() {
    // Both partners are told, so that neither goes on using a transform that is gone.
    if (mPhysics) mPhysics->ForgetTransform();
    if (mFollower) mFollower->ForgetTransform();
}

// --- Services ---

NetworkService* TransformComponent::Net() const { return NetworkServiceOf(*this); }

bool TransformComponent::IsServer() const { return RunsOnServer(*this); }

bool TransformComponent::IsClient() const { return RunsOnClient(*this); }

uint32_t TransformComponent::Now() const {
    const NetworkService* net = Net();
    return net ? net->GetNetworkTime() : 0;
}

uint32_t TransformComponent::NetTickMs() const {
    const NetworkService* net = Net();
    // Without a network service 15 ticks are assumed, which gives 1000 / 15 = 66 ms after integer
    // division. A rate of 0 counts as 1 to avoid dividing by zero.
    const uint32_t rate = net ? net->GetTickRate() : 15;
    return 1000 / std::max<uint32_t>(rate, 1);
}

Follower* TransformComponent::GetFollower() const { return mFollower; }

// --- Attachment ---

void TransformComponent::OnAttached() {
    // The node has to exist before the update, which sends it the first matrix.
    mEntity->CreateNode();
    mEntity->SetTransformProvider(this);
    UpdateTransform();
}

void TransformComponent::OnParentChanged(Entity*) {
    // Saved first, because UpdateTransform overwrites the world position and the report needs
    // both.
    const Vector3 old = mWorldPosition;
    UpdateTransform();
    UpdateFacing(nullptr, kNoFacing);
    ReportMove(old);
}

void TransformComponent::ReportMove(const Vector3& oldWorld) {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    if (cEntityManager* manager = sim ? sim->GetEntityManager() : nullptr)
        manager->OnEntityMoved(mEntity, oldWorld, mWorldPosition);
}

float TransformComponent::GetBoundsExtent() const { return std::max({mScale.x, mScale.y, mScale.z}); }

// --- Placement ---

void TransformComponent::UpdateTransform() {
    BuildMatrices();
    PublishTransform();
}

void TransformComponent::BuildMatrices() {
    Matrix4 translation;
    translation.MakeTranslationXYZ(mPosition.x, mPosition.y, mPosition.z);
    Matrix4 scale;
    scale[0] = mScale.x;
    scale[5] = mScale.y;
    scale[10] = mScale.z;
    Matrix4 rotation;
    Matrix4RotationY(rotation, mRotation / kDegToRad);
    // Read from the right: a point is rotated, then scaled, then moved.
    mLocal = translation * scale * rotation;
    Matrix4::Inverse(mLocalInverse, mLocal);

    Entity* parent = mEntity ? mEntity->GetParent() : nullptr;
    mParented = parent != nullptr;
    if (parent) {
        mWorld = parent->GetWorldMatrix() * mLocal;
        // The inverse of parent times local is the two inverses in reverse order, so no second
        // inversion is needed.
        mWorldInverse = mLocalInverse * parent->GetWorldInverseMatrix();
        const Vector4 origin = mWorld * Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        mWorldPosition = {origin.x / origin.w, origin.y / origin.w, origin.z / origin.w};
    } else {
        // mWorld and mWorldInverse keep their old values here, so they mean something only while
        // mParented is set.
        mWorldPosition = mPosition;
    }
    // A non-finite translation spreads into the block through the products (inf x 0), and a
    // singular matrix has the zero inverse, whose translation does not follow the matrix's.
    mBlockRotation = mRotation;
    mBlockScale = mScale;
    mBlockReusable = !parent && std::isfinite(mPosition.x) && std::isfinite(mPosition.y) &&
                     std::isfinite(mPosition.z) && std::isfinite(mScale.x) && std::isfinite(mScale.y) &&
                     std::isfinite(mScale.z) && mLocalInverse[15] != 0.0f;
}

void TransformComponent::UpdateTranslation() {
    // The fast path needs the rotation and scale the block was built with, finite coordinates and
    // no parent. A NaN rotation does not equal itself and so leads to a full rebuild.
    const bool keepBlock = mBlockReusable && mBlockRotation == mRotation && mBlockScale == mScale &&
                           std::isfinite(mPosition.x) && std::isfinite(mPosition.y) && std::isfinite(mPosition.z) &&
                           !(mEntity && mEntity->GetParent());
    if (!keepBlock) {
        UpdateTransform();
        return;
    }
    // T x S x R has the position as its translation column. The inverse of [A | t] is
    // [A^-1 | -A^-1 t]: its block stays, and its translation is worked out from the new t
    // directly (not moved by the offset, so rounding does not build up over many moves).
    const Vector3& t = mPosition;
    Matrix4& inverse = mLocalInverse;
    mLocal[3] = t.x;
    mLocal[7] = t.y;
    mLocal[11] = t.z;
    // With scale 2 and no rotation inverse[0] is 0.5, so t.x = 6 gives -3.
    inverse[3] = -(inverse[0] * t.x + inverse[1] * t.y + inverse[2] * t.z);
    inverse[7] = -(inverse[4] * t.x + inverse[5] * t.y + inverse[6] * t.z);
    inverse[11] = -(inverse[8] * t.x + inverse[9] * t.y + inverse[10] * t.z);
    mWorldPosition = mPosition;
    // The move's report follows at once and files the grid position (once per move instead of
    // twice). Children and followers are placed in between and could read the grid: with any,
    // the position is filed first as always.
    PublishTransform(mEntity && mEntity->GetChildren().empty() && mEntity->GetFollowers().empty());
}

// Rebuilds children through UpdateTransform, so a change runs on to their own children in turn.
// BuildMatrices must come first, since a child multiplies by its parent's matrix. A caller that
// passes true must report the move right after, as SetPosition and OffsetPosition do.
void TransformComponent::PublishTransform(bool moveReported) {
    if (!mEntity) return;

    mEntity->SyncWorldPosition(!moveReported);
    if (Simulation* sim = mEntity->GetSimulation())
        if (cEntityManager* manager = sim->GetEntityManager()) manager->RequestSleeperCheck();
    if (SceneGraphNode* node = mEntity->GetNode()) node->SetTransform(mLocal);

    // Children that follow a leader are placed by their Follower instead.
    for (Entity* child : mEntity->GetChildren()) {
        TransformComponent* transform = TransformOf(child);
        if (transform && (!transform->mFollower || !transform->mFollower->GetLeader())) transform->UpdateTransform();
    }
    // The post-update pass skips sleeping entities: their followers of this leader move now.
    if (!mEntity->GetFollowers().empty()) {
        // A copy, because a follow step may change the list being walked.
        const std::vector<Follower*> followers = mEntity->GetFollowers();
        for (Follower* follower : followers) {
            auto* component = static_cast<FollowerComponent*>(follower);
            const Entity* entity = component->GetEntity();
            if (entity && entity->IsSleeping() && !entity->IsRetired()) component->FollowStep();
        }
    }
}

void TransformComponent::SetPosition(const Vector3& position) {
    if (Differs(position.x, mPosition.x)) mDirty |= kDirtyPositionX;
    if (Differs(position.y, mPosition.y)) mDirty |= kDirtyPositionY;
    if (Differs(position.z, mPosition.z)) mDirty |= kDirtyPositionZ;
    if (mDirty & (kDirtyPositionX | kDirtyPositionY | kDirtyPositionZ)) mDirty |= kDirtyPosition;
    mPosition = position;
    const Vector3 old = mWorldPosition;
    UpdateTranslation();
    ReportMove(old);
}

void TransformComponent::OffsetPosition(const Vector3& offset) {
    if (offset.x != 0.0f) mDirty |= kDirtyPositionX;
    if (offset.y != 0.0f) mDirty |= kDirtyPositionY;
    if (offset.z != 0.0f) mDirty |= kDirtyPositionZ;
    if (mDirty & (kDirtyPositionX | kDirtyPositionY | kDirtyPositionZ)) mDirty |= kDirtyPosition;
    mPosition = mPosition + offset;
    const Vector3 old = mWorldPosition;
    UpdateTranslation();
    ReportMove(old);
}

void TransformComponent::TeleportTo(const Vector3& position) {
    // With Physics present the teleport goes through it, so that the body and the transform do not
    // part.
    if (mPhysics)
        mPhysics->Teleport(position);
    else
        SetPosition(position);
}

void TransformComponent::TeleportOffset(const Vector3& offset) {
    if (mPhysics)
        mPhysics->TeleportOffset(offset);
    else
        OffsetPosition(offset);
}

void TransformComponent::SetScale(const Vector3& scale) {
    const bool x = Differs(scale.x, mScale.x), y = Differs(scale.y, mScale.y), z = Differs(scale.z, mScale.z);
    // Unlike an unchanged position, an unchanged scale ends here without a rebuild.
    if (!x && !y && !z) return;
    if (x) mDirty |= kDirtyScaleX;
    if (y) mDirty |= kDirtyScaleY;
    if (z) mDirty |= kDirtyScaleZ;
    mScale = scale;
    // Scale alters the matrix block, so the full rebuild is needed. The entity's own origin does
    // not move, and no move is reported.
    UpdateTransform();
}

void TransformComponent::SetRotation(float degrees, bool carryRiders, bool update) {
    // Angles are kept within half a turn either way: 270 degrees is stored as the radians of -90.
    const float r = WrapAnglePi(degrees * kDegToRad);
    if (Differs(r, mRotation)) {
        if (mEntity && !mEntity->GetRiders().empty()) {
            const float delta = AngleDifference(mRotation, r);
            const Vector3 pivot = mWorldPosition;
            const bool server = IsServer();
            // A copy: turning a rider may change who rides.
            const std::vector<Entity*> riders = mEntity->GetRiders();
            for (Entity* rider : riders) {
                TransformComponent* transform = TransformOf(rider);
                if (!transform) continue;
                // On a client, other networked riders are moved by replication.
                if (rider->HasNetworkComponent() && !server && !transform->mPrediction) continue;
                const AnimStateComponent* anim = AnimStateOf(rider);
                // A rider whose AnimState has orientation 2 keeps its own angle but can still be
                // carried. If riders are carried, this turn skips the matrix rebuild:
                // OffsetPosition below finds the rotation changed and does it.
                if (!anim || anim->GetNode()->mOrientation != 2)
                    transform->SetRotation(transform->GetRotationDegrees() - delta / kDegToRad, carryRiders,
                                           !carryRiders);
                if (carryRiders) {
                    const Vector3 at = transform->mWorldPosition;
                    // The shift is the rider's place after swinging around the pivot, minus its
                    // place now. A quarter turn of a rider 1 unit from the pivot moves it by about
                    // 1.41 units.
                    const Vector3 offset = RotateAroundY(pivot, at, delta) - at;
                    if (transform->mPhysics)
                        transform->mPhysics->TeleportOffset(offset);
                    else
                        transform->OffsetPosition(offset);
                }
            }
        }
        mDirty |= kDirtyRotation;
        mRotation = r;
    }
    // Reached even if the angle is unchanged, because SetFacingModel and RefreshFacing pass the
    // current angle just to have the facing worked out again.
    if (update) UpdateTransform();
    UpdateFacing(nullptr, kNoFacing);
}

void TransformComponent::TellAnimState(bool refreshNode) {
    if (AnimStateComponent* anim = AnimStateOf(mEntity)) {
        if (refreshNode)
            anim->RefreshNode();
        else
            anim->MarkNodeDirty();
    }
}

void TransformComponent::SetFacingModel(int32_t model, bool predicted) {
    if (predicted) {
        if (model == mPredictedFacingModel) return;
        mPredictedFacingModel = model;
        mDirty |= kDirtyPredictedFacingModel;
    } else {
        if (model == mFacingModel) return;
        mFacingModel = model;
        mDirty |= kDirtyFacingModel;
    }
    SetRotation(GetRotationDegrees(), true, true);
    TellAnimState(true);
}

void TransformComponent::RefreshFacing() {
    // A predicted model other than -1 wins over the plain one.
    const int32_t model = mPredictedFacingModel != -1 ? mPredictedFacingModel : mFacingModel;
    if (model != kNoFaced)
        SetRotation(GetRotationDegrees(), true, true);
    else
        TellAnimState(false);
}

namespace {

// Straight at (towards) or straight away from the camera, the six-faced model keeps the side it
// was last seen from.
int32_t SixFacedInherited(int32_t current, int32_t inherited, float d, bool towards) {
    int32_t facing = current;
    // Facings 1 and 3 are straight views without a side, so a parent's facing of that kind is
    // ignored and the current one decides.
    if (inherited != TransformComponent::kNoFacing && inherited != 1 && inherited != 3) facing = inherited;
    const bool left = facing == 0 || facing == 4 || facing == 6;
    const bool right = facing == 2 || facing == 5 || facing == 7;
    // With no side to keep, the sign of d decides; towards the camera, d = 0 gives 7.
    if (!left && !right) return towards ? (d < 0 ? 6 : 7) : (d < 0 ? 4 : 5);
    // Keeping the side prevents flicker between left and right views: coming from 4, a view
    // towards the camera becomes 6, not 7.
    if (towards) return left ? 6 : 7;
    return left ? 4 : 5;
}

}  // namespace

void TransformComponent::UpdateFacing(const float* parentHeading, int32_t parentFacing) {
    Entity* parent = mEntity ? mEntity->GetParent() : nullptr;
    TransformComponent* parentTransform = TransformOf(parent);
    // A heading handed down by the parent saves climbing the tree again; a direct call sums the
    // parents' rotations instead. Both end up in radians.
    float h;
    if (parentHeading)
        h = mRotation + *parentHeading;
    else if (parentTransform)
        h = (parentTransform->GetWorldRotation() + GetRotationDegrees()) * kDegToRad;
    else
        h = GetRotationDegrees() * kDegToRad;

    const int32_t model = mPredictedFacingModel != -1 ? mPredictedFacingModel : mFacingModel;
    if (model == kNoFaced) {
        mFacing = 0;
    } else {
        Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
        const Camera* camera = sim ? sim->GetCamera() : nullptr;
        const float c = camera ? camera->GetHeading() : 0.0f;
        // A camera at 45 degrees and a heading of 30 give d = 1.309, which lies in the side sector
        // of the four-, six- and eight-faced models and gives facing 2.
        const float d = WrapAnglePi(c * kDegToRad + h);
        const float e = std::fabs(d);
        const bool negative = d < 0;
        int32_t inherited = parentFacing;
        if (!parentHeading && parentTransform) inherited = parentTransform->mFacing;
        switch (model) {
            case kEightFaced:
                // The limits are 22.5, 67.5, 112.5 and 157.5 degrees, so each of the eight views
                // covers 45 degrees, and the sign of d separates left from right.
                if (e < 0.3927f)
                    mFacing = 3;
                else if (e < 1.1781f)
                    mFacing = negative ? 6 : 7;
                else if (e > 2.7489f)
                    mFacing = 1;
                else if (e > 1.9635f)
                    mFacing = negative ? 4 : 5;
                else
                    mFacing = negative ? 0 : 2;
                // A client shows an entity spawned and turned in one step facing its way at once;
                // the dedicated server draws nothing, so its AnimState waits for its other triggers.
                if (!IsDedicatedServer() && mEntity && sim && mEntity->GetCreationStep() == sim->GetStepCount())
                    TellAnimState(true);
                break;
            case kFourFaced:
                // Limits at 45 and 135 degrees make four equal sectors; a value on a limit counts
                // as a side view.
                if (e < 0.7854f)
                    mFacing = 3;
                else if (e > 2.35619f)
                    mFacing = 1;
                else
                    mFacing = negative ? 0 : 2;
                break;
            case kTwoFaced:
                // The split is turned by 22.5 degrees: d = 0.3 gives a negative value and facing
                // 0, d = 1 gives facing 2. After wrapping, d = -3 also gives facing 2.
                mFacing = WrapAnglePi(d - 0.3926991f) > 0 ? 2 : 0;
                break;
            case kSixFaced:
                // The limits at 60 and 120 degrees make six equal views. Very close to straight on
                // or straight away the sign of d can flip at the least turn, so the earlier side
                // is kept.
                if (e < 0.00001f)
                    mFacing = SixFacedInherited(mFacing, inherited, d, true);
                else if (e < 1.0472f)
                    mFacing = negative ? 6 : 7;
                else if (e > 3.14159f)
                    mFacing = SixFacedInherited(mFacing, inherited, d, false);
                else if (e > 2.0944f)
                    mFacing = negative ? 4 : 5;
                else
                    mFacing = negative ? 0 : 2;
                break;
            default:
                break;  // unknown models keep the facing
        }
    }

    if (!mEntity) return;
    // Children receive this heading and facing, so they need not look them up. One without an
    // AnimState or with orientation 2 is passed over, together with everything below it.
    for (Entity* child : mEntity->GetChildren()) {
        const AnimStateComponent* anim = AnimStateOf(child);
        TransformComponent* transform = TransformOf(child);
        if (anim && transform && anim->GetNode()->mOrientation != 2) transform->UpdateFacing(&h, mFacing);
    }
}

float TransformComponent::GetWorldRotation() const {
    // The sum over the parents is not wrapped, so two rotations of 170 degrees give 340.
    float degrees = GetRotationDegrees();
    if (const TransformComponent* parent = TransformOf(mEntity ? mEntity->GetParent() : nullptr))
        degrees += parent->GetWorldRotation();
    return degrees;
}

int32_t TransformComponent::GetFacingRotation() const {
    static constexpr int32_t kBase[8] = {270, 180, 90, 0, 225, 135, 315, 45};
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    const Camera* camera = sim ? sim->GetCamera() : nullptr;
    const float heading = camera ? camera->GetHeading() : 0.0f;
    // Adding 0.5 before the cut rounds headings from 0 up to the nearest degree: 44.6 becomes 45.
    const int32_t n = static_cast<int32_t>(heading + 0.5f);
    // Facing 0 with a heading of 45 gives 270 - 45 = 225, which the step below brings to -135. One
    // correction is enough for headings from 0 to 360.
    int32_t a = (mFacing >= 0 && mFacing < 8 ? kBase[mFacing] : 0) - n;
    if (a < -179)
        a += 360;
    else if (a > 180)
        a -= 360;
    return a;
}

const Vector3& TransformComponent::GetMapPosition() const {
    ORVU_ASSERT_TEXT(!GetEntity() || !GetEntity()->GetParent(), "Parented entity not supported!");
    return IsServer() ? mWorldPosition : mNetworkPosition;
}

FollowerComponent* TransformComponent::FindOrAddFollower() {
    if (mFollower) return mFollower;
    if (!mEntity) return nullptr;
    // A Follower component may exist without being linked to this transform, so the entity is
    // searched before one is added.
    if (auto* follower = mEntity->GetComponent<FollowerComponent>()) return follower;
    Simulation* sim = mEntity->GetSimulation();
    cEntityManager* manager = sim ? sim->GetEntityManager() : nullptr;
    return manager ? manager->AddComponent<FollowerComponent>(mEntity) : nullptr;
}

void TransformComponent::SetFromProxy(const TransformComponent& other) {
    if (other.mFollower) {
        if (FollowerComponent* follower = FindOrAddFollower()) follower->CopyFrom(*other.mFollower);
    }
    // Tested after the Follower step, which can set mFollower; a transform that has a Follower is
    // not teleported here.
    if (!mFollower) TeleportTo(other.mPosition);

    bool scaleChanged = false;
    if (Differs(other.mScale.x, mScale.x)) mDirty |= kDirtyScaleX, scaleChanged = true;
    if (Differs(other.mScale.y, mScale.y)) mDirty |= kDirtyScaleY, scaleChanged = true;
    if (Differs(other.mScale.z, mScale.z)) mDirty |= kDirtyScaleZ, scaleChanged = true;
    mScale = other.mScale;

    bool modelChanged = false;
    if (other.mFacingModel != mFacingModel) {
        mFacingModel = other.mFacingModel;
        mDirty |= kDirtyFacingModel;
        modelChanged = true;
    }
    if (other.mPredictedFacingModel != mPredictedFacingModel) {
        mPredictedFacingModel = other.mPredictedFacingModel;
        mDirty |= kDirtyPredictedFacingModel;
        modelChanged = true;
    }

    // One branch does the rebuild for the changes gathered above: SetRotation with update on also
    // takes in the new scale.
    if (Differs(other.mRotation, mRotation)) {
        SetRotation(other.GetRotationDegrees(), true, true);
    } else if (modelChanged) {
        SetRotation(GetRotationDegrees(), true, true);
        TellAnimState(true);
    } else if (scaleChanged) {
        UpdateTransform();
    }
}

int TransformComponent::GetHistoryData(lua_State* L) const {
    // Nine values told apart by position: world x and z, then local position, scale and the facing
    // rotation. The return value must match the number of pushes.
    lua_pushnumber(L, mWorldPosition.x);
    lua_pushnumber(L, mWorldPosition.z);
    lua_pushnumber(L, mPosition.x);
    lua_pushnumber(L, mPosition.y);
    lua_pushnumber(L, mPosition.z);
    lua_pushnumber(L, mScale.x);
    lua_pushnumber(L, mScale.y);
    lua_pushnumber(L, mScale.z);
    lua_pushinteger(L, GetFacingRotation());
    return 9;
}

void TransformComponent::SetFollower(FollowerComponent* follower) {
    mFollower = follower;
    mInterpolation.reset();
    // The channel now carries the Follower's part, which does not report its changes.
    ReportReplicatedChange(this);
}

void TransformComponent::GetDebugString(StringBuilder& builder) {
    builder.Append("Pos=(").AppendFloat(mPosition.x).Append(",").AppendFloat(mPosition.y).Append(",");
    builder.AppendFloat(mPosition.z).Append(") ");
    builder.Append("Scale=(").AppendFloat(mScale.x).Append(",").AppendFloat(mScale.y).Append(",");
    builder.AppendFloat(mScale.z).Append(") ");
    builder.Append("Heading=").AppendFloat(GetRotationDegrees());
    // -1 stands for a transform without prediction.
    builder.Append(" Prediction=").AppendFloat(mPrediction ? mPrediction->GetFillRatio() : -1.0f);
}
