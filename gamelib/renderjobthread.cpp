#include "gamelib/renderjobthread.h"

#include <mutex>

#include "gamelib/game.h"
#include "gamelib/windowsystemwatch.h"

namespace {
// Held by a poster from filling the RenderThread's block to reading its results back.
std::mutex& PosterLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

void SimUpdateThread::DoWork() { result = game ? game->Update(frameTime) : 0; }

namespace {
// The commands that wait on the window system: all but the starts of the renderer and of the
// simulation, which may run long by design (the effects compile, the scripts load). Within the
// renderer's end, the simulation's teardown waits for its world generation: cGame marks it.
bool WaitsOnWindowSystem(int32_t command) {
    switch (command) {
        case kRenderCommandRendererMainThreadInitialize:
        case kRenderCommandRendererInitialize:
        case kRenderCommandSimulationReset:
            return false;
        default:
            return true;
    }
}

// The command's work on the calling thread, with the watch of the window system's steps
// (WindowSystemWatch) on what waits on it.
void RunWatched(RenderThreadArgs& args) {
    if (WaitsOnWindowSystem(args.command)) {
        const WindowSystemWatch::Step step(WindowSystemWatch::kRenderCommand);
        ExecuteRenderCommand(args);
    } else {
        const WindowSystemWatch::Elsewhere elsewhere;
        ExecuteRenderCommand(args);
    }
}
}  // namespace

void RenderThread::DoWork() { RunWatched(mArgs); }

void RenderThread::Post(RenderThreadArgs& args) {
    // Waiting for itself, or for a thread that does not run, would never end.
    if (IsRunInline() || !IsRunning() || IsCallingThread()) {
        RunWatched(args);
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
        RunWatched(args);
    }
}

bool IsRenderThread() {
    const RenderThread& thread = GetRenderThread();
    return thread.IsRunInline() || thread.GetThreadId() == Thread::GetCurrentId();
}
