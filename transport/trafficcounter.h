#pragma once
// A byte counter with its running total and the sum over the last second, kept in ten buckets
// of 100 ms so that reading it costs nothing and adding costs a little.
#include <array>
#include <cstdint>

#include "transport/gettime.h"

namespace RakNet {

class TrafficCounter {
public:
    void Add(uint64_t bytes, Time now) {
        Advance(now);
        mBuckets[Slot(now)] += bytes;
        mTotal += bytes;
    }
    uint64_t Total() const { return mTotal; }
    uint64_t LastSecond(Time now) {
        Advance(now);
        uint64_t sum = 0;
        for (uint64_t b : mBuckets) sum += b;
        return sum;
    }

private:
    static constexpr Time kBucketMs = 100;
    static size_t Slot(Time now) { return static_cast<size_t>((now / kBucketMs) % 10); }

    // Empties the buckets that the clock has passed since the last call.
    void Advance(Time now) {
        const Time bucket = now / kBucketMs;
        if (bucket <= mBucket) return;
        const Time steps = bucket - mBucket >= 10 ? 10 : bucket - mBucket;
        for (Time i = 1; i <= steps; ++i) mBuckets[static_cast<size_t>((mBucket + i) % 10)] = 0;
        mBucket = bucket;
    }

    std::array<uint64_t, 10> mBuckets{};
    Time mBucket = 0;
    uint64_t mTotal = 0;
};

}  // namespace RakNet
