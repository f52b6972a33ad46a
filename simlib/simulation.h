#pragma once
// The simulation: owns the game scripts' Lua state and the entity manager, and turns each frame's
// wall time into a wall update of the scripts plus whole fixed ticks of kTickLength seconds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gamelib/event.h"
#include "simlib/ticktime.h"

struct lua_State;
class cGame;
class cEntityManager;
class cNetworkManager;
class DebugRenderer;
class Scene;

// Registry reference that holds nothing (Lua's LUA_NOREF).
constexpr int kNoLuaRef = -2;

// Process-wide script-error state, shared by every Lua state of the process.
// Only the first failing guarded call between two ResetLuaError calls is reported.
bool IsLuaErrorReported();
float GetLuaErrorCountdown();
// Clears the reported flag and the countdown; the scripts call it once they have shown an error.
void ResetLuaError();
// Logs a script error whose display failed.
void LogLuaError(const char* text);
// Splits a message into the short text shown to the player (forUser) or the full text for the
// log: '@' lines are for the player only, '#' lines for both, other lines for the log only.
std::string FormatLuaErrorMessage(const std::string& text, bool forUser);
// Loads a script file through the file layer and runs it guarded by the function held under
// tracebackRef. False when the file is missing, does not compile or raises an error.
bool DoLuaFile(lua_State* L, const char* path, int tracebackRef);
// Panic function of every engine Lua state: logs the error; the runtime then ends the process.
int LuaPanic(lua_State* L);

class Simulation : public cEventListener {
public:
    // Longest frame the fixed-tick step accepts, in ticks (1 in the frame after a world save ended).
    static constexpr int kMaxTicksPerFrame = 4;
    static constexpr float kScriptErrorFreezeDelay = 0.1f;
    static constexpr float kDefaultGCTimeBudget = 0.001f;

    // The game object may be null (headless runs and tests): run state 0, no renderer, no
    // dispatchers, no sound.
    explicit Simulation(cGame* game);
    ~Simulation() override;
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Creates the Lua state, loads "scripts/main.lua" and starts the scripts. Run once.
    bool Reset();

    // --- Frame and tick ---
    // One frame of dt seconds of wall time. False once quit has been requested.
    bool FrameUpdate(float dt, bool renderOnly);
    // The entity manager's debug drawing of the selected awake entities.
    void DebugRenderSelected();
    // The game shell clears this before each frame so the first tick waits for the render copy.
    void ClearFirstPostUpdateOfFrame() { mFirstPostUpdateOfFrame = false; }

    // --- Pausing ---
    void SetServerPaused(bool paused, const char* reason);
    void SetNetworkHold(bool held);
    void SetAutoPaused(bool paused);
    void SetAutoPauseEnabled(bool enabled) { mAutoPauseEnabled = enabled; }
    void RequestFrameAdvance() { mFrameAdvanceRequested = true; }
    bool IsSteppingFrame() const { return mSteppingThisFrame; }
    void NotifyServerPauseDirty();
    bool IsServerPaused() const { return mServerPaused; }
    bool IsNetworkHold() const { return mNetworkHold; }
    bool IsAutoPaused() const { return mAutoPaused; }
    bool IsAutoPauseEnabled() const { return mAutoPauseEnabled; }
    const std::string& GetPauseReason() const { return mPauseReason; }
    bool IsPaused() const { return (mServerPaused || mNetworkHold || mAutoPaused) && !mSteppingThisFrame; }

    void RequestQuit() { mQuitRequested = true; }
    bool IsQuitRequested() const { return mQuitRequested; }
    // Set by the scripts' reset request; the game shell then replaces the whole simulation.
    void SetResetPending() { mResetPending = true; }
    bool IsResetPending() const { return mResetPending; }

    void SetTimeScale(float scale) { mTimeScale = scale; }
    float GetTimeScale() const { return mTimeScale; }

    // --- Lua host ---
    lua_State* GetLuaState() const { return mLuaState; }
    // Builds a fresh state (closing the old one) with the engine's libraries and globals.
    void CreateLuaState();
    // Calls the function below its nargs arguments, guarded by the traceback handler. On error
    // the function, the arguments and the error value are gone from the stack and the first
    // error since the last ResetLuaError is logged and shown by the scripts' DisplayError.
    bool CallLua(int nargs, int nresults);
    // The per-frame collection policy: a full collection when the state outgrew its threshold,
    // then one collection step within the time budget.
    void CollectGarbage();
    // The allocator of the simulation's state (user data: the simulation).
    static void* LuaAlloc(void* userData, void* block, size_t oldSize, size_t newSize);
    // Posts a script error to the error-report endpoint (only for unmodded games).
    void SendLuaErrorReport(const std::string& callstack, const std::string& fullstack);
    int GetGCThreshold() const { return mGCThreshold; }
    float GetGCTimeBudget() const { return mGCTimeBudget; }
    void SetMemoryTracking(bool on) { mMemoryTracking = on; }
    bool IsMemoryTracking() const { return mMemoryTracking; }

    // --- Named script calls ---
    // PushEntityEvent(guid, eventName, nil); true when the call succeeded.
    bool PushEntityEvent(const char* eventName, uint32_t guid);
    void RemoveEntity(uint32_t guid);    // the scripts' RemoveEntity(guid), by reference
    void OnRemoveEntity(uint32_t guid);  // the script global OnRemoveEntity(guid)
    void OnPhysicsCollisionGUIDs(uint32_t guidA, uint32_t guidB);
    void LoadMapFile(const char* path);
    void ProcessJsonMessage(const char* text);
    void CallNamedLuaFunction(const char* name, const char* text, const char* secondText);
    bool AreModsEnabled(bool server);
    bool AreClientModsDisabled();
    std::string GetActiveFestivalEventServerName();
    std::string GetEnabledServerModsConfigData();
    std::string GetEnabledModNamesDetailed();
    void RegisterModNamespaces();

    // --- Event queues (other threads write them; FrameUpdate delivers them) ---
    // Input events 2 (text), 6 (gesture) and 7 (floating text input dismissed). Returns false.
    bool OnEvent(const cEvent& event) override;
    // Focus events 10 (lost) and 11 (gained). Returns true.
    bool OnFocusEvent(const cEvent& event);
    void ProcessFocusEvents();
    void ProcessInputEvents();

    // --- State read by the rest of the engine ---
    cGame* GetGame() const { return mGame; }
    // The game object's run state: 0 running, 1 paused, 2 neither; 0 without a game object.
    int GetRunState() const;
    cEntityManager* GetEntityManager() const { return mEntityManager; }
    // The network manager of the process, or null when none exists.
    cNetworkManager* GetNetworkManager() const;
    // The scene that holds the world and user-interface roots; null in a headless simulation.
    Scene* GetScene() const { return mScene; }
    void SetScene(Scene* scene) { mScene = scene; }
    // The renderer's world-space (layer 7) and screen-space (layer 9) debug layers, or null.
    DebugRenderer* GetDebugRenderer() const;
    DebugRenderer* GetScreenDebugLayer() const;

    uint32_t GetStepCount() const { return mStepCount; }
    const TickTime& GetUpdateTickTime() const { return mUpdateTickTime; }
    const TickTime& GetStaticTickTime() const { return mStaticTickTime; }
    float GetSimulationTime() const { return mSimulationTime; }
    int GetUpdateTicksThisFrame() const { return mUpdateTicksThisFrame; }
    float GetLastFrameTime() const { return mLastFrameTime; }
    float GetPhysicsTime() const { return mPhysicsTime; }
    float GetScriptTime() const { return mScriptTime; }
    int GetLuaMemoryKB() const { return mLuaMemoryKB; }

    // The active-area centre: the point around which the local sleep check wakes entities.
    void SetActiveAreaCenterpoint(float x, float y, float z) {
        mActiveAreaCenter[0] = x;
        mActiveAreaCenter[1] = y;
        mActiveAreaCenter[2] = z;
    }
    float GetActiveAreaCenterX() const { return mActiveAreaCenter[0]; }
    float GetActiveAreaCenterY() const { return mActiveAreaCenter[1]; }
    float GetActiveAreaCenterZ() const { return mActiveAreaCenter[2]; }

    void SetDebugPhysicsRenderEnabled(bool on) { mDebugPhysicsRender = on; }
    bool GetDebugPhysicsRenderEnabled() const { return mDebugPhysicsRender; }

protected:
    // Hooks of the game-specific simulation.
    virtual void RegisterScriptBindings() {}
    virtual bool ResetSubclass() { return true; }
    virtual void DoUpdate(float dt) {}
    virtual void DoPostUpdate() {}

    // The entity manager is created by the simulation; the game-specific simulation may read it.
    cEntityManager* mEntityManager = nullptr;

private:
    class FocusListener : public cEventListener {
    public:
        explicit FocusListener(Simulation& sim) : mSim(sim) {}
        bool OnEvent(const cEvent& event) override { return mSim.OnFocusEvent(event); }

    private:
        Simulation& mSim;
    };

    struct InputEventRecord {
        std::string text;
        int32_t value = 0;
        int32_t kind = 0;
    };

    // The script functions the engine calls every frame, fetched by Reset.
    enum LuaRef {
        REF_PUSH_ENTITY_EVENT,
        REF_REMOVE_ENTITY,
        REF_UPDATE,
        REF_STATIC_UPDATE,
        REF_POST_UPDATE,
        REF_POST_PHYSICS_WALL_UPDATE,
        REF_WALL_UPDATE,
        REF_TRACEBACK,
        REF_ON_INPUT_KEY,
        REF_ON_INPUT_TEXT,
        REF_ON_MOUSE_BUTTON,
        REF_ON_PHYSICS_COLLISION,
        REF_ON_GESTURE,
        REF_ON_FOCUS_LOST,
        REF_ON_FOCUS_GAINED,
        REF_ON_FLOATING_TEXT_INPUT_DISMISSED,
        REF_COUNT
    };

    bool Update(float dt, bool renderOnly);
    void luaPostPhysicsWallUpdate(float dt, bool renderOnly);
    void luaPostUpdate(bool firstOfFrame);
    void TimedLuaCall(LuaRef ref, float argument);
    bool PushLuaRef(LuaRef ref);
    // Pushes the global when it exists; false (nothing pushed) when it is nil.
    bool PushGlobalFunction(const char* name);
    void DispatchInputEvent(const InputEventRecord& record);
    void DrawDeveloperOverlay();
    void UnrefAll();

    // Entity-manager passes.
    void EntityWallUpdate(float dt);
    void EntityUpdate(float dt);
    void EntityStaticUpdate(float dt);
    void EntityPostUpdate();
    void EntityPostPhysicsWallUpdate(float dt);

    cGame* mGame;
    lua_State* mLuaState = nullptr;
    Scene* mScene = nullptr;
    FocusListener mFocusListener;

    bool mFirstPostUpdateOfFrame = false;
    float mTimeScale = 1.0f;
    bool mServerPaused = false;
    bool mNetworkHold = false;
    bool mAutoPaused = false;
    bool mAutoPauseEnabled = false;
    bool mFrameAdvanceRequested = false;
    bool mSteppingThisFrame = false;
    std::string mPauseReason;
    uint32_t mStepCount = 0;
    TickTime mUpdateTickTime;
    TickTime mStaticTickTime;
    bool mDebugPhysicsRender = false;
    float mGCTimeBudget = kDefaultGCTimeBudget;
    float mLastFrameTime = 0.0f;
    float mPhysicsTime = 0.0f;
    float mScriptTime = 0.0f;
    bool mMemoryTracking = false;
    int mLuaRefs[REF_COUNT];
    int mUpdateTicksThisFrame = 0;
    bool mQuitRequested = false;
    float mSimulationTime = 0.0f;
    float mUpdateAccumulator = 0.0f;
    float mStaticAccumulator = 0.0f;
    float mActiveAreaCenter[3] = {0.0f, 0.0f, 0.0f};
    int mGCThreshold = 0;
    bool mResetPending = false;
    float mProfileCountdown = 0.0f;
    int mLuaMemoryKB = 0;

    std::recursive_mutex mFocusQueueLock;
    std::vector<int32_t> mFocusQueue;
    std::recursive_mutex mInputQueueLock;
    std::vector<InputEventRecord> mInputQueue;
};
