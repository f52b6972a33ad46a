// Call-stack texts and the memory-tracking tally.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "simlib/callstack.h"
#include "simlib/luaruntime.h"
#include "support/test_support.h"

namespace {

// A function called from Lua can't hand C++ strings to the test, so it leaves them here. Each
// capture overwrites the one before.
std::string gShort, gCall, gStackString;

// Runs as a native function called by the script, so its own frame is the innermost level: the
// line "[C]" with line number -1 that heads each text.
int Capture(lua_State* L) {
    gShort = GetLuaShortStack(L);
    gCall = GetLuaCallStack(L);
    gStackString = GetLuaStackString(L);
    LogLuaCallStack(L);
    return 0;
}

// Loads and runs a script from the test data. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void RunFile(lua_State* L, const std::string& name) {
    std::string code = testsupport::ReadFile(testsupport::TestDataDir() + "/lua/" + name);
    // Lua takes a chunk name that starts with "@" as a file name and shows the rest, so stack
    // lines read "lua/callstack.lua".
    ASSERT_EQ(LoadLuaBuffer(L, code.data(), code.size(), ("@lua/" + name).c_str()), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
}

TEST(LuaCallStack, ThreeTextFormsOfTheRunningStack) {
    testsupport::LogCapture log;
    lua_State* L = luaL_newstate();
    InstallLuaRuntimeChanges(L);
    lua_register(L, "capture", Capture);
    RunFile(L, "callstack.lua");

    EXPECT_EQ(gShort, "[C]:-1\nlua/callstack.lua:3\nlua/callstack.lua:6\nlua/callstack.lua:8\n");
    // Same four levels, now with names. The main chunk has none, which this form writes as "?" and
    // the next one as "(null)".
    EXPECT_EQ(gCall,
              "[C](-1): capture\nlua/callstack.lua(3): inner\nlua/callstack.lua(6): outer\nlua/callstack.lua(8): ?\n");
    // Line numbers are padded to five characters here, which the tally tests rely on when they
    // search for a fragment. The native function's name stays empty.
    EXPECT_EQ(gStackString,
              "[C]:   -1 - \nlua/callstack.lua:    3 - inner\nlua/callstack.lua:    6 - outer\n"
              "lua/callstack.lua:    8 - (null)\n");
    EXPECT_EQ(log.Count("lua/callstack.lua(6): outer\n"), 1u);
    EXPECT_EQ(log.Count("capture\n"), 1u);
    EXPECT_EQ(GetLuaShortStack(nullptr), "");
    EXPECT_EQ(GetLuaCallStack(L), "") << "nothing runs between calls";
    lua_close(L);
}

TEST(LuaCallStack, ShortStackKeepsTheInnermostLevelsThatFit) {
    lua_State* L = luaL_newstate();
    InstallLuaRuntimeChanges(L);
    lua_register(L, "capture", Capture);
    // The inner r(n - 1) is not returned, so it is no tail call: the frames for n = 200 down to 0
    // all stay on the stack, far more than the text can hold.
    ASSERT_EQ(luaL_dostring(L, "local function r(n) if n == 0 then capture() else r(n - 1) end end r(200)"), 0);
    ASSERT_LE(gShort.size(), 1023u);
    // The lower bound rejects a text that stops early, and the closing newline below shows that
    // the last line was not cut in the middle.
    EXPECT_GT(gShort.size(), 900u);
    EXPECT_EQ(gShort.rfind("[C]:-1\n", 0), 0u) << "innermost first";
    EXPECT_EQ(gShort.back(), '\n');
    lua_close(L);
}

// A state whose allocator tallies while tracking is on, as the simulation's does.
struct TrackedState {
    LuaAllocationTally tally;
    lua_State* L = nullptr;
    bool tracking = false;

    // Follows Lua's allocator contract: a new size of 0 frees the block and returns null, and
    // other sizes go to realloc, which allocates when the block is null.
    static void* Alloc(void* ud, void* block, size_t oldSize, size_t newSize) {
        auto* self = static_cast<TrackedState*>(ud);
        // The tally walks the Lua stack, so it needs a complete state. L is null while the state
        // is being created and closed, and those calls are not counted.
        if (self->tracking && self->L) self->tally.Tally(self->L, oldSize, newSize);
        if (newSize == 0) {
            std::free(block);
            return nullptr;
        }
        return std::realloc(block, newSize);
    }

    TrackedState() {
        // The state keeps this object's address for its allocator, so a TrackedState must stay
        // where it was built and not be copied.
        lua_State* state = lua_newstate(Alloc, this);
        InstallLuaRuntimeChanges(state);
        // An automatic collection in the middle of a measured call would mix frees into the counts
        // that the tests compare.
        LuaGc(state, LUA_GCSTOP, 0);
        L = state;
    }
    ~TrackedState() {
        lua_State* state = L;
        L = nullptr;  // lua_close frees the records the tally reads
        lua_close(state);
    }

    void Call(const char* function) {
        lua_getglobal(L, function);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
    }

    // Returns a copy of the first entry whose stack contains the fragment, or nothing when no
    // stack does.
    std::optional<LuaAllocationTally::Entry> Find(const std::string& fragment) const {
        for (const auto& entry : tally.Snapshot())
            if (entry.stack.find(fragment) != std::string::npos) return entry;
        return std::nullopt;
    }
};

TEST(LuaAllocationTally, CountsCallsUnderTheirStacks) {
    TrackedState state;
    // The script is compiled and run before tracking starts, so only the calls below are tallied.
    RunFile(state.L, "tally.lua");
    state.tracking = true;
    state.Call("loopA");
    state.Call("loopB");
    state.tracking = false;

    // Each table costs the same allocator calls (the VM also calls it for empty parts).
    const auto a = state.Find("lua/tally.lua:    6 - (null)");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->count % 5, 0u) << "same line, same five levels: one entry for the five tables";
    EXPECT_GT(a->bytes, 0);
    EXPECT_EQ(a->stack.rfind("lua/tally.lua:", 0), 0u) << a->stack;
    EXPECT_NE(a->stack.find(" - make\n"), std::string::npos) << a->stack;

    const auto b = state.Find("lua/tally.lua:    9 - (null)");
    ASSERT_TRUE(b);
    // Five tables against three, compared by cross-multiplying so that the cost of one table need
    // not be known. At 2 calls a table, a is 10 and b is 6, and 6 * 5 = 10 * 3.
    EXPECT_EQ(b->count * 5, a->count * 3) << "same line through another caller: an entry of its own";
    EXPECT_EQ(b->bytes * 5, a->bytes * 3);

    // Frees made by a collection that a native function runs: negative bytes, empty name.
    state.tracking = true;
    state.Call("freer");
    state.tracking = false;
    const auto frees = state.Find("lua/tally.lua:   12 - (null)");
    ASSERT_TRUE(frees);
    EXPECT_LT(frees->bytes, 0);
    EXPECT_EQ(frees->stack.rfind("[C]:   -1 - \n", 0), 0u) << frees->stack;
}

TEST(LuaAllocationTally, NothingWhileNoFunctionRuns) {
    TrackedState state;
    state.tracking = true;
    // The test pushes these values itself with no Lua function active, so there is no stack to
    // file them under and the tally drops them.
    lua_newtable(state.L);
    lua_pushstring(state.L, "made between calls");
    lua_pop(state.L, 2);
    state.tracking = false;
    EXPECT_TRUE(state.tally.Snapshot().empty());
}

TEST(LuaAllocationTally, ReportShowsTheTenBusiestStacks) {
    testsupport::LogCapture log;
    TrackedState state;
    {
        LuaAllocationTally empty;
        empty.Dump();
        EXPECT_EQ(log.Texts(), (std::vector<std::string>{"============== Top 10 allocation hotspots ====\n",
                                                         "==============================================\n"}));
        log.Clear();
    }
    // Twelve sites on twelve lines, site k allocating k times.
    std::string code = "local function site(n, ...) for i = 1, n do local t = {} end end\nfunction sites()\n";
    for (int k = 1; k <= 12; ++k) code += "site(" + std::to_string(k) + ")\n";
    code += "end";
    // A leading "=" makes Lua use the rest of the chunk name as it is, so stack lines begin with
    // "sites:".
    ASSERT_EQ(luaL_loadbuffer(state.L, code.data(), code.size(), "=sites"), 0);
    ASSERT_EQ(lua_pcall(state.L, 0, 0, 0), 0);
    state.tracking = true;
    state.Call("sites");
    state.tracking = false;

    state.tally.Dump();
    // The snapshot puts the busiest stack first. That is site 12 with twelve tables, so a twelfth
    // of its count is the cost of one table.
    const auto top = state.tally.Snapshot()[0];
    const uint32_t perTable = top.count / 12;
    std::vector<std::string> lines = log.Texts();
    // Two frame lines plus a heading and a stack for each of ten entries make 22. Entry 9
    // therefore has its heading at 1 + 9 * 2 = 19 and is site 12 - 9 = 3; sites 1 and 2 are left
    // out.
    ASSERT_EQ(lines.size(), 2u + 10 * 2);
    EXPECT_EQ(lines[1],
              " 0 - " + std::to_string(top.count) + " allocations (for " + std::to_string(top.bytes) + " bytes)\n");
    EXPECT_NE(lines[2].find("sites:   14 - (null)"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[19].rfind(" 9 - " + std::to_string(3 * perTable) + " allocations", 0), 0u) << lines[19];
}

TEST(MurmurHash64A, ReferenceValues) {
    // With no bytes and seed 0 the hash state starts at zero, and the closing shifts and
    // multiplications keep it there.
    EXPECT_EQ(MurmurHash64A("", 0, 0), 0u);
    // Equal bytes give equal keys; one byte more changes the key.
    EXPECT_EQ(MurmurHash64A("abcdefghi", 9, 0), MurmurHash64A("abcdefghi", 9, 0));
    // Nine bytes are one full 8-byte block and a tail of one, so the two lengths differ only in
    // the tail step.
    EXPECT_NE(MurmurHash64A("abcdefghi", 9, 0), MurmurHash64A("abcdefghi", 8, 0));
}

}  // namespace
