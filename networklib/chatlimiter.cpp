#include "networklib/chatlimiter.h"

bool ChatLimiter::Accept(uint32_t now) {
    // Unsigned sums: a tick count near the top of its range must not wrap past the window.
    const uint64_t openAt = uint64_t{last} + penalty;
    if (now <= openAt) return false;
    if (now > openAt + kGrace) {
        const uint64_t elapsed = now - (openAt + kGrace);
        penalty = penalty > elapsed ? static_cast<uint32_t>(penalty - elapsed) : 0;
    } else {
        penalty = penalty + kStep >= kMaxPenalty ? kMaxPenalty : penalty + kStep;
    }
    last = now;
    return true;
}
