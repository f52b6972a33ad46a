#include "gloamreach/application.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "game/developerui.h"
#include "gloamreach/clientcommandline.h"
#include "gloamreach/crashhandler.h"
#include "gloamreach/datamounting.h"
#include "gloamreach/gloamreachgame.h"
#include "gloamreach/programvariants.h"
#include "gloamreach/startupsteps.h"
#include "networklib/web/accountclient.h"
#include "networklib/inventory/itempurchasemanager.h"
#include "networklib/manager/networkmanager.h"
#include "renderlib/asynctextureloader.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "renderlib/windowmanager.h"
#include "simlib/commandlineoptions.h"
#include "simlib/httpclient.h"
#include "simlib/metricsconfig.h"
#include "simlib/processsettings.h"
#include "systemlib/assert.h"
#include "systemlib/childprocess.h"
#include "systemlib/fileutil.h"
#include "systemlib/hardwaresurvey.h"
#include "systemlib/inifile.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/logger.h"
#include "systemlib/memorymanager.h"
#include "systemlib/memorystatus.h"
#include "systemlib/modworkshop.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/steammodworkshop.h"
#include "systemlib/storeplatform.h"
#include "systemlib/timer.h"
#include "util/profiler.h"

namespace {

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
    ORVU_ASSERT(mServices.GetSystemService() == NULL);
    ORVU_ASSERT(mServices.GetGameService() == NULL);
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
    mServices.CreateCloudSaves();
    InitTimerFrequency();

    if (int result = mServices.StartLogging(PersistentStorage::GetStorageRoot(), "client_log", line.submitDataFiles))
        return result;

    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Parsing command line");
    LogCommandLine(commandLine, line.messages);

    if (int result = mServices.StartPlatform(this, argc, argv, commandLine)) return result;
    PersistentStorage::CreateUserFolders();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "PersistUserStorage is now %s ",
        PersistentStorage::GetUserStoragePath().c_str());
    FixDpi();

    mServices.CreateManagers();
    CreateClientServices();
    if (int result = MountAndLoadSettings()) return result;

    if (int result = mServices.PostInitializePlatform(argc, argv)) return result;
    ReadClientSettings();
    RunModToolsAutocompiler();
    mServices.CreateProfilerAndServices();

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
    // The developer UI runs beside the inline renderer only: its frames are the main thread's.
    mDeveloperUi = std::make_unique<DeveloperUi>();
    if (!mThreaded) SetWindowMessageObserver(&DeveloperUi::ObserveWindowMessage, mDeveloperUi.get());
    LogHardwareStats(mHardwareStats);
    if (int result = StartGame(*mGame)) return result;
    PublishCrashModLists(this);
    JoinLobbyFromCommandLine();
    return kSuccess;
}

// "+connect_lobby": once the game runs, the network manager's party joins that store lobby; the
// store's answer comes with a later frame.
void Application::JoinLobbyFromCommandLine() {
    if (mLobbyId.empty()) return;
    if (cNetworkManager* network = mGame->GetNetworkManager()) network->GetParty().JoinParty(mLobbyId);
}

// The client's services beside the shared managers: the mod workshop (on the store's workshop
// interface, null without a store) and the item purchases.
void Application::CreateClientServices() {
    mModWorkshop = std::make_unique<ModWorkshopFacade>(std::make_unique<SteamModWorkshop>(GetStoreUGC()));
    SetModWorkshop(mModWorkshop.get());
    mItemPurchaseManager = std::make_unique<ItemPurchaseManager>();
}

int Application::MountAndLoadSettings() {
    if (int result = mServices.MountAndLoadSettings(mDataFolder, AddOnFolderNames(1, 2))) return result;
    if (IniFile* client = mServices.GetIniFiles()->GetClientIni()) mServices.GetMetricsConfig()->ApplySettings(*client);
    return kSuccess;
}

void Application::ReadClientSettings() {
    IniFile* client = mServices.GetIniFiles()->GetClientIni();
    if (!client) return;
    mTextureStreaming = strcasecmp(ValueOrWrite(*client, "MISC", "texture_streaming", "true"), "true") == 0;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Texture Streaming: %s", EnabledText(mTextureStreaming));
    // Both before the game makes its renderer: every texture it loads follows them.
    TextureManager::SetStreamingEnabled(mTextureStreaming);
    HWTexture::SetUseSmallTextures(strcasecmp(client->GetValue("GRAPHICS", "use_small_textures", "false"), "true") == 0);
    mThreaded = std::strcmp(ValueOrWrite(*client, "MISC", "use_threaded_renderer", "true"), "true") == 0;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Threaded Renderer: %s", EnabledText(mThreaded));
    if (!IsAlternateGCMode())
        SetAlternateGCMode(strcasecmp(client->GetValue("MISC", "use_alternate_gc", "false"), "true") == 0);
    ValueOrWrite(*client, "MISC", "console_enabled", "true");
    ValueOrWrite(*client, "MISC", "autocompiler_enabled", "true");
}

void Application::RunModToolsAutocompiler() {
    IniFile* client = mServices.GetIniFiles()->GetClientIni();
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
    mGame->SetServices(mServices.GetSystemService(), mServices.GetGameService());
    mGame->SetHardwareSurvey(mHardwareStats);
    // The account takes its offline id from the game's network manager and logs the store user.
    const CommandLineOptions& options = GetCommandLineOptions();
    AccountStartup account;
    account.offlineRequested = options.offline;
    account.debugRandomData = options.debugRandomData;
    GetAccountClient().Init(account);
}

bool Application::MessagePump(float dt) {
    if (dt > 1.0f) dt = 1.0f;
    LogMemoryStatusPeriodically();
    bool windowQuit;
    {
        ProfileScope zone("MessagePump", __FILE__, __LINE__);
        windowQuit = mFrameLoop->PumpMessages(mGame.get());
    }
    const bool developerFrame = mDeveloperUi && !mThreaded;
    if (developerFrame) mDeveloperUi->BeginFrame(mGame->GetWindowWidth(), mGame->GetWindowHeight(), dt);
    int result = mFrameLoop->UpdateGame(mGame.get(), dt);
    // Asked for while the update ran: the scripts hear of it now that no update runs.
    if (windowQuit) mGame->RequestShutdown();
    const bool skipRender = FrameLoop::ShouldSkipRender(mGame.get());

    GetHttpClient().Update();
    if (IPCManager* ipc = GetIPCManager()) ipc->Poll();

    RunPlatformFrame(mServices.GetPlatform(), *mGame, result);
    // The crash handler cannot ask the scripts for their mods itself; every few seconds is fresh enough.
    if (++mFramesSinceModPublish >= kModPublishInterval) {
        mFramesSinceModPublish = 0;
        PublishCrashModLists(this);
    }

    if (result != 2) mFrameLoop->Render(mGame.get(), dt, skipRender);
    // The frame's last pass closed and drew the developer UI's frame; one that was not drawn
    // closes here.
    if (developerFrame) mDeveloperUi->EndFrame();

    // Keep-awake requests have no counterpart here; the countdown keeps their rhythm.
    if (mKeepAwakeCountdown <= 0.0f) {
        mKeepAwakeCountdown = kKeepAwakeInterval;
    } else {
        mKeepAwakeCountdown -= dt;
    }
    return result != 2;
}

void Application::Shutdown() {
    mServices.MarkEnding();
    // No update may still run on the game: one in flight may be fetching textures, and so handing
    // the loader requests.
    if (mFrameLoop) mFrameLoop->FinishPendingUpdate();
    // Cleared under the texture manager's lock, which every fetch that queues a request holds.
    GameRenderer* renderer = mGame ? mGame->GetRenderer() : nullptr;
    if (TextureManager* textures = renderer ? renderer->GetTextureManager() : nullptr)
        textures->ClearAsyncTextureLoader();
    else
        SetAsyncTextureLoader(nullptr);
    mTextureLoader.reset();
    mGame.reset();
    SetWindowMessageObserver(nullptr, nullptr);
    mDeveloperUi.reset();
    // The workshop goes first: the store it answers from goes with the platform below.
    SetModWorkshop(nullptr);
    mModWorkshop.reset();
    mServices.SaveSettings();
    if (mThreaded) StopRenderThreads();
    SetRenderCommandsInline(false);
    SetThreadedRendererEnabled(false);
    mServices.Release();
    mItemPurchaseManager.reset();
    mFrameLoop.reset();
    CrashHandler::Uninstall();
    MemoryManager::Shutdown();
}
