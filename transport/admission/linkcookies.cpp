#include "transport/admission/linkcookies.h"

#include "systemlib/securerandom.h"

namespace RakNet {

LinkCookies::LinkCookies() {
    // A predictable secret would let any source make its own cookies: there is no weaker fallback.
    uint8_t secret[32];
    while (!SecureRandomBytes(secret, sizeof secret)) {}
    // HMAC's two keyed blocks (RFC 2104), a key shorter than a block padded with zeros.
    uint8_t inner[64] = {}, outer[64] = {};
    for (size_t i = 0; i < sizeof inner; ++i) {
        const uint8_t key = i < sizeof secret ? secret[i] : 0;
        inner[i] = key ^ 0x36;
        outer[i] = key ^ 0x5C;
    }
    mInner.Update(inner, sizeof inner);
    mOuter.Update(outer, sizeof outer);
}

uint32_t LinkCookies::MakeFor(uint32_t host, uint16_t port, uint64_t period) const {
    uint8_t message[8 + 4 + 2];
    for (int i = 0; i < 8; ++i) message[i] = static_cast<uint8_t>(period >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) message[8 + i] = static_cast<uint8_t>(host >> (24 - 8 * i));
    message[12] = static_cast<uint8_t>(port >> 8);
    message[13] = static_cast<uint8_t>(port);
    SHA256 hash = mInner;
    hash.Update(message, sizeof message);
    uint8_t digest[32];
    hash.Digest(digest);
    hash = mOuter;
    hash.Update(digest, sizeof digest);
    hash.Digest(digest);
    const uint32_t cookie =
        (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) | digest[3];
    return cookie == kNoCookie ? 1 : cookie;
}

uint32_t LinkCookies::Make(uint32_t host, uint16_t port, Time now) const {
    return MakeFor(host, port, now / kCookiePeriodMs);
}

bool LinkCookies::Check(uint32_t host, uint16_t port, uint32_t cookie, Time now) const {
    uint32_t current = 0;
    return Check(host, port, cookie, now, current);
}

bool LinkCookies::Check(uint32_t host, uint16_t port, uint32_t cookie, Time now, uint32_t& current) const {
    const uint64_t period = now / kCookiePeriodMs;
    current = MakeFor(host, port, period);
    // A request without a cookie costs this one hash.
    if (cookie == kNoCookie) return false;
    return cookie == current || (period > 0 && cookie == MakeFor(host, port, period - 1));
}

}  // namespace RakNet
