/*
 * Drives entities from Lua snippets and checks what scripts get back, above all from handles whose
 * entity has been destroyed. Run is expected to return an empty string when the eq checks in a
 * snippet hold. Values needed later are kept in Lua globals, so that a second snippet or the C++
 * side can pick them up after a flush. The flush is the turning point in most of these tests: a
 * retired entity and its components still answer before it, and afterwards their handles give nil,
 * false or no result. Where scripts cannot see the effect, the tests look at the log, the assert
 * count or the manager.
 */
#include "simlib/entityluaproxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "game/components/networkcomponent.h"
#include "game/script_fixture.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/luatest.h"
#include "simlib/netvar.h"

namespace {

using scripttest::ScriptFixture;

// The names of a global table's string keys.
std::set<std::string> KeysOf(lua_State* L, const char* global) {
    std::set<std::string> keys;
    lua_getglobal(L, global);
    // A nil key makes lua_next start at the first entry. While the loop runs, the table sits just
    // below the key, which is why it is addressed as -2.
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        // Drops the value but leaves the key, which the next lua_next call consumes to find its
        // place.
        lua_pop(L, 1);
        // The type is tested before lua_tostring because that call turns a number key into a
        // string in place, which would confuse the traversal.
        if (lua_type(L, -1) == LUA_TSTRING) keys.insert(lua_tostring(L, -1));
    }
    // When lua_next ends it has already popped the last key, so the table is the one thing left to
    // remove.
    lua_pop(L, 1);
    return keys;
}

class EntityScriptTest : public ScriptFixture {
protected:
    // GUIDs recorded by the OnRemoveEntity handler of one test, with 0 for a look-up that found
    // nothing. It is a member so that the handler, a plain C function, can reach it through a
    // static pointer to the fixture.
    std::vector<uint32_t> found;
};

TEST_F(EntityScriptTest, TheClassHasThePartsMethodsAndOneAddMethodPerComponentClass) {
    std::set<std::string> expected = {
        "GetGUID", "Retire", "SetName", "GetName", "SetAABB", "SetPrefabName", "GetPrefabName", "IsValid", "AddTag",
        "RemoveTag", "IsAwake", "HasTag", "WorldToLocalSpace", "LocalToWorldSpace", "LocalToWorldSpaceIncParent",
        "SetParent", "GetParent", "SetPlatform", "GetPlatform", "Show", "Hide", "IsVisible", "SetInLimbo",
        "FrustumCheck", "SetCanSleep", "CallPrefabConstructionComplete", "SetClickable", "SetSelected",
        "GetDebugString", "MoveToFront", "MoveToBack", "FlushLocalDirtyNetVars", "SetPristine",
        "EnableMovementPrediction", "CanPredictMovement", "SetIsPredictingMovement", "FlattenMovementPrediction",
        "GetHistoryData", "GetAnimStateData",
        // The two component classes of this test.
        "AddProbe", "AddPoolless"};
    // One per component class of the game.
    for (const char* name : {"ShadowManager",
                             "MapGenSim",
                             "Transform",
                             "Network",
                             "ShardNetwork",
                             "ShardClient",
                             "UITransform",
                             "SoundEmitter",
                             "AnimState",
                             "Physics",
                             "Light",
                             "ClientSleepable",
                             "ServerNonSleepable",
                             "MapExplorer",
                             "Map",
                             "Pathfinder",
                             "Label",
                             "Image",
                             "LightWatcher",
                             "StaticShadow",
                             "DynamicShadow",
                             "MiniMap",
                             "MiniMapEntity",
                             "VFXEffect",
                             "ParticleEmitter",
                             "EnvelopeManager",
                             "Follower",
                             "DebugRender",
                             "PostProcessor",
                             "ImageWidget",
                             "VideoWidget",
                             "TextWidget",
                             "TextEditWidget",
                             "FontManager",
                             "WaveComponent",
                             "GraphicsOptions",
                             "TwitchOptions",
                             "AccountManager",
                             "RoadManager",
                             "MapLayerManager",
                             "GroundCreep",
                             "GroundCreepEntity",
                             "PhysicsWaker"})
        expected.insert(std::string("Add") + name);
    // The sets must be equal, so a method missing from the class and one added to it without an
    // entry above both fail. A new component class therefore needs its name in this list.
    EXPECT_EQ(KeysOf(L(), "Entity"), expected);
}

TEST_F(EntityScriptTest, CreateEntityFilesTheHandleInEnts) {
    // rawget reads the field from the script table itself, so a value supplied by a metatable
    // would not count. debug.getmetatable reaches the real metatable even if a __metatable field
    // hides it from getmetatable.
    ASSERT_EQ(Run(R"lua(
        local a = RurIze:CreateEntity()
        local b = RurIze:CreateEntity()
        local guid = a:GetGUID()
        eq(b:GetGUID(), guid + 1, "next GUID")
        eq(rawget(Ents[guid], "Entity"), a, "Ents[guid].Entity")
        eq(RurIze:GetNumberOfEntities(), 0, "new entities wait for the flush")
        eq(string.match(tostring(a), "^Entity %((.+)%)$") ~= nil, true, "tostring")
        eq(debug.getmetatable(a).__index, Entity, "class")
    )lua"),
              "");
    // The locals a and b ended with the first snippet, yet both entities are counted after the
    // flush: their life does not depend on a script holding a handle.
    Flush();
    EXPECT_EQ(Run(R"lua(eq(RurIze:GetNumberOfEntities(), 2, "after the flush"))lua"), "");
}

TEST_F(EntityScriptTest, NamesAndTags) {
    // A string tag is hashed without regard to case, while a number is taken as the hash itself.
    // Adding 0.75 to a 32-bit hash is exact in a double, and cutting off the fraction gives the
    // same hash back. The methods go to pcall as plain functions, so the handle has to be passed
    // as the first argument. The final true in string.find turns off patterns and searches for the
    // literal text.
    EXPECT_EQ(Run(R"lua(
        local e = RurIze:CreateEntity()
        e:SetName("a", "b")
        eq(e:GetName(), "b", "the last argument names the entity")
        e:SetPrefabName("tree")
        eq(e:GetPrefabName(), "tree", "prefab name")
        e:AddTag("Burnable")
        eq(e:HasTag("burnable"), true, "tags ignore case")
        eq(e:HasTag(hash("BURNABLE")), true, "a number is the hash")
        eq(e:HasTag(hash("BURNABLE") + 0.75), true, "truncated")
        eq(e:HasTag("wet"), false, "absent")
        e:RemoveTag("BURNABLE")
        eq(e:HasTag("burnable"), false, "removed")
        local ok, err = pcall(e.HasTag, e, {})
        eq(ok, false, "a table is no tag")
        eq(string.find(err, "number expected, got table", 1, true) ~= nil, true, err)
    )lua"),
              "");
}

TEST_F(EntityScriptTest, ParentsPlatformsAndOrder) {
    // GetParent and GetPlatform give the script table filed in Ents, not a handle. The second
    // SetParent(nil) on an entity that has no parent must pass without an error. By the time
    // MoveToFront runs, a has lost its parent, which sets up the log check below.
    EXPECT_EQ(Run(R"lua(
        local parent, a, b, ride = RurIze:CreateEntity(), RurIze:CreateEntity(), RurIze:CreateEntity(), RurIze:CreateEntity()
        a:SetParent(parent)
        b:SetParent(parent, true)
        eq(a:GetParent(), Ents[parent:GetGUID()], "parent as its script table")
        eq(parent:GetParent(), nil, "no parent")
        a:SetParent(nil)
        eq(a:GetParent(), nil, "cleared")
        a:SetParent(nil)
        ride:SetPlatform(parent)
        eq(ride:GetPlatform(), Ents[parent:GetGUID()], "platform")
        ride:SetPlatform(nil)
        eq(ride:GetPlatform(), nil, "off the platform")
        a:MoveToFront()
        local ok, err = pcall(a.SetParent, a, {})
        eq(string.find(err, "Entity expected, got table", 1, true) ~= nil, true, err)
    )lua"),
              "");
    // The entity was never named, so the brackets are empty. The mistake goes to the log and
    // raises no Lua error; the snippet runs on to its last check.
    EXPECT_TRUE(log.Contains("Error: MoveToFront cannot be called on an entity() with no parent."));
}

TEST_F(EntityScriptTest, PointConversionsWithoutTransformKeepThePointInSinglePrecision) {
    // Coordinates pass through 32-bit floats. 0.1 comes back as about 0.1000000015, which differs
    // from the double 0.1 by roughly 1.5e-9 and so stays within the 1e-7 allowed. 2 and -3 are
    // exact in both formats and can be compared directly. Without a transform, on the child or its
    // parent, the conversions act as the identity.
    EXPECT_EQ(Run(R"lua(
        local e = RurIze:CreateEntity()
        local x, y, z = e:LocalToWorldSpace(0.1, 2, -3)
        eq(x ~= 0.1 and math.abs(x - 0.1) < 1e-7, true, "x in single precision")
        eq(y, 2, "y")
        eq(z, -3, "z")
        local child = RurIze:CreateEntity()
        child:SetParent(e)
        eq(select("#", child:LocalToWorldSpaceIncParent(1, 2, 3)), 3, "three values")
        eq(select(3, child:WorldToLocalSpace(1, 2, 3)), 3, "identity")
    )lua"),
              "");
}

TEST_F(EntityScriptTest, RetiredEntitiesWorkUntilDestroyedAndTheirHandlesGoStaleInTheSameTick) {
    // e, probe and guid are globals on purpose: the next snippet uses the same handles after the
    // flush, and the C++ side reads guid.
    ASSERT_EQ(Run(R"lua(
        e = RurIze:CreateEntity()
        e:AddTag("doomed")
        probe = e:AddProbe()
        eq(probe:Ping(), 1, "live component")
        e:Retire()
        eq(e:IsValid(), false, "retired")
        eq(e:GetGUID() ~= nil, true, "a retired entity still answers")
        eq(probe:Ping(), 2, "and so do its components")
        guid = e:GetGUID()
    )lua"),
              "");
    // Taken to prove that the flush does not advance the simulation step. A handle that looked for
    // its entity again just once per step would still believe in the old pointer here.
    const uint32_t step = sim->GetStepCount();
    Flush();
    ASSERT_EQ(sim->GetStepCount(), step);  // the fault: nothing else tells the handles
    // The select calls tell one nil from no result at all: a stale GetGUID returns a single nil, a
    // stale GetName returns nothing. Setters on a stale handle do nothing and raise no error, so a
    // script that kept a handle too long carries on.
    ASSERT_EQ(Run(R"lua(
        eq(select("#", e:GetGUID()), 1, "one result")
        eq(e:GetGUID(), nil, "stale GUID")
        eq(e:IsValid(), false, "stale IsValid")
        eq(e:HasTag("doomed"), false, "stale HasTag")
        eq(select("#", e:GetName()), 0, "stale GetName")
        e:SetName("ghost")
        e:SetClickable(true)
        e:CallPrefabConstructionComplete()
        eq(e:AddProbe(), nil, "Add on a stale handle")
        eq(probe:Ping(), nil, "stale component")
        eq(probe:Ping(), nil, "again")
    )lua"),
              "");
    lua_getglobal(L(), "guid");
    const auto guid = static_cast<uint32_t>(lua_tonumber(L(), -1));
    lua_pop(L(), 1);
    const std::string line = "Stale Component Reference: GUID " + std::to_string(guid) + ", =test:";
    // The two matches come from the two Ping calls, so a repeated use is reported again. The calls
    // on the stale entity handle, AddProbe included, add no such line.
    EXPECT_EQ(log.Count(line), 2u);
}

TEST_F(EntityScriptTest, AHandleWhosePoolSlotServesANewerEntityIsStale) {
    // Retiring and flushing frees the storage of both the entity and its probe, which lets the
    // next pair be placed in the same slots.
    ASSERT_EQ(Run("old = RurIze:CreateEntity() old_probe = old:AddProbe() old:Retire()"), "");
    Flush();
    ASSERT_EQ(Run(R"lua(
        young = RurIze:CreateEntity()
        young_probe = young:AddProbe()
    )lua"),
              "");
    // No flush has run since the new entity was created, so it is still in the pending list, as
    // the last entry.
    Entity* young = manager().GetPendingEntities().back();
    lua_getglobal(L(), "old");
    // The old handle's raw pointer now leads to a live entity, the wrong one. A null or pointer
    // check therefore cannot detect staleness; the handle has to recognise that the slot has
    // changed its occupant.
    EXPECT_EQ(LuaBinder<EntityLuaProxy>::Check(L(), -1)->GetEntity(), young);  // the same storage
    lua_pop(L(), 1);
    EXPECT_EQ(Run(R"lua(
        eq(old:GetGUID(), nil, "old handle")
        eq(old_probe:Ping(), nil, "old component handle")
        eq(young:GetGUID() ~= nil, true, "new handle")
        eq(young_probe:Ping(), 1, "new component handle")
    )lua"),
              "");
}

TEST_F(EntityScriptTest, HandlesStayValidWhileTheirEntityIsRemovedAndGoStaleOnceDestroyed) {
    // OnRemoveEntity runs for each retired entity before any of them is freed: handles of all of
    // them still work there, and none after.
    ASSERT_EQ(Run(R"lua(
        seen = {}
        function OnRemoveEntity(guid)
            for _, h in ipairs(handles) do seen[#seen + 1] = h:GetGUID() or "stale" end
        end
        handles = {RurIze:CreateEntity(), RurIze:CreateEntity()}
        handles[1]:Retire()
        handles[2]:Retire()
    )lua"),
              "");
    Flush();
    EXPECT_EQ(Run(R"lua(
        eq(#seen, 4, "two calls of two handles")
        for i = 1, 4 do eq(type(seen[i]), "number", "seen " .. i) end
        eq(handles[1]:GetGUID(), nil, "first after the flush")
        eq(handles[2]:GetGUID(), nil, "second after the flush")
    )lua"),
              "");
}

// The engine still finds a retired entity by its GUID while the scripts hear of its removal; an
// entity removed before it in the same flush is gone by then.
TEST_F(EntityScriptTest, ARemovedEntityIsFoundByGuidWhileOnRemoveEntityRuns) {
    ASSERT_EQ(Run(R"lua(
        first, second = RurIze:CreateEntity(), RurIze:CreateEntity()
        firstGuid, secondGuid = first:GetGUID(), second:GetGUID()
        first:Retire()
        second:Retire()
    )lua"),
              "");
    // OnRemoveEntity(guid) -> the GUIDs the engine finds at that moment, of the two entities.
    static decltype(this) self;
    // lua_pushcfunction takes a plain function pointer, so the lambda cannot capture anything. A
    // static local needs no capture and carries the fixture in.
    self = this;
    lua_pushcfunction(L(), [](lua_State* L) -> int {
        for (const char* global : {"firstGuid", "secondGuid"}) {
            lua_getglobal(L, global);
            const auto guid = static_cast<uint32_t>(lua_tonumber(L, -1));
            lua_pop(L, 1);
            Entity* found = self->manager().GetEntityByGUID(guid);
            self->found.push_back(found ? found->GetGUID() : 0);
        }
        return 0;
    });
    // Stored under the global name that the flush calls for a removed entity; lua_setglobal also
    // pops the function, leaving the stack balanced.
    lua_setglobal(L(), "OnRemoveEntity");
    Flush();
    lua_getglobal(L(), "firstGuid");
    const auto first = static_cast<uint32_t>(lua_tonumber(L(), -1));
    lua_pop(L(), 1);
    // Two look-ups for each of two calls. While the first entity is removed both are found: first,
    // first + 1. While the second is removed the first is gone from the look-up: 0, first + 1.
    // Handles of the first still work at that moment, as the test above shows, because the look-up
    // ends before the entity is freed.
    EXPECT_EQ(found, (std::vector<uint32_t>{first, first + 1, 0, first + 1}));
    EXPECT_EQ(manager().GetEntityByGUID(first), nullptr);
    EXPECT_EQ(manager().GetEntityByGUID(first + 1), nullptr);
}

TEST_F(EntityScriptTest, AddReturnsANewHandleOfTheSameComponentAndFilesItInTheEntityTable) {
    // Both userdata lead to one component, so its Ping count carries on from 1 to 2 across them.
    // The last call passes a plain table as self to reach the type check on the handle.
    EXPECT_EQ(Run(R"lua(
        local e = RurIze:CreateEntity()
        local first = e:AddProbe()
        local second = e:AddProbe()
        eq(first ~= second, true, "two userdata")
        eq(first:Ping(), 1, "first")
        eq(second:Ping(), 2, "the same component")
        eq(rawget(Ents[e:GetGUID()], "Probe"), second, "the second replaces the first")
        eq(debug.getmetatable(e:AddTransform()).__index, Transform, "a Transform handle")
        local ok, err = pcall(Entity.AddProbe, {})
        eq(string.find(err, "Entity expected, got table", 1, true) ~= nil, true, err)
    )lua"),
              "");
}

TEST_F(EntityScriptTest, AComponentWithoutPoolIsReportedAndGivesNothing) {
    ASSERT_EQ(Run(R"lua(
        local e = RurIze:CreateEntity()
        eq(e:AddPoolless(), nil, "no handle")
        eq(rawget(Ents[e:GetGUID()], "Poolless"), nil, "nothing stored")
    )lua"),
              "");
    // The script sees nothing but a nil; the one assert is how the missing pool is made known to a
    // developer.
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST_F(EntityScriptTest, RetireDoesNothingInRunStateNeither) {
    // Set before the snippet runs, since Retire looks at the run state when it is called. In the
    // other tests IsValid turns false straight after Retire, so true here means that the call had
    // no effect.
    game.SetRunState(cGame::RUN_STATE_NEITHER);
    EXPECT_EQ(Run(R"lua(
        local e = RurIze:CreateEntity()
        e:Retire()
        eq(e:IsValid(), true, "not retired")
    )lua"),
              "");
}

TEST_F(EntityScriptTest, FlagsAndDebugText) {
    // SetClickable insists on a real boolean: 1 counts as true in a Lua condition but is refused
    // as an argument. The visibility in the history data is true because Show ran after Hide.
    EXPECT_EQ(Run(R"lua(
        local e = RurIze:CreateEntity()
        e:Hide()
        eq(e:IsVisible(), false, "hidden")
        e:Show()
        eq(e:IsVisible(), true, "shown")
        e:SetName("campfire")
        eq(string.find(e:GetDebugString(), "Name: campfire", 1, true) ~= nil, true, "debug text")
        eq(e:IsAwake(), true, "awake")
        eq(e:FrustumCheck(), false, "no camera")
        local h, v = e:GetHistoryData()
        eq(h, e:GetGUID(), "history GUID")
        eq(v, true, "history visibility")
        local ok, err = pcall(e.SetClickable, e, 1)
        eq(string.find(err, "boolean expected, got number", 1, true) ~= nil, true, err)
    )lua"),
              "");
}

// The game's set-up: scripts declare network variables on their networked entities, and the
// Network type's wall pass consumes the list of entities whose variables changed.
TEST_F(EntityScriptTest, NetworkVariablesOfScriptEntitiesAndTheNetworkWallPass) {
    cNetworkManager net;
    net.SetRoles(true, false);
    game.SetNetworkManager(&net);
    // The dirty list is reached through a free function and is not part of the fixture, so entries
    // could remain from earlier work. It is emptied to make the exact comparison below hold.
    GetNetVarDirtyList().clear();
    ASSERT_EQ(Run(R"lua(
        e = RurIze:CreateEntity()
        e:AddNetwork()
        pen = RurIze:CreateEntity()
        pen:AddNetwork()
        hp = net_ushortint(e:GetGUID(), "hp", "hpdirty")
        owner = net_entity(e:GetGUID(), "owner")
        eq(bit.band(6, 3), 2, "the bit library too")
    )lua"),
              "");
    // Looks up a handle by its global name. The pointer stays good after the pop because the
    // global still refers to the userdata, so Lua cannot collect it.
    auto entityOf = [&](const char* global) {
        lua_getglobal(L(), global);
        auto* handle = LuaBinder<EntityLuaProxy>::Check(L(), -1);
        lua_pop(L(), 1);
        return handle->GetEntity();
    };
    Entity* e = entityOf("e");
    Entity* pen = entityOf("pen");
    // The id is assigned by hand so that the owner variable has something to refer to;
    // owner:value() must then lead from that network id back to the script table.
    pen->GetComponent<cNetworkComponent>()->SetNetworkID(77);
    ASSERT_EQ(Run(R"lua(
        hp:set(7)
        owner:set({entity = pen})
        eq(owner:value(), Ents[pen:GetGUID()], "the script entity of the network id")
    )lua"),
              "");
    ASSERT_EQ(e->GetNetVars().size(), 2u);
    // The entity is listed once for each changed variable, hp and owner, so duplicates are normal
    // here and whoever consumes the list has to cope with them.
    EXPECT_EQ(GetNetVarDirtyList(), (std::vector<Entity*>{e, e}));

    // On the server the pass pushes the events: the variables keep only what is still to send.
    manager().WallUpdate(1.0f / 60.0f);
    EXPECT_TRUE(GetNetVarDirtyList().empty());
    for (const auto& [id, var] : e->GetNetVars())
        EXPECT_EQ(var->GetState(), LuaNetVar::kToSend | LuaNetVar::kChangedSincePristine);

    // Elsewhere the list is only emptied.
    net.SetRoles(false, true);
    ASSERT_EQ(Run("hp:set(8)"), "");
    manager().WallUpdate(1.0f / 60.0f);
    EXPECT_TRUE(GetNetVarDirtyList().empty());
    // The front variable is hp, just set to 8. Its event bit is still up although the list is
    // empty, which shows that this pass dropped the entry without pushing the event.
    EXPECT_EQ(e->GetNetVars().front().second->GetState() & LuaNetVar::kEventPending, LuaNetVar::kEventPending);
    // The network manager is a local of this test and the game outlives it, so the game must let
    // go of the pointer first.
    game.SetNetworkManager(nullptr);
}

}  // namespace
