#pragma once
// The accepting side's links that passed their hello and have not come up yet. The hello is
// stateless until it passes (the cookie and the proof, offlinemessages.h and hello.h), so a
// stranger costs a record here only once it has shown that it receives at its address and knows
// the password; the link layer gives it a peer of its own only once it asks to open its link, and
// it leaves the table when its link comes up or its deadline passes. Records are small, so that
// the table holds far more links than an attacker's cheap address blocks do; the peers they open
// are bounded apart. Both are shared by the fairness rule (fairshare.h). The table decides; the
// peer carries the decisions out.
//
// A client's link is spared by the rule while it is on its way up: from the first proof of its
// address and port until the deadline that proof set (the time a link has to come up: its round
// trip, a lost datagram or two, the layer's handshake), it is neither drawn nor weighed, so that
// churn from elsewhere cannot take it. The grace is the address and port's once: a new attempt
// from there keeps what is left of it, and one that left the table without coming up finds it
// spent for a while (spentgraces.h). At most kMaxSparedLinks links are spared at once, so that
// the others can always make room and a newcomer is never turned away for the grace of others: a
// new address and port takes the grace of the link spared longest, the nearest to its deadline.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "transport/admission/fairshare.h"
#include "transport/admission/spentgraces.h"
#include "transport/gettime.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

namespace RakNet {

// At most this many links from one source address (its IPv4 address, any port).
inline constexpr size_t kMaxPendingLinksPerSource = 4;
// At most this many links in all, apart from the admitted ones.
inline constexpr size_t kMaxPendingLinks = 4096;
// Of them, at most this many with a peer of the link layer (asking to open their link). A socket's
// new attempt takes the place of its own link, so a source holds no more links than it has
// sockets: with room for more links than an attacker's cheap address blocks, those that ask again
// every few milliseconds take nobody's place, and a link from far away lives out its round trip.
// A peer of the layer costs a few kilobytes only while in use.
inline constexpr size_t kMaxLinkingPeers = 2048;
// How long a link has from its proof to come up, whatever the connections' time-out is.
inline constexpr Time kChallengeDeadlineMs = 2000;
// A refused link keeps its place this long at least, so that its reason can reach the other side.
inline constexpr Time kRefusalGraceMs = 500;
// At most this many links are spared at once: a quarter of all, half of those with a peer.
inline constexpr size_t kMaxSparedLinks = 1024;

struct PendingLink {
    // The other side as the link layer knows it (one link per address and port).
    uint32_t linkHost = 0;
    uint16_t linkPort = 0;
    Source source;               // what the limits count (the application's view of the address)
    uint32_t attempt = 0;        // the attempt its proof names
    RakNetGUID guid;             // the connecting side's, from its proof
    SystemAddress serverAsSeen;  // this side as the connecting side sees it
    bool linking = false;        // its request to open the link came: the layer gave it a peer
    uint32_t connectId = 0;      // that request's connection id
    Time deadline = 0;
    uint64_t arrival = 0;  // orders a source's links: the newest gives way
    Time sparedUntil = 0;  // spared by the rule until then (0: never spared)
    bool spared = false;   // spared: not among the links the rule counts
};

class PendingLinks {
public:
    enum class Admission {
        kAdmitted,    // a new link (it may have replaced its own address and port's earlier one)
        kKnown,       // a proof repeated for the link already there: nothing changes
        kSourceFull,  // the source has its share of links: refused
        kTableFull,   // the table is full and the source holds the most (fairshare.h): refused
    };
    enum class LinkAdmission {
        kAdmitted,  // the layer may give the link a peer
        kKnown,     // the layer repeating a request it already made: let it through
        kUnproved,  // no proof came from that address and port: refused
        kFull,      // the peers for links are taken and the source holds the most: refused
    };

    // A proof that passed, from the link's address and port. A proof from the address and port
    // of a link already here, of another attempt or GUID, is a new attempt: it replaces that
    // link, which is handed back in dropped. When the table is full, the link that makes room is handed back
    // in dropped too.
    Admission Admit(const PendingLink& link, Time now, std::optional<PendingLink>& dropped);
    // The link asks to open (the layer's request carrying its cookie). A request with another
    // connection id than the one under way is a new one from the same attempt: the link's old
    // peer is handed back in dropped (a copy with its old id). When the peers for links are all
    // taken, the link that makes room is handed back in dropped, and leaves the table.
    LinkAdmission AdmitLink(uint32_t host, uint16_t port, uint32_t connectId, Time now,
                            std::optional<PendingLink>& dropped);

    PendingLink* Find(uint32_t host, uint16_t port);
    // The link whose peer the layer opened with that request.
    PendingLink* FindLinking(uint32_t host, uint16_t port, uint32_t connectId);
    // The link came up or is gone; false when no such link was here.
    bool Remove(uint32_t host, uint16_t port, uint32_t connectId);
    // The link stays at least until then (its refusal on its way).
    void KeepUntil(uint32_t host, uint16_t port, Time until);
    // The links past their deadline, taken out of the table (earliest first).
    std::vector<PendingLink> TakeExpired(Time now);

    size_t Count() const { return mLinks.size(); }
    size_t CountLinking() const { return mLinking; }
    size_t CountFrom(const Source& source) const;
    // The earliest deadline in the table; none when it is empty.
    std::optional<Time> NextDeadline() const;

private:
    static uint64_t Key(uint32_t host, uint16_t port) { return (uint64_t{host} << 16) | port; }
    void Insert(const PendingLink& link);
    void Erase(uint64_t key);
    void SetDeadline(PendingLink& link, Time deadline);
    // Until when a link from that new address and port is spared (0: not at all).
    Time Grant(uint64_t key, Time now);
    // Every link whose grace is over by now: the rule counts it from now on.
    void EndGraces(Time now);
    void EndGrace(std::set<std::pair<Time, uint64_t>>::iterator spared);
    // The link leaves, drawn by the rule to make room or out of time: its grace is spent.
    void EraseSpent(uint64_t key, Time now);
    // The newest link of the address not spared, of those with a peer only when linkingOnly.
    uint64_t NewestOf(uint32_t address, bool linkingOnly) const;

    std::unordered_map<uint64_t, PendingLink> mLinks;
    std::unordered_map<uint32_t, std::vector<uint64_t>> mByAddress;
    std::set<std::pair<Time, uint64_t>> mByDeadline;
    std::set<std::pair<Time, uint64_t>> mSpared;  // the links spared, by the end of their grace
    SpentGraces mSpent;
    size_t mLinking = 0;            // the links with a peer
    SourceCounts mDrawable;         // the links not spared: the rule draws from these
    SourceCounts mDrawableLinking;  // those of them with a peer
    TieBreak mTies;
    uint64_t mArrivals = 0;
};

}  // namespace RakNet
