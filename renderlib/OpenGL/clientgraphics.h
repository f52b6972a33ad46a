#pragma once
// The client program's window and render device: SDL2's window with its OpenGL ES 2 device where
// SDL's video runs on X11 or the client was given an X display (whose window then says why it does
// not open), else (logged once) the window without a display and the null device, and the client
// runs headless as it would without a screen.
#include <memory>

class cEventDispatcher;
class RenderDevice;
class RendererBase;
class WindowManager;

// Whether the client has an X display; asked once (sdlvideo.h: SDL's video stays started on it).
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
