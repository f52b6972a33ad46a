// Events: delivery to every subscriber, counted subscriptions on both sides, removal and
// destruction on either side, and subscriptions changing while another thread dispatches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/event.h"

namespace {

// Appends "<name><type>" to a shared trace for every event it is given.
struct Recorder : cEventListener {
    // The trace is kept by reference, so the string has to outlive the recorder; the scenarios
    // declare it first for that reason.
    Recorder(std::string& trace, const char* name, bool handles = false) : trace(trace), name(name), handles(handles) {}
    bool HandleEvent(const cEvent& event) override {
        trace += name + std::to_string(event.type) + " ";
        // Runs after the trace entry is written, so the event is recorded before the hook changes
        // any subscription.
        if (onEvent) onEvent();
        return handles;
    }
    std::string& trace;
    std::string name;
    // Returned from HandleEvent. True makes Dispatch report the event as handled but must not stop
    // delivery to later listeners.
    bool handles;
    // Optional hook that runs inside a delivery; scenarios use it to add, remove or destroy
    // listeners while Dispatch is still going through them.
    std::function<void()> onEvent;
};

cEvent Make(int32_t type) {
    cEvent event;
    event.type = type;
    return event;
}

// The trailing space is part of the expected traces, as it is in the recorder's entries.
std::string Result(bool handled) { return handled ? "-> true " : "-> false "; }

struct Case {
    const char* name;
    // Runs the scenario and returns its trace.
    std::function<std::string()> run;
    // Compared with the whole trace, so order, repeats and spaces count.
    const char* expected;
};

TEST(EventDispatcher, DeliveryAndSubscriptionCases) {
    const std::vector<Case> cases = {
        {"an id nobody subscribed to calls nothing",
         [] {
             std::string trace;
             cEventDispatcher dispatcher;
             Recorder a(trace, "a");
             dispatcher.AddListener(&a, 1);
             return trace + Result(dispatcher.Dispatch(Make(7)));
         },
         "-> false "},
        {"every listener is called after one handled the event",
         [] {
             std::string trace;
             cEventDispatcher dispatcher;
             // Only a reports the event as handled; one true among the listeners is enough for
             // Dispatch to return true.
             Recorder a(trace, "a", true), b(trace, "b");
             dispatcher.AddListener(&a, 2);
             dispatcher.AddListener(&b, 2);
             return trace += Result(dispatcher.Dispatch(Make(2)));
         },
         "a2 b2 -> true "},
        {"a listener subscribed twice hears the event twice",
         [] {
             std::string trace;
             cEventDispatcher dispatcher;
             Recorder a(trace, "a");
             dispatcher.AddListener(&a, 3);
             dispatcher.AddListener(&a, 3);
             dispatcher.Dispatch(Make(3));
             // The count is of subscriptions, not of distinct ids: the same id added twice gives
             // 2.
             return trace + "count " + std::to_string(a.GetSubscriptionCount(&dispatcher));
         },
         "a3 a3 count 2"},
        {"a destroyed listener leaves every id of every dispatcher",
         [] {
             std::string trace;
             cEventDispatcher first, second;
             Recorder keep(trace, "k");
             {
                 // The inner scope ends this listener before the dispatches below, so a "g" in the
                 // trace would mean that a dispatcher still held it.
                 Recorder gone(trace, "g");
                 first.AddListener(&gone, 1);
                 first.AddListener(&gone, 2);
                 second.AddListener(&gone, 1);
             }
             // Only id 1 of the first dispatcher gets a live listener, so event 2 and the second
             // dispatcher must reach nobody.
             first.AddListener(&keep, 1);
             first.Dispatch(Make(1));
             first.Dispatch(Make(2));
             return trace + Result(second.Dispatch(Make(1)));
         },
         "k1 -> false "},
        {"a dispatcher destroyed first leaves its listeners' tables",
         [] {
             std::string trace;
             auto listener = std::make_unique<Recorder>(trace, "a");
             auto dispatcher = std::make_unique<cEventDispatcher>();
             // Saved because reset() clears the owning pointer. After that the address can serve
             // only as a key for looking up the count, since the object is gone.
             const cEventDispatcher* address = dispatcher.get();
             dispatcher->AddListener(listener.get(), 1);
             dispatcher->AddListener(listener.get(), 4);
             dispatcher->AddListener(listener.get(), 9);
             trace += "count " + std::to_string(listener->GetSubscriptionCount(address)) + " ";
             dispatcher.reset();
             trace += "count " + std::to_string(listener->GetSubscriptionCount(address));
             listener.reset();  // must not reach the destroyed dispatcher
             return trace;
         },
         "count 3 count 0"},
        {"leaving one id keeps the others and counts one less",
         [] {
             std::string trace;
             cEventDispatcher dispatcher;
             Recorder a(trace, "a");
             dispatcher.AddListener(&a, 1);
             dispatcher.AddListener(&a, 9);
             dispatcher.RemoveListener(&a, 1);
             dispatcher.RemoveListener(&a, 5);  // not subscribed: nothing changes
             dispatcher.Dispatch(Make(1));
             dispatcher.Dispatch(Make(9));
             return trace + "count " + std::to_string(a.GetSubscriptionCount(&dispatcher));
         },
         "a9 count 1"},
        {"a listener added during delivery waits for the next event",
         [] {
             std::string trace;
             cEventDispatcher dispatcher;
             Recorder a(trace, "a"), late(trace, "late");
             // The hook subscribes to the same id that is being delivered. Were the new entry
             // visited in the same pass, the first part of the trace would read "a6 late6".
             a.onEvent = [&] { dispatcher.AddListener(&late, 6); };
             dispatcher.AddListener(&a, 6);
             dispatcher.Dispatch(Make(6));
             trace += "| ";
             // Without this the second dispatch would subscribe late once more.
             a.onEvent = nullptr;
             dispatcher.Dispatch(Make(6));
             return trace;
         },
         "a6 | a6 late6 "},
        {"a listener removed during delivery is not called",
         [] {
             std::string trace;
             cEventDispatcher dispatcher;
             Recorder a(trace, "a"), b(trace, "b");
             // Without an id the call drops b from every id. As a is called first, b is still
             // waiting for its turn when it is removed.
             a.onEvent = [&] { dispatcher.RemoveListener(&b); };
             dispatcher.AddListener(&a, 2);
             dispatcher.AddListener(&b, 2);
             // operator+ takes trace by reference and reads it after Dispatch has returned, so the
             // "a2 " added during delivery is in the result.
             return trace + Result(dispatcher.Dispatch(Make(2)));
         },
         "a2 -> false "},
        {"a listener destroyed during delivery is not called",
         [] {
             std::string trace;
             cEventDispatcher dispatcher;
             Recorder a(trace, "a");
             auto b = std::make_unique<Recorder>(trace, "b");
             // The destruction happens on the dispatching thread, inside a's handler. It therefore
             // has to finish while that dispatch is still running; waiting for the dispatch to end
             // would block forever.
             a.onEvent = [&] { b.reset(); };
             dispatcher.AddListener(&a, 2);
             dispatcher.AddListener(b.get(), 2);
             dispatcher.Dispatch(Make(2));
             return trace;
         },
         "a2 "},
        {"leaving every id, then the dispatcher going first, leaves nothing behind",
         [] {
             std::string trace;
             auto listener = std::make_unique<Recorder>(trace, "a");
             auto dispatcher = std::make_unique<cEventDispatcher>();
             dispatcher->AddListener(listener.get(), 1);
             dispatcher->AddListener(listener.get(), 2);
             // Both sides must forget the link: the dispatcher its entries and the listener its
             // count. A leftover on either side would point to a destroyed object after the resets
             // below.
             dispatcher->RemoveListener(listener.get());
             trace += "count " + std::to_string(listener->GetSubscriptionCount(dispatcher.get()));
             dispatcher.reset();
             listener.reset();  // must not reach the destroyed dispatcher
             return trace;
         },
         "count 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// One thread dispatches while another subscribes and unsubscribes listeners that live throughout.
TEST(EventDispatcher, SubscriptionsChangeWhileAnotherThreadDispatches) {
    struct Counter : cEventListener {
        bool HandleEvent(const cEvent&) override {
            // Relaxed order is enough because the totals are read after the join, which already
            // makes the other thread's writes visible.
            calls.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        std::atomic<int> calls{0};
    };
    // Declared before the listeners, so it is destroyed after them and those still subscribed at
    // the end can leave a live dispatcher.
    cEventDispatcher dispatcher;
    std::vector<std::unique_ptr<Counter>> listeners;
    for (int i = 0; i < 8; ++i) listeners.push_back(std::make_unique<Counter>());
    Counter steady;
    // Subscribed before the thread starts and not removed, so it must hear exactly kRounds events
    // however the other subscriptions change.
    dispatcher.AddListener(&steady, 1);

    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    std::thread dispatching([&] {
        for (int i = 0; i < kRounds; ++i) dispatcher.Dispatch(Make(1));
        done.store(true);
    });
    // Runs for as long as the other thread dispatches, so the two overlap whatever their speed.
    for (int round = 0; !done.load(); ++round) {
        Counter& listener = *listeners[round % listeners.size()];
        dispatcher.AddListener(&listener, 1);
        // Alternates between the two forms of removal. With 8 listeners and a period of 3,
        // listener 0 comes up in rounds 0, 8 and 16 and so meets both forms. Either way the round
        // ends with no subscription left, which the zero counts after the join rely on.
        if (round % 3 == 0) {
            dispatcher.RemoveListener(&listener);
        } else {
            dispatcher.RemoveListener(&listener, 1);
        }
    }
    dispatching.join();
    EXPECT_EQ(steady.calls.load(), kRounds);
    for (const auto& listener : listeners) EXPECT_EQ(listener->GetSubscriptionCount(&dispatcher), 0);

    // Clears the counts to check that the dispatcher still works after the churn: the listener
    // added again hears the event once, the one left out hears nothing.
    for (const auto& listener : listeners) listener->calls.store(0);
    dispatcher.AddListener(listeners[0].get(), 1);
    dispatcher.Dispatch(Make(1));
    EXPECT_EQ(listeners[0]->calls.load(), 1);
    EXPECT_EQ(listeners[1]->calls.load(), 0);
}

// A listener is destroyed on one thread while another thread is inside its handler: the
// destruction waits for the handler, which still writes to the listener after the destroying
// thread has begun (a use after free, reported by AddressSanitizer, without that wait). Every wait
// is bounded.
TEST(EventDispatcher, DestroyingAListenerWaitsForItsDeliveryOnAnotherThread) {
    using Clock = std::chrono::steady_clock;
    // The three flags order the threads: the handler reports that it has started, the test
    // announces the destruction, and the handler reports that it has finished. They live outside
    // the listener, so the last one can be read after the listener is gone.
    std::atomic<bool> inHandler{false};
    std::atomic<bool> destroying{false};
    std::atomic<bool> handlerDone{false};
    struct Slow : cEventListener {
        Slow(std::atomic<bool>& in, std::atomic<bool>& destroying, std::atomic<bool>& done)
            : in(in), destroying(destroying), done(done) {}
        // Unsubscribing here, and not only in the base destructor, makes the wait happen while the
        // members of this class still exist. Once this body ends, state is destroyed, and a
        // handler still running would write to a dead string.
        ~Slow() override { StopListening(); }
        bool HandleEvent(const cEvent& event) override {
            in.store(true);
            const auto limit = Clock::now() + std::chrono::seconds(2);
            while (!destroying.load() && Clock::now() < limit) std::this_thread::yield();
            // The flag is set just before the destruction starts, so this pause gives the other
            // thread time to enter the destructor and begin waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            state.assign(64, 'x');  // the listener's own memory, after its destruction began
            done.store(true);
            return true;
        }
        std::atomic<bool>& in;
        std::atomic<bool>& destroying;
        std::atomic<bool>& done;
        std::string state;
    };
    cEventDispatcher dispatcher;
    auto listener = std::make_unique<Slow>(inHandler, destroying, handlerDone);
    dispatcher.AddListener(listener.get(), 5);
    std::thread dispatching([&] { dispatcher.Dispatch(Make(5)); });
    const auto limit = Clock::now() + std::chrono::seconds(2);
    while (!inHandler.load() && Clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(inHandler.load());
    // Must come before the reset: the reset waits for the handler, and the handler waits for this
    // flag until its two-second limit.
    destroying.store(true);
    listener.reset();
    EXPECT_TRUE(handlerDone.load());  // the destruction returned only after the handler
    dispatching.join();
}

// Listeners made, subscribed and destroyed on one thread while another dispatches to them without
// pause: no handler runs on a destroyed or half-destroyed listener (ThreadSanitizer and
// AddressSanitizer watch), and the steady listener hears every event.
TEST(EventDispatcher, ListenersComeAndGoWhileAnotherThreadDispatches) {
    struct Counted : cEventListener {
        explicit Counted(std::atomic<int>& total) : total(total) {}
        // Stops delivery before the derived part goes away; otherwise an event could arrive when
        // only the base class is left.
        ~Counted() override { StopListening(); }
        bool HandleEvent(const cEvent&) override {
            // A plain int is enough: only the dispatching thread increments it, and the test reads
            // it after the join.
            ++own;
            total.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        std::atomic<int>& total;
        int own = 0;
    };
    // Declared before the dispatcher and the listeners because they hold a reference to it or call
    // code that does, so it has to be destroyed last.
    std::atomic<int> total{0};
    cEventDispatcher dispatcher;
    Counted steady(total);
    dispatcher.AddListener(&steady, 1);
    constexpr int kRounds = 3000;
    std::atomic<bool> done{false};
    std::thread dispatching([&] {
        for (int i = 0; i < kRounds; ++i) dispatcher.Dispatch(Make(1));
        done.store(true);
    });
    while (!done.load()) {
        // A new listener in each pass, destroyed at the closing brace while the other thread may
        // be in the middle of a dispatch.
        auto passing = std::make_unique<Counted>(total);
        dispatcher.AddListener(passing.get(), 1);
        // The second subscription to the same id means the destruction has two entries to remove,
        // not just one.
        dispatcher.AddListener(passing.get(), 1);
        // Gives the dispatching thread a chance to reach the new listener before it is destroyed.
        std::this_thread::yield();
    }
    dispatching.join();
    EXPECT_EQ(steady.own, kRounds);
    // Only a lower bound can be tested: the steady listener accounts for 3000 calls, and the
    // passing ones add a number that depends on timing.
    EXPECT_GE(total.load(), kRounds);
}

}  // namespace
