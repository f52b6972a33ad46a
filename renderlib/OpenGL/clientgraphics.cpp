#include "renderlib/OpenGL/clientgraphics.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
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

bool ReadHeadless() {
    const char* value = std::getenv(kClientHeadlessVariable);
    const bool headless = value && std::strcmp(value, "1") == 0;
    if (headless)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s=1: the client runs without a window", kClientHeadlessVariable);
    return headless;
}

// SDL's video stays started for the program's life once it runs: letting go of it would close the
// display's only connection, and the X server that resets then refuses the window manager's
// connection a moment later. Where it does not start, the window's start says why.
bool ProbeVideo() {
    std::string error;
    return !IsClientHeadless() && StartSdlVideo(error);
}

}  // namespace

bool IsClientHeadless() {
    static const bool headless = ReadHeadless();
    return headless;
}

bool IsClientVideoAvailable() {
    static const bool available = ProbeVideo();
    return available;
}

WindowManager* MakeClientWindow(RendererBase* renderer, cEventDispatcher* systemEvents) {
    if (IsClientHeadless()) return new WindowManager(renderer, systemEvents);
    IsClientVideoAvailable();
    return new SdlWindowManager(renderer, systemEvents);
}

std::unique_ptr<RenderDevice> MakeClientDevice() {
    if (IsClientHeadless()) return std::make_unique<NullRenderDevice>();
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
