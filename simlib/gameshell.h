#pragma once
// What the simulation asks of the game object that owns it: the run state and the debug
// switches, the window's size and the measured frame rate, its two event dispatchers, the
// settings text each new simulation hands its scripts, what the scripts ask of it (pause, reset,
// print, netbook mode, the stashed play instance, a frame drawn at once), its data bundles, and
// the services it holds for the simulation. The game object implements it and hands itself to
// every simulation it makes.
//
// A simulation made without a game object gets this base, which answers as a headless build
// with no services: running, every switch off, no window, no dispatchers, requests ignored,
// text printed to the log, and services that do nothing (see each service's header).
#include <cstdint>
#include <string>
#include <string_view>

class AnimationService;
class Mutex;
class cEventDispatcher;
class NetworkService;
class PrefabService;
class RenderService;
class SoundService;
class VFXService;
class WindowService;

class GameShell {
public:
    enum RunState : int32_t { RUN_STATE_RUNNING = 0, RUN_STATE_PAUSED = 1, RUN_STATE_NEITHER = 2 };

    GameShell() = default;
    virtual ~GameShell() = default;
    GameShell(const GameShell&) = delete;
    GameShell& operator=(const GameShell&) = delete;

    // The headless shell of simulations made without a game object.
    static GameShell& Headless();

    virtual int32_t GetRunState() const { return RUN_STATE_RUNNING; }
    // Acts only while running or paused; dispatches the pause event when the state changed.
    virtual void SetPaused(bool paused) {}

    virtual bool IsDebugCameraEnabled() const { return false; }
    virtual void ToggleDebugCamera() {}
    // Enables the developer overlay's script texts.
    virtual bool IsDebugTextEnabled() const { return false; }
    virtual bool IsDebugRenderEnabled() const { return false; }
    virtual void SetDebugRenderEnabled(bool on) {}
    virtual bool IsPerfGraphEnabled() const { return false; }
    virtual void SetPerfGraphEnabled(bool on) {}
    // True until the first start of play has completed (the script global RUN_GLOBAL_INIT).
    virtual bool IsFirstStart() const { return true; }

    virtual float GetWindowWidth() const { return 0.0f; }
    virtual float GetWindowHeight() const { return 0.0f; }
    virtual float GetFPS() const { return 0.0f; }
    // Milliseconds: the mean of the game's last 120 frame times (0 before any).
    virtual float GetAverageFrameTimeMs() const { return 0.0f; }
    // Frames the game still lets pass before the simulation steps by ticks again; replication
    // follows the clock while it is not 0.
    virtual uint8_t GetFrameCountdown() const { return 0; }
    // An achievement the host granted; a platform without achievements ignores it.
    virtual void UnlockAchievement(uint32_t achievement) {}

    // Input events; focus events go to the second dispatcher. Either may be null.
    virtual cEventDispatcher* GetEventDispatcher() const { return nullptr; }
    virtual cEventDispatcher* GetSecondEventDispatcher() const { return nullptr; }

    // The settings text every new simulation hands to its scripts as json_settings.
    virtual const std::string& GetInstanceParameters() const;
    virtual void SetInstanceParameters(const std::string& text) {}
    // Text the scripts print; the headless shell logs it.
    virtual void Print(const char* text);
    // The game replaces the simulation once it sees the request.
    virtual void RequestReset() {}
    virtual bool IsNetbookMode() const { return false; }
    virtual void SetNetbookMode(bool on) {}
    // Saves the netbook switch with the client settings.
    virtual void SaveNetbookSetting() {}
    virtual int32_t GetStashedPlayInstance() const { return 0; }
    virtual void StashPlayInstance(int32_t instance) {}
    // Caches the render state, draws one frame and presents it, at once.
    virtual void RenderOneFrame() {}
    // The hardware survey's JSON text; empty until the survey ran.
    virtual const std::string& GetHardwareSurvey() const;
    // The lock under which script code runs when more than one thread may run it (a cloud
    // server's frames and its remote commands); none when only one thread does.
    virtual Mutex* GetScriptLock() { return nullptr; }

    // Data bundles, shipped scrambled under "drosk/" and unscrambled with the scripts' key: a
    // bundle file joins the game's in-memory file system; a string table comes back as text
    // (false when there is none to apply).
    virtual void LoadBundleFile(const std::string& name, std::string_view key) {}
    virtual bool LoadBundleStrings(const std::string& name, std::string_view key, std::string& text) { return false; }

    // The services the game holds for its simulation. Never null: a game without one answers
    // with the service's default.
    virtual NetworkService& GetNetworkService();
    virtual RenderService& GetRenderService();
    virtual WindowService& GetWindowService();
    virtual SoundService& GetSoundService();
    virtual AnimationService& GetAnimationService();
    virtual VFXService& GetVFXService();
    virtual PrefabService& GetPrefabService();
};
