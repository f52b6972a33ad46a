#pragma once
// Events of the game shell: a numbered event with a small payload, listeners that receive them and
// dispatchers that route each event id to the listeners subscribed to it. Listeners and
// dispatchers forget each other when either is destroyed.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct cEvent {
    int32_t mType = 0;
    std::string mText;   // text input (id 2)
    int32_t mValue = 0;  // gesture (id 6), key code (id 1), mouse button (id 3) and other value events
    // Input events: the pointer (ids 0 and 3, y counted from the bottom) and whether the key or
    // button went down (ids 1 and 3).
    float mX = 0.0f;
    float mY = 0.0f;
    bool mDown = false;
};

class cEventDispatcher;

class cEventListener {
public:
    cEventListener() = default;
    virtual ~cEventListener();
    cEventListener(const cEventListener&) = delete;
    cEventListener& operator=(const cEventListener&) = delete;

    // True when the event was handled (dispatchers stop at the first listener that handles it).
    virtual bool OnEvent(const cEvent& event) = 0;

private:
    friend class cEventDispatcher;
    std::mutex mDispatchersLock;
    std::vector<cEventDispatcher*> mDispatchers;  // every dispatcher this listener was added to
};

class cEventDispatcher {
public:
    cEventDispatcher() = default;
    ~cEventDispatcher();
    cEventDispatcher(const cEventDispatcher&) = delete;
    cEventDispatcher& operator=(const cEventDispatcher&) = delete;

    void AddListener(cEventListener* listener, int32_t eventId);
    // Removes the listener from every id of this dispatcher.
    void RemoveListener(cEventListener* listener);
    // Sends the event to the listeners of its id in subscription order; true once one handled it.
    bool Dispatch(const cEvent& event);

private:
    friend class cEventListener;
    void Forget(cEventListener* listener);

    std::recursive_mutex mLock;
    std::vector<std::pair<int32_t, cEventListener*>> mListeners;
};
