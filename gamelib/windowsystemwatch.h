#pragma once
// How long the client has been waiting on the window system in its current step, for the watchdog
// of a stop (gloamreach/stopwatchdog.h): an X server or a driver that stops answering holds such a
// step for good. The steps are the render commands that wait on the window system (the window's
// start, modes and end, the pump, the frames, the renderer's end and the device's teardown; see
// renderjobthread.cpp) and the release of the window, which closes the connection to the display
// on the thread that opened it. The render protocol runs one step at a time (its commands are a
// rendezvous, and the window goes after the last of them), so one clock serves them all.
#include <chrono>

namespace WindowSystemWatch {

using Clock = std::chrono::steady_clock;

// What the steps are called in the watchdog's line: the render thread's, and the window's release.
inline constexpr const char* kRenderCommand = "The render thread has been stuck in one command";
inline constexpr const char* kWindowRelease = "The window's release has been stuck";

// Marks the calling thread's work as a wait on the window system while it lives; what names it.
// Within another step of the same thread it adds nothing: the outer one counts.
class Step {
public:
    explicit Step(const char* what);
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    bool mOuter;
};

// Marks work within a step as waiting on something else by design (a simulation's teardown waits
// for its world generation): the step's clock stops, and starts again from the scope's end. A
// step opened within counts on its own.
class Elsewhere {
public:
    Elsewhere();
    ~Elsewhere();
    Elsewhere(const Elsewhere&) = delete;
    Elsewhere& operator=(const Elsewhere&) = delete;

private:
    int mSteps;
    const char* mWhat;
};

struct Wait {
    Clock::duration time{};  // zero while no step waits
    const char* what = "";
};
// The step waiting now, from any thread.
Wait Current();

}  // namespace WindowSystemWatch
