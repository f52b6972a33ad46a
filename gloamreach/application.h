#pragma once
// The application: creates every engine service in a fixed order, drives the frame loop and takes
// everything down in reverse order. One instance, a local of the process body (ProcessMain).
#include <memory>
#include <string>

#include "gloamreach/frameloop.h"
#include "gloamreach/processservices.h"

class cGame;
class AsyncTextureLoader;
class DeveloperUi;
class ItemPurchaseManager;
class ModWorkshopFacade;

class Application {
public:
    // Start-up's exit codes: 0 success, 1 failure (or "-submit_data_files"), else the platform's.
    static constexpr int kSuccess = 0;
    static constexpr int kFailure = 1;
    // Seconds between two keep-awake requests.
    static constexpr float kKeepAwakeInterval = 180.0f;

    // Takes the hardware survey.
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The data folder start-up changes to; "../data" beside the program unless set (tests).
    void SetDataFolder(const std::string& folder) { mDataFolder = folder; }

    int Initialize(int argc, char** argv);
    // One frame; false when the game asked to quit.
    bool MessagePump(float dt);
    // Safe after any Initialize, also a failed one. From its start the game is ending: a game
    // started on its storage folder waits for it.
    void Shutdown();

    cGame* GetGame() const { return mGame.get(); }
    const std::string& GetLobbyId() const { return mLobbyId; }

private:
    // Steps of Initialize; each returns 0 to go on or the exit code.
    void CreateClientServices();
    int MountAndLoadSettings();
    void ReadClientSettings();
    void RunModToolsAutocompiler();
    void CreateGame();
    void JoinLobbyFromCommandLine();

    ProcessServices mServices;
    std::unique_ptr<cGame> mGame;
    std::string mHardwareStats;  // empty when the survey failed
    float mKeepAwakeCountdown = kKeepAwakeInterval;

    // The client's own services beside the shared ones.
    std::unique_ptr<ModWorkshopFacade> mModWorkshop;
    std::unique_ptr<ItemPurchaseManager> mItemPurchaseManager;
    std::unique_ptr<AsyncTextureLoader> mTextureLoader;
    std::unique_ptr<DeveloperUi> mDeveloperUi;

    std::string mDataFolder;
    std::string mLobbyId;
    bool mThreaded = false;
    bool mTextureStreaming = false;
    // Frames between two publications of the mod lists to the crash handler.
    static constexpr int kModPublishInterval = 300;
    int mFramesSinceModPublish = 0;
    std::unique_ptr<FrameLoop> mFrameLoop;
};

// The process body: console handling, the signals between processes, the application and the
// paced frame loop. Returns the exit code.
int ProcessMain(int argc, char** argv);
