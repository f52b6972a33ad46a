#include "renderlib/OpenGL/clientgraphics.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/sdl/sdlmessagebox.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/OpenGL/sdlvideo.h"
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

// SDL's video stays started for the program's life once it runs on X11: letting go of it would
// close the display's only connection, and the X server that resets then refuses the window
// manager's connection a moment later.
bool ProbeVideo() {
    std::string error;
    if (!StartSdlVideo(error)) {
        // The display the client was given is named by its window's start, which fails.
        if (!GivenXDisplay().empty()) return true;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "No display (%s): the client runs without a window", error.c_str());
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "x11") == 0) return true;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "No X11 display (SDL video on %s): the client runs without a window",
        driver ? driver : "nothing");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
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
