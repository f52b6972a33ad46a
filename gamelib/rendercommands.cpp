// The handlers of the render-thread commands.
#include <cstdio>
#include <optional>
#include <string>

#include "animlib/animmanager.h"
#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "inputlib/inputmanager.h"
#include "renderlib/asynctextureloader.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "renderlib/windowmanager.h"
#include "simlib/simulation.h"
#include "simlib/simulationlock.h"
#include "systemlib/logger.h"
#include "systemlib/mutex.h"
#include "systemlib/orvusemaphore.h"
#include "util/profiler.h"

namespace {

const char* OkayOrFailed(bool ok) { return ok ? "Okay" : "Failed"; }

void InitializeWindow(RenderThreadArgs& args) {
    args.result = args.windowManager && args.windowManager->Initialize();
    if (!args.result) LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "WindowManager::Initialize failed");
}

// Each stage runs only if the one before it succeeded: renderer, animation resources, frame passes
// and buffers, then the game's own start, whose outcome is the result. An earlier failure leaves
// the result false. Without a renderer the game's own start alone decides.
void InitializeRendererOffMainThread(RenderThreadArgs& args) {
    bool gameSpecific = false;
    if (args.renderer) {
        const bool renderer = args.renderer->InitializeOffMainThread();
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Renderer initialize: %s", OkayOrFailed(renderer));
        // Tried only once the renderer is up; without a manager there is nothing to set up.
        const bool anims = renderer && args.animManager && args.animManager->InitRenderResources();
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "AnimManager initialize: %s", OkayOrFailed(anims));
        if (renderer && anims) {
            args.game->CreateFramePasses();
            const bool buffers = args.game->CreateRenderBuffers();
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Buffers initialize: %s", OkayOrFailed(buffers));
            if (buffers) gameSpecific = args.game->DoGameSpecificInitialize();
        }
    } else {
        gameSpecific = args.game->DoGameSpecificInitialize();
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "GameSpecific initialize: %s", OkayOrFailed(gameSpecific));
    args.result = gameSpecific;
}

// The window's waiting messages (its window events handled as they come out). A quit message is
// recorded for the main thread, which gives the scripts their RequestShutdown once no update runs.
// Every message goes to the input manager; while the window is active typed text becomes the
// game's text input, and a window that has just become active has its devices cleared.
WindowMessageObserver gMessageObserver = nullptr;
void* gMessageObserverContext = nullptr;

void PumpMessages(RenderThreadArgs& args) {
    cGame* game = args.game;
    WindowManager* window = game ? game->GetWindowManager() : nullptr;
    if (!window) return;
    Input::IInputManager* input = game->GetInputManager();
    WindowMessage message;
    while (window->PeekMessage(message)) {
        if (message.kind == WindowMessage::Quit) args.quitRequested = true;
        if (input) input->HandleWindowMessage(message);
        if (gMessageObserver) gMessageObserver(message, gMessageObserverContext);
        const bool active = window->IsActive();
        if (active) {
            if (message.kind == WindowMessage::Text) game->OnTextInput(message.text);
            if (!window->WasActiveAtLastMessage() && input) input->Flush();
        }
        // Stored last, because the test above compares the state now with the one at the previous
        // message. Going from inactive to active flushes once, and the next message finds both
        // true.
        window->SetActiveAtLastMessage(active);
    }
}

// Draws one frame without starting an update. Unlike RunFrame it takes no simulation lock and
// signals nobody; when the update thread posts it, that thread waits in Post until the frame is
// done.
void DrawOnly(RenderThreadArgs& args) {
    cGame* game = args.game;
    if (!game) return;
    GameRenderer* renderer = game->GetRenderer();
    RenderFrameData* frame = game->GetRenderFrameData();
    game->ActualCacheRender(frame, args.frameTime);
    if (renderer) renderer->BeginFrame();
    game->DrawCacheRender(frame);
    if (renderer) renderer->EndFrame();
    // The render jobs live in the scratch memory, so it may be emptied only after they have been
    // drawn.
    game->ResetFrameScratch();
    if (WindowManager* window = game->GetWindowManager()) window->Swap();
}

void ShutdownRenderer(RenderThreadArgs& args) {
    // Takes the signal that RunFrame gives once a threaded frame has been drawn. Inline the wait
    // is skipped, as a thread blocked here could not go on to give the signal itself.
    if (!args.runInline && args.frameSemaphore) args.frameSemaphore->Wait();
    // Two empty frames let the delayed releases of the resource managers complete. A renderer that
    // never started (its window did not open) has no managers and no context to draw them in.
    const bool started = args.renderer && args.renderer->GetShaderConstants();
    for (int i = 0; i < 2 && started; ++i) {
        args.renderer->BeginFrame();
        args.renderer->EndFrame();
    }
    if (args.game) args.game->ShutdownRenderer();
    if (args.renderer) args.renderer->GetDevice().Finish();
}

void ApplyWindowMode(RenderThreadArgs& args) {
    if (!args.systemEvents) return;
    cEvent event;
    event.type = kWindowEventApplyMode;
    event.mDown = args.fullscreen;
    args.systemEvents->Dispatch(event);
}

void ReleaseGameTargets(RenderThreadArgs& args) {
    // Slot 0 is a render target, slot 1 a texture, slots 2 and 3 render buffers; -1 marks an empty
    // slot. With 5, 7, 9, 9 the target 5, the texture 7 and the buffer 9 are each released once.
    int32_t* handles = args.targetHandles;
    if (!handles) return;
    GameRenderer* renderer = args.renderer;
    if (renderer && handles[0] != -1) {
        if (RenderTargetManager* targets = renderer->GetRenderTargetManager()) targets->Release(handles[0]);
    }
    if (renderer && handles[1] != -1) {
        if (TextureManager* textures = renderer->GetTextureManager()) textures->ReleaseTexture(handles[1]);
    }
    for (int i = 2; i < 4 && renderer; ++i) {
        RenderBufferManager* buffers = renderer->GetRenderBufferManager();
        // A combined depth-stencil buffer is held in both slots and released once.
        const bool shared = i == 3 && handles[3] == handles[2];
        if (handles[i] == -1 || !buffers || shared) continue;
        // The GL object goes first, because the buffer is looked up through a handle that the next
        // line gives up.
        if (RenderBuffer* buffer = buffers->GetResource(handles[i])) renderer->DeleteGLRenderbuffer(*buffer);
        buffers->Release(handles[i]);
    }
    // Cleared only at the end, since the shared test compares slots 2 and 3 after slot 2 has been
    // released. The array is the caller's, so a second run finds nothing left to release.
    for (int i = 0; i < 4; ++i) handles[i] = -1;
}

}  // namespace

void FinishAsyncTextureLoads(cGame* game) {
    GameRenderer* renderer = game ? game->GetRenderer() : nullptr;
    if (TextureManager* textures = renderer ? renderer->GetTextureManager() : nullptr)
        textures->ProcessAsyncTextureLoads();
}

// Caches and draws one frame. With threaded set, an update is started before the drawing and the
// frame semaphore is signalled after it; otherwise both steps are left out.
void RunFrame(RenderThreadArgs& args, bool threaded) {
    cGame* game = args.game;
    if (!game) return;
    // Done before the lock is taken, so time spent here does not hold up a thread that waits for
    // it.
    FinishAsyncTextureLoads(game);
    GameRenderer* renderer = game->GetRenderer();
    RenderFrameData* frame = game->GetRenderFrameData();
    Mutex& simulationLock = GetSimulationLock();
    {
        ProfileScope zone("CacheRender", __FILE__, __LINE__);
        // Locked by hand because the lock outlives this scope: it is held until the frame is
        // drawn. The wait for it counts towards the CacheRender zone.
        simulationLock.Lock();
        if (!args.skipRender) game->ActualCacheRender(frame, args.frameTime);
        // The layers hold one frame's texts and shapes: what the cache did not take is dropped
        // rather than piled up under the next frame's.
        if (renderer) renderer->ClearDebugLayers();
    }
    if (threaded && args.simUpdateThread) {
        // The fields must be filled before the signal, as the thread reads them when it wakes.
        // This thread still holds the lock, so any part of the update that needs it waits for the
        // drawing to end.
        args.simUpdateThread->game = game;
        args.simUpdateThread->frameTime = args.frameTime;
        args.simUpdateThread->GetStartSemaphore().Signal();
    }
    if (renderer) renderer->BeginFrame();
    if (args.skipRender) {
        std::printf("tearing down\n");
    } else {
        game->DrawCacheRender(frame);
    }
    simulationLock.Unlock();
    // Comes after the unlock, so whoever wakes does not find the lock still held by this frame,
    // and before EndFrame and Swap, which the waiter need not sit through.
    if (threaded && args.frameSemaphore) args.frameSemaphore->Signal();
    // The main thread's own frame times its end and its swap.
    std::optional<ProfileScope> zone;
    if (!threaded) zone.emplace("EndFrame", __FILE__, __LINE__);
    if (renderer) renderer->EndFrame();
    game->ResetFrameScratch();
    zone.reset();
    if (!threaded) zone.emplace("Swap", __FILE__, __LINE__);
    if (WindowManager* window = game->GetWindowManager()) window->Swap();
}

void SetWindowMessageObserver(WindowMessageObserver observer, void* context) {
    gMessageObserver = observer;
    gMessageObserverContext = context;
}

// Runs on the calling thread. Handlers must leave their results in args: Post copies the block to
// the render thread and back, which is how the poster gets them.
void ExecuteRenderCommand(RenderThreadArgs& args) {
    switch (args.command) {
        case kRenderCommandWindowInitialize:
            InitializeWindow(args);
            break;
        case kRenderCommandDisplayMode:
            if (args.windowManager) args.windowManager->SetDisplayMode(args.display, args.mode, args.fullscreen);
            break;
        case kRenderCommandRendererMainThreadInitialize:
            // Keeps a failure from an earlier command in the same block: if the result comes in
            // false, the renderer is not started.
            args.result = args.result && args.renderer && args.renderer->Initialize();
            break;
        case kRenderCommandRendererInitialize:
            InitializeRendererOffMainThread(args);
            break;
        case kRenderCommandSimulationReset:
            args.result = args.simulation && args.simulation->Reset();
            break;
        case kRenderCommandMessagePump:
            PumpMessages(args);
            break;
        case kRenderCommandDrawOnly:
            DrawOnly(args);
            break;
        case kRenderCommandRendererShutdown:
            ShutdownRenderer(args);
            break;
        case kRenderCommandReleaseGameTargets:
            ReleaseGameTargets(args);
            break;
        case kRenderCommandDeviceFinish:
            if (args.device) args.device->GetDevice().Finish();
            break;
        case kRenderCommandDeviceTeardown:
            // The passes go while the resource managers still exist.
            if (args.game) args.game->DestroyFramePasses();
            if (args.device) args.device->DestroyResourceManagers();
            break;
        case kRenderCommandWindowShutdown:
            if (args.windowManager) args.windowManager->Shutdown();
            break;
        case kRenderCommandApplyWindowMode:
            ApplyWindowMode(args);
            break;
        case kRenderCommandCreateGameTargets:
            if (args.game) args.game->CreateRenderBuffers();
            break;
        case kRenderCommandFrame:
        // An unknown command draws a frame too. Threaded is true here even for inline commands, so
        // the update's start and the signal depend on whether args holds their pointers.
        default:
            RunFrame(args, true);
            break;
    }
}
