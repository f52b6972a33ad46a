/*
 * Gives a UI entity its image node and answers screen picks against the picture. OnAttached makes
 * the node and registers the widget as the entity's renderable; GetBounds derives a box from size
 * and anchors, which HitTest then uses.
 */
#include "game/components/imagewidget.h"

#include "game/components/imagecomponent.h"
#include "game/components/widgetpick.h"
#include "simlib/scenegraphnode.h"
#include "systemlib/logger.h"

ImageWidget::~ImageWidget() = default;

void ImageWidget::OnAttached() {
    mNode = std::make_unique<ImageNode>(mEntity->GetSimulation(), HashedString("image"));
    AttachToUINode(*mNode, mEntity);
    mEntity->SetRenderable(this);
}

void ImageWidget::GetBounds(AABB& out) {
    const float w = mNode ? mNode->GetWidth() : 0.0f, h = mNode ? mNode->GetHeight() : 0.0f;
    const int ha = mNode ? mNode->mHAnchor : 0, va = mNode ? mNode->mVAnchor : 0;
    // Horizontal anchor 0 centres the box, 2 ends it at the origin and other values start it
    // there: width 100 gives -50 to 50, -100 to 0 or 0 to 100. Vertically, 1 is the value that
    // ends it at the origin.
    out.min.x = ha == 0 ? -w * 0.5f : ha == 2 ? -w : 0.0f;
    out.max.x = ha == 0 ? w * 0.5f : ha == 2 ? 0.0f : w;
    out.min.y = va == 0 ? -h * 0.5f : va == 1 ? -h : 0.0f;
    out.max.y = va == 0 ? h * 0.5f : va == 1 ? 0.0f : h;
    out.min.z = out.max.z = 0.0f;
}

bool ImageWidget::HitTest(bool worldPick, const Vector2& point, Vector3&) {
    Vector2 local;
    if (worldPick || !mNode || !PointInNodeSpace(*mNode, point, local)) return false;
    AABB bounds;
    GetBounds(bounds);
    // A positive radius replaces the rectangle with a circle around the box's centre, not the
    // node's origin. The test is strict: with 25, an offset of (3, 4) misses.
    if (mPickRadiusSquared > 0.0f) {
        const float dx = local.x - (bounds.min.x + bounds.max.x) * 0.5f;
        const float dy = local.y - (bounds.min.y + bounds.max.y) * 0.5f;
        return mPickRadiusSquared > dx * dx + dy * dy;
    }
    return local.x > bounds.min.x && local.x < bounds.max.x && local.y > bounds.min.y && local.y < bounds.max.y;
}

float ImageWidget::GetBoundingRadius() { return kWidgetPickDepth; }

bool ImageWidget::SetTexture(const ScriptName& atlas, const ScriptName& region, const ScriptName& defaultRegion) {
    if (SetImageTextureFromAtlas(*mNode, atlas, region)) return true;
    LOG(0, 1, "Looking for default texture '%s' from atlas '%s'.", defaultRegion.text.c_str(), atlas.text.c_str());
    // A zero hash means there is no default to try.
    if (defaultRegion.hash.GetHash() != 0 && SetImageTextureFromAtlas(*mNode, atlas, defaultRegion)) return true;
    LOG(0, 1, "Error Looking for default texture in from atlas '%s'.", atlas.text.c_str());
    return false;
}
