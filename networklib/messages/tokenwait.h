#pragma once
// The host's checks of game session tokens by the account service. Each check holds a player slot
// on nobody's word until its answer, so no more run at once than there are free player slots; a
// check keeps its place until its answer or its deadline even when its link goes first, so that a
// link closed and opened again asks the service nothing more.
//
// A source told to try again (the wait had no room, its check ended to make room or at its
// deadline, or the service's answer said nothing) that comes again after waiting as told, a second
// or so, is a waiter, and its check keeps that standing: a newcomer that never waited never takes a
// waiter's place, and a waiter takes the place of a check of a source that never waited, the one
// the transport's fairness rule (transport/admission/fairshare.h) picks among them. Among checks
// of the newcomer's own standing a full wait makes room only for a newcomer that weighs less: the
// source chosen by the fairness rule over the weights gives way, its newest check ended and its
// link told to try again, when it weighs more than the newcomer would; otherwise the newcomer is
// told to try again. Never does a newcomer take the place of a check of its standing on a tie.
//
// A source weighs what it did within the last minute: its checks in the wait, its tokens the
// service refused, its checks ended to make room or left behind by their links, and its links
// opened again after any of these or sooner than it was told to; a block weighs what all its
// addresses did. A player that waits as told (1, 2, 4, 8 s...) weighs no more for its tries,
// while a source that comes again at once grows heavier with each.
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
    // A source told to try again waited as told when it comes again this long after or later: the
    // sample's client waits a second at first, counted from the word reaching it, and its new link
    // comes up after that.
    static constexpr uint64_t kWaitedMs = 900;

    struct Entry {
        bool refused = false;       // the newcomer does not wait (an earlier check of its GUID runs, or no room)
        RakNet::RakNetGUID closed;  // a check that ended to make room for it (unassigned: none)
        bool closedLink = false;    // with closed: its link is still there, to be told to try again
        RakNet::Source gaveWay;     // the source of the one that gave way, when one did
    };
    enum class Answer { kNone, kWaiting, kLeftBehind };

    // The newcomer's token is to be checked; room: how many checks may run (the free player slots).
    Entry Enter(const RakNet::RakNetGUID& guid, const RakNet::Source& source, size_t room, uint64_t nowMs);
    // The service confirmed the check's token: it ends. Whether its link still waited for it, or
    // had left it behind; kNone for no check.
    Answer Answered(const RakNet::RakNetGUID& guid);
    // The service's answer said nothing of the token (none came, a server error): the check ends,
    // and a link still waiting for it is told to try again.
    Answer Unchecked(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The service refused the check's token: it ends, and its source is marked.
    Answer Refused(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The check's link went away before the answer: the check keeps its place, its source is marked.
    void LeftBehind(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The checks running since timeoutMs or longer, which end: those whose link still waits (told
    // to try again), and those left behind.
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
        uint64_t order = 0;   // the newest of a source gives way
        bool linked = true;   // its link still waits for it
        bool waited = false;  // its source came again as it was told to
    };
    struct Deeds {
        RakNet::Source source;
        uint32_t count = 0;
        uint64_t lastMs = 0;
        bool told = false;  // told to try again, last at toldMs, and not come again since
        uint64_t toldMs = 0;
    };
    // What the addresses and blocks of the wait and the memory weigh: their checks and deeds.
    struct Weights {
        std::unordered_map<uint32_t, uint32_t> ofAddress;
        std::unordered_map<uint64_t, uint32_t> ofBlock;
        std::unordered_map<uint32_t, RakNet::Source> sourceOf;
    };

    // The source comes again: whether it waited as told; coming sooner, or again after a deed
    // without being told, is one more deed.
    bool CameAgain(const RakNet::Source& source, uint64_t nowMs);
    // The check a full wait ends for the newcomer, or mChecks.end() when the newcomer is refused.
    std::map<RakNet::RakNetGUID, Check>::iterator PlaceFor(const RakNet::Source& newcomer, bool waited, uint64_t nowMs);
    Weights Weigh(uint64_t nowMs) const;
    // The links the fairness rule weighs: each check that may end, and what its address and the
    // rest of its block did besides; with newcomerWeighs, what the newcomer's address and block
    // did too.
    RakNet::SourceCounts Held(const RakNet::Source& newcomer, bool onlyFresh, bool newcomerWeighs,
                              const Weights& weights) const;
    // Whether the source chosen to give way weighs more than the newcomer will with its link: by
    // their blocks when they differ, else by their addresses.
    static bool Outweighs(const RakNet::Source& chosen, const RakNet::Source& newcomer, const Weights& weights);
    // The source's entry, made when it has none (null when the memory keeps none for it).
    Deeds* Remember(const RakNet::Source& source, uint64_t nowMs);
    void Mark(const RakNet::Source& source, uint64_t nowMs);
    // The source is told to try again.
    void Tell(const RakNet::Source& source, uint64_t nowMs);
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
