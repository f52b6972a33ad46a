#pragma once
// Window messages from timed steps instead of a window, for tests and headless runs: each step
// is posted once its time has come, in time order (steps of one time in the order added).
#include <cstddef>
#include <vector>

#include "platform/windowmessage.h"

class ScriptedMessageSource {
public:
    void Add(float time, const WindowMessage& message);
    // Moves the source's clock on by seconds and posts every step due by then; answers how many.
    size_t Advance(float seconds, WindowMessageListener& listener);
    bool IsDone() const { return mNext == mSteps.size(); }
    float GetTime() const { return mTime; }

private:
    struct Step {
        float time;
        WindowMessage message;
    };
    std::vector<Step> mSteps;
    size_t mNext = 0;
    float mTime = 0.0f;
};
