/*
 * Feeds window messages into an input manager and collects the events that come back. The recorder
 * registers as the manager's event callback, copies each event into a vector under a mutex, and
 * gives up the batch on request. The posting helpers build one message and deliver it on the
 * calling thread, so a test chooses which thread plays the window.
 */
#pragma once
// What the input tests share: a recorder of the events a manager hands out, and short ways to
// post window messages.
#include <mutex>
#include <vector>

#include "inputlib/inputevent.h"
#include "inputlib/inputmanager.h"
#include "platform/windowmessage.h"

namespace inputtest {

// The manager keeps a raw pointer to the recorder, so it must outlive the recorder, whose
// destructor unhooks the callback.
class EventRecorder {
public:
    explicit EventRecorder(Input::IInputManager& manager) : mManager(manager) {
        manager.SetEventCallback(&EventRecorder::Record, this);
    }
    ~EventRecorder() { mManager.SetEventCallback(nullptr, nullptr); }

    // The swap empties the recorder under the lock, so the next call returns just what came after
    // this one.
    std::vector<InputEvent> Take() {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<InputEvent> events;
        events.swap(mEvents);
        return events;
    }

private:
    // Static because the callback is a plain function pointer; the recorder comes back through the
    // user data.
    static void Record(void* self, const InputEvent* event) {
        auto* recorder = static_cast<EventRecorder*>(self);
        std::lock_guard<std::mutex> lock(recorder->mMutex);
        recorder->mEvents.push_back(*event);
    }

    Input::IInputManager& mManager;
    std::mutex mMutex;
    std::vector<InputEvent> mEvents;
};

inline void KeyDown(WindowMessageListener& target, uint32_t virtualKey, bool repeat = false) {
    target.HandleWindowMessage(WindowMessage::Key(WindowMessage::KeyDown, virtualKey, repeat));
}
inline void KeyUp(WindowMessageListener& target, uint32_t virtualKey) {
    target.HandleWindowMessage(WindowMessage::Key(WindowMessage::KeyUp, virtualKey));
}
inline void MoveMouse(WindowMessageListener& target, int32_t x, int32_t y) {
    target.HandleWindowMessage(WindowMessage::Mouse(WindowMessage::MouseMove, x, y));
}
inline void Button(WindowMessageListener& target, WindowMessage::Kind kind, uint8_t button, int32_t x = 0,
                   int32_t y = 0) {
    WindowMessage message = WindowMessage::Mouse(kind, x, y);
    message.button = button;
    target.HandleWindowMessage(message);
}
inline void Wheel(WindowMessageListener& target, int32_t delta, int32_t x = 0, int32_t y = 0) {
    WindowMessage message = WindowMessage::Mouse(WindowMessage::MouseWheel, x, y);
    message.wheelDelta = delta;
    target.HandleWindowMessage(message);
}

}  // namespace inputtest
