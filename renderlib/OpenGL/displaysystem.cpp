#include "renderlib/OpenGL/displaysystem.h"

#include <SDL2/SDL.h>

#include "renderlib/OpenGL/eswindow.h"

namespace {

DisplayRect RectOf(const SDL_Rect& rect) { return DisplayRect{rect.x, rect.y, rect.w, rect.h}; }

DisplayMode ModeOf(const SDL_DisplayMode& mode) {
    return DisplayMode{mode.w, mode.h, mode.refresh_rate, static_cast<int32_t>(SDL_BYTESPERPIXEL(mode.format))};
}

}  // namespace

std::vector<DisplayDevice> DisplaySystem::ListDisplays() {
    std::vector<DisplayDevice> displays;
    const int count = SDL_GetNumVideoDisplays();
    for (int d = 0; d < count; ++d) {
        DisplayDevice device;
        const char* name = SDL_GetDisplayName(d);
        device.name = name ? name : "";
        SDL_Rect rect{};
        if (SDL_GetDisplayBounds(d, &rect) == 0) device.bounds = RectOf(rect);
        device.workArea = SDL_GetDisplayUsableBounds(d, &rect) == 0 ? RectOf(rect) : device.bounds;
        const int modes = SDL_GetNumDisplayModes(d);
        for (int m = 0; m < modes; ++m) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(d, m, &mode) == 0) device.modes.push_back(ModeOf(mode));
        }
        displays.push_back(std::move(device));
    }
    return displays;
}

bool DisplaySystem::GetCurrentMode(int32_t display, DisplayMode& mode) {
    SDL_DisplayMode current{};
    if (SDL_GetCurrentDisplayMode(display, &current) != 0) return false;
    mode = ModeOf(current);
    return true;
}

bool DisplaySystem::CreateWindow(NativeWindowContext& context, const char* title, int32_t width, int32_t height,
                                 uint32_t flags) {
    return esCreateWindow(&context, title, width, height, flags);
}

bool DisplaySystem::SetFullscreenMode(SDL_Window* window, const DisplayMode& mode) {
    SDL_DisplayMode wanted{};
    wanted.format = SDL_PIXELFORMAT_RGB888;
    wanted.w = mode.width;
    wanted.h = mode.height;
    wanted.refresh_rate = mode.refresh;
    return window && SDL_SetWindowDisplayMode(window, &wanted) == 0 &&
           SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0;
}

bool DisplaySystem::SetWindowedMode(SDL_Window* window) {
    return window && SDL_SetWindowFullscreen(window, 0) == 0;
}
