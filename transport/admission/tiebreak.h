#pragma once
// A small generator for breaking the fairness rule's ties, seeded from the kernel's: a tie-break
// an attacker could foretell would let him aim it.
#include <cstdint>

namespace RakNet {

class TieBreak {
public:
    TieBreak();
    // A number below bound (bound > 0).
    uint32_t Below(uint32_t bound);

private:
    uint64_t mState;
};

}  // namespace RakNet
