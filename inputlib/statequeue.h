#pragma once
// A ring of up to three key or button states (1 down, 0 up) between one writer (the window
// thread) and one reader (the sampler), so that a key tapped between two samples is still seen.
// Each index has one writer; a full ring drops the new state.
#include <atomic>
#include <cstdint>

#include "systemlib/assert.h"

class StateQueue {
public:
    bool Empty() const { return mRead.load(std::memory_order_acquire) == mWrite.load(std::memory_order_acquire); }

    // Writer side.
    void Push(uint8_t state) {
        const uint8_t write = mWrite.load(std::memory_order_relaxed);
        const uint8_t next = (write + 1) & kMask;
        if (next == mRead.load(std::memory_order_acquire)) return;
        mStates[write] = state;
        mWrite.store(next, std::memory_order_release);
    }
    // Writer side: the state pushed last.
    uint8_t Back() const {
        ORVU_ASSERT(!Empty());
        return mStates[(mWrite.load(std::memory_order_relaxed) + kMask) & kMask];
    }

    // Reader side.
    bool Pop(uint8_t& state) {
        const uint8_t read = mRead.load(std::memory_order_relaxed);
        if (read == mWrite.load(std::memory_order_acquire)) return false;
        state = mStates[read];
        mRead.store((read + 1) & kMask, std::memory_order_release);
        return true;
    }
    // Reader side: takes one state into current, skipping those equal to previous, so the state
    // changes at most once per sample. False (current untouched) when the ring is empty.
    template <class State>
    bool DrainInto(uint8_t previous, State& current) {
        uint8_t state = 0;
        if (!Pop(state)) return false;
        while (state == previous && Pop(state)) {}
        current = state;
        return true;
    }
    // Writer side: a press is queued and not yet taken. The sampler's index is read once: asking
    // Empty() and then Back() would read it twice, and a sampler emptying the ring in between
    // would trip Back()'s check.
    bool PressPending() const {
        const uint8_t write = mWrite.load(std::memory_order_relaxed);
        if (mRead.load(std::memory_order_acquire) == write) return false;
        return mStates[(write + kMask) & kMask] == 1;
    }
    // Reader side: forgets what is queued.
    void Discard() { mRead.store(mWrite.load(std::memory_order_acquire), std::memory_order_release); }

private:
    static constexpr uint8_t kMask = 3;
    std::atomic<uint8_t> mRead{0};
    std::atomic<uint8_t> mWrite{0};
    uint8_t mStates[kMask + 1] = {};
};
