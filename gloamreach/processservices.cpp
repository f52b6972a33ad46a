#include "gloamreach/processservices.h"

#include <atomic>
#include <utility>

#include "game/gloamreachgameservice.h"
#include "game/gloamreachsystemservice.h"
#include "game/render/shaderenderer.h"
#include "gamelib/bugreport.h"
#include "gloamreach/consolecontrol.h"
#include "gloamreach/datamounting.h"
#include "gloamreach/distributionplatform.h"
#include "gloamreach/programvariants.h"
#include "gloamreach/startupsteps.h"
#include "maplib/tilegroupmanager.h"
#include "networklib/web/curlrequestmanager.h"
#include "platform/store/cloudsaves.h"
#include "platform/store/cloudsavesfacade.h"
#include "simlib/commandlineoptions.h"
#include "simlib/httpclient.h"
#include "simlib/metricsconfig.h"
#include "simlib/webservices.h"
#include "systemlib/fileutil.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/manifestmanager.h"
#include "systemlib/orvufile.h"
#include "systemlib/persistentstorage.h"
#include "util/hashedstring.h"
#include "util/profiler.h"

namespace {
constexpr int kFailure = 1;

// The folder lock of the process's game, for the stop signal's handler.
std::atomic<StorageFolderLock*> gProcessFolderLock{nullptr};

void MarkProcessFolderEnding() {
    if (StorageFolderLock* lock = gProcessFolderLock.load()) lock->MarkEnding();
}

// The settings file the environment names points the web services elsewhere (a test's local
// services, trusted through their own certificate authority).
void ApplyWebServiceSettingsFile(MetricsConfig& metrics) {
    IniFile file;
    if (!LoadWebServiceSettingsFile(file)) return;
    ApplyWebServiceSettings(file, GetWebServiceSettings());
    metrics.ApplySettings(file);
}
}  // namespace

ProcessServices::ProcessServices() = default;

ProcessServices::~ProcessServices() = default;

void ProcessServices::CreateCloudSaves() {
    mCloudSaves = std::make_unique<CloudSavesFacade>();
    SetCloudSavesFacade(mCloudSaves.get());
}

int ProcessServices::StartLogging(const std::string& folder, const char* logName, bool submitDataFiles) {
    const int result = StartProcessLogging(folder, logName, submitDataFiles, mFolderLock, mLogger, mMetricsLogger);
    if (mFolderLock.Held()) {
        gProcessFolderLock.store(&mFolderLock);
        SetConsoleStopAction(&MarkProcessFolderEnding);
        // A stop asked for while the folder was being taken found no mark to let go of.
        if (GetConsoleControlState() != kConsoleRunning) mFolderLock.MarkEnding();
    }
    return result;
}

void ProcessServices::MarkEnding() { mFolderLock.MarkEnding(); }

int ProcessServices::StartPlatform(Application* application, int argc, char** argv, const std::string& commandLine) {
    mPlatform.reset(CreateDistributionPlatform());
    if (int result = StartDistributionPlatform(*mPlatform, application, argc, argv, commandLine)) return result;
    mCloudSaves->Initialize();
    return 0;
}

void ProcessServices::CreateManagers() {
    mMetricsConfig = std::make_unique<MetricsConfig>();
    SetMetricsConfig(mMetricsConfig.get());
    // The process's web client carries its requests on libcurl from now on; the table of the
    // scripts' web queries is process-wide already.
    ApplyWebServiceSettingsFile(*mMetricsConfig);
    CurlOptions curl;
    curl.caFile = GetWebServiceSettings().caFile;
    curl.resolve = GetWebServiceSettings().resolve;
    curl.maxAnswerBytes = GetWebServiceSettings().maxAnswerBytes;
    curl.debugLog = GetCommandLineOptions().curlDebugLog;
    mWebRequests = NewCurlRequestManager(std::move(curl));
    GetHttpClient().InstallClient2(mWebRequests.get());
    mTileGroupManager = std::make_unique<TileGroupManager>();
    InstallTileGroupManager(mTileGroupManager.get());
    mManifestManager = std::make_unique<ManifestManager>();
    mShadeRenderer = std::make_unique<ShadeRenderer>();
    mHashLookup = std::make_unique<HashStringLookup>();
    SetHashStringLookup(mHashLookup.get());
    HashedString random;
    random.InitRegistered("random");
}

int ProcessServices::MountAndLoadSettings(const std::string& dataFolder, const std::vector<std::string>& addOnFolders) {
    const std::string folder = dataFolder.empty() ? FileUtil::GetProgramFolder() + "../data" : dataFolder;
    mFileLayerUp = OpenDataFolder(folder);
    if (!mFileLayerUp) return kFailure;
    mIniFiles = std::make_unique<IniFileSet>();
    SetIniFileSet(mIniFiles.get());
    if (!MountGameData(addOnFolders)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Cannot mount the data folder %s", folder.c_str());
        return kFailure;
    }
    mIniFiles->LoadAll();
    return 0;
}

int ProcessServices::PostInitializePlatform(int argc, char** argv) {
    return PostInitializeDistributionPlatform(*mPlatform, argc, argv);
}

void ProcessServices::CreateProfilerAndServices() {
    mProfiler = std::make_unique<Profiler>();
    SetProfiler(mProfiler.get());
    mSystemService = std::make_unique<GloamreachSystemService>();
    mGameService = std::make_unique<GloamreachGameService>();
}

void ProcessServices::SaveSettings() {
    if (mIniFiles) mIniFiles->SaveAll();
}

void ProcessServices::Release(const std::function<void()>& lastWords) {
    // A bug report still uploading is waited for: its thread reads the storage path and logs.
    BugReport::Shutdown();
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
    // The store user goes with the platform: the cloud saves stop watching it first.
    if (mCloudSaves) mCloudSaves->GetImplementation().Initialize(nullptr, false);
    if (mPlatform) mPlatform->Shutdown();
    mPlatform.reset();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Shutting down");
    // The save archive's last write, also of what waited for a world save the scripts never ended.
    PersistentStorage::FlushSharedArchive(false);
    if (lastWords) lastWords();
    SetMetricsLogger(nullptr);
    mMetricsLogger.reset();
    SetLogger(nullptr);
    mLogger.reset();
    mManifestManager.reset();
    mShadeRenderer.reset();
    InstallTileGroupManager(nullptr);
    mTileGroupManager.reset();
    SetCloudSavesFacade(nullptr);
    mCloudSaves.reset();
    SetProfiler(nullptr);
    mProfiler.reset();
    StorageFolderLock* self = &mFolderLock;
    gProcessFolderLock.compare_exchange_strong(self, nullptr);
    mFolderLock.Release();
}
