#pragma once
// The accepting side's links that have not passed the hello yet: strangers, so they are few per
// source address and short-lived. A link enters when its request to open arrives with its
// cookie (before the connection layer gives it a peer) and leaves when its hello passes or the layer lets go of
// it; past its deadline, or when the table is full and a stranger from elsewhere arrives, the peer
// drops it. The table decides; the peer carries the decisions out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "transport/gettime.h"

namespace RakNet {

// At most this many unanswered links from one source address (its IPv4 address, any port).
inline constexpr size_t kMaxPendingLinksPerSource = 4;
// At most this many unanswered links in all, apart from the admitted ones.
inline constexpr size_t kMaxPendingLinks = 64;
// How long a link has to open and pass its hello, whatever the connections' time-out is.
inline constexpr Time kChallengeDeadlineMs = 2000;
// A refused link keeps its place this long at least, so that its reason can reach the other side.
inline constexpr Time kRefusalGraceMs = 500;

struct PendingLink {
    // The link as the connection layer knows it: address, port and the request's connection id.
    uint32_t linkHost = 0;
    uint16_t linkPort = 0;
    uint32_t connectId = 0;
    uint32_t source = 0;  // the source address the limits count (the application's view)
    Time deadline = 0;

    bool Is(uint32_t host, uint16_t port, uint32_t id) const {
        return linkHost == host && linkPort == port && connectId == id;
    }
};

class PendingLinks {
public:
    enum class Admission {
        kAdmitted,    // a new link: let the request through
        kKnown,       // the layer repeating a request it already made: let it through
        kSourceFull,  // the source has its share of unanswered links: drop the request
        kCookieInUse,  // its address and port (its cookie) hold a link already: drop the request
        kTableFull,   // the table is full and the source holds the most (fairshare.h): drop it
    };

    // A request to open a link. When the table is full, the source holding the most gives way:
    // the newcomer's own request is refused, or the oldest link of another source leaves the
    // table for it and is handed back in evicted, for the peer to drop.
    Admission Admit(const PendingLink& link, Time now, std::optional<PendingLink>& evicted);

    PendingLink* Find(uint32_t host, uint16_t port, uint32_t connectId);
    // The link passed its hello or is gone; false when it was not in the table.
    bool Remove(uint32_t host, uint16_t port, uint32_t connectId);
    // The links past their deadline, taken out of the table (oldest first).
    std::vector<PendingLink> TakeExpired(Time now);

    size_t Count() const { return mLinks.size(); }
    size_t CountFrom(uint32_t source) const;
    // The earliest deadline in the table; none when it is empty.
    std::optional<Time> NextDeadline() const;

private:
    std::vector<PendingLink> mLinks;  // arrival order
};

}  // namespace RakNet
