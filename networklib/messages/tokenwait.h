#pragma once
// The host's checks of game session tokens by the account service. Each check holds a player slot
// on nobody's word until its answer, so no more run at once than there are free player slots; a
// check keeps its place until its answer or its deadline even when its link goes first, so that a
// link closed and opened again asks the service nothing more.
//
// A full wait makes room only for a newcomer that weighs less than a source in it: the source
// chosen by the transport's fairness rule (transport/admission/fairshare.h) over the weights gives
// way, its newest check ended and its link told to try again, when it weighs more than the
// newcomer would; otherwise the newcomer is told to try again. Never does a newcomer take the
// place of an older check on a tie. A source weighs what it did within the last minute: its checks
// in the wait, its tokens the service refused, its checks ended to make room or left behind by
// their links, and its links opened again after any of these or after being told to try again. A
// player's first link weighs one and each of its tries after a full wait one more: a client that
// waits longer each time (1, 2, 4, 8 s...) stays light beside a source that comes again at once.
//
// The memory of what sources did is bounded; full, it forgets by the same rule, so that one
// network's many addresses cannot push the others out of it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "transport/admission/fairshare.h"
#include "transport/raknettypes.h"

class cTokenWait {
public:
    // Sources remembered for what they did, and for how long after their last deed.
    static constexpr size_t kRememberedSources = 1024;
    static constexpr uint64_t kMemoryMs = 60000;
    // Deeds beyond this weigh no more: they already outweigh any player's link and its retries.
    static constexpr uint32_t kMostDeedsWeighed = 16;

    struct Entry {
        bool refused = false;       // the newcomer does not wait (an earlier check of its GUID runs, or no room)
        RakNet::RakNetGUID closed;  // a check that ended to make room for it (unassigned: none)
        bool closedLink = false;    // with closed: its link is still there, to be told to try again
        RakNet::Source gaveWay;     // the source of the one that gave way, when one did
    };
    enum class Answer { kNone, kWaiting, kLeftBehind };

    // The newcomer's token is to be checked; room: how many checks may run (the free player slots).
    Entry Enter(const RakNet::RakNetGUID& guid, const RakNet::Source& source, size_t room, uint64_t nowMs);
    // The service answered about the check (or gave an answer that says nothing): it ends. Whether
    // its link still waited for it, or had left it behind; kNone for no check.
    Answer Answered(const RakNet::RakNetGUID& guid);
    // The service refused the check's token: it ends, and its source is marked.
    Answer Refused(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The check's link went away before the answer: the check keeps its place, its source is marked.
    void LeftBehind(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The checks running since timeoutMs or longer, which end: those whose link still waits, and
    // those left behind.
    void TakeOverdue(uint64_t nowMs, uint64_t timeoutMs, std::vector<RakNet::RakNetGUID>& waiting,
                     std::vector<RakNet::RakNetGUID>& leftBehind);

    // The session ended: its checks answer into nothing.
    void EndSession() { mChecks.clear(); }
    size_t Count() const { return mChecks.size(); }
    bool IsWaiting(const RakNet::RakNetGUID& guid) const;
    bool HoldsCheck(const RakNet::RakNetGUID& guid) const { return mChecks.count(guid) != 0; }
    // The deeds of the address still remembered, as far as they weigh.
    uint32_t DeedsOf(uint32_t address, uint64_t nowMs) const;
    size_t CountRemembered() const { return mDeeds.size(); }

private:
    struct Check {
        uint64_t sinceMs = 0;
        RakNet::Source source;
        uint64_t order = 0;  // the newest of a source gives way
        bool linked = true;  // its link still waits for it
    };
    struct Deeds {
        RakNet::Source source;
        uint32_t count = 0;
        uint64_t lastMs = 0;
        bool told = false;  // told to try again, last at toldMs
        uint64_t toldMs = 0;
    };

    // What each address of the wait and the newcomer's weighs: its checks and its deeds.
    std::unordered_map<uint32_t, uint32_t> Weights(const RakNet::Source& newcomer, uint64_t nowMs) const;
    // Whether the source chosen to give way weighs more than the newcomer will with its link: by
    // their blocks when they differ, else by their addresses.
    bool Outweighs(const RakNet::Source& chosen, const RakNet::Source& newcomer, uint64_t nowMs) const;
    // The source's entry, made when it has none (null when the memory keeps none for it).
    Deeds* Remember(const RakNet::Source& source, uint64_t nowMs);
    void Mark(const RakNet::Source& source, uint64_t nowMs);
    // The newcomer is refused: told to try again.
    cTokenWait::Entry Refuse(Entry entry, const RakNet::Source& source, uint64_t nowMs);
    void ForgetExpired(uint64_t nowMs);
    uint32_t Weight(const Deeds& deeds, uint64_t nowMs) const;
    // Whether what the source did is still remembered: a deed, or being told to try again.
    bool Remembers(const Deeds& deeds, uint64_t nowMs) const;

    std::map<RakNet::RakNetGUID, Check> mChecks;
    uint64_t mOrder = 0;
    std::unordered_map<uint32_t, Deeds> mDeeds;  // by address
    RakNet::SourceCounts mRemembered;            // one a remembered address
    RakNet::TieBreak mTies;
};
