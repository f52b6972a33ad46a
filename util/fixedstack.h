#pragma once
// A stack of at most N values held in place: no allocation, and a push beyond the capacity is
// refused rather than written past the end.
#include <array>
#include <cstddef>

template <typename T, size_t N>
class FixedStack {
public:
    static constexpr size_t kCapacity = N;

    // False, nothing stored, when the stack is full.
    bool Push(const T& value) {
        if (mHead >= N) return false;
        mValues[mHead++] = value;
        return true;
    }
    // False when empty.
    bool Pop() {
        if (mHead == 0) return false;
        --mHead;
        return true;
    }
    // The top value; the stack must not be empty.
    const T& Top() const { return mValues[mHead - 1]; }
    size_t Size() const { return mHead; }
    bool Empty() const { return mHead == 0; }

private:
    std::array<T, N> mValues{};
    size_t mHead = 0;
};
