/*
 * Takes a screen point into a node's local space, tests local points against a centred rectangle,
 * and hangs widget nodes under an entity's interface node.
 */
#include "game/components/widgetpick.h"

#include "simlib/entity.h"
#include "simlib/scenegraphnode.h"

bool PointInNodeSpace(const SceneGraphNode& node, const Vector2& point, Vector2& local) {
    Matrix4 inverse;
    Matrix4::Inverse(inverse, node.GetWorldTransform());
    Vector4 out;
    Matrix4::TransformVector4(out, inverse, Vector4(point.x, point.y, 0.0f, 1.0f));
    // Written as a negation so that a NaN w is a miss too.
    if (!(out.w > 0.0f)) return false;
    local = Vector2(out.x / out.w, out.y / out.w);
    return true;
}

bool InsideCentredRect(const Vector2& local, float width, float height) {
    return local.x > -width * 0.5f && local.x < width * 0.5f && local.y > -height * 0.5f && local.y < height * 0.5f;
}

void AttachToUINode(SceneGraphNode& node, Entity* entity) {
    node.mLayer = SceneGraphNode::kUILayer;
    if (SceneGraphNode* parent = entity->GetUINode()) parent->AddChild(&node, false);
}
