#pragma once
// The game object: owns the simulation, the renderer and the services around it, and drives one
// frame of play after another. This holds what the simulation reads of it; the application shell
// builds the rest around it.
#include <cstdint>
#include <string>

class AnimManager;
class cEventDispatcher;
class cNetworkManager;
class GameRenderer;
class MemoryFileSystem;
class Mutex;
class OrvuSemaphore;
class PrefabManager;
class SoundSystem;
class VFXEmitterPool;
class WindowManager;
namespace Input {
class IInputManager;
}

// The pause event the game dispatches on its main dispatcher when its run state changes.
constexpr int32_t kEventPause = 4;

class cGame {
public:
    enum RunState : int32_t { RUN_STATE_RUNNING = 0, RUN_STATE_PAUSED = 1, RUN_STATE_NEITHER = 2 };

    cGame() = default;
    virtual ~cGame() = default;
    cGame(const cGame&) = delete;
    cGame& operator=(const cGame&) = delete;

    int32_t GetRunState() const { return mRunState; }
    void SetRunState(int32_t state) { mRunState = state; }
    // Acts only while running or paused; dispatches the pause event when the state changed.
    void SetPaused(bool paused);

    bool IsDebugCameraEnabled() const { return mDebugCamera; }
    void ToggleDebugCamera() { mDebugCamera = !mDebugCamera; }
    bool IsDebugTextEnabled() const { return mDebugText; }
    void SetDebugTextEnabled(bool on) { mDebugText = on; }
    // True until the first start of play has completed.
    bool IsFirstStart() const { return mFirstStart; }
    void SetFirstStart(bool first) { mFirstStart = first; }

    // Null in a headless build.
    GameRenderer* GetRenderer() const { return mRenderer; }
    void SetRenderer(GameRenderer* renderer) { mRenderer = renderer; }
    float GetWindowWidth() const { return mWindowWidth; }
    float GetWindowHeight() const { return mWindowHeight; }
    void SetWindowSize(float width, float height) {
        mWindowWidth = width;
        mWindowHeight = height;
    }
    float GetFPS() const { return mFPS; }
    void SetFPS(float fps) { mFPS = fps; }

    SoundSystem* GetSoundSystem() const { return mSoundSystem; }
    void SetSoundSystem(SoundSystem* sound) { mSoundSystem = sound; }
    cNetworkManager* GetNetworkManager() const { return mNetworkManager; }
    void SetNetworkManager(cNetworkManager* network) { mNetworkManager = network; }
    VFXEmitterPool* GetVFXEmitterPool() const { return mVFXEmitterPool; }
    void SetVFXEmitterPool(VFXEmitterPool* pool) { mVFXEmitterPool = pool; }

    // The in-memory file system "DEV=DROSK" that descrambled Drosk files go to (gamelib/droskloader.h).
    MemoryFileSystem* GetDroskFileSystem() const { return mDroskFileSystem; }
    void SetDroskFileSystem(MemoryFileSystem* fileSystem) { mDroskFileSystem = fileSystem; }

    // Input events; focus events go to the second dispatcher. Either may be null.
    cEventDispatcher* GetEventDispatcher() const { return mEventDispatcher; }
    cEventDispatcher* GetSecondEventDispatcher() const { return mSecondEventDispatcher; }
    void SetEventDispatchers(cEventDispatcher* main, cEventDispatcher* second) {
        mEventDispatcher = main;
        mSecondEventDispatcher = second;
    }

    // The settings text every new simulation hands to its scripts as json_settings.
    const std::string& GetInstanceParameters() const { return mInstanceParameters; }
    void SetInstanceParameters(const std::string& text) { mInstanceParameters = text; }

    // Text the scripts print.
    virtual void Print(const char* text);

    // --- Driven by the scripts' RurIze object ---
    // The game shell replaces the simulation once it sees the request.
    void RequestReset() { mResetRequested = true; }
    bool IsResetRequested() const { return mResetRequested; }
    void ClearResetRequest() { mResetRequested = false; }
    // Netbook mode: frame time 1/30 s and frame-rate target 30 when on, 1/60 s and 60 when off.
    bool IsNetbookMode() const { return mNetbookMode; }
    void SetNetbookMode(bool on);
    float GetFrameTime() const { return mFrameTime; }
    float GetFrameRateTarget() const { return mFrameRateTarget; }
    // Writes [MISC] netbook_mode "true" or "false" into the client settings and saves all
    // settings documents; nothing without the application's settings.
    void SaveNetbookSetting();
    int32_t GetStashedPlayInstance() const { return mStashedPlayInstance; }
    void StashPlayInstance(int32_t instance) { mStashedPlayInstance = instance; }
    // Null on the dedicated server, which has no input devices.
    Input::IInputManager* GetInputManager() const { return mInputManager; }
    void SetInputManager(Input::IInputManager* input) { mInputManager = input; }
    // Null without a window (a headless process).
    WindowManager* GetWindowManager() const { return mWindowManager; }
    void SetWindowManager(WindowManager* windowManager) { mWindowManager = windowManager; }
    // The registry of the prefabs the scripts register.
    PrefabManager* GetPrefabManager() const { return mPrefabManager; }
    void SetPrefabManager(PrefabManager* prefabs) { mPrefabManager = prefabs; }
    // Render-thread command 7, run synchronously: caches the render state, draws one frame and
    // presents it. Without a renderer there is nothing to draw.
    virtual void RenderOneFrame() {}

    // --- Rendering switches and services the scripts reach ---
    bool IsDebugRenderEnabled() const { return mDebugRender; }
    void SetDebugRenderEnabled(bool on) { mDebugRender = on; }
    bool IsPerfGraphEnabled() const { return mPerfGraph; }
    void SetPerfGraphEnabled(bool on) { mPerfGraph = on; }
    // Null in a headless build.
    AnimManager* GetAnimManager() const { return mAnimManager; }
    void SetAnimManager(AnimManager* anims) { mAnimManager = anims; }
    // The hardware survey's JSON text; empty until the survey ran.
    const std::string& GetHardwareSurvey() const { return mHardwareSurvey; }
    void SetHardwareSurvey(const std::string& json) { mHardwareSurvey = json; }

private:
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
    VFXEmitterPool* mVFXEmitterPool = nullptr;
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
    bool mDebugRender = false;
    bool mPerfGraph = false;
    AnimManager* mAnimManager = nullptr;
    std::string mHardwareSurvey;
};

// Process-wide settings read at start-up.
bool IsThreadedRendererEnabled();
void SetThreadedRendererEnabled(bool on);
// "-alternate_gc" or [MISC] use_alternate_gc: the scripts' state collects by itself until started.
bool IsAlternateGCMode();
void SetAlternateGCMode(bool on);
// "-printtextureinfo" on the command line.
bool IsPrintTextureInfo();
void SetPrintTextureInfo(bool on);
// "-enable_lua_debugger" on the command line (RurIze:ShouldInitDebugger).
bool IsLuaDebuggerRequested();
void SetLuaDebuggerRequested(bool on);

// The global simulation lock: the render thread signals it once it has copied the render state.
OrvuSemaphore& GetSimulationLock();
// Held around the copy of the render state, and by whatever releases resources that state may
// still name (prefab unloads).
Mutex& GetRenderStateMutex();

namespace ClientDistributionPlatform {
// The distribution platform's name, given to the scripts as DIST_PLATFORM.
const char* GetName();
}  // namespace ClientDistributionPlatform
