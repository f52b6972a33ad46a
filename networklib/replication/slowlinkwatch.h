#pragma once
// What the replica manager makes of a connection's link before it gives the connection a pass:
// a link that still holds more than a small allowance of what it was sent gets nothing new (its
// changes wait in the change log and go out together, the newest state of each replica in place
// of the ones it missed), and a link that keeps holding more for longer than the bounds allow,
// or holds more bytes than they allow, cannot keep up and is to be closed.
//
// A file set sent to the connection queues megabytes that a slow link takes minutes to carry:
// until the set's last part handed to the link has left, the link's wait is the set's, and the
// time it has held more than the allowance is counted only from then on.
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
        // How long a link may keep holding more than the allowance.
        RakNet::Time ms = 10000;
        // The most that may wait for a link: well above what a file set keeps queued (two
        // megabytes ahead and the part being handed).
        uint64_t bytes = 6u * 1024 * 1024;
    };
    enum class Verdict {
        kSend,     // the link carried what it was sent: the connection gets its pass
        kWait,     // the link still holds more: nothing new this pass
        kTooSlow,  // it held more for longer than the bounds allow
    };

    // One pass's look at the link; filesQueuedThrough: the connection's queued bytes just after
    // the last part of a file set handed to it (0: none).
    Verdict Look(const RakNet::RakPeer::SendBacklog& backlog, uint64_t filesQueuedThrough, RakNet::Time now,
                 const Bounds& bounds);
    // How long the link has held more than the allowance (0 when it does not).
    RakNet::Time WaitedMs(RakNet::Time now) const { return mWaiting && now > mWaitingSince ? now - mWaitingSince : 0; }

private:
    bool mWaiting = false;
    RakNet::Time mWaitingSince = 0;
};
