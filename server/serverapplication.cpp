#include "server/serverapplication.h"

#include <strings.h>

#include <cstring>
#include <utility>

#include <lua.hpp>

#include "game/gloamreachgameservice.h"
#include "game/gloamreachsystemservice.h"
#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "gloamreach/commandline.h"
#include "gloamreach/datamounting.h"
#include "gloamreach/distributionplatform.h"
#include "gloamreach/frameloop.h"
#include "gloamreach/gloamreachgame.h"
#include "gloamreach/programvariants.h"
#include "gloamreach/startupsteps.h"
#include "maplib/tilegroupmanager.h"
#include "networklib/curlrequestmanager.h"
#include "networklib/networkmanager.h"
#include "networklib/remotecommandinput.h"
#include "platform/store/cloudsavesfacade.h"
#include "server/servercommandline.h"
#include "simlib/commandlineoptions.h"
#include "simlib/httpclient.h"
#include "simlib/luaruntime.h"
#include "simlib/metricsconfig.h"
#include "simlib/processsettings.h"
#include "simlib/simulation.h"
#include "systemlib/appversion.h"
#include "systemlib/assert.h"
#include "systemlib/fileutil.h"
#include "systemlib/hardwaresurvey.h"
#include "systemlib/inifile.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/logger.h"
#include "systemlib/manifestmanager.h"
#include "systemlib/memorymanager.h"
#include "systemlib/memorystatus.h"
#include "systemlib/orvufile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/timer.h"
#include "util/hashedstring.h"
#include "util/profiler.h"

namespace {

constexpr const char* kServerLogName = "server_log";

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
    PersistentStorage::SetConfigurationFolder(options.configFolder);
    PersistentStorage::SetOwnerFolder(server.ownerFolder);
    PersistentStorage::SetCloudFolder(server.cloudFolder);
    PersistentStorage::SetCurrentCluster(options.clusterName);
    PersistentStorage::SetCurrentShard(options.shardName);
    // The arguments as logged: the cluster token and secret settings are asterisks now.
    const std::string commandLine = JoinCommandLineArguments(argc, argv);

    PersistentStorage::CreateAgreementsFolders();
    mCloudSaves = std::make_unique<CloudSavesFacade>();
    SetCloudSavesFacade(mCloudSaves.get());
    PersistentStorage::CreateShardFolders();
    InitTimerFrequency();

    if (int result = StartLogging(server.submitDataFiles)) return result;

    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Parsing command line");
    if (argc > 1) LogCommandLine(commandLine, line.messages);

    mPlatform.reset(CreateDistributionPlatform());
    if (int result = StartDistributionPlatform(*mPlatform, nullptr, argc, argv, commandLine)) return result;
    mCloudSaves->Initialize();
    FixDpi();

    CreateServices();
    if (int result = MountAndLoadSettings()) return result;
    if (int result = PostInitializeDistributionPlatform(*mPlatform, argc, argv)) return result;
    ReadClusterSettings();

    mProfiler = std::make_unique<Profiler>();
    SetProfiler(mProfiler.get());
    mSystemService = std::make_unique<GloamreachSystemService>();
    mGameService = std::make_unique<GloamreachGameService>(mSystemService.get());

    // No render or simulation thread: every render command runs on the main thread.
    SetThreadedRendererEnabled(false);
    SetRenderCommandsInline(true);
    mFrameLoop = std::make_unique<FrameLoop>(false);

    mGame = std::make_unique<cGloamreachGame>();
    mGame->SetServices(mSystemService.get(), mGameService.get());
    mGame->SetHardwareSurvey(mHardwareStats);
    mGame->SetCloudServerSettings({server.cloudServer, server.cloudServerKillAfterUse, server.cloudServerTimeout,
                                   server.cloudServerReservationTimeout});
    if (cNetworkManager* network = mGame->GetNetworkManager())
        network->ApplyCommandLine(MakeServerNetworkCommandLine());
    LogHardwareStats(mHardwareStats);
    const int result = StartGame(*mGame);
    if (result == kSuccess && mConsoleInputEnabled) {
        mConsoleInput = std::make_unique<RemoteCommandInput>();
        mConsoleInput->Start();
    }
    return result;
}

int ServerApplication::StartLogging(bool submitDataFiles) {
    return StartProcessLogging(PersistentStorage::GetShardFolder(), kServerLogName, submitDataFiles, mLogger,
                               mMetricsLogger);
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

void ServerApplication::CreateServices() {
    mMetricsConfig = std::make_unique<MetricsConfig>();
    SetMetricsConfig(mMetricsConfig.get());
    CurlOptions curl;
    curl.debugLog = GetCommandLineOptions().curlDebugLog;
    mWebRequests = NewCurlRequestManager(std::move(curl));
    GetHttpClient().InstallClient2(mWebRequests.get());
    mTileGroupManager = std::make_unique<TileGroupManager>();
    InstallTileGroupManager(mTileGroupManager.get());
    mManifestManager = std::make_unique<ManifestManager>();
    mHashLookup = std::make_unique<HashStringLookup>();
    SetHashStringLookup(mHashLookup.get());
    HashedString random;
    random.InitRegistered("random");
}

int ServerApplication::MountAndLoadSettings() {
    const std::string dataFolder = mDataFolder.empty() ? FileUtil::GetProgramFolder() + "../data" : mDataFolder;
    mFileLayerUp = OpenDataFolder(dataFolder);
    if (!mFileLayerUp) return kFailure;
    mIniFiles = std::make_unique<IniFileSet>();
    SetIniFileSet(mIniFiles.get());
    if (!MountGameData(AddOnFolderNames(0, 63))) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Cannot mount the data folder %s", dataFolder.c_str());
        return kFailure;
    }
    mIniFiles->LoadAll();
    IniFile* cluster = mIniFiles->GetClusterIni();
    if (cluster && GetServerSettings().cloudServer) {
        for (const CloudServerSettingOverride& setting : GetServerSettings().settingOverrides)
            cluster->SetValue(setting.section.c_str(), setting.key.c_str(), setting.value.c_str());
    }
    return kSuccess;
}

void ServerApplication::ReadClusterSettings() {
    IniFile* cluster = mIniFiles->GetClusterIni();
    if (!cluster) return;
    if (!IsAlternateGCMode())
        SetAlternateGCMode(strcasecmp(cluster->GetValue("MISC", "use_alternate_gc", "false"), "true") == 0);
    if (!cluster->GetValue("MISC", "console_enabled", nullptr)) cluster->SetValue("MISC", "console_enabled", "true");
}

bool ServerApplication::Frame(float dt) {
    if (dt > 1.0f) dt = 1.0f;
    LogMemoryStatusPeriodically();
    {
        ProfileScope zone("MessagePump", __FILE__, __LINE__);
        mFrameLoop->PumpMessages(mGame.get());
    }
    // The console's lines run between frames of the simulation, on this thread.
    if (mConsoleInput) mConsoleInput->Drain(mGame->GetSimulation());
    int result = mFrameLoop->UpdateGame(mGame.get(), dt);
    GetHttpClient().Update();
    if (IPCManager* ipc = GetIPCManager()) ipc->Poll();
    RunPlatformFrame(*mPlatform, *mGame, result);
    // Keep-awake requests have no counterpart here; the countdown keeps their rhythm.
    if (mKeepAwakeCountdown <= 0.0f) {
        mKeepAwakeCountdown = kKeepAwakeInterval;
    } else {
        mKeepAwakeCountdown -= dt;
    }
    return result != 2;
}

void ServerApplication::SaveAndShutdown(bool save) {
    Simulation* simulation = mGame ? mGame->GetSimulation() : nullptr;
    lua_State* L = simulation ? simulation->GetLuaState() : nullptr;
    if (!L) return;
    LuaGetGlobalRaw(L, save ? "SaveAndShutdown" : "Shutdown");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    simulation->CallLua(0, 0);
}

void ServerApplication::Shutdown() {
    // The reader goes first: no line may reach a game that is going.
    if (mConsoleInput) mConsoleInput->Join();
    mConsoleInput.reset();
    mGame.reset();
    if (mIniFiles) mIniFiles->SaveAll();
    SetRenderCommandsInline(false);
    mGameService.reset();
    mSystemService.reset();
    SetIniFileSet(nullptr);
    mIniFiles.reset();
    if (mFileLayerUp) OrvuFile::Shutdown();
    mFileLayerUp = false;
    SetHashStringLookup(nullptr);
    mHashLookup.reset();
    GetHttpClient().InstallClient2(nullptr);
    mWebRequests.reset();
    SetMetricsConfig(nullptr);
    mMetricsConfig.reset();
    if (mPlatform) mPlatform->Shutdown();
    mPlatform.reset();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Shutting down");
    PersistentStorage::FlushSharedArchive(false);
    SetMetricsLogger(nullptr);
    mMetricsLogger.reset();
    SetLogger(nullptr);
    mLogger.reset();
    mManifestManager.reset();
    InstallTileGroupManager(nullptr);
    mTileGroupManager.reset();
    SetCloudSavesFacade(nullptr);
    mCloudSaves.reset();
    SetProfiler(nullptr);
    mProfiler.reset();
    mFrameLoop.reset();
    MemoryManager::Shutdown();
}
