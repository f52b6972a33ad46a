/*
 * Runs a world-generation script on a thread of its own and keeps its outcome as text. The
 * constructor builds the Lua state on the caller's thread, Start hands it to Main, and Main runs
 * the script, stores either the serialized return value or an error chunk, closes the state and
 * clears the running flag. The result fields have no lock, so after Start the caller must wait for
 * IsFinished before reading them or calling TakeResult.
 */
#include "simlib/worldsim.h"

#include "simlib/luahost.h"
#include "simlib/luaruntime.h"
#include "simlib/scriptglobals.h"
#include "simlib/simulation.h"
#include "simlib/worldgenstate.h"
#include "systemlib/logger.h"
#include "systemlib/thread.h"

// --- The thread ---

class WorldSim::SimThread : public Thread {
public:
    SimThread(const char* parameters, const char* modData, Simulation* owner, const char* script);
    // Waits for the thread; closes a state that never ran.
    ~SimThread() override;

    bool IsResultSuccess() const { return mResultSuccess; }
    const std::string& GetResultText() const { return mResultText; }

protected:
    void Main() override;

private:
    static void* LuaAlloc(void* userData, void* block, size_t oldSize, size_t newSize);
    void CloseLuaState();

    // Null once closed, which lets both Main and the destructor call CloseLuaState.
    lua_State* mLuaState = nullptr;
    Simulation* mOwner;
    // Written by Main before it calls Stop, and read by others only after the flag clears.
    bool mResultSuccess = false;
    std::string mResultText;
    int mTracebackRef = kNoLuaRef;
    std::string mScript;
};

WorldSim::SimThread::SimThread(const char* parameters, const char* modData, Simulation* owner, const char* script)
    : Thread("WorldSim", 1), mOwner(owner), mScript(script) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "WorldSim::SimThread::SimThread()");
    // Fills mTracebackRef by reference; Main passes it on as the error handler for the script.
    // Without an owner the state gets no network service.
    mLuaState = CreateWorldGenLuaState(&SimThread::LuaAlloc, this, parameters, modData, mTracebackRef,
                                       owner ? &owner->GetNetworkService() : nullptr);
}

WorldSim::SimThread::~SimThread() {
    // Joining first keeps two threads off the Lua state and keeps the members alive for as long as
    // Main uses them.
    Join();
    CloseLuaState();
}

void* WorldSim::SimThread::LuaAlloc(void*, void* block, size_t oldSize, size_t newSize) {
    return LuaReallocate(block, oldSize, newSize);
}

void WorldSim::SimThread::CloseLuaState() {
    if (!mLuaState) return;
    // Closing collects the WorldSim object with its world graph and grids.
    LuaGc(mLuaState, LUA_GCCOLLECT, 0);
    lua_close(mLuaState);
    mLuaState = nullptr;
}

void WorldSim::SimThread::Main() {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "WorldSim::SimThread::Main()");
    lua_State* L = mLuaState;
    const int top = lua_gettop(L);
    std::string error;
    if (DoLuaFile(L, mScript.c_str(), mTracebackRef, &error)) {
        mResultSuccess = true;
        // Values above the old top are what the script returned. Only the first is serialized, and
        // a script that returns nothing succeeds with an empty text.
        mResultText = lua_gettop(L) > top ? SerializeLuaSaveData(L, top + 1) : std::string();
    } else {
        mResultSuccess = false;
        mResultText = MakeWorldGenErrorChunk(error);
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error loading worldgen_main.lua");
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "WorldSim::SimThread::Main() ERROR");
    }
    lua_settop(L, top);
    // The text has already been copied out of Lua, so the state and its memory can go here, on the
    // thread that used them, before the run is reported finished.
    CloseLuaState();
    mOwner = nullptr;
    // The result is complete: the flag's release makes it visible to whoever sees the flag clear.
    Stop();
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "WorldSim::SimThread::Main() complete");
}

// --- The run ---

WorldSim::WorldSim(const char* parameters, const char* modData, Simulation* owner, void* callbackObject,
                   ResultFunction callback, const char* script)
    : mCallbackObject(callbackObject),
      mCallback(callback),
      mThread(std::make_unique<SimThread>(parameters, modData, owner, script ? script : kMainScript)) {}

WorldSim::~WorldSim() {
    // Main does not look at the flag, so destroying a run in progress waits in the thread's
    // destructor until the script ends.
    mThread->Stop();
    mThread.reset();
}

void WorldSim::Start() { mThread->Start(); }

bool WorldSim::IsFinished() const { return !mThread->IsRunning(); }

// Runs the callback on the calling thread, for failures as well as successes. The pointer refers
// to the thread object's own string, so it must not be kept beyond this object's life.
void WorldSim::TakeResult() {
    const std::string& text = mThread->GetResultText();
    if (mCallback) mCallback(mCallbackObject, text.c_str(), static_cast<uint32_t>(text.size()));
}

bool WorldSim::IsResultSuccess() const { return mThread->IsResultSuccess(); }

const std::string& WorldSim::GetResultText() const { return mThread->GetResultText(); }

std::string MakeWorldGenErrorChunk(const std::string& message) {
    // Level n closes with "]" n x "=" "]"; a message ending in "]" n x "=" would close it early
    // with the bracket's own "]".
    std::string equals;
    // Raises the bracket level until the message cannot end the string early: "a]]b" contains the
    // level 0 closing, so it becomes [=[a]]b]=]. The loop ends because a closing longer than the
    // message cannot occur in it.
    for (;;) {
        const std::string closing = "]" + equals + "]";
        const std::string tail = "]" + equals;
        const bool endsWithTail =
            message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
        if (message.find(closing) == std::string::npos && !endsWithTail) break;
        equals += '=';
    }
    // A long string drops a line break right after its opening bracket: give it one to drop.
    const bool leadingBreak = !message.empty() && (message[0] == '\n' || message[0] == '\r');
    return "error = [" + equals + "[" + (leadingBreak ? "\n" : "") + message + "]" + equals + "]return error";
}
