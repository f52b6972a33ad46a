#include "transport/admission/pendinglinks.h"

#include <algorithm>

namespace RakNet {

PendingLinks::Admission PendingLinks::Admit(const PendingLink& link, Time now, std::optional<PendingLink>& dropped) {
    dropped.reset();
    const uint64_t key = Key(link.linkHost, link.linkPort);
    if (const auto found = mLinks.find(key); found != mLinks.end()) {
        // Its proof again (the verdict was lost, or the request repeated): the deadline stands.
        if (found->second.guid == link.guid && found->second.attempt == link.attempt) return Admission::kKnown;
        // Only the holder of the address and port gets its cookie: a new attempt of its own,
        // which takes the place of the earlier one at once.
        dropped = found->second;
        Erase(key);
    } else if (mHeld.CountOf(link.source) >= kMaxPendingLinksPerSource) {
        return Admission::kSourceFull;
    } else if (mLinks.size() >= kMaxPendingLinks) {
        const GiveWay giveWay = GiveWay::Choose(mHeld, link.source, mTies);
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
    Insert(added);
    return Admission::kAdmitted;
}

PendingLinks::LinkAdmission PendingLinks::AdmitLink(uint32_t host, uint16_t port, uint32_t connectId,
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
        const GiveWay giveWay = GiveWay::Choose(mLinking, link.source, mTies);
        if (giveWay.newcomer) return LinkAdmission::kFull;
        const uint64_t leaving = NewestOf(giveWay.address, true);
        dropped = mLinks.at(leaving);
        Erase(leaving);  // another element: link stays valid
    }
    link.linking = true;
    link.connectId = connectId;
    mLinking.Add(link.source);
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
    mLinks.erase(found);
}

void PendingLinks::SetDeadline(PendingLink& link, Time deadline) {
    const uint64_t key = Key(link.linkHost, link.linkPort);
    mByDeadline.erase({link.deadline, key});
    link.deadline = deadline;
    mByDeadline.emplace(deadline, key);
}

uint64_t PendingLinks::NewestOf(uint32_t address, bool linkingOnly) const {
    uint64_t newest = 0, arrival = 0;
    for (const uint64_t key : mByAddress.at(address)) {
        const PendingLink& link = mLinks.at(key);
        if ((linkingOnly && !link.linking) || link.arrival < arrival) continue;
        newest = key;
        arrival = link.arrival;
    }
    return newest;
}

}  // namespace RakNet
