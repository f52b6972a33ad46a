#pragma once
// The transport's clock (monotonic, counted from the start of the process) and its unique
// random numbers.
#include <cstdint>

namespace RakNet {

using Time = uint64_t;    // milliseconds
using TimeMS = uint32_t;  // milliseconds, wrapping after 49 days
using TimeUS = uint64_t;  // microseconds

Time GetTime();
TimeMS GetTimeMS();
TimeUS GetTimeUS();

// A 64-bit number no other call is likely to give, here or in another process: the
// microsecond clock mixed with two draws of the thread's generator and the jitter of eight
// 1 ms sleeps. Takes about 8 ms.
uint64_t Get64BitUniqueRandomNumber();

}  // namespace RakNet
