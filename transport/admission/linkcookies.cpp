#include "transport/admission/linkcookies.h"

#include "systemlib/securerandom.h"

namespace RakNet {

LinkCookies::LinkCookies() {
    // A predictable key would let any source make its own cookies: there is no weaker fallback.
    while (!SecureRandomBytes(&mKey, sizeof mKey)) {}
}

uint64_t LinkCookies::MakeFor(uint32_t host, uint16_t port, uint64_t period) const {
    uint8_t message[8 + 4 + 2];
    for (int i = 0; i < 8; ++i) message[i] = static_cast<uint8_t>(period >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) message[8 + i] = static_cast<uint8_t>(host >> (24 - 8 * i));
    message[12] = static_cast<uint8_t>(port >> 8);
    message[13] = static_cast<uint8_t>(port);
    const uint64_t cookie = SipHash24(mKey, message, sizeof message);
    // Neither the cookie nor its tag is ever 0 (what a request without one carries).
    return LinkTag(cookie) == 0 ? cookie | (uint64_t{1} << 32) : cookie;
}

uint64_t LinkCookies::Make(uint32_t host, uint16_t port, Time now) const {
    return MakeFor(host, port, now / kCookiePeriodMs);
}

bool LinkCookies::Check(uint32_t host, uint16_t port, uint64_t cookie, Time now) const {
    if (cookie == kNoCookie) return false;
    const uint64_t period = now / kCookiePeriodMs;
    return cookie == MakeFor(host, port, period) || (period > 0 && cookie == MakeFor(host, port, period - 1));
}

bool LinkCookies::CheckTag(uint32_t host, uint16_t port, uint32_t tag, Time now, uint64_t& cookie) const {
    const uint64_t period = now / kCookiePeriodMs;
    cookie = MakeFor(host, port, period);
    // A request without a cookie costs this one hash.
    if (tag == 0) return false;
    if (tag == LinkTag(cookie)) return true;
    if (period == 0) return false;
    const uint64_t previous = MakeFor(host, port, period - 1);
    if (tag != LinkTag(previous)) return false;
    cookie = previous;
    return true;
}

}  // namespace RakNet
