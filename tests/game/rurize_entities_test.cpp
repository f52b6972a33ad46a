// The entity family of RurIze over a script fixture: a camp of entities built, found and
// retired from Lua, and the query rules around them.
#include <gtest/gtest.h>

#include "game/components/transformcomponent.h"
#include "simlib/entityluaproxy.h"
#include "game/script_fixture.h"

namespace {

// Runs Lua scripts against RurIze's entity, light and screen-pick calls. Run hands back an error
// text that is empty on success, so most of the checking happens inside the scripts. The camp test
// must keep its order, because each script works on what the earlier ones left behind, with a
// Flush after building and another after burning.
class RurIzeEntitiesTest : public scripttest::ScriptFixture {
protected:
    RurIzeEntitiesTest() { lua_register(L(), "place", &Place); }

    // place(entity, x, z): moves the entity's Transform to (x, 0, z).
    static int Place(lua_State* L) {
        Entity* entity = LuaBinder<EntityLuaProxy>::Check(L, 1)->GetEntity();
        auto* transform = entity ? entity->GetComponent<TransformComponent>() : nullptr;
        // A missing entity and a missing component both end here as a Lua error, which Run returns
        // as text.
        if (!transform) return luaL_error(L, "place: no Transform");
        transform->SetPosition(
            {static_cast<float>(luaL_checknumber(L, 2)), 0.0f, static_cast<float>(luaL_checknumber(L, 3))});
        return 0;
    }
};

TEST_F(RurIzeEntitiesTest, ACampIsCreatedTaggedParentedFoundAndRetired) {
    ASSERT_EQ(RunFixture("entities.lua"), "");
    ASSERT_EQ(Run("build_camp()"), "");
    Flush();
    ASSERT_EQ(Run("find_camp()"), "");
    ASSERT_EQ(Run("burn_log()"), "");
    // Taken before the Flush to show that flushing does not advance the step count, so after_burn
    // sees the effect of the flush alone.
    const uint32_t step = sim->GetStepCount();
    Flush();
    ASSERT_EQ(sim->GetStepCount(), step);
    EXPECT_EQ(Run("after_burn()"), "");
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(RurIzeEntitiesTest, LightAtAPointStartsFromTheAmbientColour) {
    // White is 1 in each of red, green and blue, so the expected value is the vector's length,
    // sqrt(1 + 1 + 1), about 1.732.
    sim->SetAmbientColour(PackedColour::FromUInt32(0xFFFFFFFF));
    EXPECT_EQ(Run(R"lua(
        eq(math.abs(RurIze:GetLightAtPoint(0, 0, 0) - math.sqrt(3)) < 1e-6, true, "white")
    )lua"),
              "");
    sim->SetAmbientColour(PackedColour::FromUInt32(0));
    EXPECT_EQ(Run("eq(RurIze:GetLightAtPoint(0, 0, 0, 0.5), 0, 'dark and no lights')"), "");
}

TEST_F(RurIzeEntitiesTest, ScreenPicksWithoutRootOrCameraFindNothing) {
    EXPECT_EQ(Run(R"lua(
        eq(RurIze:GetEntityAtScreenPoint(10, 10), nil, "nothing under the point")
        local all = RurIze:GetEntitiesAtScreenPoint(10, 10)
        eq(type(all), "table", "a table")
        eq(#all, 0, "empty")
        eq(#RurIze:GetEntitiesAtScreenPoint(10, 10, false), 0, "world only")
        RurIze:ShowAnimOnEntitiesWithTag("fire", "glow")
        RurIze:HideAnimOnEntitiesWithTag("fire", "glow")
    )lua"),
              "");
}

}  // namespace
