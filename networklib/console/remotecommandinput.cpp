#include "networklib/console/remotecommandinput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <lua.hpp>

#include "simlib/luaruntime.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"

namespace {

// How long one wait for input lasts before the reader looks whether it was asked to stop.
constexpr int kPollMilliseconds = 50;

}  // namespace

StreamInput::StreamInput() : Thread("StreamInput", 2) {}

// The reader stops by itself at the end of its input, and may still be inside that Stop: waiting
// only for a running reader would let this object go under it.
StreamInput::~StreamInput() { Join(); }

void StreamInput::Main() {
    while (IsRunning()) {
        if (!ReadLine(mBuffer, sizeof(mBuffer))) {
            Stop();
            break;
        }
        mCurrentLine = mBuffer;
        if (!mCurrentLine.empty()) OnLineRead(mCurrentLine);
    }
}

StreamInput::ReadResult StreamInput::ReadDescriptorLine(int descriptor, char* buffer, size_t size) {
    for (;;) {
        const size_t end = mPending.find('\n');
        if (end != std::string::npos) {
            size_t length = end;
            if (length > 0 && mPending[length - 1] == '\r') --length;
            const bool whole = !mDropping && length < size;
            if (!mDropping && !whole) DropLongLine(size);
            if (whole) {
                std::memcpy(buffer, mPending.data(), length);
                buffer[length] = '\0';
            }
            mPending.erase(0, end + 1);
            mDropping = false;
            if (whole) return ReadResult::kLine;
            continue;
        }
        // Room for the longest line that fits and its carriage return: anything more is too long.
        if (!mDropping && mPending.size() > size) DropLongLine(size);
        if (mDropping) mPending.clear();
        if (!IsRunning()) return ReadResult::kStopped;
        pollfd polled{descriptor, POLLIN, 0};
        const int ready = ::poll(&polled, 1, kPollMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ReadResult::kEnded;
        if (ready == 0) continue;
        char chunk[4096];
        const ssize_t count = ::read(descriptor, chunk, sizeof(chunk));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            // The end of the input: a last line without its line feed still counts.
            if (mPending.empty() || mDropping) return ReadResult::kEnded;
            mPending += '\n';
            continue;
        }
        mPending.append(chunk, static_cast<size_t>(count));
    }
}

void StreamInput::DropLongLine(size_t size) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Warning] StreamInput: a line longer than %zu characters was dropped",
        size - 1);
    mDropping = true;
}

RemoteCommandInput::RemoteCommandInput(int descriptor) : mDescriptor(descriptor) {}

RemoteCommandInput::~RemoteCommandInput() { Join(); }

bool RemoteCommandInput::ReadLine(char* buffer, size_t size) {
    return ReadDescriptorLine(mDescriptor, buffer, size) == ReadResult::kLine;
}

void RemoteCommandInput::OnLineRead(const std::string& line) {
    std::lock_guard<std::mutex> guard(mLock);
    mLines.push_back(line);
}

bool RemoteCommandInput::PopLine(std::string& line) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mLines.empty()) return false;
    line = std::move(mLines.front());
    mLines.pop_front();
    return true;
}

void RemoteCommandInput::Drain(Simulation* simulation) {
    if (!simulation || !simulation->GetLuaState()) return;
    for (std::string line; PopLine(line);) ExecuteLine(*simulation, line);
}

void RemoteCommandInput::ExecuteLine(Simulation& simulation, const std::string& line) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "RemoteCommandInput: \"%s\"", line.c_str());
    lua_State* L = simulation.GetLuaState();
    LuaGetGlobalRaw(L, "ExecuteConsoleCommand");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushstring(L, line.c_str());
    simulation.CallLua(1, 0);
}
