#include "gamelib/windowsystemwatch.h"

#include <atomic>

namespace WindowSystemWatch {

namespace {

// When the step waiting now began, or went on after work that waits elsewhere; 0 while none.
std::atomic<Clock::rep> gStart{0};
std::atomic<const char*> gWhat{""};
// The calling thread's open steps.
thread_local int tSteps = 0;

// Never 0: the clock's epoch is long past.
Clock::rep Now() { return Clock::now().time_since_epoch().count(); }

}  // namespace

Step::Step(const char* what) : mOuter(tSteps++ == 0) {
    if (!mOuter) return;
    gWhat.store(what, std::memory_order_release);
    gStart.store(Now(), std::memory_order_release);
}

Step::~Step() {
    --tSteps;
    if (mOuter) gStart.store(0, std::memory_order_release);
}

Elsewhere::Elsewhere() : mSteps(tSteps), mWhat(gWhat.load(std::memory_order_acquire)) {
    if (mSteps == 0) return;
    gStart.store(0, std::memory_order_release);
    tSteps = 0;
}

Elsewhere::~Elsewhere() {
    if (mSteps == 0) return;
    tSteps = mSteps;
    gWhat.store(mWhat, std::memory_order_release);
    gStart.store(Now(), std::memory_order_release);
}

Wait Current() {
    const Clock::rep start = gStart.load(std::memory_order_acquire);
    if (start == 0) return {};
    return {Clock::now().time_since_epoch() - Clock::duration(start), gWhat.load(std::memory_order_acquire)};
}

}  // namespace WindowSystemWatch
