// The key-state ring between the window thread and the sampler: the writer's question whether a
// press still waits must hold while the sampler drains the ring under it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "inputlib/statequeue.h"
#include "support/test_support.h"

namespace {

TEST(StateQueueTest, ThePendingPressIsTheLastStateQueuedAndNotYetTaken) {
    StateQueue queue;
    EXPECT_FALSE(queue.PressPending());
    queue.Push(1);
    EXPECT_TRUE(queue.PressPending());
    queue.Push(0);
    EXPECT_FALSE(queue.PressPending()) << "released since";
    uint8_t state = 0;
    while (queue.Pop(state)) {}
    queue.Push(1);
    ASSERT_TRUE(queue.Pop(state));
    EXPECT_FALSE(queue.PressPending()) << "taken by the sampler";
}

// An auto-repeated key asks after every press while the sampler empties the ring: the answer
// may be either, but asking never trips the ring's own checks.
TEST(StateQueueTest, AskingWhileTheSamplerDrainsNeverAsserts) {
    testsupport::AssertCounter asserts;
    StateQueue queue;
    constexpr int kPresses = 200000;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        uint8_t state = 0;
        while (!done.load(std::memory_order_acquire)) queue.Pop(state);
    });
    for (int i = 0; i < kPresses; ++i) {
        queue.Push(1);
        static_cast<void>(queue.PressPending());
    }
    done.store(true, std::memory_order_release);
    sampler.join();
    EXPECT_EQ(asserts.Count(), 0u);
}

}  // namespace
