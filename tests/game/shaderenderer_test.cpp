/*
 * Tests for shade squares that drift over the ground: their motion, their culling into batches,
 * their drawing and their Lua object. A shade type holds limits and rates, while its shades hold
 * timers and targets. Update advances the timers, Placement turns one shade into a matrix,
 * CollectShades copies what the view touches into a ShadeRenderData, and Render draws from that
 * data. Drawing is set up by InitRenderResources, and the Lua object needs a living ShadeRenderer
 * at the moment it is registered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <lua.hpp>
#include <string>
#include <vector>

#include "game/render/shadeluaproxy.h"
#include "game/render/shaderenderer.h"
#include "logging_game_renderer.h"
#include "mathlib/frustum.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "support/lua_eval.h"
#include "support/test_support.h"
#include "util/pcg32.h"

namespace {

using Shade = ShadeRenderer::Shade;
using testsupport::LuaEval;

// Holds one live ShadeRenderer per test. RegisterLuaGlobal gets only the Lua state and finds this
// instance by itself, so the test that needs no instance to exist stands outside the fixture.
class ShadeTest : public ::testing::Test {
protected:
    // Timers and targets are random draws. Seeding before any shade is spawned makes the leg
    // counts and sides checked below come out the same on each run.
    void SetUp() override { pcg32_srand(12345); }

    // A type drifting in one channel only, with its leg time in seconds.
    uint32_t Type(float ShadeRenderer::ShadeType::*max, float value, float ShadeRenderer::ShadeType::*rate,
                  float seconds) {
        // Pointers to members let one helper set up either the translation or the rotation
        // channel; the other channels keep their defaults. A rate counts legs per second, so a 4
        // second leg gives 0.25, and seconds must not be 0.
        const uint32_t id = shades.CreateShadeType();
        shades.FindType(id)->*max = value;
        shades.FindType(id)->*rate = 1.0f / seconds;
        return id;
    }
    // The type must exist, since the result of FindType is used unchecked; at() throws for an
    // unknown shade id. The reference is to the stored shade, so a later Update shows through it:
    // copy the shade to compare before and after.
    Shade& Get(uint32_t type, uint32_t shade) { return shades.FindType(type)->shades.at(shade); }

    // Declared before shades, so it is constructed first and destroyed last, and spans the whole
    // life of the renderer.
    testsupport::AssertCounter asserts;
    ShadeRenderer shades;
};

// Each channel moves from target to target; a new leg starts when its timer passes 0.
TEST_F(ShadeTest, ChannelsDriftByTheirLegRules) {
    using T = ShadeRenderer::ShadeType;
    const uint32_t moving = Type(&T::maxTranslation, 2.0f, &T::translationRate, 4.0f);
    const uint32_t turning = Type(&T::maxRotation, 30.0f, &T::rotationRate, 1.0f);
    const uint32_t still = shades.CreateShadeType();
    const uint32_t a = shades.SpawnShade(moving, 10.0f, 20.0f, 0.0f, 1.0f);
    const uint32_t b = shades.SpawnShade(turning, 0.0f, 0.0f, 15.0f, 1.0f);
    const uint32_t c = shades.SpawnShade(still, 5.0f, 6.0f, 30.0f, 2.0f);
    EXPECT_LE(Get(moving, a).translationTimer, 2.0f);  // started part-way into a leg of max length

    int translationLegs = 0, rotationLegs = 0;
    // Timers count down, so one that is higher than on the previous tick has been restarted. That
    // is how the loop below recognises a new leg without looking inside Update.
    float lastTimer = Get(moving, a).translationTimer, lastRotationTimer = Get(turning, b).rotationTimer;
    // Starts at 0 so that the first step, which has no forerunner, passes the sign check with a
    // product of 0.
    float lastStep = 0.0f;
    for (int tick = 0; tick < 400; ++tick) {  // 40 seconds
        shades.Update(0.1f);
        const Shade& s = Get(moving, a);
        if (s.translationTimer > lastTimer) {
            ++translationLegs;
            EXPECT_LE(std::fabs(s.currentX), 2.0f);
            EXPECT_LE(std::fabs(s.currentZ), 2.0f);
            // x takes the side opposite the last move: the side changes every leg.
            EXPECT_LE(s.currentX * s.previousX, 0.0f) << "leg " << translationLegs;
        }
        lastTimer = s.translationTimer;
        float h = 0.0f;
        const Matrix4 at = ShadeRenderer::Placement(s, h);
        // Elements 3 and 11 of the matrix are the x and z position. Both leg targets lie within 2
        // of the base point (10, 20), and easing between them cannot leave that range.
        EXPECT_LE(std::fabs(at[3] - 10.0f), 2.0f);
        EXPECT_LE(std::fabs(at[11] - 20.0f), 2.0f);

        const Shade& r = Get(turning, b);
        if (r.rotationTimer > lastRotationTimer) {
            ++rotationLegs;
            const float step = r.currentRotation - r.previousRotation;
            EXPECT_LE(std::fabs(step), 30.0f);
            EXPECT_LE(step * lastStep, 0.0f) << "a step up is followed by a step down";
            lastStep = step;
        }
        lastRotationTimer = r.rotationTimer;
    }
    // The timer starts at 2 at most and falls by 0.25 a second, so the first new leg comes within
    // 8 s. The 32 s left then hold 8 more, 9 in all; a timer starting near 0 gives 10.
    EXPECT_GE(translationLegs, 9);  // a leg each 4 s
    EXPECT_LE(translationLegs, 10);
    // The first rotation leg waits out a timer set to the max value, 30 at most, not 1.
    EXPECT_GE(rotationLegs, 10);
    // With 30 s of waiting at one unit a second, 10 of the 40 seconds remain. Legs then start at
    // about 30, 31 and so on up to 40 s, which makes 10 or 11 depending on rounding in the last
    // tick.
    EXPECT_LE(rotationLegs, 12);

    // A type without max values never moves: its square has the base rotation and scale.
    float h = 0.0f;
    const Matrix4 at = ShadeRenderer::Placement(Get(still, c), h);
    Matrix4 scale, rotation;
    Matrix4Scale(scale, 2.0f, 1.0f, 2.0f);
    Matrix4RotationY(rotation, 30.0f);
    Matrix4 expected = scale * rotation;
    expected[3] = 5.0f;
    expected[11] = 6.0f;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(at[i], expected[i], 1e-6f) << i;
    // h is the half width of the upright box round the turned square. Corners lie at 1 from the
    // centre along each axis, so 30 degrees reaches cos 30 + sin 30 = 1.366, and scale 2 makes it
    // 2.732.
    EXPECT_NEAR(h, 2.0f * (0.5f + std::sqrt(3.0f) / 2.0f), 1e-5f);
}

TEST_F(ShadeTest, TheEaseRunsFromThePreviousToTheCurrentTargetWithFlatEnds) {
    // The argument is the time left in the leg, running from 1 down to 0, so the eased share of
    // the way rises as the timer falls.
    EXPECT_NEAR(ShadeRenderer::Ease(1.0f), 0.0f, 1e-7f);
    EXPECT_NEAR(ShadeRenderer::Ease(0.0f), 1.0f, 1e-7f);
    EXPECT_NEAR(ShadeRenderer::Ease(0.5f), 0.5f, 1e-6f);
    // Zero slope at both ends: a thousandth of a leg moves a few millionths.
    EXPECT_LT(ShadeRenderer::Ease(0.999f), 1e-5f);
    EXPECT_GT(ShadeRenderer::Ease(0.001f), 1.0f - 1e-5f);

    Shade s{};
    s.x = 1.0f;
    s.previousX = -2.0f;
    s.currentX = 2.0f;
    s.scale = 1.0f;
    float h = 0.0f;
    s.translationTimer = 1.0f;  // a leg begins: at the previous target
    // The offset is added to the base: 1 + (-2) = -1 here, and 1 + 2 = 3 once the timer has run
    // out.
    EXPECT_NEAR(ShadeRenderer::Placement(s, h)[3], -1.0f, 1e-6f);
    s.translationTimer = 0.0f;  // it ends: at the current one
    EXPECT_NEAR(ShadeRenderer::Placement(s, h)[3], 3.0f, 1e-6f);
}

TEST_F(ShadeTest, CollectingKeepsWhatTouchesTheViewAndSkipsDisabledTypes) {
    // Only x <= 10 is in view.
    Frustum view;
    // The plane's normal points out of the view: x - 10 is positive for a point outside. The
    // planes left at their defaults reject none of the shades placed here.
    view.mPlanes[Frustum::Right] = Plane{Vector3(1.0f, 0.0f, 0.0f), -10.0f};
    const uint32_t type = shades.CreateShadeType();
    shades.FindType(type)->strength = 0.75f;
    // A square turned 45 degrees reaches sqrt(2) from its centre.
    shades.SpawnShade(type, 10.0f + std::sqrt(2.0f) - 1e-4f, 0.0f, 45.0f, 1.0f);
    shades.SpawnShade(type, 11.5f, 0.0f, 45.0f, 1.0f);
    // Touching counts as visible: x = 10 lies exactly on the plane and is kept, while 10.01 is
    // not.
    shades.SpawnShade(type, 10.0f, 3.0f, 0.0f, 0.0f);  // no size: a box of zero size at the edge
    shades.SpawnShade(type, 10.01f, 3.0f, 0.0f, 0.0f);
    const uint32_t hidden = shades.CreateShadeType();
    const uint32_t empty = shades.CreateShadeType();
    shades.FindType(hidden)->maxTranslation = 1.0f;
    shades.FindType(hidden)->translationRate = 10.0f;
    // At x = -50 this shade is well within the view, so only the disabled flag can keep it out of
    // the batches.
    const uint32_t moving = shades.SpawnShade(hidden, -50.0f, 0.0f, 0.0f, 1.0f);
    shades.FindType(hidden)->enabled = false;

    ShadeRenderData data;
    shades.CollectShades(data, 255, 128, 0, view);
    EXPECT_TRUE(data.enabled);
    EXPECT_FLOAT_EQ(data.colour[1], 128.0f / 255.0f);
    ASSERT_EQ(data.batches.size(), 2u);  // the disabled type has none; the empty one has one
    size_t kept = 0;
    for (const ShadeRenderData::Batch& batch : data.batches) {
        kept += batch.transforms.size();
        // The batch of the empty type carries its own strength, so the check looks only at the
        // batch with transforms, wherever it stands in the list.
        if (!batch.transforms.empty()) { EXPECT_EQ(batch.strength, 0.75f); }
    }
    EXPECT_EQ(kept, 2u);
    (void)empty;

    // A disabled type still drifts.
    const Shade before = Get(hidden, moving);
    // The timer starts at the max value, 1, at most and falls by 10 in this second, so it must
    // pass 0 and a new target is drawn.
    shades.Update(1.0f);
    EXPECT_NE(Get(hidden, moving).currentX, before.currentX);

    shades.Enable(false);
    shades.CollectShades(data, 0, 0, 0, view);
    EXPECT_FALSE(data.enabled);
}

TEST_F(ShadeTest, IdsAndRemoval) {
    const uint32_t type = shades.CreateShadeType();
    EXPECT_EQ(shades.CreateShadeType(), type + 1);
    // An unknown type yields kNoShade and no shade is stored.
    EXPECT_EQ(shades.SpawnShade(4294967295u, 0, 0, 0, 1), ShadeRenderer::kNoShade);
    const uint32_t a = shades.SpawnShade(type, 0, 0, 0, 1);
    const uint32_t b = shades.SpawnShade(type, 0, 0, 0, 1);
    EXPECT_EQ(b, a + 1);
    shades.RemoveShade(type, a);
    shades.RemoveShade(type, a);      // the second time changes nothing
    shades.RemoveShade(type + 1, b);  // a type that does not hold it
    shades.RemoveShade(77, b);
    EXPECT_EQ(shades.FindType(type)->shades.size(), 1u);
    EXPECT_EQ(shades.SpawnShade(type, 0, 0, 0, 1), b + 1);  // never reused
    shades.DeleteShadeTypes();
    EXPECT_EQ(shades.GetTypeCount(), 0u);
    // Deleting the types also restarts their ids, unlike removing a shade, whose id stays used up.
    EXPECT_EQ(shades.CreateShadeType(), 0u);
}

TEST_F(ShadeTest, TheScriptObject) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ShadeRendererLuaProxy::RegisterLuaGlobal(L);
    EXPECT_EQ(LuaEval(L, "string.match(tostring(ShadeRenderer), '^ShadeRenderer %(.+%)$') ~= nil"), "true");
    // The speed setters take seconds per leg and store the inverse: 4, 2 and 8 become 0.25, 0.5
    // and 0.125. Removing the unknown shade 99 does no harm. Type 7 does not exist and neither
    // does -1, so both spawns return the no-shade id, which Lua sees as 4294967295.
    EXPECT_EQ(LuaEval(L, R"lua((function()
        local t = ShadeRenderer:CreateShadeType()
        ShadeRenderer:SetShadeMaxTranslation(t, 2)
        ShadeRenderer:SetShadeTranslationSpeed(t, 4)
        ShadeRenderer:SetShadeMaxRotation(t, 10)
        ShadeRenderer:SetShadeRotationSpeed(t, 2)
        ShadeRenderer:SetShadeMaxScale(t, 0.5)
        ShadeRenderer:SetShadeScaleSpeed(t, 8)
        ShadeRenderer:SetShadeStrength(t, 0.25)
        ShadeRenderer:SetShadeTexture(t, "images/canopy.tex")
        ShadeRenderer:SetShadeEnabled(t, false)
        local s = ShadeRenderer:SpawnShade(t, 1, 2, 3, 4)
        ShadeRenderer:Update(0.5)
        ShadeRenderer:RemoveShade(t, 99)
        ShadeRenderer:Enable(false)
        return t, s, ShadeRenderer:SpawnShade(7, 0, 0, 0, 1), ShadeRenderer:SpawnShade(-1, 0, 0, 0, 1)
    end)())lua"),
              "0,0,4294967295,4294967295");
    const ShadeRenderer::ShadeType& type = *shades.FindType(0);
    EXPECT_FLOAT_EQ(type.translationRate, 0.25f);
    EXPECT_FLOAT_EQ(type.rotationRate, 0.5f);
    EXPECT_FLOAT_EQ(type.scaleRate, 0.125f);
    EXPECT_EQ(type.maxRotation, 10.0f);
    EXPECT_EQ(type.maxScale, 0.5f);
    EXPECT_EQ(type.strength, 0.25f);
    EXPECT_EQ(type.texture, INVALID_RESOURCE_HANDLE);  // nothing of that name is loaded
    EXPECT_FALSE(type.enabled);
    EXPECT_FALSE(shades.IsEnabled());
    EXPECT_EQ(type.shades.at(0).x, 1.0f);
    // Update gets a plain table in place of the object. It raises a Lua error, which pcall hands
    // back as its second result.
    EXPECT_EQ(LuaEval(L, "select(2, pcall(ShadeRenderer.Update, {}, 1))"), "Bad argument supplied.");

    lua_close(L);  // the object is collected: every type goes
    EXPECT_EQ(shades.GetTypeCount(), 0u);
    // Closing the state empties the renderer but does not destroy it: the fixture still owns it
    // and it takes new types, from id 0.
    EXPECT_EQ(shades.CreateShadeType(), 0u);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST(ShadeScriptObject, RegisteringBeforeTheInstanceIsReported) {
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // With no ShadeRenderer alive this asserts once, logs the reason and leaves the global unset,
    // so scripts find nil.
    ShadeRendererLuaProxy::RegisterLuaGlobal(L);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("ShadeRenderer not yet instantiated!"));
    EXPECT_EQ(LuaEval(L, "ShadeRenderer"), "nil");
    lua_close(L);
}

// The golden log of a frame's drawing: the square, the effect and alpha blending, the colour for
// the frame, then per batch its strength, texture, sampler state and one draw per visible shade.
TEST_F(ShadeTest, RenderDrawsEachBatchWithItsStrengthAndTexture) {
    // A local, so it is gone before the fixture's shades. The render resources must therefore be
    // released within this test, while the renderer still exists.
    rendertest::LoggingGameRenderer renderer;
    const ResourceHandle effect = renderer.PutEffect(ShadeRenderer::kEffectName);
    const ResourceHandle texture = renderer.GetTextureManager()->AddNamed(new HWTexture(&renderer, "images/canopy.tex"),
                                                                          "images/canopy.tex", nullptr);
    shades.InitRenderResources(&renderer);
    const ResourceHandle square = shades.GetVertexBuffer();
    // Six vertices of 20 bytes: two triangles, each vertex five floats for position and texture
    // coordinates. Take also empties the log, so each later check sees only newer calls.
    EXPECT_EQ(renderer.Take(), std::vector<std::string>{"Create 9 6 20 -> " + std::to_string(square)});
    EXPECT_EQ(renderer.buffers[square][5 * 2 + 0], 1.0f);  // (1, 0, -1, 1, 1)
    EXPECT_EQ(shades.GetEffect(), effect);

    const uint32_t type = shades.CreateShadeType();
    shades.FindType(type)->strength = 0.5f;
    shades.SetShadeTexture(type, "images/canopy.tex");
    EXPECT_EQ(shades.FindType(type)->texture, texture);
    shades.SpawnShade(type, 3.0f, -4.0f, 0.0f, 2.0f);
    // A disabled type gets no batch, so the log below must show a single draw.
    shades.FindType(shades.CreateShadeType())->enabled = false;
    ShadeRenderData data;
    // Colour bytes are divided by 255, so 255, 0, 51 arrive as 1, 0, 0.2 in the draw, with alpha
    // 1.
    shades.CollectShades(data, 255, 0, 51, Frustum());
    shades.Render(data);
    const std::string vb = std::to_string(square), fx = std::to_string(effect), tex = std::to_string(texture);
    EXPECT_EQ(renderer.Take(),
              (std::vector<std::string>{
                  "Blend 1",
                  "Texture 0 " + tex,
                  "Filter 0 1 1 2",
                  "Address 0 0 0",
                  "Draw vb=" + vb + " 0+4294967295 fx=" + fx + " colour=1,0,0.2,1 strength=0.5 at=3,-4",
              }));
    EXPECT_EQ(renderer.GetRenderState().mSelectedVertexDescription, shades.GetVertexDescription());
    EXPECT_EQ(renderer.GetShaderConstants()->GetTop(ShadeRenderer::kShadeColourConstant), nullptr);  // popped

    data.enabled = false;
    shades.Render(data);
    EXPECT_TRUE(renderer.Take().empty());

    shades.ReleaseRenderResources();
    EXPECT_EQ(renderer.Take(), std::vector<std::string>{"Release " + vb});
    shades.Render(data);
    renderer.GetTextureManager()->ReleaseTexture(texture);
    renderer.GetEffectManager()->Release(effect);
}

}  // namespace
