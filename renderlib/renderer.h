#pragma once
// The graphics device as the engine sees it. This part holds the frame callbacks: functions the
// end of every drawn frame calls in the order they were added (the frame-delayed resource
// managers free what was released a frame earlier through them).
#include <utility>
#include <vector>

#include "systemlib/criticalsection.h"

class Renderer {
public:
    using FrameCallback = void (*)(void* userData);

    Renderer() = default;
    virtual ~Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void AddFrameCallback(FrameCallback function, void* userData);
    // Removes the first pair equal in both members; nothing when there is none.
    void RemoveFrameCallback(FrameCallback function, void* userData);
    // Calls every frame callback in list order.
    void EndFrame();

private:
    // Managers register from other threads than the one that ends frames.
    CriticalSection mCallbackLock;
    std::vector<std::pair<FrameCallback, void*>> mFrameCallbacks;
};
