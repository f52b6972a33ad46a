#pragma once
// The simulation: owns the game scripts' Lua state and the entity manager, and turns each frame's
// wall time into a wall update of the scripts plus whole fixed ticks of kTickLength seconds.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mathlib/colour.h"
#include "mathlib/vector.h"
#include "simlib/gameshell.h"
#include "simlib/luahost.h"
#include "simlib/ticktime.h"
#include "simlib/worldsim.h"
#include "systemlib/mutex.h"
#include "util/event.h"

struct lua_State;
class Camera;
class CameraController;
class cEntityManager;
class DebugRenderer;
class Entity;
class IInputListener;
class LuaBlockPool;
class PhysicsWorld;
class SceneRoots;

// A mod as the scripts describe it (GetEnabledModsModInfoDetails).
struct ModInfoRecord {
    std::string name;
    std::string infoName;
    std::string version;
    std::string versionCompatible;
    bool allClientsRequireMod = false;
};

class Simulation : public cEventListener {
public:
    // Longest frame the fixed-tick step accepts, in ticks (1 in the frame after a world save ended).
    static constexpr int kMaxTicksPerFrame = 4;
    // Most ticks one frame runs at any time scale (16 times the longest frame: a scale of 16 keeps
    // its full speed even then). Scaled time beyond it is dropped, so a huge scale cannot keep a
    // frame from ending.
    static constexpr int kMaxScaledTicksPerFrame = 16 * kMaxTicksPerFrame;
    static constexpr float kScriptErrorFreezeDelay = 0.1f;
    static constexpr float kDefaultGCTimeBudget = 0.001f;
    // A full collection never leaves more than this many kilobytes of headroom before the next.
    static constexpr int kMaxGCHeadroomKB = 0x320000;
    // What the state may allocate after a cycle ends before a frame starts the next: a share of
    // the heap that cycle left, never below the floor.
    static constexpr size_t kCycleAllowanceShare = 64;
    static constexpr size_t kMinCycleAllowanceBytes = 4096;
    static constexpr const char* kMainScript = "scripts/main.lua";
    // Event ids the simulation queues for its scripts.
    static constexpr int32_t kEventTextInput = 2;
    static constexpr int32_t kEventGesture = 6;
    static constexpr int32_t kEventTextInputDismissed = 7;
    static constexpr int32_t kEventFocusLost = 10;
    static constexpr int32_t kEventFocusGained = 11;

    // The game object that owns the simulation; null (headless runs and tests) gives the
    // headless shell: run state 0, no renderer, no dispatchers, no sound, no network.
    explicit Simulation(GameShell* game);
    ~Simulation() override;
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Creates the Lua state, loads "scripts/main.lua" and starts the scripts. Run once; false
    // when the main script could not be loaded or the game-specific reset failed.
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
    // A single paused frame was asked for and has not run yet.
    bool IsFrameAdvancePending() const { return mFrameAdvanceRequested; }
    bool IsSteppingFrame() const { return mSteppingThisFrame; }
    // Tells the scripts (OnServerPauseDirty) and the network manager the pause flags.
    void NotifyServerPauseDirty();
    // Asks the network to lift a server pause, then to switch auto-pause off, each only when one
    // of its flags is set. The flags change when those messages are handled, not here.
    void ClearPauseRequests();
    bool IsServerPaused() const { return mServerPaused; }
    bool IsNetworkHold() const { return mNetworkHold; }
    bool IsAutoPaused() const { return mAutoPaused; }
    bool IsAutoPauseEnabled() const { return mAutoPauseEnabled; }
    const std::string& GetPauseReason() const { return mPauseReason; }
    // Any pause flag set, unless this frame takes over a frame-advance request.
    bool IsPaused() const { return (mServerPaused || mNetworkHold || mAutoPaused) && !mSteppingThisFrame; }

    // status: what the process ends with, so that a game the scripts end on a failure (a lost
    // server, a port another program holds) tells that to whoever started it. The first failure
    // stands: a later plain quit (the shard host's own, another script's) cannot turn it into
    // success.
    void RequestQuit(int status = 0) {
        mQuitRequested = true;
        if (mQuitStatus == 0) mQuitStatus = ExitStatusFor(status);
    }
    // The status a process can end with for a requested one: 0 for 0, else the request when the
    // system returns it as it is (1 to 255), else 1, so that a failure never reads as success
    // (256 would end as 0) or as another failure (-1 would end as 255).
    static int ExitStatusFor(double requested);
    bool IsQuitRequested() const { return mQuitRequested; }
    int GetQuitStatus() const { return mQuitStatus; }
    // Set by the scripts' reset request; the game shell then replaces the whole simulation.
    void SetResetPending() { mResetPending = true; }
    bool IsResetPending() const { return mResetPending; }

    // Negative and NaN scales are 0.
    void SetTimeScale(float scale) { mTimeScale = scale > 0.0f ? scale : 0.0f; }
    float GetTimeScale() const { return mTimeScale; }

    // --- Lua host ---
    lua_State* GetLuaState() const { return mLuaState; }
    // Builds a fresh state (closing the old one) with the engine's libraries and globals.
    void CreateLuaState();
    // Collects the state fully and closes it.
    void CloseLuaState();
    // Calls the function below its nargs arguments, guarded by the traceback handler. On error
    // the function, the arguments and the error value are gone from the stack, and the first
    // error since the last ResetLuaError is logged and shown by the scripts' DisplayError.
    bool CallLua(int nargs, int nresults);
    // The per-frame collection policy: a full collection when the state outgrew its threshold,
    // then one collection step within the time budget, unless the last cycle has ended and
    // neither has the state allocated its cycle allowance since, nor were the scripts told of
    // an entity's removal, nor did they work the collector themselves.
    void CollectGarbage();
    // The allocation that starts a new cycle after one left heapBytes: heapBytes /
    // kCycleAllowanceShare, at least kMinCycleAllowanceBytes.
    static size_t CycleAllowance(size_t heapBytes);
    // The allowance since the last cycle ended.
    size_t GetCycleAllowance() const { return mCycleAllowance; }
    // The allocator of the simulation's state (user data: the simulation).
    static void* LuaAlloc(void* userData, void* block, size_t oldSize, size_t newSize);
    // The threshold after a full collection that left kb kilobytes: 1.5 times as much, with at
    // most kMaxGCHeadroomKB of headroom.
    static int NextGCThreshold(int kb);
    int GetGCThreshold() const { return mGCThreshold; }
    // Posts a script error to the error-report endpoint, unless data collection is off, mods
    // run, or the error comes from a mod's file.
    void SendLuaErrorReport(const std::string& callstack, const std::string& fullstack);
    float GetGCTimeBudget() const { return mGCTimeBudget; }
    // Counts one allocator call of the state under its script stack while memory tracking is on
    // (LuaAlloc calls it first, frees included); the tally is process-wide.
    void TallyLuaAllocation(size_t oldSize, size_t newSize);
    // Logs the ten busiest stacks of the tally.
    void DumpMemoryStats();
    void SetMemoryTracking(bool on) { mMemoryTracking = on; }
    bool IsMemoryTracking() const { return mMemoryTracking; }

    // --- Named script calls (guarded unless stated) ---
    // PushEntityEvent(guid, eventName, nil); true when the call succeeded.
    bool PushEntityEvent(const char* eventName, uint32_t guid);
    void RemoveEntity(uint32_t guid);    // the scripts' RemoveEntity(guid)
    void OnRemoveEntity(uint32_t guid);  // the script global OnRemoveEntity(guid)
    // OnPhysicsCollision(guidA, guidB, the contact's position on A, on B and normal on B as x, y,
    // z each, its lifetime in refreshes); true when it succeeded.
    bool OnPhysicsCollision(uint32_t guidA, uint32_t guidB, const Vector3& positionOnA, const Vector3& positionOnB,
                            const Vector3& normalOnB, float lifetime);
    void OnPhysicsCollisionGUIDs(uint32_t guidA, uint32_t guidB);
    // SpawnPrefabFromSim(name) returns the GUID of the entity the scripts built; its prefab
    // construction is then completed. Null when the call failed or named no live entity.
    Entity* SpawnPrefabFromSim(const char* prefabName);
    Entity* SpawnPrefab(const char* prefabName);
    void LoadMapFile(const char* path);
    void ProcessJsonMessage(const char* text);
    void CallNamedLuaFunction(const char* name, const char* text, const char* secondText);
    // colour: null for none.
    void CallLuaStringFunction(const char* name, const char* text, const PackedColour* colour);
    // The scripts' GetGameModeString(mode) and GetModVersion(modFolder, key): their answer when
    // it is a string or a number; the empty text without the function, without a state, for any
    // other answer and after a script error (logged).
    std::string GetGameModeString(const std::string& mode);
    std::string GetModVersion(const std::string& modFolder, const std::string& key);
    // The chat and announcement calls of the network layer, each argument in the order the script
    // function takes it. A sender is given as its player entity's GUID (0 without one); a player
    // listing as its user id, name, prefab name and colour.
    void NetworkingSlashCmd(uint32_t senderGUID, const char* userId, const char* command);
    void NetworkingAnnouncement(const char* message, const PackedColour* colour, const char* kind);
    void NetworkingSkinAnnouncement(const char* userName, PackedColour colour, const char* skin);
    // Empties rolls.
    void NetworkingRollAnnouncement(const char* userId, const char* playerName, const char* prefabName,
                                    PackedColour colour, std::vector<uint16_t>& rolls, uint16_t maximum);
    std::string NetworkingVoteAnnouncement(uint32_t kind, const char* text, bool flag);
    // text null: nil (a muted sender).
    void NetworkingSay(uint32_t senderGUID, const char* userId, const char* playerName, const char* prefabName,
                       PackedColour colour, const std::vector<std::string>& vanityItems, const char* text, bool whisper,
                       bool emote);
    // duration: nil when not above 0.
    void NetworkingTalk(uint32_t entityGUID, const char* text, float duration, int32_t number, const char* secondText);
    // Mod queries: called without protection once the global is known to exist.
    bool AreModsEnabled(bool server);
    bool AreClientModsDisabled();
    std::string GetActiveFestivalEventServerName();
    std::string GetEnabledServerModsConfigData();
    std::string GetEnabledModNamesDetailed();
    std::vector<ModInfoRecord> GetEnabledModsModInfoDetails();
    // Pushes {r, g, b, a} with each channel of the packed colour divided by 255.
    static void PushColourTable(lua_State* L, PackedColour colour);
    // Registers the keys of MOD_RPC, CLIENT_MOD_RPC and SHARD_MOD_RPC as hashed names.
    void RegisterModNamespaces();

    // --- Event queues (other threads write them; FrameUpdate delivers them) ---
    // Input events 2 (text), 6 (gesture) and 7 (floating text input dismissed). Returns false.
    bool HandleEvent(const cEvent& event) override;
    // Focus events 10 (lost) and 11 (gained). Returns true.
    bool OnFocusEvent(const cEvent& event);
    void ProcessFocusEvents();
    void ProcessInputEvents();

    // --- Metrics ---
    // Data collection is off when the player turned it off or, for any kind but
    // "is_only_local_users_data", when the session is not online.
    bool IsDataCollectionDisabled(const char* kind) const;
    // Posts {"clientKey":..,"metricData":<data>} to the metrics endpoint unless data collection
    // is disabled for the kind; data that is not JSON is logged and not sent.
    void SendMetricsData(const std::string& data, const char* kind);

    // --- Profiling ---
    // Starts the profiler for the given seconds of frame time (0: until stopped otherwise).
    void StartProfiler(int seconds);
    // Key and value texts for a profiler recording: the profiler's speed indices, then the
    // entries of the table the script global GetProfilerMetaData returns.
    static std::vector<std::string> GetProfilerMetaData(void* simulation);

    // --- World generation ---
    // Starts a run of the world-generation recipe on its own thread (simlib/worldsim.h) with the
    // two texts; FrameUpdate hands its result to completion on this thread once it has finished.
    // False, with nothing started, while a run exists: there is at most one.
    bool GenerateNewWorld(const char* parameters, const char* modData, void* completionObject,
                          WorldSim::ResultFunction completion);
    bool IsGeneratingWorld() const { return mWorldSim != nullptr; }

    // --- State read by the rest of the engine ---
    GameShell& GetGame() const { return *mGame; }
    // The game's network manager, or the default of a game without network.
    NetworkService& GetNetworkService() const { return mGame->GetNetworkService(); }
    // The game object's run state: 0 running, 1 paused, 2 neither; 0 without a game object.
    int GetRunState() const;
    cEntityManager* GetEntityManager() const { return mEntityManager; }
    int GetEntityCount() const;
    // The user-interface entity under the screen point, else the nearest world entity; null for none.
    Entity* GetEntityAtScreenPoint(const Vector2& screenPoint);
    // ambient = the length of the ambient colour (channels over 255); total starts there and the
    // lights reaching the point are added while it is below the threshold.
    void GetLightAtPoint(const Vector3& point, float& total, float& ambient, float threshold);
    float GetLightDirection(const Vector3& point, Vector3& direction);
    void UpdateMaxLightRadius();

    // The ambient colour a new simulation starts with (process-wide).
    static PackedColour GetDefaultAmbientColour();
    static void SetDefaultAmbientColour(PackedColour colour);
    PackedColour GetAmbientColour() const { return mAmbientColour; }
    void SetAmbientColour(PackedColour colour) { mAmbientColour = colour; }
    // How many simulations this process has constructed.
    static int GetNumLaunches();
    PhysicsWorld* GetPhysicsWorld() const { return mPhysicsWorld.get(); }
    // The scene that holds the world and user-interface roots; null in a headless simulation.
    SceneRoots* GetScene() const { return mScene; }
    void SetScene(SceneRoots* scene) { mScene = scene; }
    // The renderer's world-space (layer 7) and screen-space (layer 9) debug layers, or null.
    DebugRenderer* GetDebugRenderer() const;
    DebugRenderer* GetScreenDebugLayer() const;

    // Camera controllers are owned: setting one deletes the one held before.
    void SetCameraController(CameraController* controller);
    void SetFreeCameraController(CameraController* controller);
    CameraController* GetCameraController() const { return mCameraController.get(); }
    CameraController* GetFreeCameraController() const { return mFreeCameraController.get(); }
    // The free camera while the game's debug camera is on, else the game camera; null without one.
    Camera* GetCamera() const;
    Camera* GetMainCamera() const;
    // The point of the ground plane (y = 0) under a screen point of the current camera; false
    // when there is no camera or its ray runs parallel to the ground.
    bool ScreenToGround(const Vector2& screenPoint, Vector3& worldPoint) const;

    uint32_t GetStepCount() const { return mStepCount.load(std::memory_order_relaxed); }
    const TickTime& GetUpdateTickTime() const { return mUpdateTickTime; }
    const TickTime& GetStaticTickTime() const { return mStaticTickTime; }
    float GetSimulationTime() const { return mSimulationTime; }
    int GetUpdateTicksThisFrame() const { return mUpdateTicksThisFrame; }
    // Durations in seconds: the whole step of the last frame that ran with the game running, the
    // physics steps of the current step and the script calls of the current frame.
    float GetLastFrameTime() const { return mLastFrameTime; }
    float GetPhysicsTime() const { return mPhysicsTime; }
    float GetScriptTime() const { return mScriptTime; }
    // The collector's size read at the start of the frame.
    int GetLuaMemoryKB() const { return mLuaMemoryKB; }

    // The active-area centre: the point around which the local sleep check wakes entities.
    void SetActiveAreaCenterpoint(const Vector3& point) { mActiveAreaCenter = point; }
    const Vector3& GetActiveAreaCenterpoint() const { return mActiveAreaCenter; }

    // The ambient colour the renderer shows.
    void SetVisualAmbientColour(PackedColour colour) { mVisualAmbientColour = colour; }
    PackedColour GetVisualAmbientColour() const { return mVisualAmbientColour; }

    void SetDebugPhysicsRenderEnabled(bool on) { mDebugPhysicsRender = on; }
    bool GetDebugPhysicsRenderEnabled() const { return mDebugPhysicsRender; }

    // Hooks of the game-specific simulation that the scripts' debug camera calls.
    virtual void SetDebugCameraTarget(const Vector3& target) {}
    virtual void SetDebugCameraRotation(float degrees) {}
    // The game's input handler, which the camera controllers and the scripts' queries read; null
    // in the base class.
    virtual IInputListener* GetInputHandler() { return nullptr; }

protected:
    // Registers the program's script classes at the end of the Lua set-up.
    virtual void RegisterScriptBindings() {}
    virtual bool ResetSubclass() { return true; }
    // Once per fixed tick, before the entity update pass.
    virtual void DoUpdate(float dt) {}
    // After every script PostUpdate.
    virtual void DoPostUpdate() {}

    // Replaces the physics world (owned; tests record the map's calls); the old one is destroyed.
    void SetPhysicsWorld(std::unique_ptr<PhysicsWorld> world);

    // Owned; the entity code creates and wires it.
    cEntityManager* mEntityManager = nullptr;

private:
    class FocusListener : public cEventListener {
    public:
        explicit FocusListener(Simulation& sim) : mSim(sim) {}
        bool HandleEvent(const cEvent& event) override { return mSim.OnFocusEvent(event); }

    private:
        Simulation& mSim;
    };

    // The collector's cycle ended: remembers what has happened to the state until then.
    void NoteCollectorAtRest();

    struct InputEventRecord {
        std::string text;
        int32_t value = 0;
        int32_t kind = 0;
    };

    // The script functions the engine calls through registry references, fetched by Reset.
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
    // Once per frame, before the first post-update: with the threaded renderer, waits until the
    // render thread has drawn the frame before (the frame semaphore's hand-over).
    void AwaitFrameDrawn();
    void TimedLuaCall(LuaRef ref, float argument);
    void FetchLuaRef(LuaRef ref, const char* global);
    void ReleaseLuaRefs();
    // Pushes the function held under the reference; false without a state.
    bool PushLuaRef(LuaRef ref);
    // Pushes the global by name; false without a state.
    bool PushGlobal(const char* name);
    void CallGlobalPrint(const char* text);
    void UpdateProfileCountdown(float dt);
    // Ends a recording the countdown started, when it still runs.
    void StopTimedProfile();
    void DispatchInputEvent(const InputEventRecord& record);
    void DrawDeveloperOverlay();
    // Hands a finished world-generation run's result to its completion and ends the run.
    void DeliverGeneratedWorld();
    // Ends a run that may still be running, waiting for its script; its completion is not called.
    void EndWorldGeneration();
    // Calls a global that returns one value and reads it as text ("" when nil or failing).
    std::string CallStringQuery(const char* global);

    // Entity-manager passes.
    void EntityWallUpdate(float dt);
    void EntityUpdate(float dt);
    void EntityStaticUpdate(float dt);
    void EntityPostUpdate();
    void EntityPostPhysicsWallUpdate(float dt);

    GameShell* mGame;  // never null
    lua_State* mLuaState = nullptr;
    SceneRoots* mScene = nullptr;
    FocusListener mFocusListener;
    std::unique_ptr<PhysicsWorld> mPhysicsWorld;
    std::unique_ptr<WorldSim> mWorldSim;  // the one world-generation run, while it exists
    std::unique_ptr<LuaBlockPool> mLuaBlocks;  // the small blocks of the state, while it is open
    std::unique_ptr<CameraController> mCameraController;
    std::unique_ptr<CameraController> mFreeCameraController;

    bool mFirstPostUpdateOfFrame = false;
    float mTimeScale = 1.0f;
    bool mServerPaused = false;
    bool mNetworkHold = false;
    bool mAutoPaused = false;
    bool mAutoPauseEnabled = false;
    bool mFrameAdvanceRequested = false;
    bool mSteppingThisFrame = false;
    std::string mPauseReason;
    // Read by the threads that queue events.
    std::atomic<uint32_t> mStepCount{0};
    TickTime mUpdateTickTime;
    TickTime mStaticTickTime;
    bool mDebugPhysicsRender = false;
    PackedColour mVisualAmbientColour;
    float mGCTimeBudget = kDefaultGCTimeBudget;
    float mLastFrameTime = 0.0f;
    float mPhysicsTime = 0.0f;
    float mScriptTime = 0.0f;
    bool mMemoryTracking = false;
    int mLuaRefs[REF_COUNT];
    int mUpdateTicksThisFrame = 0;
    PackedColour mAmbientColour;
    bool mQuitRequested = false;
    int mQuitStatus = 0;
    float mSimulationTime = 0.0f;
    float mUpdateAccumulator = 0.0f;
    float mStaticAccumulator = 0.0f;
    Vector3 mActiveAreaCenter;
    int mGCThreshold = 0;
    // Bytes the state has allocated (what new or grown blocks add), and the collector's rest
    // between cycles: the counts when the last cycle ended and what may be allocated before the
    // next one.
    uint64_t mLuaAllocatedBytes = 0;
    bool mCollectorAtRest = false;
    uint64_t mLuaAllocatedBytesAtRest = 0;
    uint64_t mCollectorWorkAtRest = 0;
    size_t mCycleAllowance = kMinCycleAllowanceBytes;
    bool mScriptsDroppedEntities = false;
    bool mResetPending = false;
    float mProfileCountdown = 0.0f;
    int mLuaMemoryKB = 0;

    Mutex mFocusQueueLock;
    std::vector<int32_t> mFocusQueue;
    Mutex mInputQueueLock;
    std::vector<InputEventRecord> mInputQueue;
};
