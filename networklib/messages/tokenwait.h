#pragma once
// The host's links whose game session token the account service is checking. Each holds a
// player slot on nobody's word until the answer, so no more wait than there are free player
// slots. A full wait makes room by the transport's fairness rule (transport/admission/fairshare.h):
// the source holding the most gives way, its newest link closed as failing authentication, or the
// newcomer when its own source alone holds the most; never a newcomer only for a tie.
//
// A source whose tokens failed is remembered for a while, and each failure weighs in the rule as
// a link it holds: coming straight back, it gives way first (or is refused) rather than taking its
// share again. The memory is bounded; full, it forgets by the same rule, so that one network's
// many addresses cannot push the others out of it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "transport/admission/fairshare.h"
#include "transport/raknettypes.h"

class cTokenWait {
public:
    // Sources remembered for their failed tokens, and for how long after their last failure.
    static constexpr size_t kRememberedSources = 1024;
    static constexpr uint64_t kFailureMemoryMs = 60000;
    // Failures beyond this weigh no more: they already outweigh any one player's link.
    static constexpr uint32_t kMostFailuresWeighed = 8;

    struct Entry {
        bool refused = false;       // the newcomer does not wait
        RakNet::RakNetGUID closed;  // a waiting link that gave way to it (unassigned: none)
        RakNet::Source gaveWay;     // the source of the one that gave way, when one did
    };

    // The newcomer's token is to be checked; room: how many may wait (the free player slots).
    Entry Enter(const RakNet::RakNetGUID& guid, const RakNet::Source& source, size_t room, uint64_t nowMs);
    // The answer came, or the link is gone.
    void Leave(const RakNet::RakNetGUID& guid);
    // The service refused the link's token: it leaves, and its source is remembered.
    void Failed(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The links waiting since timeoutMs or longer, which leave.
    void TakeOverdue(uint64_t nowMs, uint64_t timeoutMs, std::vector<RakNet::RakNetGUID>& overdue);

    size_t Count() const { return mWaiting.size(); }
    bool IsWaiting(const RakNet::RakNetGUID& guid) const { return mWaiting.count(guid) != 0; }
    // Failures of the address still remembered.
    uint32_t FailuresOf(uint32_t address, uint64_t nowMs) const;
    size_t CountRemembered() const { return mFailures.size(); }

private:
    struct Waiting {
        uint64_t sinceMs = 0;
        RakNet::Source source;
        uint64_t order = 0;  // the newest of a source gives way
    };
    struct Failing {
        RakNet::Source source;
        uint32_t failures = 0;
        uint64_t lastMs = 0;
    };

    void Remember(const RakNet::Source& source, uint64_t nowMs);
    void ForgetExpired(uint64_t nowMs);
    uint32_t Weight(const Failing& failing, uint64_t nowMs) const;

    std::map<RakNet::RakNetGUID, Waiting> mWaiting;
    uint64_t mOrder = 0;
    std::unordered_map<uint32_t, Failing> mFailures;  // by address
    RakNet::SourceCounts mRemembered;                 // one a remembered address
    RakNet::TieBreak mTies;
};
