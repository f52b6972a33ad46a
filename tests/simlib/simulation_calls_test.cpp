// Named script calls: the arguments each one passes, and defaults when a script fails.
#include "sim_fixture.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "util/hashedstring.h"

namespace simtest {
namespace {

// Records every argument of a call as text: "name(a,b,...)" with nil, tables as {..}.
const char* kArgumentRecorder = R"lua(
function show(v)
    if type(v) == "table" then
        local parts = {}
        for i = 1, #v do parts[#parts + 1] = show(v[i]) end
        return "{" .. table.concat(parts, ",") .. "}"
    end
    return tostring(v)
end
function recorder(name)
    return function(...)
        local parts = {}
        for i = 1, select('#', ...) do parts[#parts + 1] = show((select(i, ...))) end
        rec(name .. "(" .. table.concat(parts, ",") .. ")")
    end
end
for _, name in ipairs({"PushEntityEvent", "RemoveEntity", "OnRemoveEntity", "OnPhysicsCollision", "LoadMapFile",
                       "ProcessJsonMessage", "Named", "Networking_SlashCmd", "Networking_Announcement",
                       "Networking_SkinAnnouncement", "Networking_RollAnnouncement", "Networking_Say",
                       "Networking_Talk"}) do
    _G[name] = recorder(name)
end
)lua";

using CallsTest = SimFixture;

// The server's two text hooks answer a string or a number as text, and the empty text for a missing
// function, another answer or a script error.
TEST_F(CallsTest, GameModeAndModVersionAnswerTextOrNothing) {
    // Numbers come back in Lua's own text form, so 7 gives "7" and 1.5 gives "1.5". A table or a
    // boolean is not converted and counts as no answer.
    const struct {
        const char* script;
        const char* mode;
        const char* version;
    } cases[] = {
        {"", "", ""},
        {"function GetGameModeString(m) return 'mode ' .. m end\n"
         "function GetModVersion(f, k) return f .. '/' .. k end",
         "mode survival", "workshop-1/use_existing_mod_info"},
        {"function GetGameModeString(m) return 7 end function GetModVersion() return 1.5 end", "7", "1.5"},
        {"function GetGameModeString(m) return {} end function GetModVersion() return true end", "", ""},
        {"function GetGameModeString(m) error('no mode') end function GetModVersion() error('no version') end", "", ""},
    };
    for (const auto& c : cases) {
        // Each case starts a new simulation, so functions defined by one case cannot answer for
        // the next.
        TestSimulation& sim = Start(c.script);
        lua_State* L = sim.GetLuaState();
        // Taken after the start, so the comparison covers just the two hooks. Their failing paths
        // must also remove the error message or the unusable result.
        const int top = lua_gettop(L);
        EXPECT_EQ(sim.GetGameModeString("survival"), c.mode) << c.script;
        EXPECT_EQ(sim.GetModVersion("workshop-1", "use_existing_mod_info"), c.version) << c.script;
        EXPECT_EQ(lua_gettop(L), top) << c.script;
    }
}

// The script replaces the called functions with recorders that turn their arguments into one text.
// They count arguments with select('#'), so a trailing nil shows up as nil and can be told apart
// from an argument that was not passed. The texts are then compared in call order.
TEST_F(CallsTest, EachCallPassesItsArgumentsInOrder) {
    TestSimulation& sim = Start(kArgumentRecorder);
    PackedColour red = PackedColour::FromUInt32(0xFF0000FFu);  // r = 255, a = 255
    std::vector<uint16_t> rolls = {3, 17};
    std::vector<uint16_t> noRolls;

    // The script receives the entity number before the event name, the reverse of the C++ order,
    // and a nil as third argument.
    EXPECT_TRUE(sim.PushEntityEvent("entitywake", 100001));
    sim.RemoveEntity(100002);
    sim.OnRemoveEntity(100003);
    // The vectors are passed as separate numbers, not tables: two ids, three times three
    // coordinates and the last value make twelve arguments. The GUID variant below calls the same
    // script function with the two ids alone.
    EXPECT_TRUE(sim.OnPhysicsCollision(1, 2, Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9), 0.5f));
    sim.OnPhysicsCollisionGUIDs(5, 6);
    sim.LoadMapFile("maps/a.map");
    sim.ProcessJsonMessage("{}");
    // A null second text is left out entirely, giving Named(x). NetworkingAnnouncement further
    // down instead passes nil for its null text, because another argument follows and must keep
    // its place.
    sim.CallNamedLuaFunction("Named", "x", nullptr);
    sim.CallNamedLuaFunction("Named", "x", "y");
    // A colour reaches the script as a table of four fractions, so the bytes 255, 0, 0, 255 become
    // {1,0,0,1}.
    sim.CallLuaStringFunction("Named", "z", &red);
    sim.NetworkingSlashCmd(7, "QU_1", "/kick");
    sim.NetworkingAnnouncement("hello", nullptr, "join");
    sim.NetworkingSkinAnnouncement("ann", red, "skin");
    // The call empties the vector it is given, which is checked at the end of the test. A caller
    // that still needs the rolls has to keep a copy.
    sim.NetworkingRollAnnouncement("QU_1", "ann", "hero", red, rolls, 100);
    sim.NetworkingRollAnnouncement("QU_1", "ann", "", red, noRolls, 6);
    // The script's order differs from the C++ order here: the null text goes before the colour as
    // nil, and the list of names moves to the end.
    sim.NetworkingSay(0, "QU_1", "ann", "hero", red, {"hat", "coat"}, nullptr, true, false);
    // A third argument of 0 arrives as nil, while 2.5 arrives as a number. The integer 0 and the
    // empty text beside it are passed unchanged.
    sim.NetworkingTalk(8, "hi", 0.0f, 0, "");
    sim.NetworkingTalk(8, "hi", 2.5f, -3, "text");

    std::vector<std::string> expected = {
        "PushEntityEvent(100001,entitywake,nil)",
        "RemoveEntity(100002)",
        "OnRemoveEntity(100003)",
        "OnPhysicsCollision(1,2,1,2,3,4,5,6,7,8,9,0.5)",
        "OnPhysicsCollision(5,6)",
        "LoadMapFile(maps/a.map)",
        "ProcessJsonMessage({})",
        "Named(x)",
        "Named(x,y)",
        "Named(z,{1,0,0,1})",
        "Networking_SlashCmd(7,QU_1,/kick)",
        "Networking_Announcement(hello,nil,join)",
        "Networking_SkinAnnouncement(ann,{1,0,0,1},skin)",
        "Networking_RollAnnouncement(QU_1,ann,hero,{1,0,0,1},{3,17},100)",
        "Networking_RollAnnouncement(QU_1,ann,,{1,0,0,1},{},6)",
        "Networking_Say(0,QU_1,ann,hero,nil,{1,0,0,1},true,false,{hat,coat})",
        "Networking_Talk(8,hi,nil,0,)",
        "Networking_Talk(8,hi,2.5,-3,text)",
    };
    std::vector<Call> calls = TakeCalls();
    // A fatal check, because the loop below indexes calls by the size of expected.
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(calls[i].name, expected[i]);
    EXPECT_TRUE(rolls.empty());
}

TEST_F(CallsTest, ResultsAndTheirDefaults) {
    TestSimulation& sim = Start(R"(
        function Networking_VoteAnnouncement(kind, text, flag) return text .. kind .. tostring(flag) end
        function GetEnabledModNamesDetailed() return {"a", 2, {}, "c"} end
        function GetActiveFestivalEventServerName() return {} end
        function AreAnyModsEnabled() return 1 end
    )");
    EXPECT_EQ(sim.NetworkingVoteAnnouncement(3, "vote", true), "vote3true");
    // The table in the list is skipped, while the number 2 is taken as text. The order of the
    // names is deliberately left open by searching for each one.
    std::string names = sim.GetEnabledModNamesDetailed();
    EXPECT_EQ(names.size(), 6u);  // three entries, each followed by a newline
    EXPECT_NE(names.find("a\n"), std::string::npos);
    EXPECT_NE(names.find("2\n"), std::string::npos);
    EXPECT_EQ(sim.GetActiveFestivalEventServerName(), "");
    EXPECT_EQ(sim.GetEnabledServerModsConfigData(), "");  // missing global
    // The script answers 1, which counts as true by Lua's rules. Asking with true gives false from
    // the same script, so that question is not settled by AreAnyModsEnabled.
    EXPECT_TRUE(sim.AreModsEnabled(false));
    EXPECT_FALSE(sim.AreModsEnabled(true));
    EXPECT_FALSE(sim.AreClientModsDisabled());
    // A missing function has to be noticed before the call. Calling nil and catching the error
    // would give the same defaults but leave this text in the log.
    EXPECT_EQ(mLog.Count("attempt to call"), 0u);
}

TEST_F(CallsTest, FailingModQueriesGiveTheirDefaultsInsteadOfEndingTheProcess) {
    TestSimulation& sim = Start(R"(
        function AreAnyModsEnabled() error("mod broke") end
        function AreClientModsDisabled() error("mod broke") end
        function GetEnabledModNamesDetailed() error("mod broke") end
        function Networking_VoteAnnouncement() error("mod broke") end
    )");
    // Four failing calls follow, and an error message left behind by any one of them would raise
    // the stack top.
    int top = lua_gettop(L());
    EXPECT_FALSE(sim.AreModsEnabled(false));
    EXPECT_FALSE(sim.AreClientModsDisabled());
    EXPECT_EQ(sim.GetEnabledModNamesDetailed(), "");
    EXPECT_EQ(sim.NetworkingVoteAnnouncement(1, "t", false), "");
    EXPECT_EQ(lua_gettop(L()), top);
    EXPECT_EQ(mLog.Count("mod broke"), 1u);  // the first error only
}

TEST_F(CallsTest, StrictGlobalsDoNotEndTheProcess) {
    // Scripts often make reading an undeclared global an error. The engine's look-ups of
    // optional script functions happen outside protected calls, where such an error would
    // reach the panic handler and end the process.
    TestSimulation& sim = Start(R"(
        setmetatable(_G, {__index = function(_, name) error("undeclared global " .. name, 2) end})
    )");
    int top = lua_gettop(L());
    EXPECT_EQ(sim.GetEnabledServerModsConfigData(), "");
    EXPECT_FALSE(sim.AreModsEnabled(true));
    sim.FrameUpdate(1.0f / 60.0f, false);
    EXPECT_EQ(lua_gettop(L()), top);
    EXPECT_EQ(mLog.Count("undeclared global"), 0u);
}

TEST_F(CallsTest, ModInfoDetailsAskOnlyWhenServerModsAreEnabled) {
    TestSimulation& sim = Start(R"(
        server_mods = false
        function AreServerModsEnabled() return server_mods end
        function GetEnabledModsModInfoDetails()
            asked = true
            return {{name = "m1", info_name = "Mod One", version = "1.2", version_compatible = 1,
                     all_clients_require_mod = true},
                    {name = "m2", all_clients_require_mod = "yes"}, "skip"}
        end
    )");
    // The details function sets asked as soon as it runs, so a nil there proves that it was not
    // called, rather than called and its answer dropped.
    EXPECT_TRUE(sim.GetEnabledModsModInfoDetails().empty());
    EXPECT_EQ(Eval("return tostring(asked)"), "nil");

    Eval("server_mods = true return ''");
    std::vector<ModInfoRecord> mods = sim.GetEnabledModsModInfoDetails();
    // Three entries are returned, but "skip" is not a table and is dropped.
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods[0].name, "m1");
    EXPECT_EQ(mods[0].infoName, "Mod One");
    EXPECT_EQ(mods[0].version, "1.2");
    EXPECT_EQ(mods[0].versionCompatible, "");  // not a text
    EXPECT_TRUE(mods[0].allClientsRequireMod);
    EXPECT_EQ(mods[1].name, "m2");
    // The text "yes" would be true in a Lua condition, but the field accepts a boolean only. The
    // version fields are just as strict and do not turn a number into text, unlike GetModVersion.
    EXPECT_FALSE(mods[1].allClientsRequireMod);
}

TEST_F(CallsTest, ModNamespacesAreRegisteredAsHashedNames) {
    HashStringLookup lookup;
    // Installed before Start because the namespaces are registered during the reset, once the main
    // script has defined its tables. It is a pointer to a local object, so it has to be cleared
    // before the test returns.
    SetHashStringLookup(&lookup);
    Start(R"(
        MOD_RPC = {a = {}, b = {}}
        SHARD_MOD_RPC = {[true] = 1}
    )");
    EXPECT_EQ(mLog.Count("Registering Server mod namespace"), 2u);
    EXPECT_TRUE(mLog.Contains("Registering Server mod namespace \"a\""));
    // The key of the shard table is the boolean true, not a string, so it is reported with an
    // empty name. The client table is not defined at all and produces no message.
    EXPECT_TRUE(mLog.Contains("Failed to register Shard mod namespace \"\""));
    EXPECT_FALSE(mLog.Contains("Client mod namespace"));
    EXPECT_STREQ(lookup.Find(HashStringNoCase("b")), "b");
    SetHashStringLookup(nullptr);
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

TEST_F(CallsTest, SpawnPrefabFromSimFindsTheEntityTheScriptsBuilt) {
    TestSimulation& sim = Start(R"(
        function SpawnPrefabFromSim(name)
            if name == "real" then return MakeEntity() end
            if name == "text" then return "100000" end
            if name == "broken" then error("no such prefab") end
            return 4242
        end
    )");
    // The entity manager travels as the closure's upvalue. MakeEntity can be added after the main
    // script has run because the script looks the name up only when a prefab is spawned.
    lua_pushlightuserdata(L(), sim.GetEntityManager());
    lua_pushcclosure(
        L(),
        [](lua_State* state) -> int {
            auto* entities = static_cast<cEntityManager*>(lua_touserdata(state, lua_upvalueindex(1)));
            lua_pushnumber(state, entities->CreateEntity()->GetGUID());
            return 1;
        },
        1);
    lua_setglobal(L(), "MakeEntity");

    int top = lua_gettop(L());
    // The script answers with a GUID, and the engine looks up the entity that carries it.
    Entity* entity = sim.SpawnPrefab("real");
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(sim.GetEntityManager()->GetEntityByGUID(entity->GetGUID()), entity);
    // Three ways to get null: a text is refused even though it looks like a number, a script error
    // is caught, and 4242 is a number that belongs to no entity.
    for (const char* name : {"text", "broken", "unknown"}) EXPECT_EQ(sim.SpawnPrefabFromSim(name), nullptr) << name;
    EXPECT_EQ(lua_gettop(L()), top);
}

}  // namespace
}  // namespace simtest
