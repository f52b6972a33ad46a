#pragma once
// The accepting side's answer to a request to open a link from a source it has not heard back
// from: a cookie bound to the source's address and port and to the time, kept nowhere. Every
// such request is answered (the answer is smaller than the request and costs one short keyed
// hash), and only a source that received its cookie can go on with the hello: a forged source
// never sees it, so its requests cost the host a hash and a small reply each, never a record, a
// peer or a place in a table. The cookie is 64 bits: guessing one for an address within its life
// (two periods) at a million guesses a second would take thousands of years. The link layer's own
// request has room for 32 of them (LinkTag); it opens only a link whose proof, with the whole
// cookie, passed.
#include <cstdint>

#include "transport/admission/siphash.h"
#include "transport/gettime.h"

namespace RakNet {

// A cookie is good for the period it was made in and the next one.
inline constexpr Time kCookiePeriodMs = 10000;
// What a request without a cookie carries; no cookie and no tag is ever 0.
inline constexpr uint64_t kNoCookie = 0;

// What the link layer's request carries of the cookie: its upper half.
inline uint32_t LinkTag(uint64_t cookie) { return static_cast<uint32_t>(cookie >> 32); }

class LinkCookies {
public:
    // A fresh key from the kernel's generator; no two peers share one.
    LinkCookies();

    uint64_t Make(uint32_t host, uint16_t port, Time now) const;
    bool Check(uint32_t host, uint16_t port, uint64_t cookie, Time now) const;
    // Whether a link request's tag is that of a good cookie, given in cookie (the link's key is
    // made of it); when not, the cookie of the current period is given there (the answer to the
    // request), made once for both.
    bool CheckTag(uint32_t host, uint16_t port, uint32_t tag, Time now, uint64_t& cookie) const;

private:
    uint64_t MakeFor(uint32_t host, uint16_t port, uint64_t period) const;

    SipKey mKey;
};

}  // namespace RakNet
