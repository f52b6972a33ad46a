// Script global functions, the edit distance and the save-data chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "simlib/luaruntime.h"
#include "simlib/luatest.h"
#include "simlib/scriptglobals.h"
#include "support/test_support.h"
#include "systemlib/processflavour.h"

namespace {

using luatest::ScriptState;

TEST(ScriptGlobals, FixturePassesItsChecks) {
    ScriptState state;
    EXPECT_EQ(state.RunFixture("globals.lua"), "");
    EXPECT_EQ(state.Failures(), "");
}

// Run answers the script's error text, so the empty string shows that a missing event file does
// not stop the script. What remains of the failure is the single log line, which names the path as
// the script gave it.
TEST(ScriptGlobals, RequireEventFileLogsTheMissingData) {
    testsupport::LogCapture log;
    ScriptState state;
    ASSERT_EQ(state.Run("requireeventfile('ui/events')"), "");
    EXPECT_EQ(log.Count("Event data unavailable: ui/events"), 1u);
}

// Shared by both VisitURL tests, so each one clears it after installing RecordOpen and before
// running its script.
std::vector<std::string> gOpened;
bool RecordOpen(const char* url) {
    gOpened.push_back(url);
    return true;
}

// The three addresses end at different stages. The ftp one fails the protocol check, the https one
// is opened, and the http one has an accepted protocol but fails the PathIsURL check because of
// its space. The overlay warning is counted twice, which fits the two addresses that pass the
// protocol check, so a refused address can still log it.
TEST(ScriptGlobals, VisitUrlOpensOnlyWebAddresses) {
    testsupport::LogCapture log;
    SetUrlOpener(RecordOpen);
    gOpened.clear();
    ScriptState state;
    ASSERT_EQ(state.Run("VisitURL('ftp://example.org/x') VisitURL('https://example.org/a', false) "
                        "VisitURL('http://example.org/has space')"),
              "");
    EXPECT_EQ(gOpened, std::vector<std::string>{"https://example.org/a"});
    EXPECT_EQ(log.Count("VisitURL() Failed protocol check - Invalid URL provided."), 1u);
    EXPECT_EQ(log.Count("[Warning] Steam Overlay disabled, reverting to opening a browser"), 2u);
    EXPECT_EQ(log.Count("VisitURL() Failed PathIsURL - Invalid URL provided"), 1u);
    EXPECT_EQ(state.Run("VisitURL()"), "test:1: bad argument #1 to 'VisitURL' (string expected, got no value)");
    // The opener outlives the test, so it is taken out again; otherwise later tests would still
    // record into gOpened.
    SetUrlOpener(nullptr);
}

TEST(ScriptGlobals, VisitUrlOnADedicatedServerOpensNothing) {
    testsupport::LogCapture log;
    SetUrlOpener(RecordOpen);
    gOpened.clear();
    // The flavour is a process-wide setting. It goes back to Client straight after the script has
    // run, so that no later test sees a dedicated server.
    SetProcessFlavour(ProcessFlavour::DedicatedServer);
    ScriptState state;
    // The protocol check still applies on a server: the ftp address gets the usual refusal, and
    // just the https address reaches the message about not being opened.
    EXPECT_EQ(state.Run("VisitURL('ftp://example.org/x') VisitURL('https://example.org/a')"), "");
    SetProcessFlavour(ProcessFlavour::Client);
    EXPECT_TRUE(gOpened.empty());
    EXPECT_EQ(log.Count("VisitURL() Failed protocol check - Invalid URL provided."), 1u);
    EXPECT_EQ(log.Count("VisitURL() Not opened on a dedicated server: https://example.org/a"), 1u);
    EXPECT_EQ(log.Count("Steam Overlay"), 0u);
    SetUrlOpener(nullptr);
}

// Swapping two neighbours costs 1, as in abc to acb, but a swapped pair may not be edited again.
// That is why ca to abc costs 3, where the unrestricted distance would be 2. The limit does not
// cap the answer: a to abcdef gives 5 with a limit of 2. Case counts, so Abc and abc differ by 1.
TEST(EditDistance, OptimalStringAlignment) {
    struct Case {
        const char* a;
        const char* b;
        unsigned limit;
        unsigned expected;
    } cases[] = {
        {"", "", 5, 0},      {"abc", "abc", 5, 0},        {"abc", "abd", 5, 1},  {"abc", "acb", 5, 1},
        {"ca", "abc", 5, 3}, {"kitten", "sitting", 5, 3}, {"a", "abcdef", 2, 5}, {"Abc", "abc", 5, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(EditDistance(c.a, c.b, c.limit), c.expected) << c.a << " / " << c.b;
}

// ---- Save data ------------------------------------------------------------------------

TEST(SaveData, SerializedTableLoadsBack) {
    // Leaves of the table are Lua source texts, not finished values. The serializer wraps a leaf
    // in a function named after its key path, such as players_bob_fn, and stores the result of
    // calling it, so a leaf's own return statement becomes the value at that place.
    ScriptState state;
    lua_State* L = state.L();
    ASSERT_EQ(state.Run(R"(
        saved = {
            world = "return {seed = 42, name = 'Hollow'}",
            players = {alice = "return {hp = 10}", bob = "return {hp = 7, items = {'axe'}}"},
            count = "return 3",
        }
    )"),
              "");
    lua_getglobal(L, "saved");
    std::string text = SerializeLuaSaveData(L, -1);
    lua_pop(L, 1);
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("local savedata = {}\nlocal tablefunctions = {}\n", 0), 0u);
    EXPECT_NE(text.find("tablefunctions[\"world_fn\"] = function()\nreturn {seed = 42, name = 'Hollow'}\nend\n"
                        "savedata[\"world\"] = tablefunctions[\"world_fn\"]()\n"),
              std::string::npos);
    // The empty table has to exist before bob is stored in it, or the generated script would fail
    // by indexing nil.
    EXPECT_NE(text.find("savedata[\"players\"] = {}\n"), std::string::npos);
    EXPECT_NE(text.find("savedata[\"players\"][\"bob\"] = tablefunctions[\"players_bob_fn\"]()\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 16), "return savedata\n");

    // Loading leaves the compiled chunk on the stack without running it. The protected call then
    // replaces it with the rebuilt table, which becomes a global for the script's checks.
    ASSERT_EQ(LoadLuaSaveData(L, text.data(), text.size(), "=save"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    lua_setglobal(L, "loaded");
    EXPECT_EQ(state.Run(R"(
        assert(loaded.world.seed == 42 and loaded.world.name == "Hollow")
        assert(loaded.players.alice.hp == 10 and loaded.players.bob.items[1] == "axe")
        assert(loaded.count == 3)
    )"),
              "");
}

TEST(SaveData, KeysAreQuotedAsLuaStrings) {
    ScriptState state;
    lua_State* L = state.L();
    ASSERT_EQ(state.Run("saved = {['say \"hi\"\\\\\\n\\r\\0'] = 'return 1'}"), "");
    lua_getglobal(L, "saved");
    std::string text = SerializeLuaSaveData(L, -1);
    lua_pop(L, 1);
    // The closing quote is left off so that both the plain key and the key with _fn appended can
    // be built from it. Inside, a newline is a backslash followed by a real line break, a carriage
    // return is \r and a zero byte is \000.
    const std::string quoted = "\"say \\\"hi\\\"\\\\\\\n\\r\\000";
    EXPECT_NE(text.find("savedata[" + quoted + "\"] = tablefunctions[" + quoted + "_fn\"]()"), std::string::npos)
        << text;
    EXPECT_NE(text.find("tablefunctions[" + quoted + "_fn\"] = function()"), std::string::npos) << text;
    ASSERT_EQ(LoadLuaSaveData(L, text.data(), text.size(), "=save"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    lua_getfield(L, -1, "say \"hi\"\\\n\r");
    lua_pop(L, 2);
}

TEST(SaveData, PlainValuesGiveTheirOwnText) {
    ScriptState state;
    lua_State* L = state.L();
    // Each value stays on the stack while it is serialized, which is why three are popped at the
    // end. A boolean has no text form here and gives the empty string.
    lua_pushstring(L, "return 5");
    EXPECT_EQ(SerializeLuaSaveData(L, -1), "return 5");
    lua_pushnumber(L, 2.5);
    EXPECT_EQ(SerializeLuaSaveData(L, -1), "2.5");
    lua_pushboolean(L, 1);
    EXPECT_EQ(SerializeLuaSaveData(L, -1), "");
    lua_pop(L, 3);
}

TEST(SaveData, TamperedSavesReachNothingButData) {
    ScriptState state;
    lua_State* L = state.L();
    const char* attacks[] = {
        "return os.execute('true')",     "return io.open('x', 'w')", "return require('x')",
        "return loadstring('return 1')", "return getfenv(0).os",     "return debug.getregistry()",
        "return package.loaded",         "return dofile('x')",       "return collectgarbage('restart')",
        "return string.dump(print)",
    };
    // These texts compile, so loading succeeds and the refusal comes when the chunk runs. The
    // failed call leaves its error message on the stack, to be popped before the next round.
    for (const char* attack : attacks) {
        ASSERT_EQ(LoadLuaSaveData(L, attack, std::strlen(attack), "=save"), 0) << attack;
        EXPECT_NE(lua_pcall(L, 0, 1, 0), 0) << attack;
        lua_pop(L, 1);
    }
    // An escape byte followed by Lua marks a precompiled chunk. It is turned away at loading,
    // before anything runs, with the message left on the stack. The equals sign in the chunk name
    // makes the message begin with plain save.
    const std::string compiled = "\033Lua\x51";
    EXPECT_EQ(LoadLuaSaveData(L, compiled.data(), compiled.size(), "=save"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "save: Disallowed functionality in precompiled chunk");
    lua_pop(L, 1);

    // Data-building functions stay available, and the game's own libraries are untouched.
    const char* data =
        "local t = {} table.insert(t, math.floor(2.5)) return {n = tonumber('3'), s = string.format('%d', t[1])}";
    ASSERT_EQ(LoadLuaSaveData(L, data, std::strlen(data), "=save"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    lua_getfield(L, -1, "s");
    EXPECT_STREQ(lua_tostring(L, -1), "2");
    lua_pop(L, 2);
    // Checked in the same state after the loads above, so limiting what a save can reach must not
    // remove functions from the global tables that the game's scripts use.
    EXPECT_EQ(state.Run("assert(type(os.time) == 'function' and type(string.dump) == 'function')"), "");
}

}  // namespace
