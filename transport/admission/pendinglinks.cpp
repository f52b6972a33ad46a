#include "transport/admission/pendinglinks.h"

#include <algorithm>

namespace RakNet {

PendingLinks::Admission PendingLinks::Admit(const PendingLink& link, Time now, std::optional<PendingLink>& dropped) {
    dropped.reset();
    const uint64_t key = Key(link.linkHost, link.linkPort);
    Time youngUntil = now + kYoungLinkMs;
    if (const auto found = mLinks.find(key); found != mLinks.end()) {
        // Its proof again (the verdict was lost, or the request repeated): the deadline stands.
        if (found->second.guid == link.guid && found->second.attempt == link.attempt) return Admission::kKnown;
        // Only the holder of the address and port gets its cookie: a new attempt of its own,
        // which takes the place of the earlier one at once, and what is left of its grace.
        youngUntil = found->second.youngUntil;
        dropped = found->second;
        Erase(key);
    } else if (mHeld.CountOf(link.source) >= kMaxPendingLinksPerSource) {
        return Admission::kSourceFull;
    } else if (mLinks.size() >= kMaxPendingLinks) {
        SettleDue(now);
        const GiveWay giveWay = GiveWay::Choose(mSettled, link.source, mTies);
        if (giveWay.newcomer) return Admission::kTableFull;
        const uint64_t leaving = NewestOf(giveWay.address, false);
        dropped = mLinks.at(leaving);
        Erase(leaving);
    }
    PendingLink added = link;
    added.linking = false;
    added.connectId = 0;
    added.deadline = now + kChallengeDeadlineMs;
    added.arrival = ++mArrivals;
    added.provedAt = now;
    added.youngUntil = youngUntil;
    added.young = youngUntil > now;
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
        link.connectId = connectId;
        return LinkAdmission::kAdmitted;
    }
    if (mLinking.Total() >= kMaxLinkingPeers) {
        SettleDue(now);
        const GiveWay giveWay = GiveWay::Choose(mSettledLinking, link.source, mTies);
        if (giveWay.newcomer) return LinkAdmission::kFull;
        const uint64_t leaving = NewestOf(giveWay.address, true);
        dropped = mLinks.at(leaving);
        Erase(leaving);  // another element: link stays valid
    }
    link.linking = true;
    link.connectId = connectId;
    mLinking.Add(link.source);
    if (link.young) {
        // The link comes up a round trip after this request: as long as its proof took to bring
        // the request, with as much again to spare.
        SetYoungUntil(link, std::min(link.youngUntil, now + 2 * (now - link.provedAt)), now);
    } else {
        mSettledLinking.Add(link.source);
    }
    return LinkAdmission::kAdmitted;
}

PendingLink* PendingLinks::Find(uint32_t host, uint16_t port) {
    const auto found = mLinks.find(Key(host, port));
    return found == mLinks.end() ? nullptr : &found->second;
}

PendingLink* PendingLinks::FindLinking(uint32_t host, uint16_t port, uint32_t connectId) {
    PendingLink* link = Find(host, port);
    return link && link->linking && link->connectId == connectId ? link : nullptr;
}

bool PendingLinks::Remove(uint32_t host, uint16_t port, uint32_t connectId) {
    if (!FindLinking(host, port, connectId)) return false;
    Erase(Key(host, port));
    return true;
}

void PendingLinks::KeepUntil(uint32_t host, uint16_t port, Time until) {
    if (PendingLink* link = Find(host, port); link && link->deadline < until) SetDeadline(*link, until);
}

std::vector<PendingLink> PendingLinks::TakeExpired(Time now) {
    std::vector<PendingLink> expired;
    while (!mByDeadline.empty() && mByDeadline.begin()->first <= now) {
        const uint64_t key = mByDeadline.begin()->second;
        expired.push_back(mLinks.at(key));
        Erase(key);
    }
    return expired;
}

std::optional<Time> PendingLinks::NextDeadline() const {
    if (mByDeadline.empty()) return std::nullopt;
    return mByDeadline.begin()->first;
}

void PendingLinks::Insert(const PendingLink& link) {
    const uint64_t key = Key(link.linkHost, link.linkPort);
    mLinks[key] = link;
    mByAddress[link.source.address].push_back(key);
    mByDeadline.emplace(link.deadline, key);
    mHeld.Add(link.source);
    if (link.linking) mLinking.Add(link.source);
    if (link.young) {
        mYoung.emplace(link.youngUntil, key);
    } else {
        mSettled.Add(link.source);
        if (link.linking) mSettledLinking.Add(link.source);
    }
}

void PendingLinks::Erase(uint64_t key) {
    const auto found = mLinks.find(key);
    if (found == mLinks.end()) return;
    const PendingLink& link = found->second;
    if (const auto keys = mByAddress.find(link.source.address); keys != mByAddress.end()) {
        std::erase(keys->second, key);
        if (keys->second.empty()) mByAddress.erase(keys);
    }
    mByDeadline.erase({link.deadline, key});
    mHeld.Remove(link.source);
    if (link.linking) mLinking.Remove(link.source);
    if (link.young) {
        mYoung.erase({link.youngUntil, key});
    } else {
        mSettled.Remove(link.source);
        if (link.linking) mSettledLinking.Remove(link.source);
    }
    mLinks.erase(found);
}

void PendingLinks::SetDeadline(PendingLink& link, Time deadline) {
    const uint64_t key = Key(link.linkHost, link.linkPort);
    mByDeadline.erase({link.deadline, key});
    link.deadline = deadline;
    mByDeadline.emplace(deadline, key);
}

void PendingLinks::SetYoungUntil(PendingLink& link, Time until, Time now) {
    const uint64_t key = Key(link.linkHost, link.linkPort);
    mYoung.erase({link.youngUntil, key});
    link.youngUntil = until;
    if (until > now) {
        mYoung.emplace(until, key);
    } else {
        Settle(link);
    }
}

void PendingLinks::Settle(PendingLink& link) {
    mYoung.erase({link.youngUntil, Key(link.linkHost, link.linkPort)});
    link.young = false;
    mSettled.Add(link.source);
    if (link.linking) mSettledLinking.Add(link.source);
}

void PendingLinks::SettleDue(Time now) {
    while (!mYoung.empty() && mYoung.begin()->first <= now) Settle(mLinks.at(mYoung.begin()->second));
}

uint64_t PendingLinks::NewestOf(uint32_t address, bool linkingOnly) const {
    uint64_t newest = 0, arrival = 0;
    for (const uint64_t key : mByAddress.at(address)) {
        const PendingLink& link = mLinks.at(key);
        if (link.young || (linkingOnly && !link.linking) || link.arrival < arrival) continue;
        newest = key;
        arrival = link.arrival;
    }
    return newest;
}

}  // namespace RakNet
