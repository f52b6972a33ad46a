#include "platform/scriptedmessagesource.h"

#include <algorithm>

void ScriptedMessageSource::Add(float time, const WindowMessage& message) {
    // After every step of the same time, and never before one already posted.
    auto at = std::upper_bound(mSteps.begin() + static_cast<std::ptrdiff_t>(mNext), mSteps.end(), time,
                               [](float t, const Step& step) { return t < step.time; });
    mSteps.insert(at, Step{time, message});
}

size_t ScriptedMessageSource::Advance(float seconds, WindowMessageListener& listener) {
    mTime += seconds;
    size_t posted = 0;
    while (mNext < mSteps.size() && mSteps[mNext].time <= mTime) {
        // A copy: the listener may add steps meanwhile.
        const WindowMessage message = mSteps[mNext++].message;
        listener.HandleWindowMessage(message);
        ++posted;
    }
    return posted;
}
