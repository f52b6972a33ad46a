#pragma once
// The game object: owns the simulation, the renderer and the services around it, and drives one
// frame of play after another. This holds what the simulation reads of it (its game shell,
// simlib/gameshell.h, through which the simulation also reaches the services the game holds);
// the application shell builds the rest around it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gamelib/cloudserversettings.h"
#include "gamelib/renderframedata.h"
#include "gamelib/serverstats.h"
#include "gamelib/textfilemanager.h"
#include "simlib/gameshell.h"
#include "systemlib/mutex.h"
#include "util/event.h"

class AnimManager;
class BroadcastStream;
class cInventoryManager;
class ItemDropManager;
class cNetworkManager;
class cShardManager;
class GameRenderer;
class MemoryFileSystem;
class ModWorkshopFacade;
class GloamreachGameService;
class GloamreachSystemService;
class PrefabManager;
class Simulation;
class SoundSystem;
class VFXEmitterPool;
class WindowManager;
namespace Input {
class IInputManager;
}

// The pause event the game dispatches on its main dispatcher when its run state changes.
constexpr int32_t kEventPause = 4;

// System events the game object listens to.
constexpr int32_t kSystemEventWindowResized = 1;
constexpr int32_t kSystemEventQuitRequest = 9;

class cGame : public GameShell, public cEventListener {
public:
    // Installs the process's account client, message-of-the-day loader and inventory manager as
    // the simulation's services.
    cGame();
    ~cGame() override;

    int32_t GetRunState() const override { return mRunState; }
    void SetRunState(int32_t state) { mRunState = state; }
    void SetPaused(bool paused) override;

    bool IsDebugCameraEnabled() const override { return mDebugCamera; }
    void ToggleDebugCamera() override { mDebugCamera = !mDebugCamera; }
    bool IsDebugTextEnabled() const override { return mDebugText; }
    void SetDebugTextEnabled(bool on) { mDebugText = on; }
    bool IsFirstStart() const override { return mFirstStart; }
    void SetFirstStart(bool first) { mFirstStart = first; }

    // Null in a headless build.
    GameRenderer* GetRenderer() const { return mRenderer; }
    void SetRenderer(GameRenderer* renderer) { mRenderer = renderer; }
    float GetWindowWidth() const override { return mWindowWidth; }
    float GetWindowHeight() const override { return mWindowHeight; }
    void SetWindowSize(float width, float height) {
        mWindowWidth = width;
        mWindowHeight = height;
    }
    float GetFPS() const override { return mFPS; }
    void SetFPS(float fps) { mFPS = fps; }

    SoundSystem* GetSoundSystem() const { return mSoundSystem; }
    void SetSoundSystem(SoundSystem* sound) { mSoundSystem = sound; }
    cNetworkManager* GetNetworkManager() const { return mNetworkManager; }
    void SetNetworkManager(cNetworkManager* network) { mNetworkManager = network; }
    VFXEmitterPool* GetVFXEmitterPool() const { return mVFXEmitterPool.get(); }

    // The in-memory file system "DEV=DROSK" that descrambled Drosk files go to (gamelib/droskloader.h).
    MemoryFileSystem* GetDroskFileSystem() const { return mDroskFileSystem; }
    void SetDroskFileSystem(MemoryFileSystem* fileSystem) { mDroskFileSystem = fileSystem; }

    cEventDispatcher* GetEventDispatcher() const override { return mEventDispatcher; }
    cEventDispatcher* GetSecondEventDispatcher() const override { return mSecondEventDispatcher; }
    // The game listens to the second (system) dispatcher's resize and quit events.
    void SetEventDispatchers(cEventDispatcher* main, cEventDispatcher* second);
    // Resize: the render targets are made again; quit request: the quit flag. True for both.
    bool HandleEvent(const cEvent& event) override;

    const std::string& GetInstanceParameters() const override { return mInstanceParameters; }
    void SetInstanceParameters(const std::string& text) override { mInstanceParameters = text; }

    void Print(const char* text) override;

    // --- Start-up, the frame and the end: the application and the render thread call these ---
    // Initialises the window (render command 0) and, when it came up, the renderer (command 2).
    // False when either failed.
    virtual bool InitializeOnMainThread(int soundOption);
    // Initialises the renderer off the main thread (render command 3).
    virtual bool InitializeOffMainThread();
    // A new simulation, reset by render command 4; false (logged) when its reset failed.
    virtual bool StartPlaying();
    // One frame of everything but drawing: 0 go on, 1 a reset was requested, 2 quit. On the
    // dedicated server it first settles the world's pause (a paused frame runs with no time) and,
    // for a cloud server, its idle rules; a cloud server reports its statistics after the step.
    virtual int32_t Update(float dt);
    // After Update returned 1: ends the renderer's frames (render command 8) and starts playing
    // again. 0 when that worked, 2 when it failed.
    virtual int32_t ResetGame();
    // Gives the scripts their RequestShutdown, under the simulation lock. Returns true.
    virtual bool RequestShutdown();
    // The scripts' DisplayAntiAddictionNotification with the text, when it is not empty.
    virtual void DisplayAntiAddictionNotification(const std::string& text);
    // Game event 2 with one typed character.
    virtual void OnTextInput(const char* text);
    // Game event 7.
    virtual void OnFloatingKeyboardDismissed();
    // The work of render command 8: the simulation is deleted and the renderer releases what
    // waits for its delayed release. Returns true.
    virtual bool ShutdownRenderer();
    // Frame caching and drawing: the record of the frame being drawn, filled from the simulation
    // under the simulation lock, drawn from there, and the frame's scratch memory released.
    virtual RenderFrameData* GetRenderFrameData() { return &mRenderFrameData; }
    virtual void ActualCacheRender(RenderFrameData* frame, float dt) {}
    virtual void DrawCacheRender(RenderFrameData* frame) {}
    virtual void ResetFrameScratch() {}
    // The game's render targets; render command 3 makes them and command 9 releases them.
    virtual bool CreateRenderBuffers() { return true; }
    void ReleaseRenderBuffers();
    // Set by the quit request of the system events; the next Update returns 2.
    void RequestQuit() { mQuitRequested.store(true, std::memory_order_release); }
    bool IsQuitRequested() const { return mQuitRequested.load(std::memory_order_acquire); }
    // Null before StartPlaying.
    Simulation* GetSimulation() const { return mSimulation.get(); }
    // The application's services, shared; null until it sets them.
    void SetServices(GloamreachSystemService* systemService, GloamreachGameService* gameService) {
        mSystemService = systemService;
        mGameService = gameService;
    }
    GloamreachSystemService* GetSystemService() const { return mSystemService; }
    GloamreachGameService* GetGameService() const { return mGameService; }

    // --- The frame's steps around the simulation ---
    // Before the simulation: the network clock, then the account client, item drops, network
    // and shard managers, each with the frame time.
    void UpdateOnlineManagers(float dt);
    // After it: the sound system (when there is one) and the broadcast stream.
    void UpdateServices();

    // --- Driven by the scripts' RurIze object ---
    void RequestReset() override { mResetRequested = true; }
    bool IsResetRequested() const { return mResetRequested; }
    void ClearResetRequest() { mResetRequested = false; }
    // Netbook mode: frame time 1/30 s and frame-rate target 30 when on, 1/60 s and 60 when off.
    bool IsNetbookMode() const override { return mNetbookMode; }
    void SetNetbookMode(bool on) override;
    // Netbook mode from [MISC] netbook_mode of the client settings (the dedicated server: the
    // cluster settings): on when the value begins with "true"; off for any other value, and
    // without the key or the settings. The retired [MISC] legacy_client_hosting_popup goes from
    // the same settings.
    void LoadNetbookSetting();
    float GetFrameTime() const { return mFrameTime; }
    float GetFrameRateTarget() const { return mFrameRateTarget; }
    // Writes [MISC] netbook_mode "true" or "false" into the client settings and saves all
    // settings documents; nothing without the application's settings.
    void SaveNetbookSetting() override;
    int32_t GetStashedPlayInstance() const override { return mStashedPlayInstance; }
    void StashPlayInstance(int32_t instance) override { mStashedPlayInstance = instance; }
    // Null on the dedicated server, which has no input devices.
    Input::IInputManager* GetInputManager() const { return mInputManager; }
    void SetInputManager(Input::IInputManager* input) { mInputManager = input; }
    // Null without a window (a headless process).
    WindowManager* GetWindowManager() const { return mWindowManager; }
    void SetWindowManager(WindowManager* windowManager) { mWindowManager = windowManager; }
    // The registry of the prefabs the scripts register.
    PrefabManager* GetPrefabManager() const { return mPrefabManager; }
    // The whole files the game holds in memory (the ground layers' shape atlases among them).
    TextFileManager& GetTextFileManager() { return mTextFileManager; }
    void SetPrefabManager(PrefabManager* prefabs) { mPrefabManager = prefabs; }
    // Render-thread command 7, run synchronously: caches the render state, draws one frame and
    // presents it.
    void RenderOneFrame() override;

    // --- Rendering switches and services the scripts reach ---
    bool IsDebugRenderEnabled() const override { return mDebugRender; }
    void SetDebugRenderEnabled(bool on) override { mDebugRender = on; }
    bool IsPerfGraphEnabled() const override { return mPerfGraph; }
    void SetPerfGraphEnabled(bool on) override { mPerfGraph = on; }
    // Null in a headless build.
    AnimManager* GetAnimManager() const { return mAnimManager; }
    void SetAnimManager(AnimManager* anims) { mAnimManager = anims; }
    const std::string& GetHardwareSurvey() const override { return mHardwareSurvey; }
    void SetHardwareSurvey(const std::string& json) { mHardwareSurvey = json; }

    // Drosk files (gamelib/droskloader.h): a bundle file goes to the Drosk file system, when
    // there is one.
    void LoadBundleFile(const std::string& name, std::string_view key) override;
    bool LoadBundleStrings(const std::string& name, std::string_view key, std::string& text) override;

    // The services set above, or the defaults where none is set.
    NetworkService& GetNetworkService() override;
    RenderService& GetRenderService() override;
    WindowService& GetWindowService() override;
    SoundService& GetSoundService() override;
    AnimationService& GetAnimationService() override;
    VFXService& GetVFXService() override;
    PrefabService& GetPrefabService() override;

    // The last step of render command 3.
    virtual bool DoGameSpecificInitialize() { return true; }

    // --- The dedicated server's steps of the frame (game_server.cpp) ---
    static constexpr int kIdleExitCode = 27;
    // The cloud server's rules; off until the server program sets them.
    void SetCloudServerSettings(const CloudServerSettings& settings) { mCloudServer = settings; }
    const CloudServerSettings& GetCloudServerSettings() const { return mCloudServer; }
    // How the idle time-out ends the process: std::exit unless replaced. A replacement that
    // returns stops the game instead: the update answers 2 without asking the scripts anything.
    void SetExitFunction(std::function<void(int)> exit) { mExit = std::move(exit); }
    bool IsIdleExitRequested() const { return mIdleExitRequested; }
    // Clears the world's pause requests while no admin is in the cluster, then pauses or resumes
    // as the network manager decides ("Sim paused" / "Sim unpaused", the scripts' OnSimPaused /
    // OnSimUnpaused).
    void UpdatePauseState();
    // While paused: reports a changed player count, and with nobody left ends a used server
    // (-cloudserverkillafteruse), an idle one (exit 27) or an unused reservation, by the real
    // frame time dt.
    void UpdateCloudServerIdle(float dt);
    // After each step: the durations into the rings; their averages every 60 s of running time.
    void SendServerStats(float dt);
    bool IsSimPaused() const { return mSimPaused; }
    bool HasRun() const { return mHasRun; }
    bool IsCloudShutdownRequested() const { return mCloudShutdownRequested; }

    // The script lock. Only a dedicated server in cloud-server mode takes it: for each whole
    // frame, while the game starts, around the scripts' final save and from the start of
    // shutdown on, so that a command reader on another thread runs scripts only between frames.
    Mutex& GetScriptLock() { return mScriptLock; }

protected:
    // The game-specific simulation; null when the game has none.
    virtual Simulation* CreateSimulation() { return nullptr; }
    // The last step of a successful StartPlaying.
    virtual bool OnStartPlaying() { return true; }

private:
    // Ends the simulation, which the network manager then no longer calls.
    void DropSimulation();
    // Pushes the scripts' global function of that name; false (nothing pushed) without one.
    bool PushScriptGlobal(const char* name);
    // Calls it with an optional text, when it exists.
    void CallScriptGlobal(const char* name, const std::string* text);
    // The scripts' c_shutdown(true); the update ends the game in the same frame.
    void RequestCloudShutdown();

    std::unique_ptr<Simulation> mSimulation;
    Mutex mScriptLock;
    RenderFrameData mRenderFrameData;
    GloamreachSystemService* mSystemService = nullptr;
    GloamreachGameService* mGameService = nullptr;
    // Set by the render thread's window, read by the update.
    std::atomic<bool> mQuitRequested{false};
    // The game's render targets (colour texture, depth and stencil buffers, the target made of them).
    int32_t mRenderTargetHandles[4] = {-1, -1, -1, -1};
    int32_t mRunState = RUN_STATE_RUNNING;
    bool mDebugCamera = false;
    bool mDebugText = false;
    bool mFirstStart = true;
    GameRenderer* mRenderer = nullptr;
    float mWindowWidth = 0.0f;
    float mWindowHeight = 0.0f;
    float mFPS = 0.0f;
    SoundSystem* mSoundSystem = nullptr;
    cNetworkManager* mNetworkManager = nullptr;
    std::unique_ptr<VFXEmitterPool> mVFXEmitterPool;
    MemoryFileSystem* mDroskFileSystem = nullptr;
    cEventDispatcher* mEventDispatcher = nullptr;
    cEventDispatcher* mSecondEventDispatcher = nullptr;
    std::string mInstanceParameters;
    bool mResetRequested = false;
    bool mNetbookMode = false;
    float mFrameTime = 1.0f / 60.0f;
    float mFrameRateTarget = 60.0f;
    int32_t mStashedPlayInstance = 0;
    WindowManager* mWindowManager = nullptr;
    Input::IInputManager* mInputManager = nullptr;
    PrefabManager* mPrefabManager = nullptr;
    TextFileManager mTextFileManager;
    bool mDebugRender = false;
    bool mPerfGraph = false;
    AnimManager* mAnimManager = nullptr;
    std::string mHardwareSurvey;
    std::unique_ptr<cNetworkManager> mOwnedNetworkManager;
    // Made at construction unless "-nosound" was given or the process is the dedicated server.
    std::unique_ptr<SoundSystem> mOwnedSoundSystem;
    std::unique_ptr<cInventoryManager> mInventoryManager;
    std::unique_ptr<ItemDropManager> mItemDropManager;
    std::unique_ptr<BroadcastStream> mBroadcastStream;
    // The dedicated server's workshop facade (the client's application makes the client's).
    std::unique_ptr<ModWorkshopFacade> mServerWorkshop;

    // The dedicated server's pause and cloud-server state.
    CloudServerSettings mCloudServer;
    std::function<void(int)> mExit;
    bool mSimPaused = false;
    bool mHasRun = false;
    bool mCloudShutdownRequested = false;
    bool mIdleExitRequested = false;
    float mIdleTime = 0.0f;
    float mReservationIdleTime = 0.0f;
    int32_t mLastReportedPlayerCount = 0;
    // The step duration of the last frame that ran unpaused, in seconds.
    float mLastStepDuration = 0.0f;
    ServerStats mServerStats;
};
