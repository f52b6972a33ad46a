#pragma once
// The frame's two worker threads and the render-thread command protocol.
//
// The RenderThread owns the window and the graphics context and runs numbered commands; the
// SimUpdateThread runs the game's update of frame n+1 while the RenderThread draws frame n. A
// command is always posted synchronously: the poster fills an argument block, the RenderThread
// runs the command's handler, and when PostRenderCommand returns the results are in the block.
// With the threaded renderer off (or before the threads run) the poster runs the handler itself.
//
// Posters are serialised: the update thread and the main thread may post at the same time, and
// each waits for its own command's results. A command posted from within a handler on the
// RenderThread runs there at once, with the poster's own argument block.
#include <atomic>
#include <cstdint>

#include "gamelib/jobthread.h"

class AnimManager;
class cEventDispatcher;
class cGame;
struct WindowMessage;
class GameRenderer;
class OrvuSemaphore;
class Renderer;
class Simulation;
class WindowManager;

enum RenderCommand : int32_t {
    kRenderCommandWindowInitialize = 0,
    kRenderCommandDisplayMode = 1,
    kRenderCommandRendererMainThreadInitialize = 2,
    kRenderCommandRendererInitialize = 3,
    kRenderCommandSimulationReset = 4,
    kRenderCommandMessagePump = 5,
    kRenderCommandFrame = 6,
    kRenderCommandDrawOnly = 7,
    kRenderCommandRendererShutdown = 8,
    kRenderCommandReleaseGameTargets = 9,
    kRenderCommandDeviceFinish = 10,
    kRenderCommandDeviceTeardown = 11,
    // The window lets go of its context and itself, on the thread the context is current on.
    kRenderCommandWindowShutdown = 12,
    // The scripts' full-screen switch: system event 0 raised here, so that the window's mode and
    // the targets the resize makes again stay the render thread's.
    kRenderCommandApplyWindowMode = 13,
    // The game's targets made again at the window's size, for a resize raised off this thread.
    kRenderCommandCreateGameTargets = 14,
};

class SimUpdateThread;

// The argument and result block of one command.
struct RenderThreadArgs {
    cGame* game = nullptr;                       // 3, 5, 6, 7, 8, 14
    bool skipRender = false;                     // 6
    OrvuSemaphore* frameSemaphore = nullptr;     // 6, 8
    SimUpdateThread* simUpdateThread = nullptr;  // 6
    float frameTime = 0.0f;                      // 6, 7
    int32_t command = kRenderCommandFrame;
    WindowManager* windowManager = nullptr;    // 0, 1, 2, 12
    GameRenderer* renderer = nullptr;          // 2, 3, 8, 9
    Renderer* device = nullptr;                // 10, 11: the renderer whose device and managers end
    cEventDispatcher* systemEvents = nullptr;  // 3, 13
    AnimManager* animManager = nullptr;        // 3
    Simulation* simulation = nullptr;          // 4
    int32_t* targetHandles = nullptr;          // 9: four handles, each -1 once released
    uint32_t display = 0;                      // 1
    uint32_t mode = 0;                         // 1
    bool fullscreen = false;                   // 1, 13
    bool result = false;                       // 0, 2, 3, 4
    bool runInline = false;                    // 8
    bool quitRequested = false;                // 5: the window system asked the program to end
};

class SimUpdateThread : public JobThread<SimUpdateThread> {
public:
    SimUpdateThread() : JobThread("SimUpdateThread") {}
    ~SimUpdateThread() override { JoinIfRunning(); }

    // Read and written only between a start signal and the matching done signal.
    cGame* game = nullptr;
    float frameTime = 0.0f;
    int32_t result = 0;  // cGame::Update: 0 go on, 1 restart, 2 quit

protected:
    void DoWork() override;
};

class RenderThread : public JobThread<RenderThread> {
public:
    RenderThread() : JobThread("RenderThread") {}
    ~RenderThread() override { JoinIfRunning(); }

    bool IsRunInline() const { return mRunInline.load(std::memory_order_acquire); }
    void SetRunInline(bool on) { mRunInline.store(on, std::memory_order_release); }
    // Posts one command and waits for it; see PostRenderCommand. The commands that wait on the
    // window system are watched (gamelib/windowsystemwatch.h), wherever they run.
    void Post(RenderThreadArgs& args);

protected:
    void DoWork() override;

private:
    RenderThreadArgs mArgs;
    std::atomic<bool> mRunInline{false};
};

// The process's two worker threads.
SimUpdateThread& GetSimUpdateThread();
RenderThread& GetRenderThread();

// Starts the SimUpdateThread, then the RenderThread, and lets commands go to the RenderThread.
void StartRenderThreads();
// Stops and joins the SimUpdateThread, then the RenderThread.
void StopRenderThreads();
// With the threaded renderer off, every command runs on the thread that posts it.
void SetRenderCommandsInline(bool on);

// Runs the command on the RenderThread and returns when it has run; the results are in args.
void PostRenderCommand(RenderThreadArgs& args);
// Command 7 for the scripts' RenderOneFrame: posted only from the SimUpdateThread while the
// RenderThread runs; any other caller draws the frame itself.
void PostDrawOnlyCommand(RenderThreadArgs& args);
// True when the threaded renderer is off or the caller is the RenderThread: graphics calls may
// be made at once.
bool IsRenderThread();

// The texture streaming update of the game's renderer (nothing while streaming is off): drops
// textures left unused, counts the rest, completes what the loader threads have read.
void FinishAsyncTextureLoads(cGame* game);
// The work of one command on the calling thread.
void ExecuteRenderCommand(RenderThreadArgs& args);
// Sees every window message the pump (command 5) hands out, on the pumping thread (the developer
// UI, which the inline renderer's main thread pumps for); null for none.
using WindowMessageObserver = void (*)(const WindowMessage& message, void* context);
void SetWindowMessageObserver(WindowMessageObserver observer, void* context);
// The frame's caching, drawing and presenting (command 6); with threaded set it also starts the
// next update once the frame is cached and signals the frame semaphore once it is drawn.
void RunFrame(RenderThreadArgs& args, bool threaded);
