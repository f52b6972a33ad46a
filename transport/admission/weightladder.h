#pragma once
// Ids ranked by a weight, kept as the weights change, so that the heaviest id can be had at once
// and drawn at random among those tied with it. The fairness rule asks for the block holding the
// most at every arrival at a full table; walking every block for it took the network thread's
// whole core under a flood from thousands of blocks.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "transport/admission/tiebreak.h"

namespace RakNet {

class WeightLadder {
public:
    struct Drawn {
        uint64_t id = 0;
        size_t weight = 0;
    };

    // The id's weight goes from `from` to `to`; an id of weight 0 is not on the ladder.
    void Move(uint64_t id, size_t from, size_t to);
    // The heaviest id but skip (whose weight is skipWeight, 0 when it is not on the ladder), each of
    // those tied with it as likely; none when no other id is on the ladder.
    std::optional<Drawn> Heaviest(uint64_t skip, size_t skipWeight, TieBreak& ties) const;

private:
    // By weight, the ids of that weight in no order.
    std::map<size_t, std::vector<uint64_t>> mRungs;
    // Where each id stands on its rung, so that it leaves it in one step.
    std::unordered_map<uint64_t, size_t> mPlaces;
};

}  // namespace RakNet
