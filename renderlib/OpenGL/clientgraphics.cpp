#include "renderlib/OpenGL/clientgraphics.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/sdl/sdlmessagebox.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/OpenGL/sdlwindowmanager.h"
#include "renderlib/nullrenderdevice.h"
#include "systemlib/logger.h"

namespace {

std::atomic<bool (*)()> gRenderThreadQuery{nullptr};
std::atomic<bool (*)()> gEndingQuery{nullptr};

// The program's own file: the box runs in a process of it.
constexpr char kProgram[] = "/proc/self/exe";

// The window is asked on its own thread only (the render thread's boxes).
bool IsProgramEnding() {
    if (bool (*ending)() = gEndingQuery.load(); ending && ending()) return true;
    bool (*onRenderThread)() = gRenderThreadQuery.load();
    SdlWindowManager* window = SdlWindowManager::GetCurrent();
    return window && onRenderThread && onRenderThread() && window->IsCloseRequested();
}

bool ProbeVideo() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "No display (%s): the client runs without a window", SDL_GetError());
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool x11 = driver && std::strcmp(driver, "x11") == 0;
    if (!x11)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "No X11 display (SDL video on %s): the client runs without a window",
            driver ? driver : "nothing");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return x11;
}

}  // namespace

bool IsClientVideoAvailable() {
    static const bool available = ProbeVideo();
    return available;
}

WindowManager* MakeClientWindow(RendererBase* renderer, cEventDispatcher* systemEvents) {
    if (!IsClientVideoAvailable()) return new WindowManager(renderer, systemEvents);
    return new SdlWindowManager(renderer, systemEvents);
}

std::unique_ptr<RenderDevice> MakeClientDevice() {
    if (!IsClientVideoAvailable()) return std::make_unique<NullRenderDevice>();
    auto device = std::make_unique<GLES2RenderDevice>();
    device->SetRenderThreadQuery(gRenderThreadQuery.load());
    return device;
}

void SetClientRenderThreadQuery(bool (*query)()) { gRenderThreadQuery.store(query); }

void ShowClientMessageBox(const char* caption, const char* text) {
    if (!IsClientVideoAvailable() || IsProgramEnding()) return;
    ShowMessageBoxProcess(kProgram, caption, text, &IsProgramEnding);
}

void SetClientEndingQuery(bool (*ending)()) { gEndingQuery.store(ending); }
