#pragma once
// The process-wide services both programs create at start-up and release at shutdown, in one
// order: the cloud-save facade, the logs, the platform service, the metrics settings, the web
// client, the tile groups, the manifests, the shade renderer, the hashed-name table, the settings
// documents with the file layer and the mounts, the profiler and the system and game services. Each program's
// application holds one set and adds its own services around it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "systemlib/storagefolderlock.h"

class Application;
class ClientDistributionPlatform;
class CloudSavesFacade;
class CurlRequestManager;
class GloamreachGameService;
class GloamreachSystemService;
class HashStringLookup;
class IniFileSet;
class Logger;
class ManifestManager;
class ShadeRenderer;
class MetricsConfig;
class Profiler;
class TileGroupManager;

class ProcessServices {
public:
    ProcessServices();
    ~ProcessServices();
    ProcessServices(const ProcessServices&) = delete;
    ProcessServices& operator=(const ProcessServices&) = delete;

    // --- Start-up, in this order; each step that can fail returns 0 or start-up's exit code ---
    void CreateCloudSaves();
    // The process's log in the folder (and its backups), the start-up lines and the metrics log,
    // once the folder is the process's own: held until Release (a game ending there is waited for),
    // or refused (1) while another game runs in it. From then on a first stop signal marks the
    // game as ending at once.
    int StartLogging(const std::string& folder, const char* logName, bool submitDataFiles);
    // The platform service started with the crash handler (application: null on the server),
    // then the cloud saves initialised.
    int StartPlatform(Application* application, int argc, char** argv, const std::string& commandLine);
    // The metrics settings, the web client, the tile groups, the manifests, the shade renderer and
    // the hashed-name table with the name "random".
    void CreateManagers();
    // Changes to the data folder ("../data" beside the program when empty), starts the file layer,
    // makes the settings documents, mounts the data and the add-on folders and loads the settings.
    int MountAndLoadSettings(const std::string& dataFolder, const std::vector<std::string>& addOnFolders);
    int PostInitializePlatform(int argc, char** argv);
    void CreateProfilerAndServices();

    // --- Shutdown ---
    // The game begins to end: a game started on its folder now waits for it rather than ending.
    // A first stop signal does the same at once.
    void MarkEnding();
    // Once the game is gone, saves the settings documents the program saves.
    void SaveSettings();
    // Releases everything above in reverse order, the platform service shut down, "Shutting
    // down" logged and the shared save archive closed before the logs go, the folder last.
    // lastWords, when given, runs after the archive's last write and before the logs close: what
    // it logs ends the log.
    void Release(const std::function<void()>& lastWords = nullptr);

    GloamreachSystemService* GetSystemService() const { return mSystemService.get(); }
    GloamreachGameService* GetGameService() const { return mGameService.get(); }
    ClientDistributionPlatform& GetPlatform() const { return *mPlatform; }
    CloudSavesFacade* GetCloudSaves() const { return mCloudSaves.get(); }
    MetricsConfig* GetMetricsConfig() const { return mMetricsConfig.get(); }
    IniFileSet* GetIniFiles() const { return mIniFiles.get(); }

private:
    std::unique_ptr<GloamreachSystemService> mSystemService;
    std::unique_ptr<GloamreachGameService> mGameService;
    std::unique_ptr<ClientDistributionPlatform> mPlatform;
    std::unique_ptr<CloudSavesFacade> mCloudSaves;
    std::unique_ptr<Logger> mLogger;
    std::unique_ptr<Logger> mMetricsLogger;
    std::unique_ptr<MetricsConfig> mMetricsConfig;
    std::unique_ptr<CurlRequestManager> mWebRequests;
    std::unique_ptr<TileGroupManager> mTileGroupManager;
    std::unique_ptr<ManifestManager> mManifestManager;
    std::unique_ptr<ShadeRenderer> mShadeRenderer;
    std::unique_ptr<HashStringLookup> mHashLookup;
    std::unique_ptr<IniFileSet> mIniFiles;
    std::unique_ptr<Profiler> mProfiler;
    StorageFolderLock mFolderLock;
    bool mFileLayerUp = false;
};
