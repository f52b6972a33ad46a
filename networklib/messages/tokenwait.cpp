#include "networklib/messages/tokenwait.h"

#include <algorithm>

cTokenWait::Entry cTokenWait::Enter(const RakNet::RakNetGUID& guid, const RakNet::Source& source, size_t room,
                                    uint64_t nowMs) {
    Entry entry;
    entry.gaveWay = source;
    // A link opened again after its source was marked or told to try again is one more deed.
    if (const auto known = mDeeds.find(source.address); known != mDeeds.end() && Remembers(known->second, nowMs))
        Mark(source, nowMs);
    // A GUID costs nothing: one whose earlier check still runs waits for that check's end.
    if (room == 0 || mChecks.count(guid) != 0) return Refuse(entry, source, nowMs);
    if (mChecks.size() >= room) {
        // The checks, and the deeds of their sources and of the newcomer's as checks they hold
        // besides. Every address the rule may pick but the newcomer's holds a check, so the one
        // that gives way has one to end.
        RakNet::SourceCounts held;
        for (const auto& [check, running] : mChecks) held.Add(running.source);
        for (const auto& [address, weight] : Weights(source, nowMs)) {
            const auto deeds = mDeeds.find(address);
            if (deeds == mDeeds.end()) continue;
            for (uint32_t i = Weight(deeds->second, nowMs); i > 0; --i) held.Add(deeds->second.source);
        }
        const RakNet::GiveWay giveWay = RakNet::GiveWay::Choose(held, source, mTies);
        if (giveWay.newcomer) return Refuse(entry, source, nowMs);
        const auto newest = giveWay.NewestIn(mChecks);
        if (!Outweighs(newest->second.source, source, nowMs)) return Refuse(entry, source, nowMs);
        entry.closed = newest->first;
        entry.closedLink = newest->second.linked;
        entry.gaveWay = newest->second.source;
        mChecks.erase(newest);
        Mark(entry.gaveWay, nowMs);
    }
    mChecks[guid] = Check{nowMs, source, ++mOrder, true};
    return entry;
}

cTokenWait::Entry cTokenWait::Refuse(Entry entry, const RakNet::Source& source, uint64_t nowMs) {
    entry.refused = true;
    if (Deeds* deeds = Remember(source, nowMs)) {
        deeds->told = true;
        deeds->toldMs = nowMs;
    }
    return entry;
}

std::unordered_map<uint32_t, uint32_t> cTokenWait::Weights(const RakNet::Source& newcomer, uint64_t nowMs) const {
    std::unordered_map<uint32_t, uint32_t> weights;
    weights[newcomer.address];
    for (const auto& [guid, check] : mChecks) ++weights[check.source.address];
    for (auto& [address, weight] : weights)
        if (const auto deeds = mDeeds.find(address); deeds != mDeeds.end()) weight += Weight(deeds->second, nowMs);
    return weights;
}

bool cTokenWait::Outweighs(const RakNet::Source& chosen, const RakNet::Source& newcomer, uint64_t nowMs) const {
    const auto weights = Weights(newcomer, nowMs);
    // The newcomer weighs with its own link.
    if (chosen.block == newcomer.block) return weights.at(chosen.address) > weights.at(newcomer.address) + 1;
    std::unordered_map<uint32_t, uint64_t> blockOf{{newcomer.address, newcomer.block}};
    for (const auto& [guid, check] : mChecks) blockOf.emplace(check.source.address, check.source.block);
    uint32_t chosenBlock = 0, newcomerBlock = 1;
    for (const auto& [address, weight] : weights) {
        const uint64_t block = blockOf.at(address);
        if (block == chosen.block) chosenBlock += weight;
        if (block == newcomer.block) newcomerBlock += weight;
    }
    return chosenBlock > newcomerBlock;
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
