#include "server/serverapplication.h"

#include <strings.h>

#include <cinttypes>
#include <cstring>
#include <utility>

#include <lua.hpp>

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "renderlib/gamerenderer.h"
#include "gloamreach/commandline.h"
#include "gloamreach/crashhandler.h"
#include "gloamreach/datamounting.h"
#include "gloamreach/frameloop.h"
#include "gloamreach/gloamreachgame.h"
#include "gloamreach/programvariants.h"
#include "gloamreach/startupsteps.h"
#include "networklib/web/accountclient.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/console/remotecommandinput.h"
#include "server/servercommandline.h"
#include "simlib/commandlineoptions.h"
#include "simlib/httpclient.h"
#include "simlib/luahost.h"
#include "simlib/luaruntime.h"
#include "simlib/processsettings.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/hardwaresurvey.h"
#include "systemlib/inifile.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/logger.h"
#include "systemlib/memorymanager.h"
#include "systemlib/memorystatus.h"
#include "systemlib/modworkshop.h"
#include "systemlib/mutex.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/timer.h"
#include "util/profiler.h"

namespace {

constexpr const char* kServerLogName = "server_log";

// The game's script lock, held for the scope in cloud-server mode: another thread's script
// commands then run only between the holder's steps.
class CloudScriptLock {
public:
    explicit CloudScriptLock(cGame* game)
        : mLock(game && GetServerSettings().cloudServer ? game->GetScriptLock() : nullptr) {
        if (mLock) mLock->Lock();
    }
    ~CloudScriptLock() {
        if (mLock) mLock->Unlock();
    }
    CloudScriptLock(const CloudScriptLock&) = delete;
    CloudScriptLock& operator=(const CloudScriptLock&) = delete;

private:
    Mutex* mLock;
};

}  // namespace

ServerApplication::ServerApplication() {
    if (std::optional<std::string> survey = HardwareSurvey()) mHardwareStats = *survey;
}

ServerApplication::~ServerApplication() { ORVU_ASSERT(mGame == NULL); }

int ServerApplication::Initialize(int argc, char** argv) {
    ConfigureAllocators();
    ServerCommandLine line = ParseServerCommandLine(argc, argv);
    GetCommandLineOptions() = line.options;
    GetServerSettings() = line.server;
    const CommandLineOptions& options = GetCommandLineOptions();
    const ServerSettings& server = GetServerSettings();
    SetAlternateGCMode(server.alternateGC);
    SetServerModDownloadOptions(server.skipUpdateServerMods, server.onlyUpdateServerMods);
    PersistentStorage::SetConfigurationFolder(options.configFolder);
    PersistentStorage::SetOwnerFolder(server.ownerFolder);
    PersistentStorage::SetCloudFolder(server.cloudFolder);
    PersistentStorage::SetCurrentCluster(options.clusterName);
    PersistentStorage::SetCurrentShard(options.shardName);
    // The arguments as logged: the cluster token and secret settings are asterisks now.
    const std::string commandLine = JoinCommandLineArguments(argc, argv);

    PersistentStorage::CreateAgreementsFolders();
    mServices.CreateCloudSaves();
    // Nothing of the shard's is touched before the shard is this server's (a server ending there
    // is waited for, its port with it): only its folder is made first, which the hold needs.
    PersistentStorage::CreateShardFolder();
    InitTimerFrequency();

    if (int result =
            mServices.StartLogging(PersistentStorage::GetShardFolder(), kServerLogName, server.submitDataFiles))
        return result;
    PersistentStorage::CreateShardFolders();

    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Parsing command line");
    if (argc > 1) LogCommandLine(commandLine, line.messages);

    if (int result = mServices.StartPlatform(nullptr, argc, argv, commandLine)) return result;
    FixDpi();

    mServices.CreateManagers();
    if (int result = MountAndLoadSettings()) return result;
    if (int result = mServices.PostInitializePlatform(argc, argv)) return result;
    ReadClusterSettings();
    mServices.CreateProfilerAndServices();

    // No render or simulation thread: every render command runs on the main thread.
    SetThreadedRendererEnabled(false);
    SetRenderCommandsInline(true);
    mFrameLoop = std::make_unique<FrameLoop>(false);

    mGame = std::make_unique<cGloamreachGame>();
    // The shard role and the server mods reach the crash handler from the start of hosting on.
    mCrashReport.Attach(*mGame);
    int result;
    {
        // The game starts before any script command may run.
        CloudScriptLock lock(mGame.get());
        mGame->SetServices(mServices.GetSystemService(), mServices.GetGameService());
        mGame->SetHardwareSurvey(mHardwareStats);
        mGame->SetCloudServerSettings({server.cloudServer, server.cloudServerKillAfterUse, server.cloudServerTimeout,
                                       server.cloudServerReservationTimeout});
        if (cNetworkManager* network = mGame->GetNetworkManager())
            network->ApplyCommandLine(MakeServerNetworkCommandLine());
        // The account signs in with the cluster token, or learns that the cluster runs offline.
        GetAccountClient().InitDedicatedServer(MakeServerAccountStartup());
        LogHardwareStats(mHardwareStats);
        result = StartGame(*mGame);
    }
    // An operator who turned the console off (console_enabled) gets no commands from standard input.
    if (result == kSuccess && mConsoleInputEnabled && IsConsoleEnabledBySettings()) {
        mConsoleInput = std::make_unique<RemoteCommandInput>();
        mConsoleInput->Start();
    }
    mInitialized = result == kSuccess;
    return result;
}

bool ServerApplication::Started() const {
    if (!mInitialized) return false;
    const cNetworkManager* network = mGame ? mGame->GetNetworkManager() : nullptr;
    return !network || !network->HostingFailedToStart();
}

NetworkCommandLine MakeServerNetworkCommandLine() {
    NetworkCommandLine line = MakeNetworkCommandLine(GetCommandLineOptions());
    const ServerSettings& server = GetServerSettings();
    line.locked = server.locked;
    line.cloudServer = server.cloudServer;
    line.cloudServerId = server.cloudServerId;
    line.cloudServerInitiator = server.cloudServerInitiator;
    line.cloudServerOsBindPort = server.cloudServerOsBindPort;
    return line;
}

ServerAccountStartup MakeServerAccountStartup() {
    const CommandLineOptions& options = GetCommandLineOptions();
    ServerAccountStartup startup;
    startup.startedByClient = !options.signalPrefix.empty();
    startup.token = options.serverToken;
    startup.offlineRequested = options.offline;
    startup.dataCollection = options.dataCollection;
    return startup;
}

int ServerApplication::MountAndLoadSettings() {
    if (int result = mServices.MountAndLoadSettings(mDataFolder, AddOnFolderNames(0, 63))) return result;
    IniFile* cluster = mServices.GetIniFiles()->GetClusterIni();
    if (cluster && GetServerSettings().cloudServer) {
        for (const CloudServerSettingOverride& setting : GetServerSettings().settingOverrides)
            cluster->SetValue(setting.section.c_str(), setting.key.c_str(), setting.value.c_str());
    }
    return kSuccess;
}

void ServerApplication::ReadClusterSettings() {
    IniFile* cluster = mServices.GetIniFiles()->GetClusterIni();
    if (!cluster) return;
    if (!IsAlternateGCMode())
        SetAlternateGCMode(strcasecmp(cluster->GetValue("MISC", "use_alternate_gc", "false"), "true") == 0);
    if (!cluster->GetValue("MISC", "console_enabled", nullptr)) cluster->SetValue("MISC", "console_enabled", "true");
}

bool ServerApplication::Frame(float dt) {
    CloudScriptLock lock(mGame.get());
    if (dt > 1.0f) dt = 1.0f;
    LogMemoryStatusPeriodically();
    {
        ProfileScope zone("MessagePump", __FILE__, __LINE__);
        mFrameLoop->PumpMessages(mGame.get());
    }
    // The console's lines run between frames of the simulation, on this thread.
    if (mConsoleInput) mConsoleInput->Drain(mGame->GetSimulation());
    int result = mFrameLoop->UpdateGame(mGame.get(), dt);
    EndRenderFrame();
    GetHttpClient().Update();
    if (IPCManager* ipc = GetIPCManager()) ipc->Poll();
    RunPlatformFrame(mServices.GetPlatform(), *mGame, result);
    mCrashReport.Refresh(*mGame);
    // Keep-awake requests have no counterpart here; the countdown keeps their rhythm.
    if (mKeepAwakeCountdown <= 0.0f) {
        mKeepAwakeCountdown = kKeepAwakeInterval;
    } else {
        mKeepAwakeCountdown -= dt;
    }
    return result != 2;
}

void ServerApplication::EndRenderFrame() {
    // Nothing is drawn here, but the frame-delayed managers free what was given back (the
    // archives of unloaded prefabs among it) only at a frame's end: without one every reload
    // would keep another copy for good.
    if (GameRenderer* renderer = mGame->GetRenderer()) {
        renderer->BeginFrame();
        renderer->EndFrame();
    }
}

void ServerApplication::SaveAndShutdown(bool save) {
    mServices.MarkEnding();
    Simulation* simulation = mInitialized && mGame ? mGame->GetSimulation() : nullptr;
    lua_State* L = simulation ? simulation->GetLuaState() : nullptr;
    if (!L) return;
    // A server that never hosted has no game of its own to save, and it may have come while
    // another ran on the same shard: whatever it wrote would overwrite that one's saves.
    if (save && !Started()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "The server did not start hosting: its scripts stop without saving");
        save = false;
    }
    CloudScriptLock lock(mGame.get());
    // The saves the scripts make here are the shutdown's; whatever fails before or after (a
    // player's write an hour ago, the settings written as the game goes) is not.
    PersistentStorage::OpenSaveFailureCount();
    mCountedShutdownSave = true;
    LuaGetGlobalRaw(L, save ? "SaveAndShutdown" : "Shutdown");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
    } else {
        simulation->CallLua(0, 0);
    }
    PersistentStorage::CloseSaveFailureCount();
}

int ServerApplication::Shutdown(int status) {
    // The reader goes first: no line may reach a game that is going.
    if (mConsoleInput) mConsoleInput->Join();
    mConsoleInput.reset();
    if (mGame && GetServerSettings().cloudServer) {
        // From here on no script command runs. The lock is let go only as the game goes, since a
        // lock must not be destroyed while held.
        mGame->GetScriptLock()->Lock();
        if (cNetworkManager* network = mGame->GetNetworkManager()) network->StopRemoteCommandInterface();
        mGame->GetScriptLock()->Unlock();
    }
    mCrashReport.Detach();
    // A server that did not start writes nothing as it goes: not its settings, and not the save
    // archive of its shard, which would otherwise take its logs as it closes.
    const bool started = Started();
    if (!started) PersistentStorage::DiscardSharedArchiveChanges();
    mGame.reset();
    if (started) mServices.SaveSettings();
    SetRenderCommandsInline(false);
    mServices.Release([&] {
        // After the save archive's last write: a save of the shutdown's that waited in it counts
        // when that write failed.
        if (!mCountedShutdownSave) return;
        const uint64_t failed = PersistentStorage::GetSaveFailureCount();
        if (failed == 0) return;
        if (status == kSuccess) status = kFailure;
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
            "[CRITICAL] The shutdown save failed: %" PRIu64 " file(s) could not be written. Exit status %d.", failed,
            status);
    });
    mFrameLoop.reset();
    CrashHandler::Uninstall();
    MemoryManager::Shutdown();
    return status;
}
