#pragma once
// The addresses and ports whose grace in the pending table (pendinglinks.h) is spent, kept for a
// while after their link left the table without coming up. A socket whose link was drawn or ran
// out of time and that proves itself again at once is not spared a second time: otherwise a flood
// of one-socket blocks, each drawn and back a moment later, would be spared anew at every turn
// and hold the spared places the clients' links need. Bounded: past kRemembered pairs, the one
// remembered longest ago is forgotten.
#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

#include "transport/gettime.h"

namespace RakNet {

class SpentGraces {
public:
    static constexpr size_t kRemembered = 16384;
    static constexpr Time kMemoryMs = 10000;

    // The link of that address and port (the pending table's key) left without coming up.
    void Remember(uint64_t key, Time now);
    bool Spent(uint64_t key, Time now) const;

private:
    std::unordered_map<uint64_t, Time> mSince;
    std::set<std::pair<Time, uint64_t>> mBySince;
};

}  // namespace RakNet
