/*
 * Works through the backend's lines on the reader's own thread. ReadLine fetches one from the
 * channel's descriptor; OnLineRead strips the leading control commands, runs what is left under
 * the script lock and writes the outcome back. The time-out and the count of held file locks
 * outlive a line, so an earlier line changes how later ones wait and what has to be released at
 * the end. Both locks are claimed through TakeLock, which also gives up when the thread is asked
 * to stop.
 */
#include "networklib/console/remotecommandinterface.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <lua.hpp>

#include "networklib/console/backendchannel.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/gameshell.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "systemlib/mutex.h"
#include "systemlib/orvufile.h"

namespace {

constexpr const char* kTimeoutPrefix = "RCITimeout(";
constexpr const char* kFileLockPrefix = "RCIFileLock(";
constexpr const char* kFileUnlockPrefix = "RCIFileUnlock(";

// Reply writes a text as it stands, so each one carries its own line feed.
constexpr const char* kFileLockSuccess = "GLR_FileLockSuccess\n";
constexpr const char* kFileLockBusy = "GLR_FileLockBusy\n";
constexpr const char* kLuaBusy = "GLR_LuaBusy\n";
constexpr const char* kRemoteCommandDone = "GLR_RemoteCommandDone\n";

// print goes to the backend while a remote command runs. It is put back even when the command
// fails, so that the game's own prints do not follow a failed command to the backend.
constexpr const char* kWrapperChunk = R"(
local function RemotePrint(...)
    local count = select('#', ...)
    local parts = {}
    for i = 1, count do
        parts[i] = tostring((select(i, ...)))
    end
    RurIze:LuaPrintRemote(table.concat(parts, "\t") .. "\n")
end
function WrapRemoteCommandPrint(lua)
    local original = print
    print = RemotePrint
    local ok, problem = pcall(ExecuteConsoleCommand, lua)
    print = original
    if not ok then
        error(problem, 0)
    end
end
)";

#define RCI_LOG(...) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, __VA_ARGS__)

// Runs a chunk of the program's own; its errors are of no interest.
void RunChunk(lua_State* L, const char* chunk, const char* name) {
    if (luaL_loadbuffer(L, chunk, std::strlen(chunk), name) == 0) {
        if (lua_pcall(L, 0, 0, 0) == 0) return;
    }
    // A failed load and a failed call each leave one error value on the stack; popping it keeps
    // the stack level.
    lua_pop(L, 1);
}

}  // namespace

RemoteCommandInterface::RemoteCommandInterface(cNetworkManager& network) : mNetwork(network) {}

// The thread calls this class's overrides and uses its members, so it must have ended before they
// are destroyed; the base destructor would be too late.
RemoteCommandInterface::~RemoteCommandInterface() { Join(); }

// "RCITimeout(200)print(1)" gives "200" and leaves "print(1)". The first ")" ends the argument, so
// an argument cannot contain one.
std::optional<std::string> RemoteCommandInterface::TakeControlCommand(std::string& line, const char* prefix,
                                                                     bool digitsOnly) {
    const size_t prefixLength = std::strlen(prefix);
    if (line.compare(0, prefixLength, prefix) != 0) return std::nullopt;
    for (size_t i = prefixLength; i < line.size(); ++i) {
        const char c = line[i];
        // Tested before the digit check, so that "RCITimeout()" is taken too, with an empty
        // argument.
        if (c == ')') {
            std::string argument = line.substr(prefixLength, i - prefixLength);
            line.erase(0, i + 1);
            return argument;
        }
        if (digitsOnly && (c < '0' || c > '9')) return std::nullopt;
    }
    return std::nullopt;
}

// The cut is made at use: after RCITimeout(90000) the member keeps 90000 while a wait lasts 60000
// ms.
uint32_t RemoteCommandInterface::Wait() const { return std::min(mTimeout, kLongestWaitMs); }

bool RemoteCommandInterface::TakeLock(Mutex& lock) {
    constexpr uint32_t kSliceMs = 50;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Wait());
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A time-out of 120 ms is waited for in slices of about 50, 50 and 20. Past the deadline
        // the difference is negative and is clamped to 0, so a time-out of 0 still gets one try.
        const uint32_t slice = static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 0, kSliceMs));
        if (lock.TryLock(slice)) return true;
        if (slice == 0 || !IsRunning()) return false;
    }
}

void RemoteCommandInterface::Reply(const char* text) { mNetwork.GetBackendChannel().Write(text); }

// True means the command was taken off the line, even when its value was refused, so the caller
// goes on with what follows it.
bool RemoteCommandInterface::TryTimeout(std::string& line) {
    const std::optional<std::string> argument = TakeControlCommand(line, kTimeoutPrefix, true);
    if (!argument) return false;
    if (argument->empty()) return true;
    uint64_t value = 0;
    for (char c : *argument) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the argument
        // is: 4294967295 passes, 4294967296 is refused and the old time-out stays.
        if (value > UINT32_MAX) {
            RCI_LOG("RCITimeout failed to parse the passed parameter!");
            return true;
        }
    }
    RCI_LOG("RCITimeout changed from %d to %d", static_cast<int>(mTimeout), static_cast<int>(value));
    mTimeout = static_cast<uint32_t>(value);
    return true;
}

// A busy lock also answers true: the command is used up and the rest of the line still runs.
bool RemoteCommandInterface::TryFileLock(std::string& line) {
    if (!TakeControlCommand(line, kFileLockPrefix, false)) return false;
    if (TakeLock(OrvuFile::GetFileSystemLock())) {
        // Each successful claim is counted, because each needs an Unlock of its own later.
        ++mFileLocksHeld;
        RCI_LOG("RCIFileLock successfully locked");
        Reply(kFileLockSuccess);
    } else {
        RCI_LOG("RCIFileLock failed to claim a lock in %dms", static_cast<int>(mTimeout));
        Reply(kFileLockBusy);
    }
    return true;
}

bool RemoteCommandInterface::TryFileUnlock(std::string& line) {
    if (!TakeControlCommand(line, kFileUnlockPrefix, false)) return false;
    // Only a lock this thread holds can be released.
    if (mFileLocksHeld > 0) {
        --mFileLocksHeld;
        OrvuFile::GetFileSystemLock().Unlock();
    }
    RCI_LOG("RCIFileUnlock successfully unlocked");
    return true;
}

// Called from Main and so on the reader's thread, the one that took the locks.
void RemoteCommandInterface::ReleaseFileLocks() {
    for (; mFileLocksHeld > 0; --mFileLocksHeld) {
        OrvuFile::GetFileSystemLock().Unlock();
        RCI_LOG("RCIFileUnlock released a lock the hosting backend left behind");
    }
}

void RemoteCommandInterface::Main() {
    StreamInput::Main();
    // A backend that went away, or a server that stops, must not leave every file access frozen.
    ReleaseFileLocks();
}

bool RemoteCommandInterface::ReadLine(char* buffer, size_t size) {
    BackendChannel& channel = mNetwork.GetBackendChannel();
    const int descriptor = channel.GetReadDescriptor();
    const ReadResult result = descriptor < 0 ? ReadResult::kEnded : ReadDescriptorLine(descriptor, buffer, size);
    // A stop request is not the end of the input, so it leaves the channel as it is.
    if (result == ReadResult::kEnded && descriptor >= 0) channel.End();
    return result == ReadResult::kLine;
}

void RemoteCommandInterface::OnLineRead(const std::string& text) {
    std::string line = text;
    // Each match shortens the line, so the loop ends. Order counts: "RCITimeout(200)RCIFileLock()"
    // waits up to 200 ms for the file lock, the reverse order waits with the earlier time-out.
    while (TryTimeout(line) || TryFileLock(line) || TryFileUnlock(line)) {
    }
    // A line of control commands alone needs no script lock and gets no script reply.
    if (line.empty()) return;
    GameShell* game = mNetwork.GetGame();
    Mutex* lock = game ? game->GetScriptLock() : nullptr;
    if (lock && !TakeLock(*lock)) {
        Reply(kLuaBusy);
        return;
    }
    const bool ran = ExecuteLine(line);
    // Released before the reply is written, so that the write does not hold up the game's scripts.
    if (lock) lock->Unlock();
    // Only a command that ran is done; one without a world to run in was dropped.
    Reply(ran ? kRemoteCommandDone : kLuaBusy);
}

bool RemoteCommandInterface::ExecuteLine(const std::string& line) {
    Simulation* simulation = mNetwork.GetGame() ? mNetwork.GetSimulation() : nullptr;
    lua_State* L = simulation ? simulation->GetLuaState() : nullptr;
    if (!L) return false;
    // The wrapper is defined for this one command and set to nil afterwards, so its name does not
    // stay among the scripts' globals.
    RunChunk(L, kWrapperChunk, "=RemoteCommandInterface");
    LuaGetGlobalRaw(L, "WrapRemoteCommandPrint");
    lua_pushstring(L, line.c_str());
    simulation->CallLua(1, 0);
    RunChunk(L, "WrapRemoteCommandPrint = nil", "=RemoteCommandInterface");
    return true;
}
