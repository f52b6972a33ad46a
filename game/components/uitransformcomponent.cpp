/*
 * Keeps an interface entity's matrices, scene node and subtree in step with its position, scale,
 * rotation, anchors and the window size. Setters store their value and run UpdateTransform, which
 * composes the local matrix, then the world one, places the node, goes down to the children and
 * ends with the scissors. Attaching creates the node and listens for window resizes, which lead to
 * the same pass; the destructor stops listening and clears node pointers into its own rectangle.
 */
#include "game/components/uitransformcomponent.h"

#include <cmath>

#include "simlib/entitymanager.h"
#include "simlib/gameshell.h"
#include "simlib/scenegraphnode.h"
#include "simlib/simulation.h"
#include "util/numberutil.h"
#include "util/stringbuilder.h"

namespace {

// Offsets of the anchors 0..3 from the window's width and height (3: not anchored).
float HorizontalOffset(int32_t anchor, float width) {
    // In a window 1280 wide, anchor 0 gives 640 and anchor 2 gives 1280, while 1 and 3 both give
    // 0.
    switch (anchor) {
        case 0:
            return width / 2.0f;
        case 2:
            return width;
        default:
            return 0.0f;
    }
}

float VerticalOffset(int32_t anchor, float height) {
    switch (anchor) {
        case 0:
            return height / 2.0f;
        case 1:
            return height;
        default:
            return 0.0f;
    }
}

// Pointers the node subtree holds into a rectangle that is going away are dropped.
void ForgetScissor(SceneGraphNode* node, const int16_t* rect) {
    if (!node) return;
    if (node->mScissor == rect) node->mScissor = nullptr;
    for (SceneGraphNode* child : node->GetChildren()) ForgetScissor(child, rect);
}

void ForgetScissor(Entity& entity, const int16_t* rect) {
    ForgetScissor(entity.GetUINode(), rect);
    for (Entity* child : entity.GetChildren()) ForgetScissor(*child, rect);
}

}  // namespace

bool UITransformComponent::Listener::HandleEvent(const cEvent&) {
    // Every UITransform hears the resize; one below another is re-placed by its parent's update,
    // so the tree costs one pass, not one per level.
    if (!Of(mOwner.GetEntity() ? mOwner.GetEntity()->GetParent() : nullptr)) mOwner.UpdateTransform();
    if (Entity* entity = mOwner.GetEntity()) entity->PushEvent("windowresize");
    // Others listen for the resize too.
    return false;
}

UITransformComponent::UITransformComponent() = default;

UITransformComponent::~UITransformComponent() {
    if (Entity* entity = GetEntity()) {
        if (GameShell* game = &entity->GetSimulation()->GetGame(); game->GetEventDispatcher())
            game->GetEventDispatcher()->RemoveListener(&mWindowListener);
        // The rectangle is a member and is freed after this body, so the nodes' raw pointers to it
        // must go now.
        if (mWorldScissor) ForgetScissor(*entity, mWorldScissor->data());
    }
}

UITransformComponent* UITransformComponent::Of(const Entity* entity) {
    return entity ? entity->GetComponent<UITransformComponent>() : nullptr;
}

void UITransformComponent::OnAttached() {
    Entity* entity = GetEntity();
    Simulation* sim = entity->GetSimulation();
    GameShell& game = sim->GetGame();
    // The node has to exist before the first UpdateTransform, because PlaceNode and
    // SetNodeScissors do nothing without one.
    entity->CreateUINode();
    if (cEntityManager* entities = sim->GetEntityManager()) entities->SetEntitySleeping(entity, false);
    if (cEventDispatcher* input = game.GetEventDispatcher())
        input->AddListener(&mWindowListener, kInputEventWindowResized);
    entity->SetTransformProvider(this);
    UpdateTransform();
}

// --- Setters ---

void UITransformComponent::SetPosition(const Vector3& position) {
    mPosition = position;
    UpdateTransform();
}

void UITransformComponent::SetScale(const Vector3& scale) {
    // In scale modes 1 to 4 the update below replaces this value with one worked out from the
    // window.
    mScale = scale;
    UpdateTransform();
}

void UITransformComponent::SetRotation(float degrees) {
    // Stored in radians and wrapped, so 270 degrees is kept as -pi/2 and reads back as about -90.
    mRotation = WrapAnglePi(degrees * kDegToRad);
    UpdateTransform();
}

void UITransformComponent::SetFacing(int32_t facing) {
    mFacing = facing;
    UpdateTransform();
}

void UITransformComponent::SetHAnchor(int32_t anchor) {
    mHAnchor = anchor;
    UpdateTransform();
}

void UITransformComponent::SetVAnchor(int32_t anchor) {
    mVAnchor = anchor;
    UpdateTransform();
}

void UITransformComponent::SetScaleMode(int32_t mode) {
    mScaleMode = mode;
    UpdateTransform();
}

void UITransformComponent::SetMaxPropUpscale(float limit) {
    mMaxPropUpscale = limit;
    UpdateTransform();
}

// --- Placement ---

void UITransformComponent::UpdateTransform() {
    if (!GetEntity()) return;
    const bool parentRelative = ComposeLocal();
    ComposeWorld(parentRelative);
    GetEntity()->SyncWorldPosition();
    PlaceNode(parentRelative);
    // Children follow once this entity's world matrix is final, because a parent-relative child
    // multiplies by it. A child without a UITransform ends the walk; UITransforms below it answer
    // a window resize through their own listeners.
    for (Entity* child : GetEntity()->GetChildren())
        if (UITransformComponent* ui = Of(child)) ui->UpdateTransform();
    // Comes after the children: their updates may still have read the rectangle this entity had
    // before, and this call hands the current one down.
    UpdateScissor();
}

bool UITransformComponent::ComposeLocal() {
    const GameShell& game = GetEntity()->GetSimulation()->GetGame();
    const float width = std::trunc(game.GetWindowWidth());
    const float height = std::trunc(game.GetWindowHeight());
    bool parentRelative = true;
    float ax = 0.0f;
    float ay = 0.0f;
    if (mHAnchor != kNoAnchor || mVAnchor != kNoAnchor) {
        parentRelative = false;
        ax = HorizontalOffset(mHAnchor, width);
        ay = VerticalOffset(mVAnchor, height);
    }
    switch (mScaleMode) {
        case 1: {
            AABB bounds;
            GetEntity()->GetBounds(bounds);
            const float bw = bounds.max.x - bounds.min.x;
            const float bh = bounds.max.y - bounds.min.y;
            // Bounds of 200 x 100 in a 1280 x 720 window give 6.4 and 7.2; an axis without extent
            // gets 1 rather than a division by zero.
            mScale = {bw > 0.0f ? width / bw : 1.0f, bh > 0.0f ? height / bh : 1.0f, 1.0f};
            parentRelative = false;
            break;
        }
        case 2: {
            float s = std::fmin(width / kReferenceWidth, height / kReferenceHeight);
            // The limit acts only from 1 upwards: with the default 3, a 5120 x 2880 window gives 3
            // instead of 4, while 640 x 720 gives 0.5 untouched.
            if (s >= 1.0f) s = std::fmin(s, mMaxPropUpscale);
            mScale = {s, s, s};
            parentRelative = false;
            break;
        }
        case 3:
        case 4:
            mScale = {width / kReferenceWidth, height / kReferenceHeight, 1.0f};
            parentRelative = false;
            break;
        default:
            break;
    }
    Matrix4 translation;
    translation.MakeTranslationXYZ(ax + mPosition.x, ay + mPosition.y, mPosition.z);
    Matrix4 scale;
    Matrix4ScaleVector(scale, mScale);
    Matrix4 rotation;
    rotation.MakeRotationZ(mRotation / kDegToRad);
    // Translation times scale times rotation: a point is rotated first, then scaled along the
    // unrotated axes, then moved, so an uneven scale can skew a rotated entity.
    Matrix4Multiply(mLocalMatrix, translation, scale);
    Matrix4Multiply(mLocalMatrix, mLocalMatrix, rotation);
    Matrix4::Inverse(mLocalInverse, mLocalMatrix);
    return parentRelative;
}

void UITransformComponent::ComposeWorld(bool parentRelative) {
    const Entity* parent = GetEntity()->GetParent();
    if (parentRelative && parent) {
        Matrix4Multiply(mWorldMatrix, parent->GetWorldMatrix(), mLocalMatrix);
        Matrix4Multiply(mWorldInverse, mLocalInverse, parent->GetWorldInverseMatrix());
        // Under an unrotated parent at (100, 50) with scale 2, local position (10, 5) comes out as
        // (120, 60).
        const Vector4 origin = mWorldMatrix * Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        mWorldPosition = {origin.x / origin.w, origin.y / origin.w, origin.z / origin.w};
    } else {
        // The anchor offset lives in the matrices only.
        mWorldPosition = mPosition;
        mWorldMatrix = mLocalMatrix;
        mWorldInverse = mLocalInverse;
    }
}

void UITransformComponent::PlaceNode(bool parentRelative) {
    SceneGraphNode* node = GetEntity()->GetUINode();
    if (!node) return;
    // A screen-placed node ignores its parent node's transform.
    if (node->mInheritParentTransform != parentRelative) node->mInheritParentTransform = parentRelative;
    // The node gets the local matrix even when it inherits, since the world matrix would count the
    // parent twice.
    node->SetTransform(mLocalMatrix);
}

void UITransformComponent::GetDebugString(StringBuilder& builder) {
    builder.Append("Pos=(").AppendFloat(mPosition.x).Append(",").AppendFloat(mPosition.y).Append(",");
    builder.AppendFloat(mPosition.z).Append(") ");
    builder.Append("Scale=(").AppendFloat(mScale.x).Append(",").AppendFloat(mScale.y).Append(",");
    builder.AppendFloat(mScale.z).Append(") ");
    builder.Append("Rot=").AppendFloat(mRotation * 180.0f / kMathPi);
}
