#include "networklib/chatlimiter.h"

bool ChatLimiter::Accept(uint32_t now) {
    // Unsigned sums: a tick count near the top of its range must not wrap past the window.
    const uint64_t openAt = uint64_t{last} + penalty;
    // No accepted line leaves both at 0 (one at tick 0 gains a penalty): this is a fresh guard.
    const bool fresh = last == 0 && penalty == 0;
    if (now <= openAt && !fresh) return false;
    if (now > openAt + kGrace) {
        const uint64_t elapsed = now - (openAt + kGrace);
        penalty = penalty > elapsed ? static_cast<uint32_t>(penalty - elapsed) : 0;
    } else {
        penalty = penalty + kStep >= kMaxPenalty ? kMaxPenalty : penalty + kStep;
    }
    last = now;
    return true;
}
