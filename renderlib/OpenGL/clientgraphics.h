#pragma once
// The client program's window and render device: SDL2's window on X11 with its OpenGL ES 2 device,
// whose start says why when there is no window to be had (no display, a display that is not there,
// no EGL for it) and so ends the client's start. Only where the environment asks for it
// (GLR_CLIENT_HEADLESS=1, as the end-to-end tests run the client) does the client run without a
// window: the window without a display and the null device, logged once.
#include <memory>

class cEventDispatcher;
class RenderDevice;
class RendererBase;
class WindowManager;

inline constexpr const char* kClientHeadlessVariable = "GLR_CLIENT_HEADLESS";

// Whether the environment asks for a client without a window; read once.
bool IsClientHeadless();
// Whether SDL's video runs on the client's X display; asked once (sdlvideo.h: SDL's video stays
// started on it). Never for a headless client.
bool IsClientVideoAvailable();
WindowManager* MakeClientWindow(RendererBase* renderer, cEventDispatcher* systemEvents);
std::unique_ptr<RenderDevice> MakeClientDevice();
// The game renderer's message box: SDL's modal box with one OK button (no owner window), in a
// process of its own (platform/sdl/sdlmessagebox.h). Shown only where SDL's video runs on X11, so
// that a headless client never blocks on it. Once the program is being ended (the ending query
// answers true, or the game's window was asked to close) no box is shown, and one that is up is
// taken down, so that the frame it holds goes on to the program's shutdown; the window's close
// stays queued for the window's pump.
void ShowClientMessageBox(const char* caption, const char* text);
// The program's answer to "is it being ended" (a console close event); null for never.
void SetClientEndingQuery(bool (*ending)());
// The program's answer to "is this the render thread", given to every device made here.
void SetClientRenderThreadQuery(bool (*query)());
