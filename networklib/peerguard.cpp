/*
 * Filters packets by which side may send their identifier, and keeps the arrival times of
 * connections that have not introduced themselves. Refused messages and unconnected pings go
 * through separate rate limiters, whose callbacks write the log lines from a count and from the
 * last details kept in the guard. Flush hands the current time to both limiters.
 */
#include "networklib/peerguard.h"

#include "networklib/gamemessageids.h"
#include "networklib/networklog.h"
#include "transport/gettime.h"

namespace {

constexpr uint64_t kLogWindowMs = 10000;

}  // namespace

// Both callbacks capture this, so the guard must stay at the address where it was built.
cPeerGuard::cPeerGuard()
    : mIgnoredLog(kLogWindowMs, [this](uint64_t sender, uint32_t count) { LogIgnored(sender, count); }),
      mPingLog(kLogWindowMs, [this](uint64_t source, uint32_t count) { LogPings(source, count); }) {}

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
    // Stored before Count, because LogIgnored reads it if the limiter calls back at once.
    mLastIgnoredId = id;
    mIgnoredLog.Count(sender.g, RakNet::GetTime());
    return false;
}

// A second arrival of the same guid overwrites the first time and so restarts its deadline.
void cPeerGuard::OnConnected(const RakNet::RakNetGUID& guid, uint64_t nowMs) { mArrivals[guid] = nowMs; }

void cPeerGuard::OnIntroducedOrGone(const RakNet::RakNetGUID& guid) { mArrivals.erase(guid); }

std::vector<RakNet::RakNetGUID> cPeerGuard::TakeOverdue(uint64_t nowMs, uint64_t timeoutMs) {
    std::vector<RakNet::RakNetGUID> overdue;
    for (auto it = mArrivals.begin(); it != mArrivals.end();) {
        // The deadline itself is already overdue: with a timeout of 5000, a connection that
        // arrived at 1000 stays at 5999 and is taken at 6000.
        if (nowMs - it->second < timeoutMs) {
            ++it;
            continue;
        }
        overdue.push_back(it->first);
        // erase returns the next entry, so this branch must not advance the iterator as well.
        it = mArrivals.erase(it);
    }
    return overdue;
}

void cPeerGuard::CountPing(const RakNet::SystemAddress& from, bool lanDebugging, uint64_t nowMs) {
    mLastPingFrom = from.ToString();
    mLastPingSource = from.address;
    mLanDebugging = lanDebugging;
    mPingLog.Count(from.address, nowMs);
}

void cPeerGuard::Flush(uint64_t nowMs) {
    mIgnoredLog.Flush(nowMs);
    mPingLog.Flush(nowMs);
}

void cPeerGuard::LogIgnored(uint64_t sender, uint32_t count) const {
    const char* name = MessageIDToString(mLastIgnoredId);
    NET_LOG("Ignored %s from <%s> that its side may not send (%u in all)", name ? name : "an unknown message",
            RakNet::RakNetGUID(sender).ToString().c_str(), count);
}

void cPeerGuard::LogPings(uint64_t source, uint32_t count) const {
    if (count == 1 && source == mLastPingSource) {
        // The ping just counted: its address and port.
        NET_LOG("Unconnected ping from %s", mLastPingFrom.c_str());
        if (mLanDebugging) NET_LOG("[LANDBG] Unconnected ping from %s", mLastPingFrom.c_str());
        return;
    }
    // Pings are counted by address whatever their port, so a summed line leaves the port out. The
    // cast undoes the widening made in CountPing.
    RakNet::SystemAddress address;
    address.address = static_cast<uint32_t>(source);
    NET_LOG("Unconnected ping from %s (%u in all)", address.ToString(false).c_str(), count);
}
