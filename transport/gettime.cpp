#include "transport/gettime.h"

#include <chrono>
#include <thread>

#include "util/pcg32.h"

namespace RakNet {
namespace {

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

}  // namespace

TimeUS GetTimeUS() {
    return static_cast<TimeUS>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - kStart).count());
}

Time GetTime() { return GetTimeUS() / 1000; }

TimeMS GetTimeMS() { return static_cast<TimeMS>(GetTime()); }

uint64_t Get64BitUniqueRandomNumber() {
    const uint64_t wall = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    uint64_t value = wall ^ (static_cast<uint64_t>(pcg32_rand()) << 17) ^ (static_cast<uint64_t>(pcg32_rand()) << 41);
    // How long a 1 ms sleep really takes varies by some microseconds from call to call: the low
    // bits of each duration are noise no other process shares.
    TimeUS last = GetTimeUS();
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const TimeUS now = GetTimeUS();
        value ^= ((now - last) & 0xF) << (4 * i + 32);
        value = value * 0x9E3779B97F4A7C15ull + (now & 0xFFFF);
        last = now;
    }
    return value;
}

}  // namespace RakNet
