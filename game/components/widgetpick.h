#pragma once
// What the interface widgets share: their node's place under the entity, and picking a screen
// point taken into the node's local space.
#include "mathlib/vector.h"

class Entity;
class SceneGraphNode;

// Puts the node on the interface layer, last under the entity's interface node (none: the node
// is not drawn).
void AttachToUINode(SceneGraphNode& node, Entity* entity);

// The point through the inverse of the node's world transform; false (a miss) when the
// transform's w is not positive, as for a degenerate or mirrored-away transform.
bool PointInNodeSpace(const SceneGraphNode& node, const Vector2& point, Vector2& local);
// Strictly inside the rectangle of the given size centred on the origin.
bool InsideCentredRect(const Vector2& local, float width, float height);
// Widgets rank behind every world pick.
inline constexpr float kWidgetPickDepth = 3.4028235e38f;
