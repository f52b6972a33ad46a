/*
 * Shows a movie through one video node and answers the entity's pick and bounds queries from that
 * node's region.
 */
#include "game/components/videowidget.h"

#include "game/components/widgetpick.h"
#include "simlib/simulation.h"

VideoWidget::~VideoWidget() = default;

void VideoWidget::OnAttached() {
    mNode = std::make_unique<VideoNode>(mEntity->GetSimulation(), HashedString("video"));
    AttachToUINode(*mNode, mEntity);
    // From here on the entity can query this component, so the node is created first.
    mEntity->SetRenderable(this);
}

bool VideoWidget::HitTest(bool worldPick, const Vector2& point, Vector3&) {
    Vector2 local;
    // World picks miss at once, and the output point is not written even on a hit.
    if (worldPick || !mNode || !PointInNodeSpace(*mNode, point, local)) return false;
    return InsideCentredRect(local, mNode->mRegion[0], mNode->mRegion[1]);
}

void VideoWidget::GetBounds(AABB& out) {
    // Without a node the box collapses to a point at the origin.
    const float w = mNode ? mNode->mRegion[0] : 0.0f, h = mNode ? mNode->mRegion[1] : 0.0f;
    const int ha = mNode ? mNode->mHAnchor : 0, va = mNode ? mNode->mVAnchor : 0;
    out.min.x = ha == 0 ? w * 0.5f : ha == 2 ? -w : 0.0f;
    out.max.x = ha == 0 ? w * 1.5f : ha == 2 ? 0.0f : w;
    out.min.y = va == 0 ? h * 0.5f : va == 2 ? -h : 0.0f;
    out.max.y = va == 0 ? h * 1.5f : va == 2 ? 0.0f : h;
    out.min.z = out.max.z = 0.0f;
}

float VideoWidget::GetBoundingRadius() { return kWidgetPickDepth; }
