#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>

#include "animlib/animmanager.h"
#include "component_sides.h"
#include "renderlib/renderer.h"
#include "support/anim_fixture.h"

namespace componenttest {
namespace {

// A bank "wilson" whose animations have ten frames at 30 per second (a third of a second).
class AnimStateTest : public animtest::AnimArchiveTest {
protected:
    void SetUp() override {
        AnimArchiveTest::SetUp();
        WriteData("scripts/main.lua", kMainScript);
        auto ten = [](const char* name) {
            animarchive::AnimationSpec a = animtest::Anim("wilson", name, 0xFF);
            a.frames.resize(10);
            return a;
        };
        WriteArchive("anim/wilson.zip", {ten("idle"), ten("walk")}, "wilson");
        ASSERT_NE(anims.Load("anim/wilson.zip", true, false), INVALID_RESOURCE_HANDLE);
        side.game.SetAnimManager(&anims);
        side.Start('n');
        entity = side.Make(false);
        anim = side.manager().AddComponent<AnimStateComponent>(entity);
        anim->SetBank("wilson");
        anim->SetBuild(HashedString("wilson"));
        side.Run("events = {}");
    }
    void TearDown() override {
        side.sim.reset();
        AnimArchiveTest::TearDown();
    }
    std::string Events() { return side.TakeEvents(); }
    std::string Guid() const { return std::to_string(entity->GetGUID()); }

    Renderer renderer;
    AnimManager anims{&renderer};
    Side side;
    Entity* entity = nullptr;
    AnimStateComponent* anim = nullptr;
};

TEST_F(AnimStateTest, QueuedAnimationsWaitForTheCurrentOne) {
    anim->PlayAnimation(HashedString("idle"), false);
    EXPECT_EQ(anim->GetCurrentAnimationNumFrames(), 10u);
    anim->PushAnimation(HashedString("walk"), false);
    EXPECT_EQ(anim->GetQueueLength(), 1u);
    for (int i = 0; i < 3; ++i) anim->Update(0.1f);
    EXPECT_TRUE(anim->IsCurrentAnimation(HashedString("idle")));
    EXPECT_EQ(Events(), "");
    anim->Update(0.1f);  // 0.4 s: idle is over, walk starts
    EXPECT_TRUE(anim->IsCurrentAnimation(HashedString("walk")));
    EXPECT_EQ(anim->GetTime(), 0.0f);
    EXPECT_EQ(Events(), Guid() + ":animover");
    for (int i = 0; i < 4; ++i) anim->Update(0.1f);
    EXPECT_EQ(Events(), Guid() + ":animover " + Guid() + ":animqueueover");

    // Playing the current animation again restarts it without a name change.
    anim->ClearDirtyBits();
    anim->PlayAnimation(HashedString("walk"), false);
    EXPECT_EQ(anim->GetTime(), 0.0f);
    EXPECT_EQ(anim->GetDirty(), AnimStateComponent::kDirtyMode);
}

TEST_F(AnimStateTest, ALoopIsOverOnceAfterItsFirstCycle) {
    anim->PlayAnimation(HashedString("idle"), true);
    for (int i = 0; i < 12; ++i) anim->Update(0.1f);
    EXPECT_EQ(Events(), Guid() + ":animover");
    // Past the first cycle the time stays within [d, 2d).
    EXPECT_GE(anim->GetTime(), 1.0f / 3.0f);
    EXPECT_LT(anim->GetTime(), 2.0f / 3.0f);
    anim->PushAnimation(HashedString("walk"), true);
    anim->Update(0.1f);
    EXPECT_TRUE(anim->IsCurrentAnimation(HashedString("walk")));
}

TEST_F(AnimStateTest, FramesTimesAndPauses) {
    anim->PlayAnimation(HashedString("idle"), false);
    anim->SetFrame(10);
    EXPECT_FLOAT_EQ(anim->GetTime(), 10.0f / 30.0f);
    anim->SetFrame(25);
    EXPECT_FLOAT_EQ(anim->GetTime(), 10.0f / 30.0f);
    anim->SetFrame(-5);
    EXPECT_EQ(anim->GetTime(), 0.0f);
    anim->PlayAnimation(HashedString("idle"), true);
    anim->SetFrame(25);  // 10 + 25 mod 10
    EXPECT_FLOAT_EQ(anim->GetTime(), 15.0f / 30.0f);

    // Without an animation a frame is a thirtieth; sums land on whole seconds.
    anim->PlayAnimation(HashedString("missing"), false);
    anim->SetFrame(3);
    EXPECT_FLOAT_EQ(anim->GetTime(), 3 * 0.033333335f);
    anim->SetTime(2.9f);
    anim->Update(0.0996f);
    EXPECT_EQ(anim->GetTime(), 3.0f);

    // A pause and its undo before a send cancel out.
    anim->ClearDirtyBits();
    anim->SetPaused(true);
    anim->Update(1.0f);
    EXPECT_EQ(anim->GetTime(), 3.0f);
    anim->SetPaused(false);
    EXPECT_EQ(anim->GetDirty() & AnimStateComponent::kDirtyPaused, 0u);
    EXPECT_NE(anim->GetDirty() & AnimStateComponent::kDirtyTime, 0u);
}

TEST_F(AnimStateTest, TheFacingComesFromTheTransform) {
    EXPECT_EQ(anim->GetNode()->mFacing, static_cast<uint32_t>(Side::T(entity).GetFacing()));
    Side::T(entity).SetFacingModel(TransformComponent::kFourFaced, false);
    Side::T(entity).SetRotation(180.0f, true, true);
    anim->Update(0.0f);
    EXPECT_EQ(anim->GetFacing(), 1);
    EXPECT_EQ(anim->GetNode()->mFacing, 1u);
    EXPECT_NE(anim->GetNode()->GetBuild(), nullptr);
}

}  // namespace
}  // namespace componenttest
