#pragma once
// The admission gate: what a stranger's datagram meets on the accepting side, in this order. The
// link layer (ENet) hands every datagram the peer's socket receives to the gate before it reads
// it (rakpeer_offline.cpp, then gate.cpp); nothing below keeps state for a source that has not
// shown it receives at the address it claims.
//
//  1. The peer's own offline datagrams, told by their marker (offlinemessages.h, hello.h):
//     a ping gets its pong, no larger than the ping (the application hears of at most
//     kPingsHeardPerSecond of them); a pong, a cookie or a verdict is for our own attempts;
//     a datagram marked as one of them but cut short is dropped.
//  2. A request to open a link without its cookie is answered with the cookie (linkcookies.h):
//     every one of them, in fewer bytes than the request, keeping nothing.
//  3. The hello's proof, carrying that cookie: the cookie, the version, the password throttle
//     (passwordthrottle.h), the proof itself, the GUID and the incoming-connection cap are
//     checked, and the proof is answered with its verdict. A proof that passed takes a small
//     record in the pending table (pendinglinks.h); when the table is full, the fairness rule
//     (fairshare.h) says who makes room.
//  4. The request to open the link, carrying the cookie: only for a record whose proof passed,
//     and only while the peers for links last (the fairness rule again). The layer then gives
//     the link a peer of its own.
//  5. Messages on links: one whose fragments announce more than the budget (a link not yet
//     accepted gets a small one) is refused before the layer allocates it.
//  6. The link comes up: its record becomes a connection, the GUID and the cap are checked once
//     more, and the application hears of a new incoming connection. The host's application keeps
//     such a connection among those waiting for their introduction (networklib's peer guard),
//     under the same fairness rule, until the client introduces itself.
// A record whose link has not come up by its deadline is dropped with its peer. What was refused
// is logged per source and block, or, for what a single datagram can cause, for all sources
// together and only as a flood (strangerlines.h).
#include <cstdint>

namespace RakNet {

// The pings a second the application hears of: every ping is answered, the application only
// counts them.
inline constexpr uint32_t kPingsHeardPerSecond = 256;
// A window (10 s) with more requests without their cookie, or more pings, than this is a flood
// worth a line; a join asks for one or two cookies.
inline constexpr uint32_t kCookieFloodAbove = 1000;
inline constexpr uint32_t kPingFloodAbove = 1000;

}  // namespace RakNet
