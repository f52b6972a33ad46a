#include "transport/admission/tiebreak.h"

#include <chrono>

#include "systemlib/securerandom.h"

namespace RakNet {

TieBreak::TieBreak() {
    // Without the kernel's generator the clock still differs from run to run.
    if (!SecureRandomBytes(&mState, sizeof mState))
        mState = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

uint32_t TieBreak::Below(uint32_t bound) {
    // splitmix64: one multiply-and-shift chain a draw.
    uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint32_t>((z >> 32) % bound);
}

}  // namespace RakNet
