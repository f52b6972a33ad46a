// Listeners and dispatchers forget each other whichever goes first.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "util/event.h"

namespace {

struct Recorder : cEventListener {
    explicit Recorder(bool handles = false) : handles(handles) {}
    bool OnEvent(const cEvent& event) override {
        seen.push_back(event.mType * 100 + event.mValue);
        return handles;
    }
    std::vector<int> seen;
    bool handles;
};

cEvent Make(int32_t id, int32_t value = 0) {
    cEvent event;
    event.mType = id;
    event.mValue = value;
    return event;
}

TEST(EventDispatcher, RoutesByIdInOrderAndStopsAtTheFirstHandler) {
    cEventDispatcher dispatcher;
    Recorder first, handler(true), last;
    dispatcher.AddListener(&first, 2);
    dispatcher.AddListener(&handler, 2);
    dispatcher.AddListener(&last, 2);
    dispatcher.AddListener(&last, 3);
    EXPECT_TRUE(dispatcher.Dispatch(Make(2, 1)));
    EXPECT_FALSE(dispatcher.Dispatch(Make(3, 1)));
    EXPECT_FALSE(dispatcher.Dispatch(Make(4, 1)));
    EXPECT_EQ(first.seen, std::vector<int>{201});
    EXPECT_EQ(handler.seen, std::vector<int>{201});
    EXPECT_EQ(last.seen, std::vector<int>{301});

    dispatcher.RemoveListener(&handler);
    EXPECT_FALSE(dispatcher.Dispatch(Make(2, 2)));
    EXPECT_EQ(last.seen, (std::vector<int>{301, 202}));
}

TEST(EventDispatcher, EitherSideMayBeDestroyedFirst) {
    auto dispatcher = std::make_unique<cEventDispatcher>();
    {
        Recorder gone;
        dispatcher->AddListener(&gone, 2);
    }
    EXPECT_FALSE(dispatcher->Dispatch(Make(2)));

    auto listener = std::make_unique<Recorder>();
    dispatcher->AddListener(listener.get(), 2);
    dispatcher.reset();
    listener.reset();  // must not touch the destroyed dispatcher
}

TEST(EventDispatcher, AListenerMayRemoveAnotherDuringDispatch) {
    cEventDispatcher dispatcher;
    Recorder second;
    struct Remover : cEventListener {
        cEventDispatcher* dispatcher;
        cEventListener* victim;
        bool OnEvent(const cEvent&) override {
            dispatcher->RemoveListener(victim);
            return false;
        }
    } remover;
    remover.dispatcher = &dispatcher;
    remover.victim = &second;
    dispatcher.AddListener(&remover, 5);
    dispatcher.AddListener(&second, 5);
    dispatcher.Dispatch(Make(5));
    EXPECT_TRUE(second.seen.empty());
}

}  // namespace
