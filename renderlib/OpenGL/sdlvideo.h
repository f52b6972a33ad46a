#pragma once
// SDL's video on the X display the client was given (DISPLAY). Only X11 will do: on another driver
// (Wayland, KMS, or SDL's off-screen one) a window opens that EGL cannot draw in, so a session on
// Wayland opens the window through XWayland's display, and without DISPLAY there is no display.
#include <string>

// Starts SDL's video (one more reference to it); false, with why in `error`, when it does not start:
// SDL's error, or that no display was given (not asking SDL then). A refused connection is tried
// again for a moment (once per display): an X server refuses the connections made while it resets
// after its last client left. Called on the thread that starts the program's video.
bool StartSdlVideo(std::string& error);
// The display the client was given ("" when DISPLAY is unset or empty).
std::string GivenXDisplay();
// What a client without DISPLAY is told: that there is no display, and on a Wayland desktop where
// its window would open.
std::string NoDisplayText();
