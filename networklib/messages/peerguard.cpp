#include "networklib/messages/peerguard.h"

#include "networklib/messages/gamemessageids.h"
#include "networklib/networklog.h"
#include "transport/fairshare.h"
#include "transport/gettime.h"

namespace {

constexpr uint64_t kLogWindowMs = 10000;

}  // namespace

cPeerGuard::cPeerGuard()
    : mIgnoredLog(kLogWindowMs, [this](uint64_t sender, uint32_t count) { LogIgnored(sender, count); }),
      mPingLog(kLogWindowMs, [this](uint64_t, uint32_t count) { LogPings(count); }),
      mMadeRoomLog(kLogWindowMs, [this](uint64_t address, uint32_t count) { LogMadeRoom(address, count); }) {}

bool cPeerGuard::Admits(uint8_t id, bool host, bool notice, const RakNet::RakNetGUID& sender) {
    bool admitted = true;
    switch (GetMessageSender(id)) {
        case MessageSender::kTransport:
            // The transport lets no peer send its events; a reason or a close is its notice alone.
            admitted = notice || !(id == RakNet::ID_DISCONNECTION_NOTIFICATION || id == RakNet::ID_CONNECTION_LOST ||
                                   IsDisconnectReasonId(id));
            break;
        case MessageSender::kHost:
            admitted = !host;
            break;
        case MessageSender::kClient:
            admitted = host;
            break;
        case MessageSender::kNobody:
            admitted = false;
            break;
        case MessageSender::kEither:
        case MessageSender::kReplication:
            break;
    }
    if (admitted) return true;
    ++mIgnored;
    mLastIgnoredId = id;
    mIgnoredLog.Count(sender.g, RakNet::GetTime());
    return false;
}

RakNet::RakNetGUID cPeerGuard::OnConnected(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& from,
                                           uint64_t nowMs) {
    mArrivals[guid] = Arrival{nowMs, from.address};
    size_t fromAddress = 0;
    for (const auto& [waiting, arrival] : mArrivals) fromAddress += arrival.address == from.address;
    const bool addressFull = fromAddress > kUnintroducedPerAddress;
    if (!addressFull && mArrivals.size() <= kUnintroducedLinks) return {};
    // Beyond its share an address makes room itself. Beyond the room for all, the source holding
    // the most does: a client that introduces itself within a round trip keeps its place however
    // many links others keep reopening (the oldest of that source goes, the newcomer when it is
    // that source's only one).
    uint32_t givesWay = from.address;
    if (!addressFull) {
        std::vector<uint32_t> holders;
        holders.reserve(mArrivals.size());
        for (const auto& [waiting, arrival] : mArrivals)
            if (waiting != guid) holders.push_back(arrival.address);
        givesWay = RakNet::SourceToGiveWay(holders, from.address);
    }
    const auto oldest = Oldest(givesWay);
    const RakNet::RakNetGUID closed = oldest->first;
    mMadeRoomLog.Count(oldest->second.address, nowMs);
    mArrivals.erase(oldest);
    return closed;
}

void cPeerGuard::OnIntroducedOrGone(const RakNet::RakNetGUID& guid) { mArrivals.erase(guid); }

std::map<RakNet::RakNetGUID, cPeerGuard::Arrival>::iterator cPeerGuard::Oldest(uint32_t address) {
    auto oldest = mArrivals.end();
    for (auto it = mArrivals.begin(); it != mArrivals.end(); ++it) {
        if (it->second.address != address) continue;
        if (oldest == mArrivals.end() || it->second.atMs < oldest->second.atMs) oldest = it;
    }
    return oldest;
}

std::vector<RakNet::RakNetGUID> cPeerGuard::TakeOverdue(uint64_t nowMs, uint64_t timeoutMs) {
    std::vector<RakNet::RakNetGUID> overdue;
    for (auto it = mArrivals.begin(); it != mArrivals.end();) {
        if (nowMs - it->second.atMs < timeoutMs) {
            ++it;
            continue;
        }
        overdue.push_back(it->first);
        it = mArrivals.erase(it);
    }
    return overdue;
}

void cPeerGuard::CountPing(const RakNet::SystemAddress& from, bool lanDebugging, uint64_t nowMs) {
    mLastPingFrom = from.ToString();
    mLanDebugging = lanDebugging;
    // Their sources cost a sender nothing to forge: one count for all of them.
    mPingLog.Count(0, nowMs);
}

void cPeerGuard::Flush(uint64_t nowMs) {
    mIgnoredLog.Flush(nowMs);
    mPingLog.Flush(nowMs);
    mMadeRoomLog.Flush(nowMs);
}

void cPeerGuard::LogIgnored(uint64_t sender, uint32_t count) const {
    const char* name = MessageIDToString(mLastIgnoredId);
    NET_LOG("Ignored %s from <%s> that its side may not send (%u in all)", name ? name : "an unknown message",
            RakNet::RakNetGUID(sender).ToString().c_str(), count);
}

void cPeerGuard::LogPings(uint32_t count) const {
    if (count == 1) {
        NET_LOG("Unconnected ping from %s", mLastPingFrom.c_str());
        if (mLanDebugging) NET_LOG("[LANDBG] Unconnected ping from %s", mLastPingFrom.c_str());
        return;
    }
    NET_LOG("Unconnected ping from %s (%u in all, from any address)", mLastPingFrom.c_str(), count);
}

void cPeerGuard::LogMadeRoom(uint64_t address, uint32_t count) const {
    RakNet::SystemAddress from;
    from.address = static_cast<uint32_t>(address);
    NET_LOG("Closed %u connection(s) from %s that had not introduced themselves, to make room", count,
            from.ToString(false).c_str());
}
