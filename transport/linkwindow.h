#pragma once
// How many bytes of reliable data a connection keeps in flight. The link layer would keep its whole
// window in flight (64 KB, up to a megabyte to this machine) whatever the path carries: a slow path
// (a thin line, a relay that passes 30 KB a second) then queues seconds of data, the other side's
// acknowledgements of its own pings wait behind that queue until its time-out ends the connection,
// and a queue with a bound drops what does not fit, so that resends crowd it further.
//
// So the window follows the delay the data meets, one round at a time: a round ends when all that
// was out at the window's last change has been acknowledged, so that the next change sees what the
// last one did (on a thin line a round lasts as long as the line takes to carry the window). At
// the end of a round the window halves while the data waits well beyond the lowest round trip seen
// lately, and grows by half while it does not and the round used it. The wait is the longer of the
// smoothed round trip and the time the oldest datagram not acknowledged yet has been out: the
// first tells a standing queue, the second at once the queue a burst has just made. A connection
// starts with a window a thin line carries in half a second; a fast link's data never waits long,
// so it reaches the link's whole window within a few round trips and keeps it.
#include <cstdint>

#include "transport/gettime.h"

namespace RakNet {

class LinkWindow {
public:
    // The queueing delay a connection's data may meet on its way before the window shrinks.
    static constexpr uint32_t kQueueDelayMs = 200;
    // The window a connection starts with.
    static constexpr uint32_t kStartWindow = 16 * 1024;
    // The lowest round trip is that of the last two periods of this length: a path that changed
    // for good is learnt within two of them.
    static constexpr Time kLowestPeriodMs = 10000;
    // The shortest round.
    static constexpr Time kMinRoundMs = 2;
    // The least time a datagram is given to be acknowledged before it is sent again (the link
    // layer's own figure comes from round trips measured while the path was empty).
    static constexpr uint32_t kMinResendMs = 200;

    struct Sample {
        uint32_t roundTripMs = 0;  // smoothed
        uint32_t oldestOutMs = 0;  // how long the oldest datagram not acknowledged yet has been out; 0: none
        uint32_t inFlight = 0;     // bytes sent and not acknowledged yet
    };

    // The link's own window and the least the window may be (one datagram).
    void Reset(uint32_t ceiling, uint32_t floor, Time now);
    // One look at the link; the window to keep.
    uint32_t Update(const Sample& link, Time now);
    uint32_t Window() const { return mWindow; }

private:
    uint32_t mCeiling = 0;
    uint32_t mFloor = 0;
    uint32_t mWindow = 0;
    uint32_t mLowest = UINT32_MAX;        // in the current period
    uint32_t mLowestBefore = UINT32_MAX;  // in the period before it
    Time mPeriodStart = 0;
    Time mRoundStart = 0;   // the window's last change
    bool mRoundUsed = false;  // the round had as much out as half its window
};

}  // namespace RakNet
