// The UITransform's scissor rectangles: the own one in the entity's space, its screen form, and
// how both reach the scene nodes of the entity's subtree.
#include <cmath>
#include <limits>

#include "game/components/uitransformcomponent.h"
#include "simlib/scenegraphnode.h"

int16_t UITransformComponent::ToScissorValue(float value) {
    if (std::isnan(value)) return 0;
    constexpr float kLow = std::numeric_limits<int16_t>::min();
    constexpr float kHigh = std::numeric_limits<int16_t>::max();
    if (value <= kLow) return std::numeric_limits<int16_t>::min();
    if (value >= kHigh) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(value);  // toward zero
}

void UITransformComponent::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!mScissor) {
        mScissor = std::make_unique<ScissorRect>(ScissorRect{-1, 0, 0, 0});
        mWorldScissor = std::make_unique<ScissorRect>(ScissorRect{-1, 0, 0, 0});
    }
    // Scripts give whole numbers; the rectangle keeps their low 16 bits.
    *mScissor = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(width),
                 static_cast<int16_t>(height)};
    UpdateTransform();
}

void UITransformComponent::UpdateScissor() {
    if (mScissor && (*mScissor)[0] != -1) {
        const ScissorRect& own = *mScissor;
        const Vector4 p0 = mWorldMatrix * Vector4(own[0], own[1], 0.0f, 1.0f);
        const Vector4 p1 = mWorldMatrix * Vector4(own[0] + own[2], own[1] + own[3], 0.0f, 1.0f);
        *mWorldScissor = {ToScissorValue(p0.x), ToScissorValue(p0.y), ToScissorValue(p1.x - p0.x),
                          ToScissorValue(p1.y - p0.y)};
        ApplyScissor(mWorldScissor->data());
        return;
    }
    if (mWorldScissor) (*mWorldScissor)[0] = -1;
    // Not only a scissored parent's rectangle: after a move to another parent the old one's
    // must not stay behind in the nodes.
    const UITransformComponent* parent = Of(GetEntity()->GetParent());
    ApplyScissor(parent ? parent->EffectiveScissor() : nullptr);
}

const int16_t* UITransformComponent::EffectiveScissor() const {
    if (mScissorCleared) return nullptr;
    if (mWorldScissor && (*mWorldScissor)[0] != -1) return mWorldScissor->data();
    const SceneGraphNode* node = GetEntity() ? GetEntity()->GetUINode() : nullptr;
    return node ? node->mScissor : nullptr;
}

void UITransformComponent::ApplyScissor(const int16_t* rect) {
    if (mScissorCleared) return;
    SetNodeScissors(rect);
    for (Entity* child : GetEntity()->GetChildren()) {
        UITransformComponent* ui = Of(child);
        if (!ui) continue;
        // Its node is one of this node's children, yet a cleared entity stays unclipped.
        if (ui->mScissorCleared)
            ui->SetNodeScissors(nullptr);
        else
            ui->ApplyScissor(rect);
    }
}

void UITransformComponent::SetNodeScissors(const int16_t* rect) {
    SceneGraphNode* node = GetEntity()->GetUINode();
    if (!node) return;
    node->mScissor = rect;
    for (SceneGraphNode* child : node->GetChildren()) child->mScissor = rect;
}

void UITransformComponent::ClearScissor() {
    mScissorCleared = true;
    if (!GetEntity()) return;
    SetNodeScissors(nullptr);
    for (Entity* child : GetEntity()->GetChildren())
        if (UITransformComponent* ui = Of(child)) ui->ClearScissor();
}

bool UITransformComponent::GetClipRect(float& x, float& y, float& width, float& height) const {
    if (mScissorCleared || !mWorldScissor || (*mWorldScissor)[0] == -1) return false;
    x = (*mWorldScissor)[0];
    y = (*mWorldScissor)[1];
    width = (*mWorldScissor)[2];
    height = (*mWorldScissor)[3];
    return true;
}
