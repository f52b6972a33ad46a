// The full-screen overlay's flip-books: which frame each sprite shows when, what a draw selects
// and pushes, and the five sprites' scales and offsets.
#include "game/render/overlay.h"

#include <gtest/gtest.h>

#include "renderlib/gamerenderer.h"
#include "renderlib/shaderconstantset.h"
#include "support/draw_log_device.h"
#include "support/test_support.h"
#include "util/hashedstring.h"

namespace {

using testsupport::DrawLogDevice;

// The tests drive the overlay's sprites by setting their time and then check the frame chosen and
// what a draw sends to a logging device. The fixture keeps a frame open around each test, from
// constructor to destructor. The device is created raw and handed to the renderer, which owns it;
// the reference kept beside it is valid only as long as the renderer lives. A sprite's constants
// exist only during its draw, so the tests read them from the device's draw callback.
class FullScreenOverlayTest : public testing::Test {
protected:
    FullScreenOverlayTest() {
        EXPECT_TRUE(renderer.InitializeOffMainThread());
        renderer.BeginFrame();
    }
    ~FullScreenOverlayTest() override { renderer.EndFrame(); }

    DrawLogDevice& device = *new DrawLogDevice;
    GameRenderer renderer{std::unique_ptr<RenderDevice>(&device)};
};

TEST_F(FullScreenOverlayTest, FramesAdvanceThirtyASecondAndWrapAtTheListsLength) {
    OverlayFrames over(renderer), corner(renderer);
    // Invalid handles will do, since only the list's length matters for the index.
    for (int i = 0; i < Overlay::kOverFrames; ++i) over.AddFrame(INVALID_RESOURCE_HANDLE);
    for (int i = 0; i < Overlay::kCornerFrames; ++i) corner.AddFrame(INVALID_RESOURCE_HANDLE);
    OverlaySprite overSprite(renderer, over, INVALID_RESOURCE_HANDLE);
    OverlaySprite cornerSprite(renderer, corner, INVALID_RESOURCE_HANDLE);
    const struct {
        float time, speed;
        size_t over, corner;
    } cases[] = {{0.0f, 1, 0, 0}, {1.0f, 1, 30, 30}, {1.5f, 1, 2, 6}, {1.0f, 2, 17, 21}, {0.0333f, 1, 0, 0}};
    // The index is time * speed * 30, truncated, modulo the list's length. At 1.5 seconds that is
    // 45, which wraps to 2 in the 43 frames of the over list and to 6 in the 39 of a corner. At
    // 0.0333 it is 0.999, still frame 0.
    for (const auto& c : cases) {
        for (OverlaySprite* sprite : {&overSprite, &cornerSprite}) {
            sprite->SetTime(c.time);
            sprite->SetSpeed(c.speed);
        }
        EXPECT_EQ(overSprite.GetFrameIndex(), c.over) << c.time << " x" << c.speed;
        EXPECT_EQ(cornerSprite.GetFrameIndex(), c.corner) << c.time << " x" << c.speed;
    }
}

TEST_F(FullScreenOverlayTest, ADrawBindsItsFramePushesItsParamsForTheDrawOnly) {
    OverlayFrames frames(renderer);
    frames.AddFrame(7);
    frames.AddFrame(INVALID_RESOURCE_HANDLE);
    OverlaySprite sprite(renderer, frames, 3);
    sprite.SetScale(3, -3);
    sprite.SetOffset(0.195f, 0.5f);
    std::vector<float> seen;
    // Copies the values while the draw runs, because they are popped before Draw returns.
    device.onDraw = [&] {
        const ShaderConstantSet::Value* top = renderer.GetShaderConstants()->GetTop(HashStringNoCase("sprite_params"));
        seen.assign(top->mData, top->mData + 4);
    };
    device.Clear();
    sprite.Draw();
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].effect, 3);
    EXPECT_EQ(device.draws[0].vertexBuffer, frames.GetVertexBuffer());
    EXPECT_EQ(device.draws[0].first, 0u);
    EXPECT_EQ(seen, (std::vector<float>{3, -3, 0.195f, 0.5f}));
    EXPECT_EQ(device.Take().front(), "Texture 0 7");
    // Popped after the draw: the predefined value is on top again.
    EXPECT_EQ(renderer.GetShaderConstants()->GetTop(HashStringNoCase("sprite_params"))->mStamp,
              ShaderConstantSet::kPredefinedStamp);

    // The frame that failed to load hands the stage no texture (the device keeps frame 7).
    sprite.SetTime(1.0f / 30.0f);
    device.Clear();
    sprite.Draw();
    for (const std::string& line : device.Take()) {
        if (line.rfind("Texture 0", 0) == 0) { EXPECT_EQ(line, "Texture 0 -"); }
    }
}

TEST_F(FullScreenOverlayTest, TheOverlayDrawsFourMirroredCornersThenTheOverSprite) {
    testsupport::LogCapture log;
    Overlay overlay(renderer);
    overlay.Update(1.5f);
    EXPECT_EQ(overlay.GetTime(), 1.5f);
    EXPECT_EQ(overlay.GetOverSprite().GetFrameIndex(), 2u);
    for (int corner = 0; corner < 4; ++corner) EXPECT_EQ(overlay.GetCornerSprite(corner).GetFrameIndex(), 6u);
    std::vector<std::vector<float>> params;
    device.onDraw = [&] {
        const ShaderConstantSet::Value* top = renderer.GetShaderConstants()->GetTop(HashStringNoCase("sprite_params"));
        params.emplace_back(top->mData, top->mData + 4);
    };
    overlay.Draw();
    // The x offset has the sign of the x scale and the y offset the opposite sign of the y scale,
    // which mirrors one image into four corners. The over sprite comes last, so it lies on top,
    // unshifted.
    EXPECT_EQ(params, (std::vector<std::vector<float>>{{3, 3, 0.195f, -0.5f},
                                                       {3, -3, 0.195f, 0.5f},
                                                       {-3, 3, -0.195f, -0.5f},
                                                       {-3, -3, -0.195f, 0.5f},
                                                       {3, 3, 0, 0}}));
}

}  // namespace
