#include "networklib/messages/tokenwait.h"

#include <algorithm>

cTokenWait::Entry cTokenWait::Enter(const RakNet::RakNetGUID& guid, const RakNet::Source& source, size_t room,
                                    uint64_t nowMs) {
    Entry entry;
    entry.gaveWay = source;
    const bool waited = CameAgain(source, nowMs);
    // A GUID costs nothing: one whose earlier check still runs waits for that check's end.
    if (room == 0 || mChecks.count(guid) != 0) return Refuse(entry, source, nowMs);
    if (mChecks.size() >= room) {
        const auto place = PlaceFor(source, waited, nowMs);
        if (place == mChecks.end()) return Refuse(entry, source, nowMs);
        entry.closed = place->first;
        entry.closedLink = place->second.linked;
        entry.gaveWay = place->second.source;
        mChecks.erase(place);
        Mark(entry.gaveWay, nowMs);
        if (entry.closedLink) Tell(entry.gaveWay, nowMs);
    }
    // It came as it was told: the word is spent.
    if (const auto known = mDeeds.find(source.address); known != mDeeds.end()) known->second.told = false;
    mChecks[guid] = Check{nowMs, source, ++mOrder, true, waited};
    return entry;
}

bool cTokenWait::CameAgain(const RakNet::Source& source, uint64_t nowMs) {
    const auto known = mDeeds.find(source.address);
    if (known == mDeeds.end() || !Remembers(known->second, nowMs)) return false;
    if (known->second.told && nowMs - known->second.toldMs >= kWaitedMs) return true;
    Mark(source, nowMs);
    return false;
}

std::map<RakNet::RakNetGUID, cTokenWait::Check>::iterator cTokenWait::PlaceFor(const RakNet::Source& newcomer,
                                                                               bool waited, uint64_t nowMs) {
    const bool anyFresh =
        std::any_of(mChecks.begin(), mChecks.end(), [](const auto& check) { return !check.second.waited; });
    // A newcomer that never waited never ends a waiter's check.
    if (!anyFresh && !waited) return mChecks.end();
    // A waiter outranks the sources that never waited: one of their checks ends for it, whatever
    // it weighs beside them.
    const bool outranks = waited && anyFresh;
    const Weights weights = Weigh(nowMs);
    const RakNet::GiveWay giveWay =
        RakNet::GiveWay::Choose(Held(newcomer, anyFresh, !outranks, weights), newcomer, mTies);
    if (giveWay.newcomer) return mChecks.end();
    auto newest = mChecks.end();
    for (auto it = mChecks.begin(); it != mChecks.end(); ++it)
        if (it->second.source.address == giveWay.address && !(anyFresh && it->second.waited) &&
            (newest == mChecks.end() || it->second.order > newest->second.order))
            newest = it;
    if (newest == mChecks.end() || (!outranks && !Outweighs(newest->second.source, newcomer, weights)))
        return mChecks.end();
    return newest;
}

cTokenWait::Weights cTokenWait::Weigh(uint64_t nowMs) const {
    Weights weights;
    for (const auto& [guid, check] : mChecks) {
        ++weights.ofAddress[check.source.address];
        ++weights.ofBlock[check.source.block];
        weights.sourceOf.emplace(check.source.address, check.source);
    }
    for (const auto& [address, deeds] : mDeeds) {
        const uint32_t weight = Weight(deeds, nowMs);
        if (weight == 0) continue;
        weights.ofAddress[address] += weight;
        weights.ofBlock[deeds.source.block] += weight;
        weights.sourceOf.emplace(address, deeds.source);
    }
    return weights;
}

RakNet::SourceCounts cTokenWait::Held(const RakNet::Source& newcomer, bool onlyFresh, bool newcomerWeighs,
                                      const Weights& weights) const {
    // The checks that may end, by address, and one of their sources in each block: every address
    // the rule may pick but the newcomer's holds such a check, so the one that gives way has one
    // to end.
    RakNet::SourceCounts held;
    std::unordered_map<uint32_t, uint32_t> mayEnd;
    std::unordered_map<uint64_t, RakNet::Source> inBlock;
    for (const auto& [guid, check] : mChecks) {
        if (onlyFresh && check.waited) continue;
        held.Add(check.source);
        ++mayEnd[check.source.address];
        inBlock.emplace(check.source.block, check.source);
    }
    // What else an address weighs counts for it when it holds such a check, else for its block:
    // for the newcomer in the newcomer's block, for a holder of such a check in another.
    for (const auto& [address, weight] : weights.ofAddress) {
        const RakNet::Source& source = weights.sourceOf.at(address);
        const auto own = mayEnd.find(address);
        const RakNet::Source* to = nullptr;
        if (own != mayEnd.end())
            to = &source;
        else if (source.block == newcomer.block)
            to = newcomerWeighs ? &newcomer : nullptr;
        else if (const auto holder = inBlock.find(source.block); holder != inBlock.end())
            to = &holder->second;
        if (!to) continue;
        for (uint32_t i = weight - (own != mayEnd.end() ? own->second : 0); i > 0; --i) held.Add(*to);
    }
    return held;
}

bool cTokenWait::Outweighs(const RakNet::Source& chosen, const RakNet::Source& newcomer, const Weights& weights) {
    const auto of = [](const auto& map, const auto& key) -> uint32_t {
        const auto found = map.find(key);
        return found == map.end() ? 0 : found->second;
    };
    // The newcomer weighs with its own link.
    if (chosen.block == newcomer.block)
        return of(weights.ofAddress, chosen.address) > of(weights.ofAddress, newcomer.address) + 1;
    return of(weights.ofBlock, chosen.block) > of(weights.ofBlock, newcomer.block) + 1;
}

cTokenWait::Entry cTokenWait::Refuse(Entry entry, const RakNet::Source& source, uint64_t nowMs) {
    entry.refused = true;
    Tell(source, nowMs);
    return entry;
}

void cTokenWait::Tell(const RakNet::Source& source, uint64_t nowMs) {
    if (Deeds* deeds = Remember(source, nowMs)) {
        deeds->told = true;
        deeds->toldMs = nowMs;
    }
}

bool cTokenWait::IsWaiting(const RakNet::RakNetGUID& guid) const {
    const auto check = mChecks.find(guid);
    return check != mChecks.end() && check->second.linked;
}

cTokenWait::Answer cTokenWait::Answered(const RakNet::RakNetGUID& guid) {
    const auto check = mChecks.find(guid);
    if (check == mChecks.end()) return Answer::kNone;
    const Answer answer = check->second.linked ? Answer::kWaiting : Answer::kLeftBehind;
    mChecks.erase(check);
    return answer;
}

cTokenWait::Answer cTokenWait::Unchecked(const RakNet::RakNetGUID& guid, uint64_t nowMs) {
    const auto check = mChecks.find(guid);
    if (check == mChecks.end()) return Answer::kNone;
    if (check->second.linked) Tell(check->second.source, nowMs);
    return Answered(guid);
}

cTokenWait::Answer cTokenWait::Refused(const RakNet::RakNetGUID& guid, uint64_t nowMs) {
    const auto check = mChecks.find(guid);
    if (check == mChecks.end()) return Answer::kNone;
    Mark(check->second.source, nowMs);
    return Answered(guid);
}

void cTokenWait::LeftBehind(const RakNet::RakNetGUID& guid, uint64_t nowMs) {
    const auto check = mChecks.find(guid);
    if (check == mChecks.end() || !check->second.linked) return;
    check->second.linked = false;
    Mark(check->second.source, nowMs);
}

void cTokenWait::TakeOverdue(uint64_t nowMs, uint64_t timeoutMs, std::vector<RakNet::RakNetGUID>& waiting,
                             std::vector<RakNet::RakNetGUID>& leftBehind) {
    for (auto it = mChecks.begin(); it != mChecks.end();) {
        if (nowMs - it->second.sinceMs < timeoutMs) {
            ++it;
            continue;
        }
        if (it->second.linked) Tell(it->second.source, nowMs);
        (it->second.linked ? waiting : leftBehind).push_back(it->first);
        it = mChecks.erase(it);
    }
}

uint32_t cTokenWait::Weight(const Deeds& deeds, uint64_t nowMs) const {
    if (nowMs - deeds.lastMs >= kMemoryMs) return 0;
    return std::min(deeds.count, kMostDeedsWeighed);
}

bool cTokenWait::Remembers(const Deeds& deeds, uint64_t nowMs) const {
    return Weight(deeds, nowMs) != 0 || (deeds.told && nowMs - deeds.toldMs < kMemoryMs);
}

uint32_t cTokenWait::DeedsOf(uint32_t address, uint64_t nowMs) const {
    const auto deeds = mDeeds.find(address);
    return deeds == mDeeds.end() ? 0 : Weight(deeds->second, nowMs);
}

void cTokenWait::Mark(const RakNet::Source& source, uint64_t nowMs) {
    Deeds* deeds = Remember(source, nowMs);
    if (!deeds) return;
    deeds->count = std::min(Weight(*deeds, nowMs), kMostDeedsWeighed - 1) + 1;
    deeds->lastMs = nowMs;
}

cTokenWait::Deeds* cTokenWait::Remember(const RakNet::Source& source, uint64_t nowMs) {
    if (const auto known = mDeeds.find(source.address); known != mDeeds.end()) return &known->second;
    if (mDeeds.size() >= kRememberedSources) ForgetExpired(nowMs);
    if (mDeeds.size() >= kRememberedSources) {
        const RakNet::GiveWay giveWay = RakNet::GiveWay::Choose(mRemembered, source, mTies);
        if (giveWay.newcomer) return nullptr;
        const auto forgotten = mDeeds.find(giveWay.address);
        mRemembered.Remove(forgotten->second.source);
        mDeeds.erase(forgotten);
    }
    mRemembered.Add(source);
    return &(mDeeds[source.address] = Deeds{source, 0, nowMs});
}

void cTokenWait::ForgetExpired(uint64_t nowMs) {
    for (auto it = mDeeds.begin(); it != mDeeds.end();) {
        if (Remembers(it->second, nowMs)) {
            ++it;
            continue;
        }
        mRemembered.Remove(it->second.source);
        it = mDeeds.erase(it);
    }
}
