#pragma once
// The replicas that reported a change, in the order of their latest report, each once: the
// replica manager's walks read from it what changed since they last ran instead of asking every
// replica they hold. A replica's place is kept by the caller (an absolute position, which stays
// valid while older entries are let go), so that a newer report or the replica's end clears its
// older entry at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace RakNet {
class Replica3;
}

class ReplicaChangeLog {
public:
    static constexpr uint64_t kNotLogged = UINT64_MAX;
    // The manager's count of reports: 64 bits, which no server lives to run through.
    using Count = uint64_t;
    struct Change {
        Count at = 0;                          // the manager's change count of the report
        RakNet::Replica3* replica = nullptr;  // null: reported again later, or gone
    };

    // The replica's report at count at (above every count logged so far); position is its place.
    void Add(uint64_t& position, RakNet::Replica3* replica, Count at) {
        Remove(position);
        position = mBase + mChanges.size();
        mChanges.push_back({at, replica});
    }
    void Remove(uint64_t& position) {
        if (position != kNotLogged && position >= mBase && position - mBase < mChanges.size())
            mChanges[position - mBase].replica = nullptr;
        position = kNotLogged;
    }
    // Whether every report after since is still here (a reader from before must look at
    // everything it holds).
    bool Covers(Count since) const { return since >= mFloor; }
    // The reports after since, oldest first (entries of null replicas among them).
    const Change* Since(Count since) const {
        return std::upper_bound(mChanges.data(), mChanges.data() + mChanges.size(), since,
                                [](Count count, const Change& change) { return count < change.at; });
    }
    const Change* End() const { return mChanges.data() + mChanges.size(); }
    // Where the log ends now, as a position: a reader notes it and later reads what came after.
    uint64_t EndPosition() const { return mBase + mChanges.size(); }
    const Change* At(uint64_t position) const { return mChanges.data() + (position - mBase); }
    size_t Size() const { return mChanges.size(); }
    // Lets go of the reports at or below upTo.
    void TrimTo(Count upTo) {
        if (upTo <= mFloor) return;
        const Change* end = Since(upTo);
        const size_t count = static_cast<size_t>(end - mChanges.data());
        mChanges.erase(mChanges.begin(), mChanges.begin() + static_cast<std::ptrdiff_t>(count));
        mBase += count;
        mFloor = upTo;
    }
    void Clear() {
        mBase += mChanges.size();
        mChanges.clear();
    }

private:
    std::vector<Change> mChanges;
    uint64_t mBase = 0;
    Count mFloor = 0;
};
