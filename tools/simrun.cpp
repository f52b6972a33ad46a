// Headless simulation runner: builds the foundation, opens the data folder beside the program,
// resets a simulation on its scripts and runs frames of 1/60 s until the scripts ask to quit or
// the frame limit is reached.
//
//   simrun [-persistent_storage_root <path>] [-frames <n>]
//
// Exit status: 0 when the scripts quit or the frame limit was reached; 1 when start-up or the
// simulation's reset failed; 2 for a bad command line.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <lua.hpp>

#include "game/scriptbindings.h"
#include "gamelib/game.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/entitymanager.h"
#include "simlib/httpclient.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/manifestmanager.h"
#include "systemlib/orvufile.h"
#include "systemlib/persistentstorage.h"
#include "util/hashedstring.h"

namespace {

constexpr float kFrameTime = 1.0f / 60.0f;

// The simulation of this program: script print goes to the log through the game, and the
// scripts may quit through RurIze:Quit().
class HeadlessSimulation : public Simulation {
public:
    explicit HeadlessSimulation(cGame* game) : Simulation(game) {
        RegisterGameComponentPools(GetEntityManager()->GetFactory());
        RegisterGameComponentPasses(*GetEntityManager());
    }

protected:
    void RegisterScriptBindings() override {
        lua_State* L = GetLuaState();
        RegisterGameScriptBindings(L);
        lua_pushlightuserdata(L, &GetGame());
        lua_pushcclosure(L, &Print, 1);
        lua_setglobal(L, "print");

        LuaGetGlobalRaw(L, "RurIze");
        bool hasScriptObject = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!hasScriptObject) {
            lua_newtable(L);
            lua_pushlightuserdata(L, this);
            lua_pushcclosure(L, &Quit, 1);
            lua_setfield(L, -2, "Quit");
            lua_setglobal(L, "RurIze");
        }
    }

private:
    // print(...): the values as Lua's print shows them, separated by tabs, as one log line. The
    // line is built on the Lua stack: tostring may raise, and its longjmp would skip the
    // destructor of a native text.
    static int Print(lua_State* L) {
        const int n = lua_gettop(L);
        lua_getglobal(L, "tostring");
        const int tostring = lua_gettop(L);
        int pieces = 0;
        for (int i = 1; i <= n; ++i) {
            luaL_checkstack(L, 3, "too many arguments to 'print'");
            if (i > 1) {
                lua_pushliteral(L, "\t");
                ++pieces;
            }
            lua_pushvalue(L, tostring);
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            if (!lua_tostring(L, -1)) return luaL_error(L, "'tostring' must return a string to 'print'");
            ++pieces;
        }
        lua_concat(L, pieces);
        static_cast<GameShell*>(lua_touserdata(L, lua_upvalueindex(1)))->Print(lua_tostring(L, -1));
        return 0;
    }

    static int Quit(lua_State* L) {
        static_cast<Simulation*>(lua_touserdata(L, lua_upvalueindex(1)))->RequestQuit();
        return 0;
    }
};

std::string ProgramFolder(const char* argv0) {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string program = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string(argv0);
    return FileUtil::GetParentPath(program);
}

bool ParseCount(const char* text, long& out) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0) return false;
    out = value;
    return true;
}

// The data folder (the working folder) as "DEV", searched last like the application's.
bool MountDataFolder() {
    auto dataFs = std::make_unique<WorkshopFileSystem>();
    if (!OrvuFile::Mount(dataFs.get(), "DEV", false)) return false;
    dataFs.release();  // the mount list owns it now
    return true;
}

void CallRequestShutdown(Simulation& sim) {
    lua_State* L = sim.GetLuaState();
    LuaGetGlobalRaw(L, "RequestShutdown");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    sim.CallLua(0, 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string storageRoot = "storage";
    long frameLimit = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-persistent_storage_root") == 0 && i + 1 < argc) {
            storageRoot = argv[++i];
        } else if (std::strcmp(argv[i], "-frames") == 0 && i + 1 < argc) {
            if (!ParseCount(argv[++i], frameLimit)) {
                std::fprintf(stderr, "simrun: -frames needs a count, got '%s'\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: simrun [-persistent_storage_root <path>] [-frames <n>]\n");
            return 2;
        }
    }

    Logger logger;
    SetLogger(&logger);
    logger.SetChannelMask(kClientLogChannelMask);
    FileUtil::CreateDirectory(storageRoot);
    std::string logName = storageRoot + "/client_log";
    if (!logger.OpenFile(logName.c_str())) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Cannot open the log %s.txt", logName.c_str());
        SetLogger(nullptr);
        return 1;
    }
    HashStringLookup hashLookup;
    SetHashStringLookup(&hashLookup);
    // The scripts' saves go below the storage root, in the folders the client would make.
    PersistentStorage::SetStorageRoot(storageRoot);
    PersistentStorage::CreateUserFolders();
    PersistentStorage storage;
    // One table of tile groups for every script state, there before any script runs.
    TileGroupManager tileGroups;
    InstallTileGroupManager(&tileGroups);
    // The mods' file sets, which both script states reach as ManifestManager.
    ManifestManager manifests;

    int status = 0;
    std::string dataFolder = ProgramFolder(argv[0]) + "/../data";
    if (chdir(dataFolder.c_str()) != 0) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Cannot open the data folder %s", dataFolder.c_str());
        status = 1;
    } else if (!OrvuFile::Initialize(OrvuFile::Settings{}) || !MountDataFolder()) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Cannot mount the data folder %s", dataFolder.c_str());
        status = 1;
    } else {
        cGame game;
        HeadlessSimulation sim(&game);
        if (!sim.Reset()) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Failed mSimulation->Reset()");
            status = 1;
        } else {
            auto nextFrame = std::chrono::steady_clock::now();
            const auto frameLength = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<float>(kFrameTime));
            long frames = 0;
            for (;;) {
                if (sim.IsQuitRequested()) {
                    CallRequestShutdown(sim);
                    break;
                }
                if (frameLimit >= 0 && frames >= frameLimit) break;
                sim.ClearFirstPostUpdateOfFrame();
                sim.FrameUpdate(kFrameTime, false);
                // Web completions of the frame, on this thread, while no simulation update runs.
                GetHttpClient().Update();
                ++frames;
                nextFrame += frameLength;
                std::this_thread::sleep_until(nextFrame);
            }
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "simrun: %ld frames, %s", frames,
                sim.IsQuitRequested() ? "the scripts quit" : "frame limit reached");
        }
    }
    OrvuFile::Shutdown();
    SetHashStringLookup(nullptr);
    SetLogger(nullptr);
    return status;
}
