#pragma once
// The accepting side's answer to a request to open a link from a source it has not heard back
// from: a cookie bound to the source's address and port and to the time, kept nowhere. Every
// such request is answered (the answer is smaller than the request and costs one hash), and only
// a source that received its cookie can go on with the hello: a forged source never sees it, so
// its requests cost the host a hash and a small reply each, never a record, a peer or a place in
// a table.
#include <cstdint>

#include "transport/gettime.h"
#include "util/sha256.h"

namespace RakNet {

// A cookie is good for the period it was made in and the next one.
inline constexpr Time kCookiePeriodMs = 10000;
// What a request without a cookie carries; no cookie is ever 0.
inline constexpr uint32_t kNoCookie = 0;

class LinkCookies {
public:
    // A fresh secret from the kernel's generator; no two peers share one.
    LinkCookies();

    uint32_t Make(uint32_t host, uint16_t port, Time now) const;
    bool Check(uint32_t host, uint16_t port, uint32_t cookie, Time now) const;
    // The same, giving the cookie of the current period in current when the check fails (the
    // answer to the request), made once for both.
    bool Check(uint32_t host, uint16_t port, uint32_t cookie, Time now, uint32_t& current) const;

private:
    uint32_t MakeFor(uint32_t host, uint16_t port, uint64_t period) const;

    // HMAC-SHA256 under the secret, its two keyed blocks hashed once: a cookie costs the two
    // blocks of its message and of the digest.
    SHA256 mInner;
    SHA256 mOuter;
};

}  // namespace RakNet
