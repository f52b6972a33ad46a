/*
 * Keeps one record per address and port from the passed proof until the link is removed, displaced
 * or expired. Admit adds the record, AdmitLink later marks it as linking under a connection id,
 * and Remove or TakeExpired takes it out. The indexes by address, deadline and grace and the
 * counts for the fairness rule repeat fields of the record, so those fields must change together
 * with them.
 */
#include "transport/admission/pendinglinks.h"

#include <algorithm>

namespace RakNet {

PendingLinks::Admission PendingLinks::Admit(const PendingLink& link, Time now, std::optional<PendingLink>& dropped) {
    dropped.reset();
    // Graces that are over end first, so that the draw below counts their links too.
    EndGraces(now);
    const uint64_t key = Key(link.linkHost, link.linkPort);
    Time sparedUntil = 0;
    if (const auto found = mLinks.find(key); found != mLinks.end()) {
        // Its proof again (the verdict was lost, or the request repeated): the deadline stands.
        if (found->second.guid == link.guid && found->second.attempt == link.attempt) return Admission::kKnown;
        // Only the holder of the address and port gets its cookie: a new attempt of its own,
        // which takes the place of the earlier one at once, and what is left of its grace.
        sparedUntil = found->second.sparedUntil;
        dropped = found->second;
        // Erase alone, not EraseSpent: the new attempt takes over sparedUntil, so the key is not
        // remembered as spent. The source's limit is not asked here, since one link replaces
        // another.
        Erase(key);
    } else if (CountFrom(link.source) >= kMaxPendingLinksPerSource) {
        return Admission::kSourceFull;
    } else {
        if (mLinks.size() >= kMaxPendingLinks) {
            const GiveWay giveWay = GiveWay::Choose(mDrawable, link.source, mTies);
            if (giveWay.newcomer) return Admission::kTableFull;
            const uint64_t leaving = NewestOf(giveWay.address, false);
            dropped = mLinks.at(leaving);
            EraseSpent(leaving, now);
        }
        // Asked only once the place is certain: Grant can end another link's grace, which a
        // refused newcomer must not cost.
        sparedUntil = Grant(key, now);
    }
    PendingLink added = link;
    added.linking = false;
    added.connectId = 0;
    added.deadline = now + kChallengeDeadlineMs;
    added.arrival = ++mArrivals;
    added.sparedUntil = sparedUntil;
    // A first proof at 5000 gives a deadline and a grace until 7000; a new attempt at 6000, while
    // still spared, gets the deadline 8000 but is spared only until 7000.
    added.spared = sparedUntil > now;
    Insert(added);
    return Admission::kAdmitted;
}

PendingLinks::LinkAdmission PendingLinks::AdmitLink(uint32_t host, uint16_t port, uint32_t connectId, Time now,
                                                    std::optional<PendingLink>& dropped) {
    dropped.reset();
    const auto found = mLinks.find(Key(host, port));
    if (found == mLinks.end()) return LinkAdmission::kUnproved;
    PendingLink& link = found->second;
    if (link.linking) {
        if (link.connectId == connectId) return LinkAdmission::kKnown;
        // The attempt opened its link again: the peer of its earlier request goes.
        dropped = link;
        // Changed after the copy, so that dropped still names the old peer. One peer takes the
        // other's place, so mLinking stays as it is.
        link.connectId = connectId;
        return LinkAdmission::kAdmitted;
    }
    if (mLinking >= kMaxLinkingPeers) {
        EndGraces(now);
        const GiveWay giveWay = GiveWay::Choose(mDrawableLinking, link.source, mTies);
        if (giveWay.newcomer) return LinkAdmission::kFull;
        // The link asking is not marked linking yet, so NewestOf passes over it and cannot pick
        // the very link being admitted.
        const uint64_t leaving = NewestOf(giveWay.address, true);
        dropped = mLinks.at(leaving);
        EraseSpent(leaving, now);  // another element: link stays valid
    }
    link.linking = true;
    link.connectId = connectId;
    ++mLinking;
    // Read after EndGraces, which may have just ended this link's own grace; it was not linking
    // then, so it is counted here, once.
    if (!link.spared) mDrawableLinking.Add(link.source);
    return LinkAdmission::kAdmitted;
}

// The pointer leads into the table and holds until that record is erased. A deadline changed
// directly through it would no longer match mByDeadline.
PendingLink* PendingLinks::Find(uint32_t host, uint16_t port) {
    const auto found = mLinks.find(Key(host, port));
    return found == mLinks.end() ? nullptr : &found->second;
}

PendingLink* PendingLinks::FindLinking(uint32_t host, uint16_t port, uint32_t connectId) {
    PendingLink* link = Find(host, port);
    return link && link->linking && link->connectId == connectId ? link : nullptr;
}

bool PendingLinks::Remove(uint32_t host, uint16_t port, uint32_t connectId) {
    // The connection id must match, so a late removal for an earlier request leaves the newer one
    // alone.
    if (!FindLinking(host, port, connectId)) return false;
    Erase(Key(host, port));
    return true;
}

void PendingLinks::KeepUntil(uint32_t host, uint16_t port, Time until) {
    // Only ever lengthens: with a deadline of 7000, until 6800 changes nothing and 7300 moves it.
    // The grace does not move along.
    if (PendingLink* link = Find(host, port); link && link->deadline < until) SetDeadline(*link, until);
}

std::vector<PendingLink> PendingLinks::TakeExpired(Time now) {
    std::vector<PendingLink> expired;
    // A deadline equal to now has passed. EraseSpent takes the front entry out of the set, so each
    // turn sees the next earliest.
    while (!mByDeadline.empty() && mByDeadline.begin()->first <= now) {
        const uint64_t key = mByDeadline.begin()->second;
        expired.push_back(mLinks.at(key));
        EraseSpent(key, now);
    }
    return expired;
}

size_t PendingLinks::CountFrom(const Source& source) const {
    // An address holds a few links at most: the limit's, in its /24 and as a block of its own.
    const auto keys = mByAddress.find(source.address);
    if (keys == mByAddress.end()) return 0;
    return std::count_if(keys->second.begin(), keys->second.end(),
                         [&](uint64_t key) { return mLinks.at(key).source == source; });
}

std::optional<Time> PendingLinks::NextDeadline() const {
    if (mByDeadline.empty()) return std::nullopt;
    return mByDeadline.begin()->first;
}

// The key must not be in the table yet: a second insert would leave the first one's index entries
// behind.
void PendingLinks::Insert(const PendingLink& link) {
    const uint64_t key = Key(link.linkHost, link.linkPort);
    mLinks[key] = link;
    mByAddress[link.source.address].push_back(key);
    mByDeadline.emplace(link.deadline, key);
    if (link.linking) ++mLinking;
    if (link.spared) {
        mSpared.emplace(link.sparedUntil, key);
    } else {
        mDrawable.Add(link.source);
        if (link.linking) mDrawableLinking.Add(link.source);
    }
}

void PendingLinks::Erase(uint64_t key) {
    const auto found = mLinks.find(key);
    if (found == mLinks.end()) return;
    // The entries are found by the record's present values, and this reference points into the
    // record, so the record itself goes last.
    const PendingLink& link = found->second;
    if (const auto keys = mByAddress.find(link.source.address); keys != mByAddress.end()) {
        std::erase(keys->second, key);
        if (keys->second.empty()) mByAddress.erase(keys);
    }
    mByDeadline.erase({link.deadline, key});
    if (link.linking) --mLinking;
    if (link.spared) {
        mSpared.erase({link.sparedUntil, key});
    } else {
        mDrawable.Remove(link.source);
        if (link.linking) mDrawableLinking.Remove(link.source);
    }
    mLinks.erase(found);
}

void PendingLinks::SetDeadline(PendingLink& link, Time deadline) {
    const uint64_t key = Key(link.linkHost, link.linkPort);
    // The old pair goes while the old deadline is still known; left behind, it would outlive the
    // record and make TakeExpired look up a missing key.
    mByDeadline.erase({link.deadline, key});
    link.deadline = deadline;
    mByDeadline.emplace(deadline, key);
}

Time PendingLinks::Grant(uint64_t key, Time now) {
    if (mSpent.Spent(key, now)) return 0;
    // The one spared longest is the nearest to its deadline: it gives up its grace.
    if (mSpared.size() >= kMaxSparedLinks) EndGrace(mSpared.begin());
    // The same moment as the deadline Admit sets for a new link.
    return now + kChallengeDeadlineMs;
}

// A grace ending exactly now is over, matching Admit, which spares only when sparedUntil is later
// than now.
void PendingLinks::EndGraces(Time now) {
    while (!mSpared.empty() && mSpared.begin()->first <= now) EndGrace(mSpared.begin());
}

void PendingLinks::EndGrace(std::set<std::pair<Time, uint64_t>>::iterator spared) {
    // The key is read before the erase, which invalidates the iterator. The link then enters the
    // counts it was kept out of while spared.
    PendingLink& link = mLinks.at(spared->second);
    mSpared.erase(spared);
    link.spared = false;
    mDrawable.Add(link.source);
    if (link.linking) mDrawableLinking.Add(link.source);
}

void PendingLinks::EraseSpent(uint64_t key, Time now) {
    Erase(key);
    mSpent.Remember(key, now);
}

// The address must have a link that qualifies, as one drawn from the matching counts does;
// otherwise the result is 0, which names no link found.
uint64_t PendingLinks::NewestOf(uint32_t address, bool linkingOnly) const {
    uint64_t newest = 0, arrival = 0;
    for (const uint64_t key : mByAddress.at(address)) {
        const PendingLink& link = mLinks.at(key);
        // With arrivals 7, 12 (spared) and 9, the 12 is passed over and 9 wins. Arrivals start at
        // 1, so the first that qualifies beats the initial 0.
        if (link.spared || (linkingOnly && !link.linking) || link.arrival < arrival) continue;
        newest = key;
        arrival = link.arrival;
    }
    return newest;
}

}  // namespace RakNet
