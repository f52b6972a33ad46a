#pragma once
// The VideoWidget component: a movie on a user-interface entity (intro and trailer screens). It
// owns one video node, forwards loading and playback to it, sizes and anchors it, and is the
// entity's pick target over the movie's region.
#include <cstdint>
#include <memory>

#include "game/render/videonode.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "util/hashedstring.h"

class VideoWidget : public cComponent, public RenderBoundsProvider {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("VideoWidget");

    VideoWidget() = default;
    ~VideoWidget() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "VideoWidget"; }
    void OnAttached() override;

    // The centred region, whatever the anchors; interface picks only.
    bool HitTest(bool worldPick, const Vector2& point, Vector3& outWorldPoint) override;
    void GetBounds(AABB& out) override;
    float GetBoundingRadius() override;

    // Nothing loaded, or a stopped movie whose textures have gone.
    bool IsDone() const { return mNode->GetState() == VideoNode::kUnloaded; }

    VideoNode* GetNode() const { return mNode.get(); }

private:
    std::unique_ptr<VideoNode> mNode;
};
