/*
 * Checks the script object RurIze from both sides: Lua chunks call its methods and compare what
 * they return, then the C++ side looks at the simulation, the game, the entity manager and the log
 * for the effect. A chunk reports through the text that Run returns, where an empty string means
 * that each eq in it held. Globals set by one chunk remain for later chunks of the same test.
 * Several tests lend the game a local window, registry or dispatcher and take the pointer back
 * before that local ends.
 */
#include "simlib/rurize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "game/script_fixture.h"
#include "gamelib/prefabmanager.h"
#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorymanager.h"
#include "renderlib/windowmanager.h"
#include "util/event.h"

namespace {

using scripttest::ScriptFixture;

class RurIzeTest : public ScriptFixture {};

// The set folds equal names into one, so a size smaller than that of the table means that a name
// is bound twice.
std::set<std::string> MethodNames() {
    std::set<std::string> names;
    for (const SimLuaProxy::Method& method : SimLuaProxy::Methods()) names.insert(method.name);
    return names;
}

// Compares the binding table with two lists written out here, then looks at it from Lua: Sim has
// exactly as many entries as there are names, and it offers neither a call nor a "new" to make a
// second object. A plain table passed as self has to raise a type error.
TEST_F(RurIzeTest, TheBindingTableHoldsTheMethodsOfTheObjectAndOfItsEntityFamily) {
    const std::set<std::string> simulation = {"GetRealTime",
                                              "GetTimeScale",
                                              "SetTimeScale",
                                              "GetTick",
                                              "GetStaticTick",
                                              "GetStep",
                                              "GetTickTime",
                                              "DebugPause",
                                              "ToggleDebugPause",
                                              "IsDebugPaused",
                                              "IsPlaying",
                                              "Step",
                                              "Reset",
                                              "Quit",
                                              "ForceAbort",
                                              "RenderOneFrame",
                                              "GetBuildDate",
                                              "GetNumLaunches",
                                              "LuaPrint",
                                              "Hook",
                                              "ResetError",
                                              "Crash",
                                              "SetInstanceParameters",
                                              "GetStashedPlayInstance",
                                              "StashPlayInstance",
                                              "IsNetbookMode",
                                              "SetNetbookMode",
                                              "GetFPS",
                                              "HasWindowFocus",
                                              "GetWindowSize",
                                              "GetScreenSize",
                                              "GetClipboardData",
                                              "UpdateDeviceCaps",
                                              "HasPlayerSkeletons",
                                              "ShouldInitDebugger",
                                              "GenerateNewWorld"};
    const std::set<std::string> entities = {"GetNumberOfEntities",
                                            "CreateEntity",
                                            "FindFirstEntityWithTag",
                                            "ShowAnimOnEntitiesWithTag",
                                            "HideAnimOnEntitiesWithTag",
                                            "RegisterFindTags",
                                            "FindEntities_Registered",
                                            "FindEntities",
                                            "CountEntities",
                                            "GetEntityAtScreenPoint",
                                            "GetEntitiesAtScreenPoint",
                                            "SetUIRoot",
                                            "SpawnPrefab",
                                            "ReskinEntity",
                                            "LoadPrefabs",
                                            "UnloadPrefabs",
                                            "UnregisterPrefabs",
                                            "UnregisterAllPrefabs",
                                            "UnloadAllPrefabs",
                                            "RegisterPrefab",
                                            "SetActiveAreaCenterpoint",
                                            "WorldPointInPoly",
                                            "GetLightAtPoint"};
    const std::set<std::string> names = MethodNames();
    for (const std::string& name : simulation) EXPECT_EQ(names.count(name), 1u) << name;
    for (const std::string& name : entities) EXPECT_EQ(names.count(name), 1u) << name;
    // The lists need not cover the table, since other families are bound too; this compares the
    // table with its own set of names.
    EXPECT_EQ(SimLuaProxy::Methods().size(), names.size()) << "a name is bound twice";
    // Counts the lists themselves: a name repeated by mistake or lost in an edit changes the size
    // of the set.
    EXPECT_EQ(simulation.size(), 36u);
    EXPECT_EQ(entities.size(), 23u);

    // Every entry is a method of the global class, and RurIze is its one object.
    EXPECT_EQ(Run(R"lua(
        local n = 0
        for name, f in pairs(Sim) do n = n + 1 end
        eq(n, )lua" +
                  std::to_string(names.size()) + R"lua(, "entries of Sim")
        eq(debug.getmetatable(RurIze).__index, Sim, "RurIze is a Sim")
        eq(getmetatable(Sim).__call, nil, "no constructor")
        eq(rawget(Sim, "new"), nil, "no new")
        eq(string.match(tostring(RurIze), "^Sim %((.+)%)$") ~= nil, true, "tostring")
        local ok, err = pcall(RurIze.GetTick, {})
        eq(string.find(err, "Sim expected, got table", 1, true) ~= nil, true, err)
    )lua"),
              "");
}

// A negative scale becomes 0 instead of running time backwards. The tick time is 1/30 held in
// single precision, which reads as 0.03333333507180214 once widened to a Lua number, so a plain
// 1/30 would not compare equal. The tick and step counters are 0 because nothing has stepped the
// simulation yet.
TEST_F(RurIzeTest, TimeScaleAndCounters) {
    EXPECT_EQ(Run(R"lua(
        RurIze:SetTimeScale(-1) eq(RurIze:GetTimeScale(), 0, "negative")
        RurIze:SetTimeScale(0.5) eq(RurIze:GetTimeScale(), 0.5, "half")
        RurIze:SetTimeScale(0) eq(RurIze:GetTimeScale(), 0, "zero")
        RurIze:SetTimeScale(1)
        eq(RurIze:GetTickTime(), 0.03333333507180214, "one tick in single precision")
        eq(RurIze:GetTick(), 0, "ticks") eq(RurIze:GetStaticTick(), 0, "static ticks") eq(RurIze:GetStep(), 0, "steps")
        eq(RurIze:GetRealTime() % 1000, 0, "whole seconds")
        eq(RurIze:GetNumLaunches() >= 1, true, "launches")
        eq(RurIze:GetBuildDate(), 1679086572, "build date")
        eq(RurIze:HasPlayerSkeletons(), true, "skeletons")
        eq(RurIze:ShouldInitDebugger(), false, "debugger")
    )lua"),
              "");
}

// Step runs one tick and leaves the simulation paused, whether it was paused before (tick 1) or
// had just been set running by the toggle (tick 2).
TEST_F(RurIzeTest, PauseToggleAndStep) {
    EXPECT_EQ(Run(R"lua(
        eq(RurIze:IsPlaying(), true, "running")
        RurIze:ToggleDebugPause()
        eq(RurIze:IsDebugPaused(), true, "toggled on")
        RurIze:ToggleDebugPause()
        eq(RurIze:IsPlaying(), true, "toggled back")

        RurIze:DebugPause()
        RurIze:Step()
        eq(RurIze:GetTick(), 1, "one tick while paused")
        eq(RurIze:IsDebugPaused(), true, "still paused")
        RurIze:ToggleDebugPause()
        RurIze:Step()
        eq(RurIze:GetTick(), 2, "one more")
        eq(RurIze:IsDebugPaused(), true, "paused after a step")
    )lua"),
              "");
    // The labels below call this run state 2. It is neither playing nor paused, and DebugPause
    // must leave it alone instead of turning it into a pause.
    game.SetRunState(cGame::RUN_STATE_NEITHER);
    EXPECT_EQ(Run(R"lua(
        RurIze:DebugPause()
        eq(RurIze:IsDebugPaused(), false, "run state 2 stays")
        eq(RurIze:IsPlaying(), false, "not playing")
    )lua"),
              "");
}

// Reset, Quit and ForceAbort must leave a request or a log line and return, since the chunk and
// the test process go on after them.
TEST_F(RurIzeTest, ResetQuitAndAbortReachTheGame) {
    cEventDispatcher main, second;
    struct Recorder : cEventListener {
        std::vector<int32_t> ids;
        bool HandleEvent(const cEvent& event) override {
            ids.push_back(event.type);
            return true;
        }
    } recorder;
    // The recorder listens on the second dispatcher and for event 9 alone; the main dispatcher has
    // no listener here.
    second.AddListener(&recorder, 9);
    game.SetEventDispatchers(&main, &second);

    EXPECT_EQ(Run("RurIze:Reset() RurIze:Quit() RurIze:ForceAbort() RurIze:Hook() RurIze:LuaPrint('hello')"), "");
    EXPECT_TRUE(game.IsResetRequested());
    // A reset shows in two places, as a request in the game and as pending in the simulation, and
    // both are checked.
    EXPECT_TRUE(sim->IsResetPending());
    EXPECT_TRUE(sim->IsQuitRequested());
    // Exactly one event 9 for the whole chunk: a second one or none would both fail.
    EXPECT_EQ(recorder.ids, (std::vector<int32_t>{9}));
    EXPECT_TRUE(log.Contains("Force aborting..."));
    EXPECT_TRUE(log.Contains("HOOK!"));
    EXPECT_TRUE(log.Contains("hello"));
    // Both dispatchers are locals, so the game must let go of them before the test returns.
    game.SetEventDispatchers(nullptr, nullptr);
}

// A script's failure reaches whoever started the process as a failure: a status the process
// cannot return becomes 1, and the first failure stands whatever quits after it (a plain
// Quit(), the shard host's own quit).
TEST_F(RurIzeTest, QuitLeavesTheFirstFailureAsAStatusTheProcessCanReturn) {
    // The requested status is a double because Lua numbers are. Whole values from 0 to 255 pass
    // unchanged. 256 must not be cut to its low byte, which is 0 and would look like success, and
    // 0.5 must not be truncated to 0 for the same reason; both become 1.
    const struct {
        double requested;
        int status;
    } statuses[] = {{0, 0},  {-0.0, 0}, {7, 7}, {255, 255}, {256, 1}, {-1, 1}, {0.5, 1}, {9007199254740992.0, 1},
                    {std::nan(""), 1}};
    for (const auto& s : statuses) EXPECT_EQ(Simulation::ExitStatusFor(s.requested), s.status) << s.requested;

    // Traced: 256 becomes 1 and the plain Quit() after it does not clear it; 3 stands against the
    // later 4; a plain Quit() is status 0, no failure, so the 5 after it is taken.
    const struct {
        const char* chunk;
        int status;
    } quits[] = {
        {"RurIze:Quit(256) RurIze:Quit()", 1},
        {"RurIze:Quit(3) RurIze:Quit(4)", 3},
        {"RurIze:Quit() RurIze:Quit(5)", 5},
    };
    for (const auto& q : quits) {
        // The status is remembered by the simulation, so each case needs a new one. The old one is
        // destroyed first, because assigning alone would build the second while the first still
        // exists, and the new one needs its Lua state before Run.
        sim.reset();
        sim = std::make_unique<scripttest::ScriptSimulation>(&game);
        sim->CreateLuaState();
        ASSERT_EQ(Run(q.chunk), "") << q.chunk;
        EXPECT_TRUE(sim->IsQuitRequested()) << q.chunk;
        EXPECT_EQ(sim->GetQuitStatus(), q.status) << q.chunk;
        // A quit without a status, as the host sends it, must leave the status from the script in
        // place.
        sim->RequestQuit();
        EXPECT_EQ(sim->GetQuitStatus(), q.status) << q.chunk << ", then the host's quit";
    }
}

// Window queries have to answer without a window manager as well: sizes of 0, no focus and an
// empty clipboard, not an error.
TEST_F(RurIzeTest, GameStateAndWindow) {
    WindowManager window;
    window.mClientWidth = 1280;
    window.mClientHeight = 720;
    window.mHasFocus = true;
    EXPECT_EQ(Run(R"lua(
        local w, h = RurIze:GetWindowSize()
        eq(w, 0, "no window") eq(h, 0, "no window")
        eq(RurIze:HasWindowFocus(), false, "no focus")
        eq(RurIze:GetClipboardData(), "", "no clipboard")
    )lua"),
              "");
    // From here the same queries read the window set up above, 1280 by 720 with focus.
    game.SetWindowManager(&window);
    // A stashed number is cut toward zero, so 3.9 gives 3 and -3.9 gives -3, where rounding down
    // would give -4. SetNetbookMode wants a real boolean: "yes" raises instead of counting as
    // true.
    EXPECT_EQ(Run(R"lua(
        local w, h = RurIze:GetScreenSize()
        eq(w, 1280, "width") eq(h, 720, "height")
        eq(RurIze:HasWindowFocus(), true, "focus")
        eq(RurIze:GetFPS(), 0, "no frame drawn yet")
        RurIze:StashPlayInstance(3.9)
        eq(RurIze:GetStashedPlayInstance(), 3, "truncated")
        RurIze:StashPlayInstance(-3.9)
        eq(RurIze:GetStashedPlayInstance(), -3, "toward zero")
        RurIze:SetNetbookMode(true)
        eq(RurIze:IsNetbookMode(), true, "netbook")
        RurIze:SetInstanceParameters("{}")
        local ok, err = pcall(RurIze.SetNetbookMode, RurIze, "yes")
        eq(string.find(err, "boolean expected, got string", 1, true) ~= nil, true, err)
    )lua"),
              "");
    // 30 frames a second and the matching frame time, 1/30 in single precision, are expected after
    // the chunk, so the refused call with "yes" changed nothing here.
    EXPECT_EQ(game.GetFrameRateTarget(), 30.0f);
    EXPECT_EQ(game.GetFrameTime(), 0.033333335f);
    EXPECT_EQ(game.GetInstanceParameters(), "{}");
    game.SetWindowManager(nullptr);
}

// A stored time 100 seconds old is kept with its value. One 86411 seconds old is past the 86400 of
// a day and gives a new time and a new value, a whole number from 0 to 16 that differs from the
// old 5. The value is drawn at random, hence 50 rounds: if 5 were one of 17 equally likely
// results, a single round would seldom show it, while 50 would miss it only about once in twenty.
TEST_F(RurIzeTest, UpdateDeviceCapsRedrawsOnlyAfterADay) {
    EXPECT_EQ(Run(R"lua(
        local now = os.time()
        local t, v = RurIze:UpdateDeviceCaps(now - 100, 5)
        eq(t, now - 100, "recent time kept") eq(v, 5, "recent value kept")
        for i = 1, 50 do
            local t2, v2 = RurIze:UpdateDeviceCaps(now - 86401 - 10, 5)
            eq(t2 >= now, true, "current time")
            eq(v2 ~= 5 and v2 >= 0 and v2 <= 16 and v2 == math.floor(v2), true, "fresh value " .. v2)
        end
    )lua"),
              "");
}

// The square reaches from -1 to 1 on both axes, so (0, 0) is inside and (2, 0) is not. Fewer than
// three points enclose nothing and give false, while a coordinate that is not a number raises an
// error. Points may run in either direction, so scripts need not sort them.
TEST_F(RurIzeTest, WorldPointInPoly) {
    EXPECT_EQ(Run(R"lua(
        local square = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}
        eq(RurIze:WorldPointInPoly(0, 0, square), true, "inside")
        eq(RurIze:WorldPointInPoly(2, 0, square), false, "outside")
        eq(RurIze:WorldPointInPoly(0, 0, {{-1, -1}, {1, -1}}), false, "two points")
        local clockwise = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}}
        eq(RurIze:WorldPointInPoly(0.5, -0.5, clockwise), true, "either winding")
        local ok, err = pcall(RurIze.WorldPointInPoly, RurIze, 0, 0, {{0, "x"}, {1, 1}, {1, 0}})
        eq(ok, false, "a bad point raises")
    )lua"),
              "");
}

// Two bad arguments are told apart: a value that is no entity raises a type error, but the handle
// of an entity that has since been destroyed is quietly ignored.
TEST_F(RurIzeTest, SetUIRootTakesValidEntityHandlesOnly) {
    EXPECT_EQ(Run(R"lua(
        root = RurIze:CreateEntity()
        RurIze:SetUIRoot(root)
        local ok, err = pcall(RurIze.SetUIRoot, RurIze, {})
        eq(string.find(err, "Entity expected, got table", 1, true) ~= nil, true, err)
    )lua"),
              "");
    // The entity has not been flushed yet, so it is still the first in the pending list.
    EXPECT_EQ(manager().GetUIRootGUID(), manager().GetPendingEntities().front()->GetGUID());
    // Retire alone does not finish the entity; the Flush after it does. The Lua global root keeps
    // its handle all the while, which gives the stale handle needed below.
    ASSERT_EQ(Run("root:Retire() other = RurIze:CreateEntity()"), "");
    Flush();
    // Taken after the flush, so the comparison sees just what SetUIRoot does with the stale
    // handle.
    const uint32_t before = manager().GetUIRootGUID();
    EXPECT_EQ(Run("RurIze:SetUIRoot(root)"), "");  // a destroyed entity is ignored
    EXPECT_EQ(manager().GetUIRootGUID(), before);
}

// The skin id of an item for a user, as the game's inventory manager gives it, into a global.
void SetSkinIdGlobal(lua_State* L, const char* global, const char* item, const std::string& userId) {
    // The id crosses as an ordinary Lua number, so a script can compare it and also build a wrong
    // one with own + 1.
    lua_pushnumber(L, cInventoryManager::HashItemForUser(item, userId));
    lua_setglobal(L, global);
}

// SpawnPrefabFromSim is a script function that the simulation calls back; it returns the GUID of
// the new entity, or nil for an unknown name. A skin is looked up in Prefabs, and its init_fn and
// clear_fn run when it is put on and taken off.
TEST_F(RurIzeTest, SpawnAndReskinPrefabs) {
    // The expected id is computed with cInventoryManager, so the test makes sense only if that
    // class is the service in use.
    ASSERT_NE(dynamic_cast<cInventoryManager*>(&GetInventoryService()), nullptr);
    SetSkinIdGlobal(L(), "local_hat_id", "hat", GetAccountClient().GetUserID());
    // ReskinEntity takes the old skin, then the new one. Without an old skin the entity's own
    // clear_fn runs; with one, the clear_fn of that skin runs. The spawn with id -1 and a creator
    // ends up with the local user's id. An unknown GUID such as 123 is ignored, but a skin with no
    // entry in Prefabs raises.
    ASSERT_EQ(Run(R"lua(
        log = {}
        Prefabs = {
            hat = {name = "hat_skin", init_fn = function(inst) log[#log + 1] = "init " .. inst.skinname end,
                   clear_fn = function(inst) log[#log + 1] = "clear hat" end},
        }
        function SpawnPrefabFromSim(name)
            if name ~= "pig" then return nil end
            local e = RurIze:CreateEntity()
            return e:GetGUID()
        end
        eq(RurIze:SpawnPrefab("nothing"), nil, "unknown prefab")
        plain = RurIze:SpawnPrefab("pig", "hat")
        eq(Ents[plain].skinname, nil, "a skin without creator or id is not applied")
        skinned = RurIze:SpawnPrefab("pig", "hat", -1, "QU_someone")
        eq(Ents[skinned].skinname, "hat_skin", "applied")
        eq(Ents[skinned].skin_id, local_hat_id, "the local user's id of the skin")
        eq(log[1], "init hat_skin", "init_fn")

        Ents[plain].clear_fn = function(inst) log[#log + 1] = "clear own" end
        RurIze:ReskinEntity(plain)
        eq(log[#log], "clear own", "the entity's own clear_fn")
        RurIze:ReskinEntity(skinned, "hat")
        eq(log[#log], "clear hat", "the old skin's clear_fn")
        eq(Ents[skinned].skinname, nil, "old skin cleared")
        RurIze:ReskinEntity(skinned, nil, "hat", 3)
        eq(Ents[skinned].skinname, "hat_skin", "new skin")
        RurIze:ReskinEntity(123, "hat", "hat", 3)
        local ok = pcall(RurIze.SpawnPrefab, RurIze, "pig", "missing", 1)
        eq(ok, false, "a skin without a Prefabs entry raises")
    )lua"),
              "");
    // In this run state even a known prefab is not spawned, and the script gets nil.
    game.SetRunState(cGame::RUN_STATE_NEITHER);
    EXPECT_EQ(Run("eq(RurIze:SpawnPrefab('pig'), nil, 'run state 2')"), "");
}

// An id is compared with the creator's only when both are given. A mismatch refuses the skin but
// not the spawn: the entity exists and just has no skinname.
TEST_F(RurIzeTest, ASkinIdGivenWithItsCreatorMustBeTheCreators) {
    // The id that belongs to the hat for this creator; own + 1 below is then certain to be a
    // different one.
    SetSkinIdGlobal(L(), "own", "hat", "QU_someone");
    ASSERT_EQ(Run(R"lua(
        Prefabs = {hat = {name = "hat_skin"}}
        function SpawnPrefabFromSim(name) return RurIze:CreateEntity():GetGUID() end
        mine = RurIze:SpawnPrefab("pig", "hat", own, "QU_someone")
        eq(Ents[mine].skinname, "hat_skin", "the creator's own id")
        forged = RurIze:SpawnPrefab("pig", "hat", own + 1, "QU_someone")
        eq(Ents[forged].skinname, nil, "another id is refused")
        RurIze:ReskinEntity(forged, nil, "hat", own + 1, "QU_someone")
        eq(Ents[forged].skinname, nil, "on a reskin too")
        RurIze:ReskinEntity(forged, nil, "hat", own + 1)
        eq(Ents[forged].skinname, "hat_skin", "an id without its creator is not checked")
    )lua"),
              "");
    // Traced: the spawn with own + 1 and the reskin with own + 1 and a creator log one line each,
    // and the last reskin, without a creator, logs none.
    EXPECT_EQ(log.Count("Skin hat refused: skin id"), 2u);
}

// Follows prefabs through registering, loading, unloading and unregistering. Asset types are
// accepted in either letter case ("ANIM", "image"), and a second registration of a name leaves the
// first one as it was.
TEST_F(RurIzeTest, PrefabRegistryFromScripts) {
    PrefabManager registry;
    game.SetPrefabManager(&registry);
    EXPECT_EQ(Run(R"lua(
        RurIze:RegisterPrefab("tree", {{type = "ANIM", file = "anim/tree.zip"}, {type = "bogus", file = "x"}}, {"rock"})
        RurIze:RegisterPrefab("rock", {{type = "image", file = "images/rock.tex", param = 1}}, {})
        RurIze:RegisterPrefab("tree", {}, {})
        RurIze:RegisterPrefab("forest_global", {}, {})
        RurIze:LoadPrefabs({"tree", "tree", "nothing"})
    )lua"),
              "");
    // tree, rock and forest_global; the repeated tree adds nothing.
    ASSERT_EQ(registry.GetPrefabCount(), 3u);
    Prefab* tree = registry.FindPrefab("tree");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetAssets().size(), 1u);  // registered once; the unknown type added nothing
    EXPECT_EQ(tree->GetDependencies(), std::vector<std::string>{"rock"});
    // The name stood twice in the list, and each mention counts as one load.
    EXPECT_EQ(tree->GetLoadCount(), 2);
    // rock is loaded through tree, and only by its first load, so it stays at 1 while tree reaches
    // 2.
    EXPECT_EQ(registry.FindPrefab("rock")->GetLoadCount(), 1);
    EXPECT_TRUE(log.Contains("Could not preload undefined prefab (nothing)"));

    // UnloadPrefabs takes tree from 2 to 1, and UnloadAllPrefabs takes it on to 0 however many
    // loads are left. Unloading does not unregister, so the pointer to tree can still be read
    // below.
    EXPECT_EQ(Run("RurIze:UnloadPrefabs({'tree'}) RurIze:UnloadAllPrefabs()"), "");
    EXPECT_EQ(tree->GetLoadCount(), 0);
    // After this tree is no longer registered, so its pointer is not used again.
    EXPECT_EQ(Run("RurIze:UnregisterPrefabs({'rock'}) RurIze:UnregisterAllPrefabs()"), "");
    // forest_global is the one prefab that stays registered when a script unregisters all of them.
    EXPECT_EQ(registry.GetPrefabCount(), 1u);
    EXPECT_NE(registry.FindPrefab("forest_global"), nullptr);
    game.SetPrefabManager(nullptr);
}

// Calls the delivery helper directly, as a method with a callback argument would: make a
// reference, deliver once, and try again with the spent reference.
TEST_F(RurIzeTest, CallbacksAreDeliveredOnceAndReleased) {
    SimLuaProxy* proxy = nullptr;
    lua_getglobal(L(), "RurIze");
    // The proxy belongs to Lua; the pointer stays good after the pop because the global RurIze
    // still holds the object.
    proxy = LuaBinder<SimLuaProxy>::Check(L(), -1);
    lua_pop(L(), 1);
    ASSERT_EQ(Run("got = {} function cb(a, b) got[#got + 1] = a .. b end"), "");
    lua_getglobal(L(), "cb");
    // The reference keeps the function alive by itself, so its stack slot can be popped straight
    // away. The last argument is the text of the condition, used for reporting.
    int ref = SimLuaProxy::RefCallback(L(), lua_gettop(L()), "lua_isfunction(L, 1)");
    lua_pop(L(), 1);
    // Pushes the arguments of the callback and returns how many there are; a wrong count would
    // hand the function the wrong values.
    auto push = [](lua_State* state) {
        lua_pushstring(state, "x");
        lua_pushstring(state, "y");
        return 2;
    };
    // Delivery releases the reference and sets the caller's variable to kNoLuaRef, so the second
    // call finds nothing to run and must neither call cb again nor assert.
    proxy->DeliverCallback(ref, push);
    proxy->DeliverCallback(ref, push);  // released: nothing more
    EXPECT_EQ(ref, kNoLuaRef);
    EXPECT_EQ(Run("eq(#got, 1, 'once') eq(got[1], 'xy', 'arguments')"), "");
    EXPECT_EQ(asserts.Count(), 0u);
}

}  // namespace
