#include "transport/admission/weightladder.h"

namespace RakNet {

void WeightLadder::Move(uint64_t id, size_t from, size_t to) {
    if (from == to) return;
    if (from != 0) {
        // The last id of the rung takes the leaving one's place.
        const auto rung = mRungs.find(from);
        const auto place = mPlaces.find(id);
        if (rung != mRungs.end() && place != mPlaces.end()) {
            std::vector<uint64_t>& ids = rung->second;
            const uint64_t last = ids.back();
            ids[place->second] = last;
            mPlaces[last] = place->second;
            ids.pop_back();
            if (ids.empty()) mRungs.erase(rung);
        }
    }
    if (to == 0) {
        mPlaces.erase(id);
        return;
    }
    std::vector<uint64_t>& ids = mRungs[to];
    mPlaces[id] = ids.size();
    ids.push_back(id);
}

std::optional<WeightLadder::Drawn> WeightLadder::Heaviest(uint64_t skip, size_t skipWeight, TieBreak& ties) const {
    // Skipping an id passes over one rung at most: the one it stands on, when it stands there alone.
    for (auto rung = mRungs.rbegin(); rung != mRungs.rend(); ++rung) {
        const std::vector<uint64_t>& ids = rung->second;
        const auto count = static_cast<uint32_t>(ids.size());
        if (rung->first != skipWeight) return Drawn{ids[ties.Below(count)], rung->first};
        if (count == 1) continue;
        // A draw among the others: the places from the skipped one's on move up by one.
        const size_t skipped = mPlaces.at(skip);
        size_t drawn = ties.Below(count - 1);
        if (drawn >= skipped) ++drawn;
        return Drawn{ids[drawn], rung->first};
    }
    return std::nullopt;
}

}  // namespace RakNet
