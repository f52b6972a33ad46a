#pragma once
// The game object: owns the renderer it is given and the window it has the program make, the
// input and sound systems, the resource managers, the envelope registry, the prefab registry, the
// in-memory file system of the Drosk files, the two event dispatchers, the scene roots and the
// simulation, and the global online managers; and it drives one frame of play after another. The
// simulation reads it as its game shell (simlib/gameshell.h), through which it also reaches the
// services the game holds. The game-specific class (gloamreach/gloamreachgame.h) supplies the
// simulation and the scene roots.
//
// Start-up is three calls, each of which must succeed before the next: InitializeOnMainThread,
// InitializeOffMainThread, StartPlaying. A reset replaces the simulation and the scene roots and
// keeps everything else. Construction and destruction keep a fixed order (game.cpp).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gamelib/cloudserversettings.h"
#include "gamelib/framepasses.h"
#include "gamelib/perfgraphs.h"
#include "gamelib/renderframedata.h"
#include "gamelib/serverstats.h"
#include "gamelib/soundbankmanager.h"
#include "gamelib/textfilemanager.h"
#include "platform/gamewindow.h"
#include "simlib/gameshell.h"
#include "systemlib/mutex.h"
#include "util/envelope.h"
#include "util/event.h"
#include "util/indexmanager.h"

class AnimManager;
class AtlasManager;
class AtlasManagerSource;
class BroadcastStream;
class cInventoryManager;
class ItemDropManager;
class cNetworkManager;
class GameRenderer;
class MemoryFileSystem;
class ModWorkshopFacade;
class GloamreachGameService;
class GloamreachSystemService;
class PersistentStorage;
class PrefabManager;
class RendererBase;
class SceneRoots;
class Simulation;
class SoundSystem;
class VFXEmitterPool;
class WindowManager;
namespace Input {
class IInputManager;
}

// The pause event the game dispatches on its main dispatcher when its run state changes.
constexpr int32_t kEventPause = 4;
// The window's new size on the main dispatcher (mX width, mY height), sent by the update after a
// resize: what the interface does about it runs on the update thread, not the window's.
constexpr int32_t kEventWindowResized = 5;

// System events the game object listens to.
constexpr int32_t kSystemEventWindowResized = 1;
constexpr int32_t kSystemEventQuitRequest = 9;

class cGame : public GameShell, public cEventListener {
public:
    // Run state before the first StartPlaying.
    static constexpr int32_t RUN_STATE_NOT_STARTED = 3;
    static constexpr uint32_t kEnvelopeSlots = 256;
    // Name hashes of the two default envelopes: a white colour and the two-component (1, 1).
    static constexpr uint32_t kDefaultColourEnvelope = 0xD2271785u;
    static constexpr uint32_t kDefaultVector2Envelope = 0x33AB2747u;
    static constexpr int kUpdateTimeSamples = 120;
    static constexpr uint32_t kDefaultClearColour = 0xFF000000u;

    // The program's window, made in the game's order on the game's renderer and system events.
    using WindowMaker =
        std::function<std::unique_ptr<WindowManager>(RendererBase* renderer, cEventDispatcher* systemEvents)>;
    // The renderer and the window are the program's (either may be null: no renderer, no window).
    // Everything else the game makes itself, the sound system only without "-nosound" and never
    // on the dedicated server.
    cGame(std::unique_ptr<GameRenderer> renderer, const WindowMaker& makeWindow);
    // No window and no renderer (tools, tests).
    cGame();
    ~cGame() override;

    int32_t GetRunState() const override { return mRunState; }
    void SetRunState(int32_t state) { mRunState = state; }
    // Acts only while running or paused: the run state follows, and the pause event is sent when
    // it changed.
    void SetPaused(bool paused) override;

    bool IsDebugCameraEnabled() const override { return mDebugCamera; }
    void ToggleDebugCamera() override { mDebugCamera = !mDebugCamera; }
    bool IsDebugTextEnabled() const override { return mDebugText; }
    void SetDebugTextEnabled(bool on) { mDebugText = on; }
    bool IsFirstStart() const override { return mFirstStart; }
    void SetFirstStart(bool first) { mFirstStart = first; }

    // The window's client size; a size set on the game itself (a game without a window: tests,
    // benchmarks) stands in for it.
    float GetWindowWidth() const override;
    float GetWindowHeight() const override;
    void SetWindowSize(float width, float height) {
        mWindowWidth = width;
        mWindowHeight = height;
    }
    // The scripts' frame rate (update thread): the mean of the last 120 drawn frames.
    float GetFPS() const override { return GetAverageFrameRate(); }
    float GetAverageFrameTimeMs() const override { return GetAverageUpdateTime(); }

    // --- What the game holds. The setters point the game at another object (tests); the game's
    // own stays alive and is used again when null is set. ---
    // Null without a renderer (a tool, a test).
    GameRenderer* GetRenderer() const { return mRenderer; }
    void SetRenderer(GameRenderer* renderer) { mRenderer = renderer ? renderer : mOwnedRenderer.get(); }
    // Null without a window.
    WindowManager* GetWindowManager() const { return mWindowManager; }
    void SetWindowManager(WindowManager* window) { mWindowManager = window ? window : mOwnedWindow.get(); }
    // Null with "-nosound" and on the dedicated server. Unlike the setters around it, null here
    // means no sound at all: a test's game plays the dedicated server's part that way.
    SoundSystem* GetSoundSystem() const { return mSoundSystem; }
    void SetSoundSystem(SoundSystem* sound) { mSoundSystem = sound; }
    cNetworkManager* GetNetworkManager() const { return mNetworkManager; }
    void SetNetworkManager(cNetworkManager* network) { mNetworkManager = network; }
    VFXEmitterPool* GetVFXEmitterPool() const { return mVFXEmitterPool.get(); }
    AnimManager* GetAnimManager() const { return mAnimManager; }
    void SetAnimManager(AnimManager* anims);
    AtlasManager* GetAtlasManager() const { return mAtlasManager.get(); }
    TextFileManager& GetTextFileManager() { return *mTextFileManager; }
    SoundBankManager& GetSoundBankManager() { return *mSoundBankManager; }
    PrefabManager* GetPrefabManager() const { return mPrefabManager; }
    void SetPrefabManager(PrefabManager* prefabs);
    // The envelope registry and the indices of its two default envelopes.
    IndexManager<EnvelopeBase>& GetEnvelopes() { return *mEnvelopes; }
    uint32_t GetDefaultColourEnvelope() const { return mDefaultColourEnvelope; }
    uint32_t GetDefaultVector2Envelope() const { return mDefaultVector2Envelope; }
    // The in-memory file system "DEV=DROSK" that descrambled Drosk files go to; first in the file
    // layer's search order while the game lives (when the file layer was up at construction).
    MemoryFileSystem* GetDroskFileSystem() const { return mDroskFileSystem; }
    void SetDroskFileSystem(MemoryFileSystem* fileSystem) { mDroskFileSystem = fileSystem; }
    // Null before InitializeOnMainThread and on the dedicated server, which has no input devices.
    Input::IInputManager* GetInputManager() const { return mInputManager; }
    void SetInputManager(Input::IInputManager* input) { mInputManager = input; }
    BroadcastStream& GetBroadcastStream() { return *mBroadcastStream; }
    PersistentStorage& GetPersistentStorage() { return *mStorage; }
    // The scene roots, made by StartPlaying; null before and without a game-specific scene.
    SceneRoots* GetScene() const { return mScene.get(); }

    // The game events (input) and the system events (window, focus, quit, network).
    cEventDispatcher* GetEventDispatcher() const override { return mEventDispatcher; }
    cEventDispatcher* GetSecondEventDispatcher() const override { return mSecondEventDispatcher; }
    // Points the game at other dispatchers (tests); the game listens to the second one's resize
    // and quit events.
    void SetEventDispatchers(cEventDispatcher* main, cEventDispatcher* second);
    // Resize: the render targets are made again on the render thread, and the next update tells
    // the main dispatcher (kEventWindowResized); quit request: the quit flag. True for both.
    bool HandleEvent(const cEvent& event) override;
    // The scripts' full-screen switch: system event 0 raised on the render thread (command 13),
    // which alone switches the window and makes the targets again; returns once it is done.
    void RequestWindowMode(bool fullscreen);

    const std::string& GetInstanceParameters() const override { return mInstanceParameters; }
    void SetInstanceParameters(const std::string& text) override { mInstanceParameters = text; }

    // The scripts' print: DebugLog.
    void Print(const char* text) override;
    // Level 0, channel 128.
    virtual void DebugLog(const char* text);

    // --- Start-up, the frame and the end: the application and the render thread call these ---
    // The Perlin generator; then the window (render command 0), the input manager on the window
    // with the frame-rate target and the game service's player 0 (its thread started), the
    // renderer (command 2) and the sound system on "sound/" (a failure is logged and ignored).
    // False when the window or the renderer failed. The dedicated server makes no window, input
    // or renderer here and answers true.
    virtual bool InitializeOnMainThread(int soundOption);
    // The renderer off the main thread, the animation manager, the render targets and the
    // game-specific part (render command 3); then the prefabs' renderer managers and the hardware
    // survey's graphics adapter.
    virtual bool InitializeOffMainThread();
    // Default clear colour, the scene roots, a new simulation reset by render command 4 (failure
    // logged "Failed mSimulation->Reset()" and false), then OnStartPlaying; once a start has
    // succeeded the game's first start is over (IsFirstStart false).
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
    // The work of render command 8: the simulation and the scene roots are deleted and the
    // renderer releases what waits for its delayed release. Returns true.
    virtual bool ShutdownRenderer();
    // Frame caching and drawing (game_frame.cpp): the record of the frame being drawn, filled
    // from the simulation under the simulation lock, drawn from there, and the frame's scratch
    // memory released. Caching collects the world root (sorted batches of render jobs) under
    // matrix set 6 and, while running, the interface root (jobs in tree order) under set 8;
    // drawing runs the light buffer, the "Bloom" and "Normal" passes into their targets,
    // "WorldCleanup", "PostProcess", the interface and the debug layers. Nothing without a
    // renderer.
    virtual RenderFrameData* GetRenderFrameData();
    virtual void ActualCacheRender(RenderFrameData* frame, float dt);
    virtual void DrawCacheRender(RenderFrameData* frame);
    virtual void ResetFrameScratch();
    // Render thread (command 3 and a resize): "PrimaryRT", RGBA at the renderer's size, with a
    // combined depth and stencil buffer (separate ones where the device has none) and its render
    // target; then the passes' own targets. False when the texture could not be initialised;
    // true without a texture manager, which makes nothing.
    virtual bool CreateRenderBuffers();
    void ReleaseRenderBuffers();
    // The target, colour texture, depth and stencil buffers of "PrimaryRT" (-1: none).
    const int32_t* GetRenderTargetHandles() const { return mRenderTargetHandles; }
    // Render command 3, once the renderer is up: the light buffer, the depth pre-pass, the map's
    // passes and the post processor of the game-specific game.
    void CreateFramePasses();
    // Render thread, before the renderer's managers go (the device's teardown command): the passes
    // give their resources back.
    void DestroyFramePasses();
    LightBufferPass* GetLightBufferPass() const { return mLightBufferPass.get(); }
    PostProcessPass* GetPostProcessPass() const { return mPostProcessPass.get(); }
    MapPass* GetMapPass() const { return mMapPass.get(); }
    // The graphics options' stencil switch of the depth pre-pass (off at first; no pass reads it).
    void SetDepthPrepassStencil(bool on) { mDepthPrepassStencil = on; }
    bool IsDepthPrepassStencilEnabled() const { return mDepthPrepassStencil; }
    // Frames per second over the last 120 drawn frames: their count over the time they took (0
    // before a frame with a time of its own); any thread.
    float GetAverageFrameRate() const { return mAverageFrameRate.load(std::memory_order_relaxed); }
    // The debug performance graphs' layout and data series.
    PerfGraphs& GetPerfGraphs() { return mPerfGraphs; }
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

    // Milliseconds: the mean time between simulation steps over the last 120 updates (slots not
    // yet written count as 0).
    float GetAverageUpdateTime() const;
    // The clock of the update-time ring, in seconds (the monotonic timer unless replaced).
    void SetUpdateClock(std::function<double()> clock) { mUpdateClock = std::move(clock); }
    // The network time of the last update, in milliseconds.
    uint32_t GetNetworkTime() const { return mNetworkTime; }
    uint32_t GetClearColour() const { return mClearColour; }
    void SetClearColour(uint32_t colour) { mClearColour = colour; }

    // --- Driven by the scripts' RurIze object ---
    void RequestReset() override { mResetRequested = true; }
    bool IsResetRequested() const { return mResetRequested; }
    void ClearResetRequest() { mResetRequested = false; }
    // Netbook mode: frame time 1/30 s and frame-rate target 30 when on, 1/60 s and 60 when off;
    // the input manager samples at the target.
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
    // Render-thread command 7, run synchronously: caches the render state, draws one frame and
    // presents it.
    void RenderOneFrame() override;

    // --- Rendering switches and services the scripts reach ---
    bool IsDebugRenderEnabled() const override { return mDebugRender; }
    void SetDebugRenderEnabled(bool on) override { mDebugRender = on; }
    bool IsPerfGraphEnabled() const override { return mPerfGraph; }
    void SetPerfGraphEnabled(bool on) override { mPerfGraph = on; }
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
    Mutex* GetScriptLock() override { return &mScriptLock; }

protected:
    // After each simulation step while the run state is neither 1 nor 2.
    virtual void OnSimulationUpdated() {}
    // The game-specific simulation; null when the game has none.
    virtual Simulation* CreateSimulation() { return nullptr; }
    // The game-specific scene roots handed to each new simulation; null for none.
    virtual SceneRoots* CreateScene() { return nullptr; }
    // The last step of a successful StartPlaying.
    virtual bool OnStartPlaying() { return true; }
    // The game's passes above this library; none by default.
    virtual std::unique_ptr<LightBufferPass> CreateLightBufferPass();
    // The depth pre-pass renderer keeps its target at the window's size on its own (it listens
    // to the resize event); no pass draws with it.
    virtual std::unique_ptr<cEventListener> CreateDepthPrepass();
    virtual std::unique_ptr<PostProcessPass> CreatePostProcessPass();
    virtual std::unique_ptr<MapPass> CreateMapPass();
    virtual std::unique_ptr<DeveloperUiPass> CreateDeveloperUiPass();

private:
    // Construction's steps that make the managers, the envelopes and the Drosk mount.
    void CreateEnvelopes();
    void MountDroskFileSystem();
    void InstallPrefabResources();
    // The input manager on the window, its thread started; and its end (game_input.cpp).
    void StartInputManager(GameWindow* window);
    void StopInputManager();
    // Destruction's steps.
    void DestroyRenderer();
    // The frame's caching and drawing steps (game_frame.cpp).
    void CacheWorld(WorldRenderData& world);
    void CacheWorldSceneGraph(WorldRenderData& world, const Matrix4& view, const Matrix4& projection,
                              SceneGraphNode* root);
    void CacheOrthoSceneGraph(UIRenderData& ui, const Matrix4& view, const Matrix4& projection,
                              SceneGraphNode* root);
    void CacheWorldRender(WorldRenderData& world);
    // "MiniMapRender" (when a command was cached) and "OceanTextureRender", under set 6.
    void DrawMapPasses(WorldRenderData& world);
    void DrawWorldPass(WorldRenderData& world, const char* name, int pass, int32_t target);
    void CacheRenderUI(UIRenderData& ui);
    void RecordFrameStatistics(float frameTime);
    // The graphs' samples of the frame being cached; their lines over the drawn frame.
    void FeedPerfGraphs();
    void DrawPerfGraphs();
    // The frame's steps (game_update.cpp).
    void UpdateOnlineManagers(float dt);
    int32_t StepSimulation(float dt);
    void RecordUpdateTime();
    void UpdateServices();
    // A resize since the last update, told to the main dispatcher on the update thread.
    void DeliverWindowResize();
    // Ends the simulation, which the network manager then no longer calls.
    void DropSimulation();
    // Pushes the scripts' global function of that name; false (nothing pushed) without one.
    bool PushScriptGlobal(const char* name);
    // Calls it with an optional text, when it exists.
    void CallScriptGlobal(const char* name, const std::string* text);
    // The scripts' c_shutdown(true); the update ends the game in the same frame.
    void RequestCloudShutdown();

    // --- In the order of construction ---
    int32_t mRunState = RUN_STATE_NOT_STARTED;
    Mutex mScriptLock;
    cEventDispatcher mGameEvents;
    std::unique_ptr<IndexManager<EnvelopeBase>> mEnvelopes;
    uint32_t mDefaultColourEnvelope = IndexManager<EnvelopeBase>::kInvalidIndex;
    uint32_t mDefaultVector2Envelope = IndexManager<EnvelopeBase>::kInvalidIndex;
    cEventDispatcher mSystemEvents;
    std::unique_ptr<SoundSystem> mOwnedSoundSystem;
    std::unique_ptr<GameRenderer> mOwnedRenderer;
    std::unique_ptr<VFXEmitterPool> mVFXEmitterPool;
    std::unique_ptr<WindowManager> mOwnedWindow;
    std::unique_ptr<AnimManager> mOwnedAnimManager;
    std::unique_ptr<TextFileManager> mTextFileManager;
    std::unique_ptr<AtlasManager> mAtlasManager;
    std::unique_ptr<AtlasManagerSource> mAtlasSource;  // the animation manager's view of mAtlasManager
    std::unique_ptr<SoundBankManager> mSoundBankManager;
    std::unique_ptr<PrefabManager> mOwnedPrefabManager;
    std::unique_ptr<PersistentStorage> mStorage;
    std::unique_ptr<cNetworkManager> mOwnedNetworkManager;
    std::unique_ptr<BroadcastStream> mBroadcastStream;
    std::unique_ptr<cInventoryManager> mInventoryManager;
    std::unique_ptr<ItemDropManager> mItemDropManager;
    // The dedicated server's workshop facade (the client's application makes the client's).
    std::unique_ptr<ModWorkshopFacade> mServerWorkshop;
    // Owned by the file layer's mount list once mounted; by the game while the mount failed.
    MemoryFileSystem* mMountedDrosk = nullptr;
    std::unique_ptr<MemoryFileSystem> mUnmountedDrosk;
    // Made by InitializeOnMainThread.
    struct InputManagerDeleter {
        void operator()(Input::IInputManager* input) const;
    };
    std::unique_ptr<Input::IInputManager, InputManagerDeleter> mOwnedInputManager;
    // What input reads in a game without a window (tools, tests).
    std::unique_ptr<NullWindow> mHeadlessWindow;
    bool mOwnsPerlinNoise = false;
    // Made by StartPlaying: the scene roots, then the simulation.
    std::unique_ptr<SceneRoots> mScene;
    std::unique_ptr<Simulation> mSimulation;

    // What the game uses: its own objects unless pointed elsewhere.
    cEventDispatcher* mEventDispatcher = nullptr;
    cEventDispatcher* mSecondEventDispatcher = nullptr;
    SoundSystem* mSoundSystem = nullptr;
    GameRenderer* mRenderer = nullptr;
    WindowManager* mWindowManager = nullptr;
    AnimManager* mAnimManager = nullptr;
    PrefabManager* mPrefabManager = nullptr;
    cNetworkManager* mNetworkManager = nullptr;
    Input::IInputManager* mInputManager = nullptr;
    MemoryFileSystem* mDroskFileSystem = nullptr;
    GloamreachSystemService* mSystemService = nullptr;
    GloamreachGameService* mGameService = nullptr;

    RenderFrameData mRenderFrameData;
    // The collection's entries, reused from frame to frame.
    std::vector<CollectedNode> mRenderList;
    std::unique_ptr<LightBufferPass> mLightBufferPass;
    std::unique_ptr<cEventListener> mDepthPrepass;
    std::unique_ptr<PostProcessPass> mPostProcessPass;
    std::unique_ptr<MapPass> mMapPass;
    std::unique_ptr<DeveloperUiPass> mDeveloperUiPass;
    // The frame-time ring (seconds) and the simulation's three per-step timings (milliseconds).
    static constexpr int kFrameSamples = 120;
    float mFrameTimes[kFrameSamples] = {};
    float mStepTimes[kFrameSamples] = {};
    float mScriptTimes[kFrameSamples] = {};
    float mPhysicsTimes[kFrameSamples] = {};
    uint32_t mFrameCount = 0;
    // Written by the frame's caching, read by the scripts on the update thread.
    std::atomic<float> mAverageFrameRate{0.0f};
    PerfGraphs mPerfGraphs;
    // Render thread: whether the frame being drawn shows the graphs (taken at its caching), the
    // last frame's drawing time (milliseconds) and the graphs' lines, kept for their room.
    bool mPerfGraphShown = false;
    float mLastDrawMs = 0.0f;
    std::vector<DebugRenderer::Line> mPerfGraphLines;
    bool mDepthPrepassStencil = false;
    // Set by the render thread's window, read by the update.
    std::atomic<bool> mQuitRequested{false};
    std::atomic<bool> mWindowResized{false};
    // The game's render targets (colour texture, depth and stencil buffers, the target made of them).
    int32_t mRenderTargetHandles[4] = {-1, -1, -1, -1};
    uint32_t mClearColour = kDefaultClearColour;
    uint32_t mNetworkTime = 0;
    bool mResetRequested = false;
    bool mDebugCamera = false;
    bool mDebugText = false;
    bool mDebugRender = false;
    bool mPerfGraph = false;
    bool mFirstStart = true;
    bool mNetbookMode = false;
    float mFrameTime = 1.0f / 60.0f;
    float mFrameRateTarget = 60.0f;
    float mWindowWidth = 0.0f;
    float mWindowHeight = 0.0f;
    int32_t mStashedPlayInstance = 0;
    std::string mInstanceParameters;
    std::string mHardwareSurvey;
    // The update-time ring (milliseconds between simulation steps).
    float mUpdateTimes[kUpdateTimeSamples] = {};
    uint32_t mUpdateTimeCount = 0;
    double mLastStepTime = -1.0;
    std::function<double()> mUpdateClock;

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
