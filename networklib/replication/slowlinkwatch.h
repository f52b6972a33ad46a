#pragma once
// What the replica manager makes of a connection's link before it gives the connection a pass:
// a link that still holds more than a small allowance of what it was sent gets nothing new (its
// changes wait in the change log and go out together, the newest state of each replica in place
// of the ones it missed), and a link that does not keep up with what it is given cannot serve
// its player and is to be closed.
//
// A link is judged by what it carries, not by what waits for it: a link given as much as it
// carries is busy all the time, and rightly so. It does not keep up when what it was given before
// the window (the bounds' time) has still not all left by its end, or when more waits for it than
// the bounds allow. A link behind whose other side has not been heard for half the window has
// stopped answering rather than slowed: its own time-out ends it as lost.
//
// A file set sent to the connection queues megabytes that a slow link takes minutes to carry:
// until the set's last part handed to the link has left, the set's bytes wait as long as they
// take, and the window counts only from then on.
#include <array>
#include <cstddef>
#include <cstdint>

#include "transport/gettime.h"
#include "transport/rakpeer.h"

class SlowLinkWatch {
public:
    // Less than this waiting counts as nothing: an acknowledgement, a ping, a remote call or a line
    // of chat beside the frames must not hold them back, while a frame that still waits (what the
    // wait is about) is mostly larger. Whatever lies within it goes out ahead of the next frame,
    // a tenth of a second on the slowest line played on.
    static constexpr uint64_t kAllowanceBytes = 1024;
    struct Bounds {
        // The window: what a link was given before it must have left by its end.
        RakNet::Time ms = 10000;
        // The most that may wait for a link: well above what a file set keeps queued (two
        // megabytes ahead and the part being handed).
        uint64_t bytes = 6u * 1024 * 1024;
    };
    enum class Verdict {
        kSend,     // the link carried what it was sent: the connection gets its pass
        kWait,     // the link still holds more: nothing new this pass
        kTooSlow,  // it did not carry in the window what it was given before, or holds too much
        kSilent,   // behind, and its other side has not been heard for half the window
    };

    // One pass's look at the link; filesQueuedThrough: the connection's queued bytes just after
    // the last part of a file set handed to it (0: none). heardAgo() gives the milliseconds since
    // the other side was last heard; it is asked only of a link that is behind.
    template <class HeardAgo>
    Verdict Look(const RakNet::RakPeer::SendBacklog& backlog, uint64_t filesQueuedThrough, RakNet::Time now,
                 const Bounds& bounds, HeardAgo&& heardAgo) {
        const Verdict verdict = Look(backlog, filesQueuedThrough, now, bounds);
        if (verdict != Verdict::kTooSlow || mOverBytes) return verdict;
        return heardAgo() * 2 >= bounds.ms ? Verdict::kSilent : verdict;
    }
    // What the last look found of a link that was too slow: the bytes that waited for it, and
    // what it carried in the time before (the window, or as much of it as was seen).
    uint64_t WaitingBytes() const { return mWaiting; }
    uint64_t CarriedBytes() const { return mCarried; }
    RakNet::Time CarriedInMs() const { return mCarriedInMs; }

private:
    Verdict Look(const RakNet::RakPeer::SendBacklog& backlog, uint64_t filesQueuedThrough, RakNet::Time now,
                 const Bounds& bounds);

    // The link's counts at one look: all it was given and all that had left by then. One is kept
    // every eighth of the window, enough to reach back a whole window and a little more.
    struct Sample {
        RakNet::Time at = 0;
        uint64_t queued = 0;
        uint64_t left = 0;
    };
    static constexpr size_t kSamples = 16;
    const Sample& At(size_t index) const { return mSamples[(mFirst + index) % kSamples]; }
    std::array<Sample, kSamples> mSamples{};
    size_t mFirst = 0;
    size_t mCount = 0;
    // The most that was seen to have left.
    uint64_t mLeft = 0;
    uint64_t mWaiting = 0;
    uint64_t mCarried = 0;
    RakNet::Time mCarriedInMs = 0;
    bool mOverBytes = false;
};
