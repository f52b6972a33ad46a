#pragma once
// The ImageWidget component: a picture under a user-interface entity's node (buttons, icons,
// panels, backgrounds). It owns one image node, forwards the script's settings to it and is the
// entity's pick target, over the image's rectangle or, with a radius set, within that radius of
// its centre.
#include <cstdint>
#include <memory>

#include "game/render/imagenode.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "util/hashedstring.h"

struct ScriptName;

class ImageWidget : public cComponent, public RenderBoundsProvider {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("ImageWidget");

    ImageWidget() = default;
    ~ImageWidget() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ImageWidget"; }
    void OnAttached() override;

    // Interface picks only.
    bool HitTest(bool worldPick, const Vector2& point, Vector3& outWorldPoint) override;
    // The image's local box by its anchors, z 0.
    void GetBounds(AABB& out) override;
    float GetBoundingRadius() override;

    // The atlas's region, else (logged) its default region when one is named; false when
    // neither is found and the image keeps its texture.
    bool SetTexture(const ScriptName& atlas, const ScriptName& region, const ScriptName& defaultRegion);
    // A radius above 0 picks within it instead of the rectangle.
    void SetRadiusForRayTraces(float radius) { mPickRadiusSquared = radius * radius; }

    ImageNode* GetNode() const { return mNode.get(); }

private:
    float mPickRadiusSquared = 0.0f;
    std::unique_ptr<ImageNode> mNode;
};
