// The runtime the scripts see: fixtures under tests/data/lua drive most cases.
#include <gtest/gtest.h>

#include <string>

#include "simlib/luaruntime.h"
#include "simlib/luatest.h"
#include "util/pcg32.h"

namespace {

using luatest::ScriptState;

// The parameter is a script file name that goes unchanged to RunFixture. The class holds nothing
// itself: the test body builds a new ScriptState, so one fixture's globals cannot reach another.
class RuntimeFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(RuntimeFixture, PassesItsChecks) {
    ScriptState state;
    // An empty text means the chunk loaded and ran to its end. A failed check raises no error, so
    // the recorded failures have to be read as well.
    EXPECT_EQ(state.RunFixture(GetParam()), "");
    EXPECT_EQ(state.Failures(), "");
}

INSTANTIATE_TEST_SUITE_P(Lua, RuntimeFixture,
                         ::testing::Values("bit.lua", "math_random.lua", "runtime.lua", "traceback.lua"),
                         [](const auto& info) {
                             // A gtest name may hold only letters, digits and underscores, so the
                             // text from the first dot on is cut: "math_random.lua" becomes
                             // "math_random".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

TEST(LuaRuntime, MathRandomDrawsTheThreadsPcg32Sequence) {
    ScriptState state;
    // Multiplying by 2^32 turns a draw from [0, 1) back into the 32-bit integer behind it. A
    // double holds such integers exactly, so the loop below can compare without a tolerance.
    ASSERT_EQ(state.Run("math.randomseed(42); draws = {} for i = 1, 4 do draws[i] = math.random() * 4294967296 end"),
              "");
    // Seeding again after the script has finished starts the C++ draws at the first number of the
    // sequence, even if the script advanced the same generator.
    pcg32_srand(42);
    lua_getglobal(state.L(), "draws");
    for (int i = 1; i <= 4; ++i) {
        // The table stays at -1 between rounds because the pop at the end of the loop takes the
        // fetched number off again.
        lua_rawgeti(state.L(), -1, i);
        EXPECT_EQ(lua_tonumber(state.L(), -1), static_cast<double>(pcg32_rand32())) << "draw " << i;
        lua_pop(state.L(), 1);
    }
    lua_pop(state.L(), 1);
}

// A Lua C function that hands its two checked arguments back as results. The second defaults to 1,
// so it comes back as true when it is absent or nil; the first has no default, and a bad one
// raises an error before anything is pushed.
int CheckBooleans(lua_State* L) {
    int first = luaL_checkboolean(L, 1);
    int second = luaL_optboolean(L, 2, 1);
    lua_pushboolean(L, first);
    lua_pushboolean(L, second);
    return 2;
}

TEST(LuaRuntime, BooleanArgumentChecks) {
    ScriptState state;
    lua_register(state.L(), "checkbooleans", CheckBooleans);
    EXPECT_EQ(state.Run(R"(
        local a, b = checkbooleans(false)
        assert(a == false and b == true, "default when absent")
        a, b = checkbooleans(true, nil)
        assert(a == true and b == true, "default when nil")
        a, b = checkbooleans(true, false)
        assert(b == false, "given value")
    )"),
              "");
    // The "test:1:" in front comes from Run's default chunk name "=test" and the line of the call.
    EXPECT_EQ(state.Run("checkbooleans(1)"),
              "test:1: bad argument #1 to 'checkbooleans' (boolean expected, got number)");
    EXPECT_EQ(state.Run("checkbooleans()"),
              "test:1: bad argument #1 to 'checkbooleans' (boolean expected, got no value)");
    EXPECT_EQ(state.Run("checkbooleans(true, 'yes')"),
              "test:1: bad argument #2 to 'checkbooleans' (boolean expected, got string)");
}

TEST(LuaRuntime, LoadBufferRefusesPrecompiledChunks) {
    ScriptState state;
    lua_State* L = state.L();
    // These are the ESC and "Lua" characters that open a precompiled chunk, then a version byte.
    // Passing sizeof minus 1 leaves out the literal's closing zero, so the loader gets five bytes.
    const char chunk[] = "\033Lua\x51";
    EXPECT_EQ(LoadLuaBuffer(L, chunk, sizeof chunk - 1, "@scripts/x.lua"), LUA_ERRSYNTAX);
    // The refusal leaves one message on the stack, like a syntax error. The '@' that marks a file
    // name is gone from it.
    EXPECT_STREQ(lua_tostring(L, -1), "scripts/x.lua: Disallowed functionality in precompiled chunk");
    lua_pop(L, 1);
    // The length, 8, is that of "return 1". A good load leaves the compiled function on the stack;
    // it is popped without being called, so the stack ends empty.
    EXPECT_EQ(LoadLuaBuffer(L, "return 1", 8, "=ok"), 0);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaRuntime, RequireListsEveryCandidateThatDidNotOpen) {
    ScriptState state;
    // Level 0 makes error() add no position, so Run returns require's own message unchanged. The
    // dot in the module name becomes a backslash in the file candidates.
    EXPECT_EQ(state.Run("local ok, e = pcall(require, 'a.b') error(e, 0)"),
              "module 'a.b' not found:"
              "\n\tno field package.preload['a.b']"
              "\n\tno file 'data\\scripts\\a\\b.lua'"
              "\n\tno file 'data\\scriptlibs\\a\\b.lua'");
}

TEST(LuaRuntime, NativeSearcherAlongAScriptSetCpathFindsNothingToLoad) {
    ScriptState state;
    // An empty package.path adds no candidate of its own. For 'a.m' the native search lists two
    // files: the full name put into the pattern, then the part before the dot, which gives
    // 'mods/a.so'.
    EXPECT_EQ(
        state.Run("package.path = '' package.cpath = 'mods/?.so' local ok, e = pcall(require, 'a.m') error(e, 0)"),
        "module 'a.m' not found:\n\tno field package.preload['a.m']\n\tno file 'mods/a\\m.so'\n\tno file 'mods/a.so'");
    // The nil replaces the 7 before require runs, so the message is about a cpath that is not
    // there. The state also still has the empty package.path of the chunk before.
    EXPECT_EQ(state.Run("package.cpath = 7 package.cpath = nil local ok, e = pcall(require, 'm') error(e, 0)"),
              "'package.cpath' must be a string");
}

// ---- The error handler's record --------------------------------------------------------

// Runs code under the engine's error handler; the error message, or "" when it ran.
std::string RunGuarded(lua_State* L, const char* code) {
    // The handler goes below the function, which puts it at -2 when lua_pcall is called. lua_pcall
    // removes the function but leaves the handler.
    PushLuaErrorHandler(L);
    EXPECT_EQ(luaL_loadstring(L, code), 0);
    int status = lua_pcall(L, 0, 0, -2);
    std::string message = status ? lua_tostring(L, -1) : "";
    // After an error both the message and the handler are left, so two values go; after a success
    // just the handler is. The message was copied into a std::string first, because Lua may free
    // its text once it is popped.
    lua_pop(L, status ? 2 : 1);
    return message;
}

TEST(LuaRuntime, ErrorHandlerRecordsTheTracebackOfTheError) {
    ScriptState state;
    lua_State* L = state.L();
    // The record is reached without a Lua state, so one left by an earlier test could still be
    // there. Clearing it before and after keeps the tests independent of their order.
    ClearRecordedLuaTraceback();
    std::string message = RunGuarded(L, "local function f() error('bad', 0) end\nf()");
    EXPECT_EQ(message,
              "bad\nLUA ERROR stack traceback:"
              "\n        =[C] in function 'error'"
              "\n        local function f() error('bad', 0) end\nf()(1,1) in function 'f'"
              "\n        local function f() error('bad', 0) end\nf()(2,1) in main chunk");
    ASSERT_NE(GetRecordedLuaTraceback(), nullptr);
    EXPECT_EQ(message, GetRecordedLuaTraceback());
    ClearRecordedLuaTraceback();
    EXPECT_EQ(GetRecordedLuaTraceback(), nullptr);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaRuntime, ScriptTracebacksAreNeverReportedAsTheNextError) {
    ScriptState state;
    lua_State* L = state.L();
    ClearRecordedLuaTraceback();
    EXPECT_EQ(RunGuarded(L, "local t = debug.traceback('just looking')"), "");
    EXPECT_EQ(GetRecordedLuaTraceback(), nullptr) << "built without an error";

    // A stale record (an error nobody read) is replaced by the next error's own trace.
    RunGuarded(L, "error('first', 0)");
    RunGuarded(L, "error('second', 0)");
    ASSERT_NE(GetRecordedLuaTraceback(), nullptr);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(std::string(GetRecordedLuaTraceback()).rfind("second\n", 0), 0u);
    ClearRecordedLuaTraceback();
}

TEST(LuaRuntime, RecordIsCutToItsBuffer) {
    ScriptState state;
    ClearRecordedLuaTraceback();
    // The 5000 characters alone fill the record, so nothing of the trace that follows the message
    // fits. The expected length is one below the buffer size, as the text ends with a zero byte.
    RunGuarded(state.L(), "error(string.rep('x', 5000), 0)");
    ASSERT_NE(GetRecordedLuaTraceback(), nullptr);
    EXPECT_EQ(std::string(GetRecordedLuaTraceback()), std::string(kLuaTracebackRecordSize - 1, 'x'));
    ClearRecordedLuaTraceback();
}

TEST(LuaRuntime, TracebackGlobalIsTheErrorHandler) {
    ScriptState state;
    lua_State* L = state.L();
    lua_getglobal(L, "_TRACEBACK");
    PushLuaErrorHandler(L);
    // The stack holds the global's value at -2 and the pushed handler at -1. Equal C function
    // pointers show that both names lead to the same function.
    EXPECT_EQ(lua_tocfunction(L, -1), lua_tocfunction(L, -2));
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    // Two more values now lie on top: the debug table at -2 and its traceback at -1. That moves
    // the handler to -3, and the final pop of 4 clears the lot.
    EXPECT_NE(lua_tocfunction(L, -1), lua_tocfunction(L, -3)) << "scripts' own traceback calls record nothing";
    lua_pop(L, 4);
}

TEST(LuaRuntime, InstallingOverStockLibrariesReplacesThem) {
    // A plain state with the stock libraries opened first, unlike ScriptState, which installs the
    // changes into an empty state.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    InstallLuaRuntimeChanges(L);
    // Comparing package.loaded.io with the global matters because require('io') returns the
    // former; a stock table left there would still offer popen.
    ASSERT_EQ(luaL_dostring(L, "return io.popen == nil and os.execute == nil and package.loaded.io == io"), 0);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_close(L);
}

}  // namespace
