#include "gamelib/renderjobthread.h"

#include <mutex>

#include "gamelib/game.h"

namespace {
// Held by a poster from filling the RenderThread's block to reading its results back.
std::mutex& PosterLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

void SimUpdateThread::DoWork() { result = game ? game->Update(frameTime) : 0; }

namespace {
// The commands that wait on the window system: the window's start, modes and end, the pump and
// the frames with their swap. The others may run long by design (a simulation's teardown waits
// for its world generation).
bool WaitsOnWindowSystem(int32_t command) {
    switch (command) {
        case kRenderCommandRendererMainThreadInitialize:
        case kRenderCommandRendererInitialize:
        case kRenderCommandSimulationReset:
        case kRenderCommandRendererShutdown:
        case kRenderCommandReleaseGameTargets:
        case kRenderCommandDeviceFinish:
        case kRenderCommandDeviceTeardown:
        case kRenderCommandCreateGameTargets:
            return false;
        default:
            return true;
    }
}
}  // namespace

void RenderThread::DoWork() {
    const bool watched = WaitsOnWindowSystem(mArgs.command);
    // Never 0 while a command runs: the clock's epoch is long past.
    if (watched)
        mCommandStart.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
    ExecuteRenderCommand(mArgs);
    if (watched) mCommandStart.store(0, std::memory_order_release);
}

std::chrono::steady_clock::duration RenderThread::TimeInCommand() const {
    const std::chrono::steady_clock::rep start = mCommandStart.load(std::memory_order_acquire);
    if (start == 0) return std::chrono::steady_clock::duration::zero();
    return std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(start);
}

void RenderThread::Post(RenderThreadArgs& args) {
    // Waiting for itself, or for a thread that does not run, would never end.
    if (IsRunInline() || !IsRunning() || IsCallingThread()) {
        ExecuteRenderCommand(args);
        return;
    }
    std::lock_guard<std::mutex> guard(PosterLock());
    mArgs = args;
    GetStartSemaphore().Signal();
    GetDoneSemaphore().Wait();
    args = mArgs;
}

SimUpdateThread& GetSimUpdateThread() {
    static SimUpdateThread thread;
    return thread;
}

RenderThread& GetRenderThread() {
    static RenderThread thread;
    return thread;
}

void StartRenderThreads() {
    GetRenderThread().SetRunInline(false);
    GetSimUpdateThread().Start();
    GetRenderThread().Start();
}

void StopRenderThreads() {
    GetSimUpdateThread().Join();
    GetRenderThread().Join();
}

void SetRenderCommandsInline(bool on) { GetRenderThread().SetRunInline(on); }

void PostRenderCommand(RenderThreadArgs& args) { GetRenderThread().Post(args); }

void PostDrawOnlyCommand(RenderThreadArgs& args) {
    if (GetSimUpdateThread().IsCallingThread()) {
        GetRenderThread().Post(args);
    } else {
        ExecuteRenderCommand(args);
    }
}

bool IsRenderThread() {
    const RenderThread& thread = GetRenderThread();
    return thread.IsRunInline() || thread.GetThreadId() == Thread::GetCurrentId();
}
