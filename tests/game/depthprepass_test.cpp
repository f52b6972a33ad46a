// The depth pre-pass renderer: its cone, and its target following the window on event 1.
#include "game/render/depthprepassrenderer.h"

#include <gtest/gtest.h>

#include "gamelib/game.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "support/object_device.h"

namespace {

TEST(DepthPrepassRenderer, TheConeHasNinetyTwoVertices) {
    const std::vector<Vector3> cone = DepthPrepassRenderer::BuildCone();
    // The first 40 vertices are the 20 pairs of the fan, with y going from -1 to 1. The other 52
    // are 26 spokes of two vertices each, and 40 + 52 = 92.
    ASSERT_EQ(cone.size(), 92u);
    EXPECT_NEAR(cone.front().y, -1.0f, 1e-6f);
    EXPECT_NEAR(cone[39].y, 1.0f, 1e-6f);  // after 19 pairs of the fan
    EXPECT_EQ(cone[41].z, 46.0f);
    // Index 41 is the far end of the first spoke, at x = 4 and z = 46; the last vertex must come
    // back to the same x.
    EXPECT_NEAR(cone[41].x, 4.0f, 1e-6f);
    EXPECT_NEAR(cone.back().x, 4.0f, 1e-4f);  // the 26th spoke closes the ring
}

TEST(DepthPrepassRenderer, TheTargetFollowsTheWindowOnEventOne) {
    GameRenderer renderer{std::make_unique<testsupport::ObjectDevice>()};
    renderer.mWindowWidth = 64;
    renderer.mWindowHeight = 32;
    ASSERT_TRUE(renderer.InitializeOffMainThread());
    // Declared outside the block so that it outlives the pre-pass renderer, which lets the last
    // dispatch show that nobody listens any more.
    cEventDispatcher events;
    {
        DepthPrepassRenderer depth(renderer, &events);
        const HWTexture* texture = renderer.GetTextureManager()->GetResource(depth.GetTexture());
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->Width(), 64u);
        EXPECT_EQ(texture->GetName(), "depth_buffer");
        renderer.mWindowWidth = 128;
        cEvent resize;
        resize.type = kSystemEventWindowResized;
        EXPECT_TRUE(events.Dispatch(resize));
        // The texture is looked up again through GetTexture, since the earlier pointer may not
        // survive the resize.
        EXPECT_EQ(renderer.GetTextureManager()->GetResource(depth.GetTexture())->Width(), 128u);
        cEvent other;
        other.type = 3;
        EXPECT_FALSE(depth.HandleEvent(other));
    }
    // Gone with its subscription.
    cEvent resize;
    resize.type = kSystemEventWindowResized;
    EXPECT_FALSE(events.Dispatch(resize));
}

}  // namespace
