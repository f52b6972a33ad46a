/*
 * Holds the links that have asked to open in one vector, appended in arrival order and searched
 * from the front, so the first match for a source is its oldest. Admit fills the table; Remove,
 * TakeExpired and an eviction in Admit empty it. The time comes from the caller, who also acts on
 * the links handed back.
 */
#include "transport/pendinglinks.h"

#include <algorithm>

#include "transport/fairshare.h"

namespace RakNet {

PendingLinks::Admission PendingLinks::Admit(const PendingLink& link, Time now, std::optional<PendingLink>& evicted) {
    evicted.reset();
    // Must come before the cookie check: a repeated request matches its own entry's address and
    // port and would be refused as kCookieInUse. The entry keeps its first deadline.
    if (Find(link.linkHost, link.linkPort, link.connectId)) return Admission::kKnown;
    // A cookie is bound to an address and port, and a link made with it to the same: one at a time.
    const auto sameCookie = [&](const PendingLink& held) {
        return held.linkHost == link.linkHost && held.linkPort == link.linkPort;
    };
    if (std::any_of(mLinks.begin(), mLinks.end(), sameCookie)) return Admission::kCookieInUse;
    if (CountFrom(link.source) >= kMaxPendingLinksPerSource) return Admission::kSourceFull;
    if (mLinks.size() >= kMaxPendingLinks) {
        std::vector<uint32_t> holders;
        holders.reserve(mLinks.size());
        for (const PendingLink& held : mLinks) holders.push_back(held.source);
        const uint32_t givesWay = SourceToGiveWay(holders, link.source);
        if (givesWay == link.source) return Admission::kTableFull;
        // Arrival order: the first of the source is its oldest.
        const auto oldest = std::find_if(mLinks.begin(), mLinks.end(),
                                         [&](const PendingLink& held) { return held.source == givesWay; });
        evicted = *oldest;
        mLinks.erase(oldest);
    }
    PendingLink added = link;
    // Admitted at 10000, a link expires at 12000, and TakeExpired takes it at exactly 12000.
    added.deadline = now + kChallengeDeadlineMs;
    mLinks.push_back(added);
    return Admission::kAdmitted;
}

// The pointer goes into the vector: use it before the table next changes.
PendingLink* PendingLinks::Find(uint32_t host, uint16_t port, uint32_t connectId) {
    for (PendingLink& link : mLinks)
        if (link.Is(host, port, connectId)) return &link;
    return nullptr;
}

bool PendingLinks::Remove(uint32_t host, uint16_t port, uint32_t connectId) {
    return std::erase_if(mLinks, [&](const PendingLink& link) { return link.Is(host, port, connectId); }) > 0;
}

std::vector<PendingLink> PendingLinks::TakeExpired(Time now) {
    std::vector<PendingLink> expired;
    std::erase_if(mLinks, [&](const PendingLink& link) {
        if (now < link.deadline) return false;
        expired.push_back(link);
        return true;
    });
    return expired;
}

size_t PendingLinks::CountFrom(uint32_t source) const {
    return static_cast<size_t>(
        std::count_if(mLinks.begin(), mLinks.end(), [&](const PendingLink& link) { return link.source == source; }));
}

std::optional<Time> PendingLinks::NextDeadline() const {
    if (mLinks.empty()) return std::nullopt;
    Time next = mLinks.front().deadline;
    // Find hands out writable entries, so deadlines need not follow arrival order and all are
    // compared.
    for (const PendingLink& link : mLinks) next = std::min(next, link.deadline);
    return next;
}

}  // namespace RakNet
