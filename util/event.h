#pragma once
// Events of the game shell: a numbered event with a small payload, listeners that receive them and
// dispatchers that route each event id to the listeners subscribed to it, in subscription order.
// Delivery is immediate, on the sender's thread.
//
// Subscriptions are counted on both sides: a dispatcher lists a listener once per subscription,
// and a listener counts its subscriptions per dispatcher. Either side may be destroyed first;
// the other then forgets it.
//
// Threads: one lock guards every subscription table, so a listener may subscribe or unsubscribe
// on one thread while another thread dispatches. Handlers run outside the lock; a listener
// removed or destroyed while an event is being delivered is not called for it, and one added
// meanwhile is not called either. Removing a listener, and destroying one, waits until the
// deliveries to it that other threads have already begun have returned, so that no handler runs
// on a listener that is gone. A listener's own thread never waits for itself: a handler may
// remove or destroy its own listener. Because the base destructor runs after the derived object
// has been taken apart, a listener that other threads may dispatch to calls StopListening first
// thing in its own destructor.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct cEvent {
    virtual ~cEvent() = default;

    int32_t type = 0;
    std::string mText;   // text input (id 2), network-disconnect reason (id 7), pop-up text (id 12)
    int32_t mValue = 0;  // gesture (id 6), key code (id 1), mouse button (id 3) and other value events
    // Input events: the pointer (ids 0 and 3, y counted from the bottom) and whether the key or
    // button went down (ids 1 and 3).
    float mX = 0.0f;
    float mY = 0.0f;
    bool mDown = false;
    // Network disconnect (id 7): the details (when mHasDetails), whether the network layer
    // keeps the session (it ended it itself otherwise) and whether the game resets.
    std::string mDetails;
    bool mHasDetails = false;
    bool mKeep = false;
    bool mReset = false;
    // Player left (id 8, mValue the player entity's GUID): its disconnection notice had arrived.
    bool mLeftCleanly = false;
};

class cEventDispatcher;

class cEventListener {
public:
    cEventListener();
    // Leaves every dispatcher it is subscribed to.
    virtual ~cEventListener();
    cEventListener(const cEventListener&) = delete;
    cEventListener& operator=(const cEventListener&) = delete;

    // True when the listener handled the event; every listener is called either way.
    virtual bool HandleEvent(const cEvent& event) = 0;

    // Subscriptions held on the dispatcher (0 for none).
    int32_t GetSubscriptionCount(const cEventDispatcher* dispatcher) const;

protected:
    // Leaves every dispatcher, then waits for the deliveries to this listener under way on
    // other threads. Safe to call more than once.
    void StopListening();

private:
    friend class cEventDispatcher;
    std::map<cEventDispatcher*, int32_t> mSubscriptions;
    // Tells this listener from a later one made at the same address.
    uint64_t mSerial;
};

class cEventDispatcher {
public:
    cEventDispatcher() = default;
    // Takes back every subscription it holds from its listeners.
    ~cEventDispatcher();
    cEventDispatcher(const cEventDispatcher&) = delete;
    cEventDispatcher& operator=(const cEventDispatcher&) = delete;

    // Appends the listener to the id's list, also when it stands there already.
    void AddListener(cEventListener* listener, int32_t type);
    // Removes the listener from every id of this dispatcher; returns once no other thread is
    // delivering an event of this dispatcher to it.
    void RemoveListener(cEventListener* listener);
    // Removes the listener's first subscription to the id; nothing when it has none. Returns once
    // no other thread is delivering an event of that id of this dispatcher to it.
    void RemoveListener(cEventListener* listener, int32_t type);
    // Calls every listener of the event's id; the OR of their results. False for an id nobody
    // subscribed to.
    bool Dispatch(const cEvent& event);

private:
    friend class cEventListener;
    // Under the tables' lock.
    bool IsSubscribed(const cEventListener* listener, uint64_t serial, int32_t type) const;
    void Forget(cEventListener* listener, int32_t removed);

    std::map<int32_t, std::vector<cEventListener*>> mListeners;
};
