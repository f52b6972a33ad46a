#pragma once
// The accepting side's answer to a request to open a link from a source it has not heard back
// from: a cookie bound to the source's address and port and to the time, kept nowhere. The
// request is dropped; only a request that carries a cookie the source was sent gets a pending
// link. A forged source never sees its cookie, so its requests cost the host a hash and a small
// reply each, never a link, a peer or a place in the pending table.
#include <cstdint>

#include "transport/gettime.h"

namespace RakNet {

// A cookie is good for the period it was made in and the next one.
inline constexpr Time kCookiePeriodMs = 10000;

class LinkCookies {
public:
    // A fresh secret from the kernel's generator; no two peers share one.
    LinkCookies();

    uint32_t Make(uint32_t host, uint16_t port, Time now) const;
    bool Check(uint32_t host, uint16_t port, uint32_t cookie, Time now) const;
    // The same, also giving the cookie of the current period in made (the answer to a request
    // without its cookie), made once for both.
    bool Check(uint32_t host, uint16_t port, uint32_t cookie, Time now, uint32_t& made) const;

private:
    uint32_t MakeFor(uint32_t host, uint16_t port, uint64_t period) const;

    uint8_t mSecret[32] = {};
};

}  // namespace RakNet
