// World-generation runner: generates one world in this process the way the game does, through a
// WorldSim run on its own thread, with the tile groups first set by the sample's tile-group
// script in a state of its own. Writes the tile map's text and prints the map, one character
// per tile role.
//
//   worldgen [-seed <n>] [-recipe <data path>] [-parameters <text>] [-out <file>]
//
// -seed fixes SEED (default: the calendar time); -recipe names the recipe in the data folder
// (default scripts/worldgen_main.lua); -parameters becomes GEN_PARAMETERS; -out receives the
// tile map's "VRSN" text. The recipe must return a table whose "map" piece holds the chunks
// "width", "height" and "tiles".
//
// Exit status: 0 for a world; 1 when start-up failed, the recipe raised an error (its message
// goes to stderr) or returned no map, or the text could not be written; 2 for a bad command line.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <lua.hpp>

#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/luahost.h"
#include "simlib/luaruntime.h"
#include "simlib/scriptglobals.h"
#include "simlib/worldgenstate.h"
#include "simlib/worldsim.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/manifestmanager.h"
#include "systemlib/orvufile.h"

namespace {

constexpr const char* kTileGroupScript = "scripts/tilegroups.lua";

double gSeed = 0.0;
double FixedSeed() { return gSeed; }

std::string ProgramFolder(const char* argv0) {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string program = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string(argv0);
    return FileUtil::GetParentPath(program);
}

// The data folder beside the program, as the working folder and as "DEV".
bool OpenDataFolder(const char* argv0) {
    const std::string folder = ProgramFolder(argv0) + "/../data";
    if (chdir(folder.c_str()) != 0 || !OrvuFile::Initialize(OrvuFile::Settings{})) return false;
    auto dataFs = std::make_unique<WorkshopFileSystem>();
    if (!OrvuFile::Mount(dataFs.get(), "DEV", false)) return false;
    dataFs.release();  // the mount list owns it now
    return true;
}

void* Allocate(void*, void* block, size_t oldSize, size_t newSize) { return LuaReallocate(block, oldSize, newSize); }

// A bare engine state for one script: the runtime, the tile groups and the error handler.
struct ScratchState {
    lua_State* L = lua_newstate(&Allocate, nullptr);
    int traceback = kNoLuaRef;
    ScratchState() {
        lua_atpanic(L, &LuaPanic);
        InstallLuaRuntimeChanges(L);
        TileGroupManager::RegisterLuaGlobal(L);
        PushLuaErrorHandler(L);
        traceback = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~ScratchState() { lua_close(L); }
};

bool ConfigureTileGroups() {
    ScratchState state;
    std::string error;
    if (DoLuaFile(state.L, kTileGroupScript, state.traceback, &error)) return true;
    std::fprintf(stderr, "worldgen: %s failed: %s\n", kTileGroupScript, error.c_str());
    return false;
}

// The piece's chunk run as a number or a text; false when it is neither.
bool ReadPiece(lua_State* L, int map, const char* key, std::string& out) {
    lua_getfield(L, map, key);
    const bool ok = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER;
    if (ok) out = LuaValueText(L, -1);
    lua_pop(L, 1);
    return ok;
}

struct GeneratedMap {
    int width = 0;
    int height = 0;
    std::string tiles;
};

// Runs the result text as the game would load it; false (with a message) for an error chunk or
// a result without a map.
bool ReadResult(const std::string& text, bool success, GeneratedMap& map) {
    ScratchState state;
    lua_State* L = state.L;
    if (LoadLuaSaveData(L, text.data(), text.size(), "=worldgen result") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        std::fprintf(stderr, "worldgen: the result does not run: %s\n", LuaValueText(L, -1).c_str());
        return false;
    }
    if (!success) {
        const std::string message = LuaValueText(L, -1);
        std::fprintf(stderr, "worldgen: the recipe failed:\n%s\n",
                     message.empty() ? "(no message: is the recipe in the data folder?)" : message.c_str());
        return false;
    }
    std::string width, height;
    if (lua_istable(L, -1)) lua_getfield(L, -1, "map");
    if (!lua_istable(L, -1) || !ReadPiece(L, lua_gettop(L), "width", width) ||
        !ReadPiece(L, lua_gettop(L), "height", height) || !ReadPiece(L, lua_gettop(L), "tiles", map.tiles)) {
        std::fprintf(stderr, "worldgen: the recipe returned no map (width, height and tiles)\n");
        return false;
    }
    map.width = std::atoi(width.c_str());
    map.height = std::atoi(height.c_str());
    return true;
}

char RoleCharacter(Tile tile) {
    const TileGroupManager& groups = GetTileGroupManager();
    if (groups.IsImpassableTile(tile)) return '#';
    if (groups.IsInvalidTile(tile)) return ' ';
    if (groups.IsTransparentOceanTile(tile)) return '-';
    if (groups.IsOceanTile(tile)) return '~';
    if (groups.IsNoiseTile(tile)) return '%';
    if (groups.IsLandTile(tile)) return '.';
    return '?';
}

void PrintMap(const GeneratedMap& map) {
    TileGrid grid(map.width, map.height);
    grid.SetFromString(map.tiles);
    std::string row;
    for (int y = 0; y < grid.Height(); ++y) {
        row.clear();
        for (int x = 0; x < grid.Width(); ++x) row += RoleCharacter(grid.At(x, y));
        std::puts(row.c_str());
    }
}

bool ParseSeed(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    out = static_cast<double>(value);
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: worldgen [-seed <n>] [-recipe <data path>] [-parameters <text>] [-out <file>]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string recipe = WorldSim::kMainScript;
    std::string parameters;
    std::string outPath;
    bool seeded = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "-seed") == 0 && hasValue) {
            if (!ParseSeed(argv[++i], gSeed)) return Usage();
            seeded = true;
        } else if (std::strcmp(argv[i], "-recipe") == 0 && hasValue) {
            recipe = argv[++i];
        } else if (std::strcmp(argv[i], "-parameters") == 0 && hasValue) {
            parameters = argv[++i];
        } else if (std::strcmp(argv[i], "-out") == 0 && hasValue) {
            outPath = argv[++i];
        } else {
            return Usage();
        }
    }
    // The output file is named from the caller's folder, before the data folder becomes ours.
    if (!outPath.empty() && outPath[0] != '/') {
        char folder[PATH_MAX];
        if (getcwd(folder, sizeof(folder))) outPath = std::string(folder) + "/" + outPath;
    }

    Logger logger;
    logger.SetStdoutEnabled(false);
    SetLogger(&logger);
    TileGroupManager tileGroups;
    InstallTileGroupManager(&tileGroups);
    ManifestManager manifests;
    if (seeded) SetWorldGenSeedClock(&FixedSeed);

    int status = 1;
    GeneratedMap map;
    if (!OpenDataFolder(argv[0])) {
        std::fprintf(stderr, "worldgen: cannot open the data folder beside the program\n");
    } else if (ConfigureTileGroups()) {
        WorldSim run(parameters.c_str(), "", nullptr, nullptr, nullptr, recipe.c_str());
        run.Start();
        while (!run.IsFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ReadResult(run.GetResultText(), run.IsResultSuccess(), map)) status = 0;
    }
    if (status == 0 && !outPath.empty()) {
        std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
        out << map.tiles;
        if (!out.flush()) {
            std::fprintf(stderr, "worldgen: cannot write %s\n", outPath.c_str());
            status = 1;
        }
    }
    if (status == 0) PrintMap(map);

    OrvuFile::Shutdown();
    SetWorldGenSeedClock(nullptr);
    InstallTileGroupManager(nullptr);
    SetLogger(nullptr);
    return status;
}
