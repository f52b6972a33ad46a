#pragma once
// The hardware survey's graphics adapter, which only the device and the window know once they are
// up: the device names the adapter, its memory and its driver, the window the current mode of its
// display. The device and window without a display (the dedicated server's) know none of it, so
// there the GPU object keeps its empty texts and zeros.
#include <string>

class Renderer;
class WindowManager;

// The survey text with its GPU object filled from the initialised device and the window (either
// may be null). A text that is no survey comes back as it is.
std::string CompleteGraphicsSurvey(const std::string& survey, const Renderer* renderer, WindowManager* window);
