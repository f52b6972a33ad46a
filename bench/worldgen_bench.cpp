// The sample world recipe (data/scripts/worldgen_main.lua, seed 7) at 425 x 425 tiles, as a
// whole and by phase: the recipe run with the time of each WorldSim phase as counters (the
// layout runs and Voronoi passes of GenerateVoronoiMap, the conversion to tiles, the island
// walls, the landmasses with their connecting lines, the roads, the automaton, the maze, the
// wormholes, the cut-off of unreachable land, the node-id map, the text output), then, on the
// world the recipe built, a layout run from the starting points, one Voronoi pass, one
// conversion (which fits the sites and so makes a Voronoi pass too), and the automaton, the maze
// and the cut-off over the recipe's rooms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <lua.hpp>

#include "maplib/boostmap/reachability.h"
#include "maplib/cellularautomaton.h"
#include "maplib/mazeregion.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/luahost.h"
#include "simlib/luaruntime.h"
#include "simlib/worldgenstate.h"
#include "simlib/worldsim.h"
#include "simlib/worldsimactual.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/fileutil.h"
#include "systemlib/manifestmanager.h"
#include "systemlib/orvufile.h"

namespace {

constexpr const char* kPhaseTimers = R"lua(
PHASES = {}
local function pack(...) return { n = select("#", ...), ... } end
for _, name in ipairs({ "GenerateVoronoiMap", "ConvertToTileMap", "SeparateIslands", "ForceConnectivity", "DrawRoads",
                        "RunCA", "RunMaze", "GetWormholesExtra", "DetectDisconnect", "CreateNodeIdTileMap",
                        "GetEncodedMap" }) do
    local method = WorldSimActual[name]
    WorldSimActual[name] = function(...)
        local start = walltime()
        local results = pack(method(...))
        PHASES[name] = (PHASES[name] or 0) + walltime() - start
        return unpack(results, 1, results.n)
    end
end
)lua";

double Seed() { return 7.0; }

void* Allocate(void*, void* block, size_t oldSize, size_t newSize) { return LuaReallocate(block, oldSize, newSize); }

// The sample data folder of the build (bin64/../data), the sample's tile groups, seed 7.
class SampleData {
public:
    SampleData() {
        char path[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (length <= 0) std::abort();
        const std::string data = FileUtil::GetParentPath(std::string(path, static_cast<size_t>(length))) + "/../data";
        if (chdir(data.c_str()) != 0 || !OrvuFile::Initialize(OrvuFile::Settings{})) std::abort();
        auto dataFs = std::make_unique<WorkshopFileSystem>();
        if (!OrvuFile::Mount(dataFs.get(), "DEV", false)) std::abort();
        dataFs.release();
        InstallTileGroupManager(&mGroups);
        SetWorldGenSeedClock(&Seed);
        lua_State* L = NewState();
        if (!DoLuaFile(L, "scripts/tilegroups.lua", mTraceback)) std::abort();
        lua_close(L);
    }
    ~SampleData() {
        SetWorldGenSeedClock(nullptr);
        InstallTileGroupManager(nullptr);
        OrvuFile::Shutdown();
    }

    // A world-generation state holding the recipe's finished world; the phase times in phases.
    lua_State* NewState() { return CreateWorldGenLuaState(&Allocate, nullptr, "size=425", "", mTraceback); }
    WorldSimActual* RunRecipe(lua_State* L, std::map<std::string, double>* phases) {
        if (luaL_dostring(L, kPhaseTimers) != 0 || !DoLuaFile(L, WorldSim::kMainScript, mTraceback)) std::abort();
        lua_settop(L, 0);
        if (phases) {
            lua_getglobal(L, "PHASES");
            lua_pushnil(L);
            while (lua_next(L, -2) != 0) {
                (*phases)[lua_tostring(L, -2)] += lua_tonumber(L, -1);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
        lua_getglobal(L, WorldSimActual::kGlobalName);
        WorldSimActual* world = LuaBinder<WorldSimActual>::To(L, -1);
        lua_pop(L, 1);
        return world;
    }

private:
    TileGroupManager mGroups;
    ManifestManager mManifests;
    int mTraceback = kNoLuaRef;
};

SampleData& Data() {
    static SampleData data;
    return data;
}

void BM_SampleRecipe(benchmark::State& state) {
    std::map<std::string, double> phases;
    int vertices = 0;
    for (auto _ : state) {
        lua_State* L = Data().NewState();
        WorldSimActual* world = Data().RunRecipe(L, &phases);
        vertices = static_cast<int>(boost::num_vertices(world->GetMap().GetGraph()));
        lua_close(L);
    }
    for (const auto& [name, seconds] : phases)
        state.counters[name + "_ms"] = 1000.0 * seconds / static_cast<double>(state.iterations());
    state.counters["vertices"] = vertices;
}
BENCHMARK(BM_SampleRecipe)->Unit(benchmark::kMillisecond)->Iterations(5);

// One step of the sample graph's layout, Voronoi pass or conversion.
template <void (*Step)(WorldSimActual&)>
void BM_SamplePhase(benchmark::State& state) {
    lua_State* L = Data().NewState();
    WorldSimActual* world = Data().RunRecipe(L, nullptr);
    for (auto _ : state) Step(*world);
    lua_close(L);
}
// From the starting points: later runs start from a settled layout and end at once.
void LayoutRun(WorldSimActual& world) {
    world.GetMap().InitializeNodePoints();
    world.GetMap().LayoutStep();
}
void VoronoiPass(WorldSimActual& world) { world.GetMap().BuildVoronoiCells(); }
void Conversion(WorldSimActual& world) { world.ConvertToTileMap(425.0f); }
// The recipe's passes again over its finished world, as its script calls them.
void Automaton(WorldSimActual& world) {
    CellularAutomaton automaton(*world.GetMap().GetNode("BoarCourt"));
    automaton.Seed(0, 3);
    automaton.Run(6);
    automaton.WriteTiles(*world.GetTileMap(), *world.GetFlags());
}
void Maze(WorldSimActual& world) {
    const MapNode* room = world.GetMap().GetNode("BoarCourt");
    MazeRegion region(std::span(&room, 1), 4, 3, 7, 0, 8);
    MazeResults results;
    region.Generate(world.GetTileMap(), results);
    benchmark::DoNotOptimize(results.size());
}
void CutOff(WorldSimActual& world) {
    benchmark::DoNotOptimize(DetectDisconnect(world.GetMap(), *world.GetTileMap(), *world.GetFlags()));
}
BENCHMARK(BM_SamplePhase<&LayoutRun>)->Name("BM_SampleLayoutRun")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplePhase<&VoronoiPass>)->Name("BM_SampleVoronoiPass")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplePhase<&Conversion>)->Name("BM_SampleConversion")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplePhase<&Automaton>)->Name("BM_SampleAutomaton")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SamplePhase<&Maze>)->Name("BM_SampleMaze")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SamplePhase<&CutOff>)->Name("BM_SampleDetectDisconnect")->Unit(benchmark::kMicrosecond);

}  // namespace
