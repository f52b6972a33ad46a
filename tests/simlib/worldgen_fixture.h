#pragma once
// World generation over a temporary data folder: an installed tile-group manager and a manifest
// manager (both states reach them), a pinned SEED, and two ways to run a recipe: a WorldSim run
// on its thread, or a world-generation state driven from the test's own thread so the test can
// look at the WorldSim object before the state closes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <lua.hpp>

#include "maplib/tilegroupmanager.h"
#include "simlib/luahost.h"
#include "simlib/luaruntime.h"
#include "simlib/scriptglobals.h"
#include "simlib/worldgenstate.h"
#include "simlib/worldsim.h"
#include "simlib/worldsimactual.h"
#include "support/file_layer_fixture.h"
#include "support/test_support.h"
#include "support/tile_groups.h"
#include "systemlib/manifestmanager.h"

namespace worldgentest {

inline double gSeed = 7.0;
inline double PinnedSeed() { return gSeed; }

// The sample data folder of the source tree.
inline std::string SampleData(const std::string& relative) {
    return testsupport::ReadFile(testsupport::TestDataDir() + "/../../data/" + relative);
}

// Waits at most the given seconds for the run's end.
inline bool WaitUntilFinished(const WorldSim& run, double seconds = 120.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!run.IsFinished()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A world-generation state on the test's thread.
class GenState {
public:
    GenState(const char* parameters = "", const char* modData = "", NetworkService* network = nullptr) {
        L = CreateWorldGenLuaState(&Allocate, nullptr, parameters, modData, traceback, network);
        LuaGetGlobalRaw(L, WorldSimActual::kGlobalName);
        object = LuaBinder<WorldSimActual>::To(L, -1);
        lua_pop(L, 1);
    }
    ~GenState() { lua_close(L); }
    GenState(const GenState&) = delete;
    GenState& operator=(const GenState&) = delete;

    // Runs a chunk guarded by the state's handler; the empty text when it ran, else its error.
    std::string Run(const std::string& code) {
        const int top = lua_gettop(L);
        std::string error;
        if (LoadLuaBuffer(L, code.data(), code.size(), "=test") != 0 || CallLuaGuarded(L, traceback, 0, 0) != 0)
            error = LuaValueText(L, -1) + " ";
        lua_settop(L, top);
        return error;
    }
    // Runs a chunk that returns one value and gives it as text ("nil" for nil).
    std::string Eval(const std::string& code) {
        const int top = lua_gettop(L);
        std::string result;
        if (LoadLuaBuffer(L, code.data(), code.size(), "=test") != 0 || CallLuaGuarded(L, traceback, 0, 1) != 0)
            result = "error: " + LuaValueText(L, -1);
        else
            result = lua_isnil(L, -1) ? "nil" : LuaValueText(L, -1);
        lua_settop(L, top);
        return result;
    }

    lua_State* L = nullptr;
    int traceback = kNoLuaRef;
    WorldSimActual* object = nullptr;

private:
    static void* Allocate(void*, void* block, size_t oldSize, size_t newSize) {
        return LuaReallocate(block, oldSize, newSize);
    }
};

class WorldGenFixture : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        testsupport::FileLayerTest::SetUp();
        InstallTileGroupManager(&groups);
        SetWorldGenSeedClock(&PinnedSeed);
        gSeed = 7.0;
    }
    void TearDown() override {
        SetWorldGenSeedClock(nullptr);
        InstallTileGroupManager(nullptr);
        testsupport::FileLayerTest::TearDown();
    }

    // The sample's tiles and tile groups, set up by its own script.
    void UseSampleTileGroups() {
        WriteData("scripts/worldtiles.lua", SampleData("scripts/worldtiles.lua"));
        WriteData("scripts/tilegroups.lua", SampleData("scripts/tilegroups.lua"));
        GenState state;
        ASSERT_EQ(state.Run("dofile('scripts/tilegroups.lua')"), "");
    }

    void WriteRecipe(const std::string& text) { WriteData(WorldSim::kMainScript, text); }

    // One run of the recipe on its thread; the result text.
    std::string Generate(const char* parameters = "", bool* success = nullptr) {
        WorldSim run(parameters, "mods", nullptr, nullptr, nullptr);
        run.Start();
        EXPECT_TRUE(WaitUntilFinished(run));
        if (success) *success = run.IsResultSuccess();
        return run.GetResultText();
    }

    // Runs a result text as the game loads it and gives its value as text.
    static std::string RunResult(const std::string& text) {
        lua_State* L = luaL_newstate();
        InstallLuaRuntimeChanges(L);
        std::string value;
        if (LoadLuaSaveData(L, text.data(), text.size(), "=result") != 0 || lua_pcall(L, 0, 1, 0) != 0)
            value = "error: " + LuaValueText(L, -1);
        else
            value = lua_istable(L, -1) ? "table" : LuaValueText(L, -1);
        lua_close(L);
        return value;
    }

    testsupport::InstalledTileGroups groups;
    ManifestManager manifests;
    testsupport::AssertCounter asserts;
};

}  // namespace worldgentest
