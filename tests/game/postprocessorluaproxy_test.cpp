// The PostProcessor script class on a game with a post processor: effect ids as the scripts see
// them, removing the component resets the post processor, a stale handle does nothing.
#include <gtest/gtest.h>

#include "game/render/postprocessor.h"
#include "game/script_fixture.h"
#include "renderlib/gamerenderer.h"
#include "support/draw_log_device.h"

namespace {

// Makes the game's post-process pass a real PostProcessor, which the fixture below then drives
// through Lua. The renderer pointer is dereferenced here, so the game must have its renderer
// before the pass is made.
struct PostGame : PlayingGame {
protected:
    std::unique_ptr<PostProcessPass> CreatePostProcessPass() override {
        return std::make_unique<PostProcessor>(*GetRenderer(), GetSecondEventDispatcher());
    }
};

class PostProcessorScriptTest : public testing::Test {
protected:
    PostProcessorScriptTest() {
        EXPECT_TRUE(renderer.InitializeOffMainThread());
        game.SetRenderer(&renderer);
        game.CreateFramePasses();
        post = dynamic_cast<PostProcessor*>(game.GetPostProcessPass());
        application.HandTo(game);
        sim = std::make_unique<scripttest::ScriptSimulation>(&game);
        sim->CreateLuaState();
        EXPECT_EQ(Run(scripttest::kPrelude), "");
    }
    // The simulation goes first, so no script object is left when the frame passes, and the post
    // processor with them, are destroyed.
    ~PostProcessorScriptTest() override {
        sim.reset();
        game.DestroyFramePasses();
    }
    // Returns an empty string on success, otherwise Lua's message. A chunk that fails to load is
    // not called, and either failure leaves its message on top of the stack, where it is copied
    // before the old stack height is restored.
    std::string Run(const std::string& code) {
        lua_State* L = sim->GetLuaState();
        const int top = lua_gettop(L);
        std::string error;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) error = lua_tostring(L, -1);
        lua_settop(L, top);
        return error;
    }

    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    ApplicationObjects application;
    GameRenderer renderer{std::make_unique<testsupport::DrawLogDevice>()};
    // Declared after the renderer, so it is destroyed before the renderer it points to.
    PostGame game;
    // Borrowed from the game, and null if the pass is of another type.
    PostProcessor* post = nullptr;
    std::unique_ptr<scripttest::ScriptSimulation> sim;
};

TEST_F(PostProcessorScriptTest, EffectIdsComeBackAboveTheSignBitAndFindTheirEffect) {
    ASSERT_NE(post, nullptr);
    // Ids start at 2147483648, which is 0x80000000, and must reach Lua as positive numbers. With
    // two effects added, 2147483650 is the first id not handed out.
    EXPECT_EQ(Run(R"(
        ent = RurIze:CreateEntity()
        pp = ent:AddPostProcessor()
        local first = pp:AddPostProcessEffect("shaders/one.qsh")
        local second = pp:AddPostProcessEffect("shaders/two.qsh")
        eq(first, 2147483648, "first id")
        eq(second, 2147483649, "second id")
        pp:SetBasePostProcessEffect(first)
        eq(pp:SetPostProcessEffectAfter(second, first), true, "linked")
        eq(pp:SetPostProcessEffectBefore(second, 12345), false, "no such target")
        eq(pp:EnablePostProcessEffect(second, true), true, "enabled")
        eq(pp:EnablePostProcessEffect(2147483650, true), false, "unknown")
        eq(pp:AddUniformVariable("strength", 2), pp:AddUniformVariable("STRENGTH", 1), "the name's hash")
        eq(pp:AddSamplerEffect("shaders/blur.qsh", 0, 0.5, 0.5, true, 0), 0, "first sampler effect")
    )"),
              "");
    // The base effect and the one after it; the refused call with target 12345 adds no link.
    EXPECT_EQ(post->GetLinks().size(), 2u);
    EXPECT_NE(post->FindSamplerEffect(0), nullptr);
}

TEST_F(PostProcessorScriptTest, RemovingTheComponentResetsAndItsStaleHandleDoesNothing) {
    EXPECT_EQ(Run(R"(
        ent = RurIze:CreateEntity()
        pp = ent:AddPostProcessor()
        local id = pp:AddPostProcessEffect("shaders/one.qsh")
        pp:SetBasePostProcessEffect(id)
        ent:Retire()
    )"),
              "");
    // Retiring alone leaves the link in place; it goes with the entity manager's PostUpdate.
    ASSERT_EQ(post->GetLinks().size(), 1u);
    sim->GetEntityManager()->PostUpdate();
    EXPECT_TRUE(post->GetLinks().empty());
    EXPECT_EQ(post->FindEffect(0x80000000u), nullptr);
    // The global pp survives from the earlier chunk, so this call goes through the stale handle.
    EXPECT_EQ(Run(R"(eq(pp:AddPostProcessEffect("shaders/two.qsh"), nil, "stale"))"), "");
    EXPECT_EQ(post->FindEffect(0x80000000u), nullptr);
}

}  // namespace
