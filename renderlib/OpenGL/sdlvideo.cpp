#include "renderlib/OpenGL/sdlvideo.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// How long a refused X connection is tried again: an X server's reset lasts milliseconds, more on
// a loaded machine; a display that is not there at all costs a client this much before it says so.
constexpr int kConnectAttempts = 20;
constexpr auto kConnectPause = std::chrono::milliseconds(100);

}  // namespace

std::string GivenXDisplay() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

std::string NoDisplayText() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return std::string("there is no display (DISPLAY is not set)") +
           (wayland && *wayland ? "; on Wayland the window opens on XWayland's X display" : "");
}

bool StartSdlVideo(std::string& error) {
    // A display that refused for the whole wait once is not waited for again.
    static std::string refused;
    const std::string display = GivenXDisplay();
    if (display.empty()) {
        error = NoDisplayText();
        return false;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    const int attempts = display == refused ? 1 : kConnectAttempts;
    for (int attempt = 1;; ++attempt) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
        error = SDL_GetError();
        if (attempt >= attempts) break;
        std::this_thread::sleep_for(kConnectPause);
    }
    refused = display;
    return false;
}
