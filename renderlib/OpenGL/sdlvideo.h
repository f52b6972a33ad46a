#pragma once
// SDL's video on the display the client was given. With DISPLAY set only X11 will do: on another
// driver (Wayland, or SDL's off-screen one) a window opens that EGL cannot draw in. Without DISPLAY,
// SDL chooses, and a client whose video is not X11 runs headless.
#include <string>

// Starts SDL's video (one more reference to it); false, with SDL's error in `error`, when it does
// not start. On X11 a refused connection is tried again for a moment (once per display): an X
// server refuses the connections made while it resets after its last client left. Called on the
// thread that starts the program's video.
bool StartSdlVideo(std::string& error);
// The display the client was given ("" when DISPLAY is unset or empty).
std::string GivenXDisplay();
