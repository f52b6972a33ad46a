#pragma once
// A list of item type hashes kept sorted and without duplicates: what a client owns on a server,
// and the types the local player owns. Ownership questions are then one branch-free search.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/sortedsearch.h"

class TypeList {
public:
    bool Contains(uint32_t type) const { return SortedContains(mTypes.data(), mTypes.size(), type); }
    // False when the type was there already.
    bool Insert(uint32_t type) {
        const size_t at = SortedLowerBound(mTypes.data(), mTypes.size(), type);
        if (at < mTypes.size() && mTypes[at] == type) return false;
        mTypes.insert(mTypes.begin() + static_cast<std::ptrdiff_t>(at), type);
        return true;
    }
    // Many at once: appended, then sorted and made unique.
    template <class Range>
    void InsertAll(const Range& types) {
        mTypes.insert(mTypes.end(), std::begin(types), std::end(types));
        std::sort(mTypes.begin(), mTypes.end());
        mTypes.erase(std::unique(mTypes.begin(), mTypes.end()), mTypes.end());
    }
    void Clear() { mTypes.clear(); }
    bool Empty() const { return mTypes.empty(); }
    size_t Size() const { return mTypes.size(); }
    // Ascending.
    const std::vector<uint32_t>& Types() const { return mTypes; }

private:
    std::vector<uint32_t> mTypes;
};
