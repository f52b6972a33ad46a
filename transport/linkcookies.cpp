/*
 * Makes and checks short-lived cookies by hashing a source's address, port and time period under a
 * secret drawn at construction. Make and both Check overloads go through MakeFor, so checking
 * means recomputing and nothing is stored per source.
 */
#include "transport/linkcookies.h"

#include "systemlib/securerandom.h"
#include "util/hmacsha256.h"

namespace RakNet {

LinkCookies::LinkCookies() {
    // A predictable secret would let any source make its own cookies: there is no weaker fallback.
    while (!SecureRandomBytes(mSecret, sizeof mSecret)) {}
}

// Hashes 14 bytes, period, host and port, and keeps the digest's first four as the cookie.
uint32_t LinkCookies::MakeFor(uint32_t host, uint16_t port, uint64_t period) const {
    uint8_t message[8 + 4 + 2];
    for (int i = 0; i < 8; ++i) message[i] = static_cast<uint8_t>(period >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) message[8 + i] = static_cast<uint8_t>(host >> (24 - 8 * i));
    message[12] = static_cast<uint8_t>(port >> 8);
    message[13] = static_cast<uint8_t>(port);
    uint8_t digest[kHmacSha256Size];
    HmacSha256(mSecret, sizeof mSecret, message, sizeof message, digest);
    return (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) | digest[3];
}

uint32_t LinkCookies::Make(uint32_t host, uint16_t port, Time now) const {
    return MakeFor(host, port, now / kCookiePeriodMs);
}

bool LinkCookies::Check(uint32_t host, uint16_t port, uint32_t cookie, Time now) const {
    uint32_t made = 0;
    return Check(host, port, cookie, now, made);
}

bool LinkCookies::Check(uint32_t host, uint16_t port, uint32_t cookie, Time now, uint32_t& made) const {
    const uint64_t period = now / kCookiePeriodMs;
    made = MakeFor(host, port, period);
    // A cookie made at 19999 ms belongs to period 1 and passes until 29999. Period 0 has no
    // predecessor, and subtracting would wrap.
    return cookie == made || (period > 0 && cookie == MakeFor(host, port, period - 1));
}

}  // namespace RakNet
