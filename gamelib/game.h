#pragma once
// The game object: owns the simulation, the renderer and the services around it, and drives one
// frame of play after another. This holds what the simulation reads of it (its game shell,
// simlib/gameshell.h, through which the simulation also reaches the services the game holds);
// the application shell builds the rest around it.
#include <cstdint>
#include <string>

#include "simlib/gameshell.h"

class AnimManager;
class cNetworkManager;
class GameRenderer;
class MemoryFileSystem;
class Mutex;
class PrefabManager;
class SoundSystem;
class VFXEmitterPool;
class WindowManager;
namespace Input {
class IInputManager;
}

// The pause event the game dispatches on its main dispatcher when its run state changes.
constexpr int32_t kEventPause = 4;

class cGame : public GameShell {
public:
    // Installs the process's account client, message-of-the-day loader and inventory manager as
    // the simulation's services.
    cGame();
    ~cGame() override = default;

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
    VFXEmitterPool* GetVFXEmitterPool() const { return mVFXEmitterPool; }
    void SetVFXEmitterPool(VFXEmitterPool* pool) { mVFXEmitterPool = pool; }

    // The in-memory file system "DEV=DROSK" that descrambled Drosk files go to (gamelib/droskloader.h).
    MemoryFileSystem* GetDroskFileSystem() const { return mDroskFileSystem; }
    void SetDroskFileSystem(MemoryFileSystem* fileSystem) { mDroskFileSystem = fileSystem; }

    cEventDispatcher* GetEventDispatcher() const override { return mEventDispatcher; }
    cEventDispatcher* GetSecondEventDispatcher() const override { return mSecondEventDispatcher; }
    void SetEventDispatchers(cEventDispatcher* main, cEventDispatcher* second) {
        mEventDispatcher = main;
        mSecondEventDispatcher = second;
    }

    const std::string& GetInstanceParameters() const override { return mInstanceParameters; }
    void SetInstanceParameters(const std::string& text) override { mInstanceParameters = text; }

    void Print(const char* text) override;

    // --- Driven by the scripts' RurIze object ---
    void RequestReset() override { mResetRequested = true; }
    bool IsResetRequested() const { return mResetRequested; }
    void ClearResetRequest() { mResetRequested = false; }
    // Netbook mode: frame time 1/30 s and frame-rate target 30 when on, 1/60 s and 60 when off.
    bool IsNetbookMode() const override { return mNetbookMode; }
    void SetNetbookMode(bool on) override;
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
    void SetPrefabManager(PrefabManager* prefabs) { mPrefabManager = prefabs; }
    // Render-thread command 7, run synchronously. Without a renderer there is nothing to draw.
    void RenderOneFrame() override {}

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

// Held around the copy of the render state, and by whatever releases resources that state may
// still name (prefab unloads).
Mutex& GetRenderStateMutex();
