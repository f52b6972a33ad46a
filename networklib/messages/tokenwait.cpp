#include "networklib/messages/tokenwait.h"

#include <algorithm>
#include <unordered_set>

cTokenWait::Entry cTokenWait::Enter(const RakNet::RakNetGUID& guid, const RakNet::Source& source, size_t room,
                                    uint64_t nowMs) {
    Leave(guid);
    Entry entry;
    if (room == 0) {
        entry.refused = true;
        entry.gaveWay = source;
        return entry;
    }
    if (mWaiting.size() >= room) {
        // The waiting links, and the remembered failures of their sources and of the newcomer's
        // as links they hold besides. Every address the rule may pick but the newcomer's holds a
        // waiting link, so the one that gives way has one to close.
        RakNet::SourceCounts held;
        std::unordered_set<uint32_t> weighed;
        const auto addFailures = [&](const RakNet::Source& of) {
            if (!weighed.insert(of.address).second) return;
            const auto failing = mFailures.find(of.address);
            if (failing == mFailures.end()) return;
            for (uint32_t i = Weight(failing->second, nowMs); i > 0; --i) held.Add(of);
        };
        for (const auto& [waiting, link] : mWaiting) {
            held.Add(link.source);
            addFailures(link.source);
        }
        addFailures(source);
        const RakNet::GiveWay giveWay = RakNet::GiveWay::Choose(held, source, mTies);
        if (giveWay.newcomer) {
            entry.refused = true;
            entry.gaveWay = source;
            return entry;
        }
        const auto newest = giveWay.NewestIn(mWaiting);
        entry.closed = newest->first;
        entry.gaveWay = newest->second.source;
        mWaiting.erase(newest);
    }
    mWaiting[guid] = Waiting{nowMs, source, ++mOrder};
    return entry;
}

void cTokenWait::Leave(const RakNet::RakNetGUID& guid) { mWaiting.erase(guid); }

void cTokenWait::Failed(const RakNet::RakNetGUID& guid, uint64_t nowMs) {
    const auto waiting = mWaiting.find(guid);
    if (waiting == mWaiting.end()) return;
    Remember(waiting->second.source, nowMs);
    mWaiting.erase(waiting);
}

void cTokenWait::TakeOverdue(uint64_t nowMs, uint64_t timeoutMs, std::vector<RakNet::RakNetGUID>& overdue) {
    for (auto it = mWaiting.begin(); it != mWaiting.end();) {
        if (nowMs - it->second.sinceMs < timeoutMs) {
            ++it;
            continue;
        }
        overdue.push_back(it->first);
        it = mWaiting.erase(it);
    }
}

uint32_t cTokenWait::Weight(const Failing& failing, uint64_t nowMs) const {
    if (nowMs - failing.lastMs >= kFailureMemoryMs) return 0;
    return std::min(failing.failures, kMostFailuresWeighed);
}

uint32_t cTokenWait::FailuresOf(uint32_t address, uint64_t nowMs) const {
    const auto failing = mFailures.find(address);
    return failing == mFailures.end() ? 0 : Weight(failing->second, nowMs);
}

void cTokenWait::Remember(const RakNet::Source& source, uint64_t nowMs) {
    if (const auto known = mFailures.find(source.address); known != mFailures.end()) {
        Failing& failing = known->second;
        failing.failures = Weight(failing, nowMs) + 1;
        failing.lastMs = nowMs;
        return;
    }
    if (mFailures.size() >= kRememberedSources) ForgetExpired(nowMs);
    if (mFailures.size() >= kRememberedSources) {
        const RakNet::GiveWay giveWay = RakNet::GiveWay::Choose(mRemembered, source, mTies);
        if (giveWay.newcomer) return;
        const auto forgotten = mFailures.find(giveWay.address);
        mRemembered.Remove(forgotten->second.source);
        mFailures.erase(forgotten);
    }
    mFailures[source.address] = Failing{source, 1, nowMs};
    mRemembered.Add(source);
}

void cTokenWait::ForgetExpired(uint64_t nowMs) {
    for (auto it = mFailures.begin(); it != mFailures.end();) {
        if (Weight(it->second, nowMs) != 0) {
            ++it;
            continue;
        }
        mRemembered.Remove(it->second.source);
        it = mFailures.erase(it);
    }
}
