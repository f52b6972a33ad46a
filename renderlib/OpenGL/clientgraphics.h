#pragma once
// The client program's window and render device: SDL2's window with its OpenGL ES 2 device where
// SDL's video runs on X11, else (logged once) the window without a display and the null device,
// and the client runs headless as it would without a screen.
#include <memory>

class cEventDispatcher;
class RenderDevice;
class RendererBase;
class WindowManager;

// Whether SDL's video starts on X11 here; asked once, started and stopped again.
bool IsClientVideoAvailable();
WindowManager* MakeClientWindow(RendererBase* renderer, cEventDispatcher* systemEvents);
std::unique_ptr<RenderDevice> MakeClientDevice();
// The game renderer's message box: SDL's modal box with one OK button (no owner window). Shown only
// where SDL's video runs on X11, so that a headless client never blocks on it.
void ShowClientMessageBox(const char* caption, const char* text);
// The program's answer to "is this the render thread", given to every device made here.
void SetClientRenderThreadQuery(bool (*query)());
