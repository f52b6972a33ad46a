#include "gloamreach/application.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "game/gloamreachgameservice.h"
#include "game/gloamreachsystemservice.h"
#include "game/render/shaderenderer.h"
#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "gloamreach/clientcommandline.h"
#include "gloamreach/datamounting.h"
#include "gloamreach/distributionplatform.h"
#include "gloamreach/gloamreachgame.h"
#include "gloamreach/programvariants.h"
#include "gloamreach/startupsteps.h"
#include "maplib/tilegroupmanager.h"
#include "networklib/curlrequestmanager.h"
#include "networklib/itempurchasemanager.h"
#include "platform/store/cloudsavesfacade.h"
#include "renderlib/asynctextureloader.h"
#include "renderlib/windowmanager.h"
#include "simlib/commandlineoptions.h"
#include "simlib/httpclient.h"
#include "simlib/metricsconfig.h"
#include "simlib/processsettings.h"
#include "systemlib/appversion.h"
#include "systemlib/assert.h"
#include "systemlib/childprocess.h"
#include "systemlib/fileutil.h"
#include "systemlib/hardwaresurvey.h"
#include "systemlib/inifile.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/logger.h"
#include "systemlib/manifestmanager.h"
#include "systemlib/memorymanager.h"
#include "systemlib/memorystatus.h"
#include "systemlib/modworkshop.h"
#include "systemlib/orvufile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/timer.h"
#include "util/hashedstring.h"
#include "util/profiler.h"

namespace {

// The main logger's channels: every one but 2 and 16.
constexpr uint32_t kStartedChannelMask = static_cast<uint32_t>(-19);

// A [section] key of the client settings, written with the default when it is missing.
const char* ValueOrWrite(IniFile& ini, const char* section, const char* key, const char* fallback) {
    const char* value = ini.GetValue(section, key, nullptr);
    if (value) return value;
    ini.SetValue(section, key, fallback);
    return ini.GetValue(section, key, fallback);
}

const char* EnabledText(bool on) { return on ? "ENABLED" : "DISABLED"; }

}  // namespace

Application::Application() {
    // Keep-awake requests have no counterpart here.
    if (std::optional<std::string> survey = HardwareSurvey()) mHardwareStats = *survey;
}

Application::~Application() {
    ORVU_ASSERT(mGame == NULL);
    ORVU_ASSERT(mSystemService == NULL);
    ORVU_ASSERT(mGameService == NULL);
}

int Application::Initialize(int argc, char** argv) {
    ConfigureAllocators();

    CommandLineOptions defaults;
    defaults.configFolder = GetConfigFolderName();
    ClientCommandLine line = ParseClientCommandLine(argc, argv, defaults);
    CommandLineOptions& options = GetCommandLineOptions();
    options = line.options;
    mLobbyId = line.lobbyId;
    SetNoVSync(line.noVSync);
    SetAlternateGCMode(line.alternateGC);
    PersistentStorage::SetConfigurationFolder(options.configFolder);
    // The arguments as logged and as the crash handler gets them: the password is asterisks now.
    const std::string commandLine = JoinCommandLineArguments(argc, argv);

    PersistentStorage::CreateAgreementsFolders();
    mCloudSaves = std::make_unique<CloudSavesFacade>();
    SetCloudSavesFacade(mCloudSaves.get());
    InitTimerFrequency();

    if (int result = StartLogging(line.submitDataFiles)) return result;

    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Parsing command line");
    LogCommandLine(commandLine, line.messages);

    mPlatform.reset(CreateDistributionPlatform());
    if (int result = StartDistributionPlatform(*mPlatform, this, argc, argv, commandLine)) return result;

    mCloudSaves->Initialize();
    PersistentStorage::CreateUserFolders();
    mCloudSaves->OnUserStorageReady();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "PersistUserStorage is now %s ",
        PersistentStorage::GetUserStoragePath().c_str());
    FixDpi();

    CreateServices();
    if (int result = MountAndLoadSettings()) return result;

    if (int result = PostInitializeDistributionPlatform(*mPlatform, argc, argv)) return result;
    ReadClientSettings();
    RunModToolsAutocompiler();

    mProfiler = std::make_unique<Profiler>();
    SetProfiler(mProfiler.get());
    mSystemService = std::make_unique<GloamreachSystemService>();
    mGameService = std::make_unique<GloamreachGameService>(mSystemService.get());

    SetThreadedRendererEnabled(mThreaded);
    if (mThreaded) {
        StartRenderThreads();
    } else {
        SetRenderCommandsInline(true);
    }
    mFrameLoop = std::make_unique<FrameLoop>(mThreaded);

    CreateGame();
    if (mTextureStreaming) {
        mTextureLoader = std::make_unique<AsyncTextureLoader>();
        SetAsyncTextureLoader(mTextureLoader.get());
    }
    LogHardwareStats(mHardwareStats);
    // "+connect_lobby" (mLobbyId) is joined by the network manager's party service once it has one.
    return StartGame(*mGame);
}

int Application::StartLogging(bool submitDataFiles) {
    const CommandLineOptions& options = GetCommandLineOptions();
    const std::string root = PersistentStorage::GetStorageRoot();
    mLogger = std::make_unique<Logger>();
    SetLogger(mLogger.get());
    if (options.backupLogCount != 0) BackupLogFile(root.c_str(), "client_log", options.backupLogCount);
    if (!mLogger->OpenFile((root + "client_log").c_str()))
        std::fprintf(stderr, "Cannot open the log in %s\n", root.c_str());
    LogMemoryStatus(false);
    LogStartingUp(root);
    if (submitDataFiles) return SubmitDataFiles();

    LogCurrentTime();
    mLogger->SetChannelMask(kStartedChannelMask);
    mLogger->SetFileLevel(0);

    mMetricsLogger = CreateMetricsLogger(root);
    SetMetricsLogger(mMetricsLogger.get());

    LogBuildBanner(AppVersion::GetPlatform());
    return kSuccess;
}

void Application::CreateServices() {
    mMetricsConfig = std::make_unique<MetricsConfig>();
    SetMetricsConfig(mMetricsConfig.get());
    // The process's web client carries its requests on libcurl from now on; the table of the
    // scripts' web queries is process-wide already.
    CurlOptions curl;
    curl.debugLog = GetCommandLineOptions().curlDebugLog;
    mWebRequests = NewCurlRequestManager(std::move(curl));
    GetHttpClient().InstallClient2(mWebRequests.get());
    mModWorkshop = std::make_unique<ModWorkshopFacade>();
    SetModWorkshop(mModWorkshop.get());
    mShadeRenderer = std::make_unique<ShadeRenderer>();
    mTileGroupManager = std::make_unique<TileGroupManager>();
    InstallTileGroupManager(mTileGroupManager.get());
    mManifestManager = std::make_unique<ManifestManager>();
    mItemPurchaseManager = std::make_unique<ItemPurchaseManager>();
    mHashLookup = std::make_unique<HashStringLookup>();
    SetHashStringLookup(mHashLookup.get());
    HashedString random;
    random.InitRegistered("random");
}

int Application::MountAndLoadSettings() {
    const std::string dataFolder = mDataFolder.empty() ? FileUtil::GetProgramFolder() + "../data" : mDataFolder;
    mFileLayerUp = OpenDataFolder(dataFolder);
    if (!mFileLayerUp) return kFailure;

    mIniFiles = std::make_unique<IniFileSet>();
    SetIniFileSet(mIniFiles.get());
    if (!MountGameData(AddOnFolderNames(1, 2))) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Cannot mount the data folder %s", dataFolder.c_str());
        return kFailure;
    }
    mIniFiles->LoadAll();
    if (IniFile* client = mIniFiles->GetClientIni()) mMetricsConfig->ApplySettings(*client);
    return kSuccess;
}

void Application::ReadClientSettings() {
    IniFile* client = mIniFiles->GetClientIni();
    if (!client) return;
    mTextureStreaming = strcasecmp(ValueOrWrite(*client, "MISC", "texture_streaming", "true"), "true") == 0;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Texture Streaming: %s", EnabledText(mTextureStreaming));
    mThreaded = std::strcmp(ValueOrWrite(*client, "MISC", "use_threaded_renderer", "true"), "true") == 0;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Threaded Renderer: %s", EnabledText(mThreaded));
    if (!IsAlternateGCMode())
        SetAlternateGCMode(strcasecmp(client->GetValue("MISC", "use_alternate_gc", "false"), "true") == 0);
    ValueOrWrite(*client, "MISC", "console_enabled", "true");
    ValueOrWrite(*client, "MISC", "autocompiler_enabled", "true");
}

void Application::RunModToolsAutocompiler() {
    IniFile* client = mIniFiles->GetClientIni();
    if (!client || std::strcmp(client->GetValue("MISC", "autocompiler_enabled", "true"), "true") != 0) return;
    if (FileUtil::FileExists("../mod_tools/win32/autocompiler.exe")) return;
    const std::string tool = "../../Gloamreach Mod Tools/mod_tools/autocompiler.exe";
    if (!FileUtil::FileExists(tool)) return;
    ChildProcess process(tool, {}, std::string());
    if (!process.Start(std::string(), std::string())) {
        std::printf("ERROR: Could not run '%s'!\n", tool.c_str());
        return;
    }
    process.WaitForExit();
}

void Application::CreateGame() {
    mGame = std::make_unique<cGloamreachGame>();
    mGame->SetServices(mSystemService.get(), mGameService.get());
    mGame->SetHardwareSurvey(mHardwareStats);
}

bool Application::MessagePump(float dt) {
    if (dt > 1.0f) dt = 1.0f;
    LogMemoryStatusPeriodically();
    bool windowQuit;
    {
        ProfileScope zone("MessagePump", __FILE__, __LINE__);
        windowQuit = mFrameLoop->PumpMessages(mGame.get());
    }
    int result = mFrameLoop->UpdateGame(mGame.get(), dt);
    // Asked for while the update ran: the scripts hear of it now that no update runs.
    if (windowQuit) mGame->RequestShutdown();
    const bool skipRender = FrameLoop::ShouldSkipRender(mGame.get());

    GetHttpClient().Update();
    if (IPCManager* ipc = GetIPCManager()) ipc->Poll();

    RunPlatformFrame(*mPlatform, *mGame, result);

    if (result != 2) mFrameLoop->Render(mGame.get(), dt, skipRender);

    // Keep-awake requests have no counterpart here; the countdown keeps their rhythm.
    if (mKeepAwakeCountdown <= 0.0f) {
        mKeepAwakeCountdown = kKeepAwakeInterval;
    } else {
        mKeepAwakeCountdown -= dt;
    }
    return result != 2;
}

void Application::Shutdown() {
    SetAsyncTextureLoader(nullptr);
    mTextureLoader.reset();
    // No update may still run on the game.
    if (mFrameLoop) mFrameLoop->FinishPendingUpdate();
    mGame.reset();
    if (mIniFiles) mIniFiles->SaveAll();
    if (mThreaded) StopRenderThreads();
    SetRenderCommandsInline(false);
    SetThreadedRendererEnabled(false);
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
    mShadeRenderer.reset();
    mManifestManager.reset();
    InstallTileGroupManager(nullptr);
    mTileGroupManager.reset();
    SetModWorkshop(nullptr);
    mModWorkshop.reset();
    mItemPurchaseManager.reset();
    SetCloudSavesFacade(nullptr);
    mCloudSaves.reset();
    SetProfiler(nullptr);
    mProfiler.reset();
    mFrameLoop.reset();
    MemoryManager::Shutdown();
}
