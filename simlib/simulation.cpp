/*
 * Drives a game session from script start-up to teardown. Reset builds the Lua state, runs the
 * main script and stores registry references to the functions the engine calls; FrameUpdate then
 * delivers queued events, runs the wall update and takes one of two paths. A running game goes
 * through Update, which turns capped, scaled time into fixed ticks interleaved with physics
 * slices; any other run state gets a single plain step. The pause flags, the two accumulators and
 * the reset and quit flags link these methods, and scripts may change some of them in the middle
 * of a frame. The game shell must clear the first-post-update flag before each frame, or the wait
 * for the render thread is skipped.
 */
#include "simlib/simulation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "mathlib/frustum.h"
#include "simlib/camera.h"
#include "simlib/cameracontroller.h"
#include "simlib/entitymanager.h"
#include "simlib/luablockpool.h"
#include "simlib/luaquerycallback.h"
#include "simlib/luaruntime.h"
#include "simlib/networkservice.h"
#include "simlib/physicsworld.h"
#include "simlib/processsettings.h"
#include "simlib/renderservice.h"
#include "simlib/simulationlock.h"
#include "simlib/soundservice.h"
#include "simlib/vfxservice.h"
#include "systemlib/logger.h"
#include "systemlib/modworkshop.h"
#include "systemlib/orvusemaphore.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/timer.h"
#include "util/event.h"
#include "util/profiler.h"

namespace {
// The simulation whose scripts describe profiler recordings. The game shell builds a new
// simulation before it destroys the old one, so only the registered one may unregister.
std::atomic<Simulation*> gProfiledSimulation{nullptr};

// Kept as a packed integer so that it can be read and written atomically; relaxed order is enough
// because no other data is published through it.
std::atomic<uint32_t> gDefaultAmbientColour{PackedColour::FromUInt32(0xFF000000u).ToUInt32()};
std::atomic<int> gNumLaunches{0};
}  // namespace

int Simulation::GetNumLaunches() { return gNumLaunches.load(std::memory_order_relaxed); }

// A null game is replaced by the headless shell, so the rest of the class uses mGame unchecked.
// The ambient colour is copied here: a later change of the default reaches only simulations built
// afterwards.
Simulation::Simulation(GameShell* game)
    : mGame(game ? game : &GameShell::Headless()), mFocusListener(*this), mAmbientColour(GetDefaultAmbientColour()) {
    gNumLaunches.fetch_add(1, std::memory_order_relaxed);
    // Marks every slot as empty, so that FetchLuaRef does not release a reference that was never
    // taken.
    for (int& ref : mLuaRefs) ref = kNoLuaRef;
    mEntityManager = new cEntityManager(this);
    mPhysicsWorld = std::make_unique<PhysicsWorld>(this);
    Profiler::SetMetaDataProvider(&Simulation::GetProfilerMetaData, this);
    // The newest simulation takes over the registration, even while an older one still exists.
    gProfiledSimulation.store(this);
    if (cEventDispatcher* dispatcher = mGame->GetEventDispatcher()) {
        dispatcher->AddListener(this, kEventTextInput);
        dispatcher->AddListener(this, kEventGesture);
        dispatcher->AddListener(this, kEventTextInputDismissed);
    }
    // Focus events come from the second dispatcher and go through a listener object of their own,
    // which leads them to OnFocusEvent instead of this class's HandleEvent.
    if (cEventDispatcher* dispatcher = mGame->GetSecondEventDispatcher()) {
        dispatcher->AddListener(&mFocusListener, kEventFocusLost);
        dispatcher->AddListener(&mFocusListener, kEventFocusGained);
    }
}

// The order matters: outside callers are cut off first, then effects, entities and cameras go
// while the Lua state is still open, then the state is closed, and the physics world goes last.
Simulation::~Simulation() {
    // Nothing the workshop or the web client finishes later may reach this simulation.
    if (ModWorkshopFacade* workshop = GetModWorkshop()) {
        workshop->CancelPendingDownloads();
        workshop->ForgetCallbacks(this);
    }
    GetLuaQueryCallbackTable().CancelAll(this);
    // A timed recording is ended while the Lua state is still open, because StopTimedProfile
    // reports through the scripts' print.
    if (mProfileCountdown > 0.0f) {
        mProfileCountdown = 0.0f;
        StopTimedProfile();
    }
    // No event may reach a simulation that is being taken apart.
    if (cEventDispatcher* dispatcher = mGame->GetEventDispatcher()) dispatcher->RemoveListener(this);
    if (cEventDispatcher* dispatcher = mGame->GetSecondEventDispatcher()) dispatcher->RemoveListener(&mFocusListener);
    mGame->GetVFXService().DestroyAll();
    delete mEntityManager;
    mEntityManager = nullptr;
    mFreeCameraController.reset();
    mCameraController.reset();
    // Waits for a world-generation script that is still running; its completion is not called.
    EndWorldGeneration();
    if (mLuaState) {
        // The allocator tallies frees too while tracking is on, so it is switched off before the
        // collection and the close release the whole heap.
        mMemoryTracking = false;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Collecting garbage...");
        int64_t start = GetTimeStamp();
        LuaGc(mLuaState, LUA_GCCOLLECT, 0);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "lua_gc took %2.2f seconds", GetSecondsSince(start));
        start = GetTimeStamp();
        lua_close(mLuaState);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "lua_close took %2.2f seconds", GetSecondsSince(start));
        mLuaState = nullptr;
    }
    mPhysicsWorld.reset();
    // A failed exchange overwrites its expected value, hence the local copy. It fails when a newer
    // simulation has registered itself, and that one's provider then stays in place.
    Simulation* self = this;
    if (gProfiledSimulation.compare_exchange_strong(self, nullptr)) Profiler::SetMetaDataProvider(nullptr, nullptr);
}

// Takes a double so that a script's number can be judged before any narrowing: 3.0 gives 3, while
// 2.5 is in range but not whole and gives 1.
int Simulation::ExitStatusFor(double requested) {
    if (requested == 0.0) return 0;
    // NaN fails both comparisons and so ends as 1 too.
    if (requested >= 1.0 && requested <= 255.0 && requested == std::floor(requested))
        return static_cast<int>(requested);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Reset

void Simulation::FetchLuaRef(LuaRef ref, const char* global) {
    // A slot can be fetched more than once, as the traceback is during Reset; without the release
    // the earlier registry entry would stay alive until the state closes.
    if (mLuaRefs[ref] != kNoLuaRef) luaL_unref(mLuaState, LUA_REGISTRYINDEX, mLuaRefs[ref]);
    LuaGetGlobalRaw(mLuaState, global);
    // A missing global yields the nil reference: calling it later is an ordinary script error.
    mLuaRefs[ref] = luaL_ref(mLuaState, LUA_REGISTRYINDEX);
}

// Builds the state, clears the clocks and pause flags, loads the main script, fetches its
// functions, and only then runs the subclass hook and the scripts' Start. A false return leaves
// the steps after the failure undone, so no frame should be run on it.
bool Simulation::Reset() {
    SoundService& sound = mGame->GetSoundService();
    sound.StopAllEvents();
    sound.ClearAllDSP();
    // A new state starts with no references into the old one.
    for (int& ref : mLuaRefs) ref = kNoLuaRef;
    CreateLuaState();

    mStepCount.store(0, std::memory_order_relaxed);
    mTimeScale = 1.0f;
    mServerPaused = mNetworkHold = mAutoPaused = mAutoPauseEnabled = false;
    mPauseReason.clear();
    mFrameAdvanceRequested = mSteppingThisFrame = false;
    mUpdateTickTime = TickTime();
    mStaticTickTime = TickTime();
    mEntityManager->Reset();
    mSimulationTime = 0.0f;

    mFreeCameraController.reset();
    mCameraController.reset();

    lua_State* L = mLuaState;
    // Needed before the main script loads, since DoLuaFile takes it as the error handler.
    FetchLuaRef(REF_TRACEBACK, "_TRACEBACK");
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "LOADING LUA");
    // The instance parameters are visible to the main script as a global while it loads and are
    // removed after a successful load, so later code must not count on finding them.
    lua_pushstring(L, mGame->GetInstanceParameters().c_str());
    lua_setglobal(L, "json_settings");
    if (!DoLuaFile(L, kMainScript, mLuaRefs[REF_TRACEBACK])) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error loading main.lua");
        return false;
    }
    lua_pushnil(L);
    lua_setglobal(L, "json_settings");
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "LOADING LUA SUCCESS");

    // Fetched again because the main script may have put its own handler in the global.
    FetchLuaRef(REF_TRACEBACK, "_TRACEBACK");
    // The references are fixed here: a script that assigns a new function to one of these globals
    // later does not change what the engine calls, until the slot is fetched again.
    FetchLuaRef(REF_UPDATE, "Update");
    FetchLuaRef(REF_STATIC_UPDATE, "StaticUpdate");
    FetchLuaRef(REF_POST_UPDATE, "PostUpdate");
    FetchLuaRef(REF_POST_PHYSICS_WALL_UPDATE, "PostPhysicsWallUpdate");
    FetchLuaRef(REF_ON_PHYSICS_COLLISION, "OnPhysicsCollision");
    FetchLuaRef(REF_WALL_UPDATE, "WallUpdate");
    FetchLuaRef(REF_PUSH_ENTITY_EVENT, "PushEntityEvent");
    FetchLuaRef(REF_REMOVE_ENTITY, "RemoveEntity");
    FetchLuaRef(REF_ON_INPUT_KEY, "OnInputKey");
    FetchLuaRef(REF_ON_INPUT_TEXT, "OnInputText");
    FetchLuaRef(REF_ON_MOUSE_BUTTON, "OnMouseButton");
    FetchLuaRef(REF_ON_GESTURE, "OnGesture");
    FetchLuaRef(REF_ON_FOCUS_LOST, "OnFocusLost");
    FetchLuaRef(REF_ON_FOCUS_GAINED, "OnFocusGained");
    FetchLuaRef(REF_ON_FLOATING_TEXT_INPUT_DISMISSED, "OnFloatingTextInputDismissed");

    if (!ResetSubclass()) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Failed to reset subclass");
        return false;
    }
    EntityPostUpdate();
    RegisterModNamespaces();
    LuaGetGlobalRaw(L, "Start");
    CallLua(0, 0);
    EntityPostUpdate();
    // In this mode Lua's automatic collection is stopped once start-up is over, which leaves
    // collecting to the CollectGarbage call of each frame.
    if (IsAlternateGCMode()) {
        LuaGc(L, kLuaGcSetAutomatic, 0);
        LuaGc(L, LUA_GCSTOP, 0);
    }
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Reset() returning");
    return true;
}

// ---------------------------------------------------------------------------------------------
// Frame and tick

bool Simulation::PushLuaRef(LuaRef ref) {
    // On false nothing has been pushed, so callers must return before they push arguments.
    if (!mLuaState) return false;
    lua_rawgeti(mLuaState, LUA_REGISTRYINDEX, mLuaRefs[ref]);
    return true;
}

bool Simulation::PushGlobal(const char* name) {
    if (!mLuaState) return false;
    LuaGetGlobalRaw(mLuaState, name);
    return true;
}

// Adds the duration of the call to the script time of the frame, failed calls included; without a
// state nothing is added.
void Simulation::TimedLuaCall(LuaRef ref, float argument) {
    int64_t start = GetTimeStamp();
    if (!PushLuaRef(ref)) return;
    lua_pushnumber(mLuaState, argument);
    CallLua(1, 0);
    mScriptTime += GetSecondsSince(start);
}

// Housekeeping and queued events come first, so the wall update and the ticks already see their
// effects. The wall update gets the unscaled dt and runs whether the game is paused or not.
bool Simulation::FrameUpdate(float dt, bool renderOnly) {
    UpdateProfileCountdown(dt);
    // Read before the collection below, so the figure includes garbage that this frame may still
    // free.
    mLuaMemoryKB = mLuaState ? lua_gc(mLuaState, LUA_GCCOUNT, 0) : 0;
    CollectGarbage();
    CountDownLuaError(dt);
    ProcessFocusEvents();
    ProcessInputEvents();
    // Web queries of the scripts that finished since the last frame.
    GetLuaQueryCallbackTable().DeliverCompletions(this);

    // Read once, after the events were delivered: a handler can still affect this frame's path,
    // but the wall update cannot switch it halfway.
    int runState = GetRunState();
    bool simple = runState == GameShell::RUN_STATE_PAUSED || runState == GameShell::RUN_STATE_NEITHER;
    int64_t frameStart = GetTimeStamp();
    // Cleared only now, so script time spent on events and web queries is not part of the figure.
    mScriptTime = 0.0f;
    {
        ProfileScope zone("Lua Wall Update", __FILE__, __LINE__);
        TimedLuaCall(REF_WALL_UPDATE, dt);
    }
    EntityWallUpdate(dt);
    // The first script error stops simulated time a short while later, until the scripts reset
    // the error and choose a new time scale.
    if (GetLuaErrorCountdown() < 0.0f) mTimeScale = 0.0f;

    // When the game is not running, one step of the raw dt replaces the fixed ticks: no time
    // scale, no physics, and neither the scripts' Update nor their PostUpdate.
    if (simple) {
        DoUpdate(dt);
        if (mFreeCameraController) mFreeCameraController->Update(dt);
        EntityUpdate(dt);
        // Paused too, retired entities go only once the frame before is drawn (its jobs still
        // reach their nodes), and the frame's hand-over is taken, not left to pile up.
        if (!renderOnly) AwaitFrameDrawn();
        DoPostUpdate();
        EntityPostUpdate();
        mStepCount.fetch_add(1, std::memory_order_relaxed);
    } else {
        // A quit during a tick leaves at once, without the overlay or the delivery of a generated
        // world.
        if (!Update(dt, renderOnly)) return false;
        mLastFrameTime = GetSecondsSince(frameStart);
    }
    DrawDeveloperOverlay();
    DeliverGeneratedWorld();
    return !mQuitRequested;
}

// Runs static ticks first, then one physics slice, then the update ticks with a further slice
// after each while time is left. It returns false only when quit is found requested right after a
// scripts' Update.
bool Simulation::Update(float dt, bool renderOnly) {
    // The request is consumed here, so it opens exactly one frame; one made during this frame
    // waits for the next. While the flag is set, IsPaused answers false whatever the pause flags
    // say.
    mSteppingThisFrame = mFrameAdvanceRequested;
    mFrameAdvanceRequested = false;

    NetworkService& network = GetNetworkService();
    bool autoPaused = network.UpdateAutopause(dt, mAutoPauseEnabled, mAutoPaused);
    if (autoPaused != mAutoPaused) {
        mAutoPaused = autoPaused;
        NotifyServerPauseDirty();
    }
    bool saveEnded = network.TakeSaveCompleted();
    // Wall time is capped before scaling and the product again after it. With a dt of 10 ticks,
    // scale 2 gives 4 * 2 = 8 ticks, or 1 * 2 = 2 just after a save; scale 100 gives 400, cut to
    // 64.
    float maxFrame = (saveEnded ? 1 : kMaxTicksPerFrame) * kTickLength;
    constexpr float kMaxScaled = kMaxScaledTicksPerFrame * kTickLength;
    // Every comparison fails for NaN, so it reads as no time.
    float scaled = std::min(mTimeScale * std::min(dt, maxFrame), kMaxScaled);
    if (!(scaled > 0.0f)) scaled = 0.0f;
    // Holds for the whole frame: a script that lifts the pause during a static tick starts update
    // ticks only in the next frame.
    bool paused = IsPaused();

    // The accumulators hold at most one frame's worth of ticks: a frame never runs more, and a
    // tick subtracted from a small sum always changes it.
    mStaticAccumulator = std::min(mStaticAccumulator + scaled, kMaxScaled);
    // The static clock also runs while paused, since scaled is zeroed only after this loop. With
    // 0.5 ticks left over and 1.75 added, two ticks run and 0.25 stays for the next frame.
    if (mStaticAccumulator >= kTickLength && !mResetPending) {
        do {
            {
                ProfileScope zone("Simulation::staticUpdate", __FILE__, __LINE__);
                TimedLuaCall(REF_STATIC_UPDATE, kTickLength);
            }
            // Entities get the static pass only while paused; otherwise the update ticks below
            // serve them.
            if (paused && !mResetPending) EntityStaticUpdate(kTickLength);
            ++mStaticTickTime.ticks;
            mStaticAccumulator -= kTickLength;
        } while (mStaticAccumulator >= kTickLength);
    }

    // From here on a pause means no time: simulated time, physics, the update accumulator and the
    // game camera stand still.
    if (paused) scaled = 0.0f;
    mPhysicsTime = 0.0f;
    mUpdateTicksThisFrame = 0;
    mSimulationTime += scaled;

    // Physics gets all the scaled time, not just whole ticks, in slices of at most one tick. For
    // 2.5 ticks with nothing left over, slices of 1, 1 and 0.5 run before the first tick, after it
    // and after the second.
    float remaining = scaled;
    if (scaled > 0.0f) {
        float slice = std::min(scaled, kTickLength);
        luaPostPhysicsWallUpdate(slice, renderOnly);
        remaining = scaled - slice;
    }

    mUpdateAccumulator = std::min(mUpdateAccumulator + scaled, kMaxScaled);
    // The loop body runs at least once after this test, even if a static tick has just set a pause
    // flag. A frame advance keeps it looping although the pause flags are still set.
    if (mUpdateAccumulator >= kTickLength && !mResetPending && !paused) {
        do {
            ++mUpdateTicksThisFrame;
            {
                ProfileScope zone("Simulation::luaUpdate", __FILE__, __LINE__);
                TimedLuaCall(REF_UPDATE, kTickLength);
            }
            // The tick is cut short after the entities' post pass; the stepping flag is cleared
            // here because the normal exit below is not reached.
            if (mQuitRequested) {
                EntityPostUpdate();
                mSteppingThisFrame = false;
                return false;
            }
            DoUpdate(kTickLength);
            // Once a script has asked for a reset, entities and effects stop moving, yet the
            // post-update still runs and the tick is still counted.
            if (!mResetPending) {
                EntityUpdate(kTickLength);
                mGame->GetVFXService().Update(kTickLength);
            }
            // Each tick passes true, but only the first can wait: AwaitFrameDrawn returns at once
            // when its flag is already set.
            luaPostUpdate(true);
            ++mUpdateTickTime.ticks;
            mUpdateAccumulator -= kTickLength;
            if (remaining > 0.0f) {
                float slice = std::min(remaining, kTickLength);
                luaPostPhysicsWallUpdate(slice, renderOnly);
                remaining -= slice;
            }
            // The pause flags are read afresh: a script that pauses during a tick ends the loop.
        } while ((!(mServerPaused || mNetworkHold || mAutoPaused) || mSteppingThisFrame) &&
                 mUpdateAccumulator >= kTickLength);
    } else {
        // A frame without a tick still gets one post-update, so the step count grows by one here
        // and by one per tick otherwise. A render-only frame does not wait for the render thread.
        luaPostUpdate(!renderOnly);
    }

    // Entities get the unscaled wall time here, even when paused, while the camera below follows
    // the scaled time.
    EntityPostPhysicsWallUpdate(dt);
    if (mCameraController) {
        ProfileScope zone("CameraUpdate", __FILE__, __LINE__);
        mCameraController->Update(scaled);
    }
    // Cleared so that IsPaused reports the pause flags again between frames.
    mSteppingThisFrame = false;
    return true;
}

// Only the physics step counts towards mPhysicsTime, and the script call that follows is not added
// to the script time. A pending reset skips the step but not the call.
void Simulation::luaPostPhysicsWallUpdate(float dt, bool renderOnly) {
    int64_t start = GetTimeStamp();
    if (mPhysicsWorld && !mResetPending) {
        ProfileScope zone("Physics", __FILE__, __LINE__);
        mPhysicsWorld->Step(dt);
    }
    mPhysicsTime += GetSecondsSince(start);
    ProfileScope zone("Simulation::luaPostPhysicsWallUpdate", __FILE__, __LINE__);
    if (!PushLuaRef(REF_POST_PHYSICS_WALL_UPDATE)) return;
    lua_pushnumber(mLuaState, dt);
    CallLua(1, 0);
}

// Scripts come first, then the wait, then the subclass hook and the entities' post pass, so the
// render thread is done with the previous frame before that pass changes the entities.
void Simulation::luaPostUpdate(bool firstOfFrame) {
    {
        ProfileScope zone("Simulation::luaPostUpdate", __FILE__, __LINE__);
        TimedLuaCall(REF_POST_UPDATE, 0.0f);
    }
    // The first tick of a frame may not finish while the render thread still copies the previous
    // frame's state.
    if (firstOfFrame) AwaitFrameDrawn();
    DoPostUpdate();
    EntityPostUpdate();
    mStepCount.fetch_add(1, std::memory_order_relaxed);
}

// Takes one hand-over per frame. The flag stops a second wait, which would block on a hand-over
// the render thread has not given yet.
void Simulation::AwaitFrameDrawn() {
    if (mFirstPostUpdateOfFrame) return;
    if (IsThreadedRendererEnabled()) GetFrameSemaphore().Wait();
    mFirstPostUpdateOfFrame = true;
}

void Simulation::DebugRenderSelected() { mEntityManager->DebugRenderSelected(); }

// The entity manager's passes.
void Simulation::EntityWallUpdate(float dt) { mEntityManager->WallUpdate(dt); }
void Simulation::EntityUpdate(float dt) { mEntityManager->Update(dt); }
void Simulation::EntityStaticUpdate(float dt) { mEntityManager->StaticUpdate(dt); }
void Simulation::EntityPostUpdate() { mEntityManager->PostUpdate(); }
void Simulation::EntityPostPhysicsWallUpdate(float dt) { mEntityManager->PostPhysicsWallUpdate(dt); }

// ---------------------------------------------------------------------------------------------
// Pausing

void Simulation::SetServerPaused(bool paused, const char* reason) {
    // Without a change nobody is notified, and a second pause request keeps the reason of the
    // first.
    if (paused == mServerPaused) return;
    mServerPaused = paused;
    // A null reason becomes the empty text, because a string cannot be assigned from a null
    // pointer; lifting the pause clears the reason too.
    mPauseReason = paused && reason ? reason : "";
    NotifyServerPauseDirty();
}

void Simulation::SetNetworkHold(bool held) {
    if (held == mNetworkHold) return;
    mNetworkHold = held;
    NotifyServerPauseDirty();
}

void Simulation::SetAutoPaused(bool paused) {
    if (paused == mAutoPaused) return;
    mAutoPaused = paused;
    NotifyServerPauseDirty();
}

// Both answers are taken before anything is sent, so that handling the first message cannot decide
// whether the second goes out. A network hold is not touched.
void Simulation::ClearPauseRequests() {
    const bool serverPaused = mServerPaused;
    const bool autoPaused = mAutoPaused || mAutoPauseEnabled;
    NetworkService& network = GetNetworkService();
    if (serverPaused) network.SendServerPaused(false, std::string());
    if (autoPaused) network.SendAutopaused(false);
}

// The argument order is the contract with the script function: server pause, auto-pause, network
// hold, reason. The network layer is told even when there is no Lua state.
void Simulation::NotifyServerPauseDirty() {
    if (PushGlobal("OnServerPauseDirty")) {
        lua_pushboolean(mLuaState, mServerPaused);
        lua_pushboolean(mLuaState, mAutoPaused);
        lua_pushboolean(mLuaState, mNetworkHold);
        lua_pushstring(mLuaState, mPauseReason.c_str());
        CallLua(4, 0);
    }
    GetNetworkService().OnServerPauseDirty(mServerPaused, mAutoPaused, mNetworkHold);
}

// ---------------------------------------------------------------------------------------------
// Profiling

void Simulation::CallGlobalPrint(const char* text) {
    if (!PushGlobal("print")) return;
    lua_pushstring(mLuaState, text);
    CallLua(1, 0);
}

// Toggle also stops a recording that is already running. With 0 seconds the countdown stays idle,
// so the recording does not end by itself.
void Simulation::StartProfiler(int seconds) {
    CallGlobalPrint("Profiler started.");
    mProfileCountdown = static_cast<float>(seconds);
    if (Profiler* profiler = GetProfiler()) profiler->Toggle();
}

// Counts the frames' unscaled time, paused or not. From 2 seconds with frames of 0.75 it goes
// 1.25, 0.5, -0.25 and stops on the third; the negative rest then makes later calls return at
// once.
void Simulation::UpdateProfileCountdown(float dt) {
    if (mProfileCountdown <= 0.0f) return;
    mProfileCountdown -= dt;
    if (mProfileCountdown > 0.0f) return;
    StopTimedProfile();
}

void Simulation::StopTimedProfile() {
    // The countdown only ever ends a recording: a second start within the countdown has
    // stopped it already, and toggling now would start one that nothing stops.
    Profiler* profiler = GetProfiler();
    if (!profiler || !profiler->IsRecording()) return;
    profiler->Toggle();
    const std::string text =
        "Profiler stopped - profile located at " + PersistentStorage::GetStorageRoot() + "profile.json";
    CallGlobalPrint(text.c_str());
}

// Static, so that it can be registered as a plain function with the simulation as its argument.
// The list is flat, with each key followed by its value, so entries must be added in pairs.
std::vector<std::string> Simulation::GetProfilerMetaData(void* simulation) {
    auto* sim = static_cast<Simulation*>(simulation);
    std::vector<std::string> pairs;
    char number[64];
    Profiler* profiler = GetProfiler();
    std::snprintf(number, sizeof(number), "%.2f", profiler ? static_cast<double>(profiler->GetSpeedIndex()) : 0.0);
    pairs.insert(pairs.end(), {"Profiler_CurIndex", number});
    std::snprintf(number, sizeof(number), "%.2f", profiler ? static_cast<double>(profiler->GetStartSpeedIndex()) : 0.0);
    pairs.insert(pairs.end(), {"Profiler_StartIndex", number});

    lua_State* L = sim->mLuaState;
    // Both failures leave the stack as it was, because CallLua removes what it was given on an
    // error; the speed indices alone are returned then.
    if (!sim->PushGlobal("GetProfilerMetaData") || !sim->CallLua(0, 1)) return pairs;
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            pairs.push_back(LuaValueText(L, -2));
            pairs.push_back(LuaValueText(L, -1));
            // Drops the value and keeps the key, which lua_next needs to find the following entry.
            lua_pop(L, 1);
        }
    }
    // Removes the call's one result, whether it was a table or not; the last lua_next has already
    // taken the key away.
    lua_pop(L, 1);
    return pairs;
}

// ---------------------------------------------------------------------------------------------
// State read by the rest of the engine

PackedColour Simulation::GetDefaultAmbientColour() {
    return PackedColour::FromUInt32(gDefaultAmbientColour.load(std::memory_order_relaxed));
}

void Simulation::SetDefaultAmbientColour(PackedColour colour) {
    gDefaultAmbientColour.store(colour.ToUInt32(), std::memory_order_relaxed);
}

Entity* Simulation::GetEntityAtScreenPoint(const Vector2& screenPoint) {
    if (Entity* entity = mEntityManager->GetEntitiesAtScreenPoint(false, screenPoint, nullptr)) return entity;
    return mEntityManager->GetEntitiesAtScreenPoint(true, screenPoint, nullptr);
}

// The ambient length can exceed 1: a grey of 51 gives 0.2 per channel and about 0.35 in all, full
// white about 1.73. At or above the threshold the lights are not searched and total stays at the
// ambient value.
void Simulation::GetLightAtPoint(const Vector3& point, float& total, float& ambient, float threshold) {
    float r = mAmbientColour.r / 255.0f;
    float g = mAmbientColour.g / 255.0f;
    float b = mAmbientColour.b / 255.0f;
    ambient = std::sqrt(r * r + g * g + b * b);
    total = ambient;
    if (ambient < threshold) mEntityManager->GetLightValue(point, total, threshold);
}

float Simulation::GetLightDirection(const Vector3& point, Vector3& direction) {
    // Cleared first, so the caller's old vector cannot pass for an answer when the search writes
    // none.
    direction = Vector3(0.0f, 0.0f, 0.0f);
    return mEntityManager->GetLightDirection(point, direction);
}

void Simulation::UpdateMaxLightRadius() { mEntityManager->UpdateMaxLightRadius(); }

int Simulation::GetEntityCount() const { return static_cast<int>(mEntityManager->GetEntities().size()); }

int Simulation::GetRunState() const { return mGame->GetRunState(); }

DebugRenderer* Simulation::GetDebugRenderer() const {
    return mGame->GetRenderService().GetDebugRenderer(RenderService::kWorldDebugLayer);
}

DebugRenderer* Simulation::GetScreenDebugLayer() const {
    return mGame->GetRenderService().GetDebugRenderer(RenderService::kScreenDebugLayer);
}

void Simulation::SetPhysicsWorld(std::unique_ptr<PhysicsWorld> world) { mPhysicsWorld = std::move(world); }

// Takes ownership and deletes the previous controller, so the one already held must not be passed
// again; null just removes it.
void Simulation::SetCameraController(CameraController* controller) { mCameraController.reset(controller); }

void Simulation::SetFreeCameraController(CameraController* controller) { mFreeCameraController.reset(controller); }

// With the debug camera on but no free controller set, the answer is null; it does not fall back
// to the game camera.
Camera* Simulation::GetCamera() const {
    CameraController* controller =
        mGame->IsDebugCameraEnabled() ? mFreeCameraController.get() : mCameraController.get();
    return controller ? controller->GetCamera() : nullptr;
}

bool Simulation::ScreenToGround(const Vector2& screenPoint, Vector3& worldPoint) const {
    const Camera* camera = GetCamera();
    return camera && camera->ScreenToGround(screenPoint, worldPoint);
}

// Ignores the debug camera switch, so it gives the game's own camera even while the free one is in
// use.
Camera* Simulation::GetMainCamera() const { return mCameraController ? mCameraController->GetCamera() : nullptr; }
