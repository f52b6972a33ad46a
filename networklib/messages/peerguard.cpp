/*
 * Filters incoming messages by sender side and keeps the books on connections that are not players
 * yet. A connection enters the arrivals room through OnConnected, moves to the token wait through
 * OnAwaitingToken, and leaves either by an answer, a deadline or its close. The room is a map plus
 * a count per source, and the two must change together. Refusals, pings and evictions go to
 * rate-limited logs whose callbacks write the lines, some from members set just before the count.
 * The caller passes the time to all but Admits, and acts on the GUIDs returned, since nothing here
 * closes a connection.
 */
#include "networklib/messages/peerguard.h"

#include "networklib/messages/gamemessageids.h"
#include "networklib/networklog.h"
#include "networklib/store/p2psessiontable.h"
#include "transport/gettime.h"

namespace {

// Ten seconds, shared by the five limiters built in the constructor.
constexpr uint64_t kLogWindowMs = 10000;

}  // namespace

// The arrivals room and the token wait both take their source from here, so a peer counts under
// the same source in each.
RakNet::Source PeerSource(const RakNet::SystemAddress& from) {
    // A store peer's pseudo address is numbered in turn with the others: it says nothing of a network.
    return IsStorePeerAddress(from) ? RakNet::OwnSource(from.address) : RakNet::NetworkSource(from.address);
}

// The lambdas that capture this tie the limiters to this object's address, so a guard must not be
// copied or moved.
cPeerGuard::cPeerGuard()
    : mIgnoredLog(kLogWindowMs, [this](uint64_t sender, uint32_t count) { LogIgnored(sender, count); }),
      mPingLog(kLogWindowMs, [this](uint64_t, uint32_t count) { LogPings(count); }),
      mMadeRoomLog(kLogWindowMs, &LogMadeRoom),
      mMadeTokenRoomLog(kLogWindowMs, &LogMadeTokenRoom),
      mTokenWaitFullLog(kLogWindowMs, [](uint64_t, uint32_t count) { LogTokenWaitFull(count); }) {}

// A message passes unless a case turns it down. The notice flag matters only for transport ids,
// and there only for a disconnection, a lost connection or a disconnect reason.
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
    // Set before Count because the callback receives only the sender and the number; LogIgnored
    // reads the id from this member.
    mLastIgnoredId = id;
    mIgnoredLog.Count(sender.g, RakNet::GetTime());
    return false;
}

RakNet::RakNetGUID cPeerGuard::OnConnected(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& from,
                                           uint64_t nowMs) {
    // Drops an earlier entry of the same GUID first. Overwriting it below would leave its source
    // counted in mHeld with no entry to match.
    OnIntroduced(guid);
    const RakNet::Source source = PeerSource(from);
    mLinkLines.Arrived(guid, source, nowMs);
    RakNet::RakNetGUID closed;
    // At 256 entries one must go before another enters, so the room never exceeds 256. A newcomer
    // that gives way is never entered, and its own GUID is returned.
    if (mArrivals.size() >= kUnintroducedLinks) {
        const RakNet::GiveWay giveWay = RakNet::GiveWay::Choose(mHeld, source, mTies);
        if (giveWay.newcomer) {
            mMadeRoomLog.Count(source, nowMs);
            return guid;
        }
        const auto newest = giveWay.NewestIn(mArrivals);
        // The GUID and the source are read before Leave, which erases the entry and invalidates
        // the iterator.
        closed = newest->first;
        mMadeRoomLog.Count(newest->second.source, nowMs);
        Leave(newest);
    }
    // The rising order tells apart arrivals that share a millisecond.
    mArrivals[guid] = Arrival{nowMs, source, ++mOrder};
    mHeld.Add(source);
    return closed;
}

// Every removal from mArrivals goes through here, so mHeld keeps one count per entry. The source
// is read before the erase.
void cPeerGuard::Leave(std::map<RakNet::RakNetGUID, Arrival>::iterator arrival) {
    mHeld.Remove(arrival->second.source);
    mArrivals.erase(arrival);
}

// Does nothing for a GUID that is not in the room, so other methods call it without checking.
void cPeerGuard::OnIntroduced(const RakNet::RakNetGUID& guid) {
    if (const auto arrival = mArrivals.find(guid); arrival != mArrivals.end()) Leave(arrival);
}

void cPeerGuard::OnGone(const RakNet::RakNetGUID& guid) {
    OnIntroduced(guid);
    mTokenWait.LeftBehind(guid);
}

void cPeerGuard::OnEnded(const RakNet::RakNetGUID& guid, uint64_t nowMs) {
    // Gone, its check is one left behind: its end counts the lines.
    if (!mTokenWait.HoldsCheck(guid)) mLinkLines.Ended(guid, nowMs);
}

cTokenWait::Entry cPeerGuard::OnAwaitingToken(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& from,
                                              cTokenWait::Introduction introduction, uint64_t nowMs) {
    // Leaves the room before entering the token wait, so a connection never takes a place in both.
    OnIntroduced(guid);
    const cTokenWait::Entry entry = mTokenWait.Enter(guid, PeerSource(from), std::move(introduction), nowMs);
    if (entry.refused) mTokenWaitFullLog.Count(0, nowMs);
    if (entry.closed.IsAssigned()) mMadeTokenRoomLog.Count(entry.gaveWay, nowMs);
    return entry;
}

// Hands the answer back unchanged. For a check left behind it makes the Ended call that OnEnded
// held back while the check was still running.
cTokenWait::Answer cPeerGuard::CheckEnded(const RakNet::RakNetGUID& guid, cTokenWait::Answer answer, uint64_t nowMs) {
    if (answer == cTokenWait::Answer::kLeftBehind) mLinkLines.Ended(guid, nowMs);
    return answer;
}

cTokenWait::Answer cPeerGuard::OnTokenAnswered(const RakNet::RakNetGUID& guid, uint64_t nowMs,
                                               cTokenWait::Introduction* introduction) {
    // The argument is evaluated first, so the check has already ended when the lines are counted.
    return CheckEnded(guid, mTokenWait.Answered(guid, introduction), nowMs);
}

cTokenWait::Answer cPeerGuard::OnTokenUnchecked(const RakNet::RakNetGUID& guid, uint64_t nowMs) {
    return CheckEnded(guid, mTokenWait.Unchecked(guid), nowMs);
}

cTokenWait::Answer cPeerGuard::OnTokenRefused(const RakNet::RakNetGUID& guid, uint64_t nowMs) {
    return CheckEnded(guid, mTokenWait.Refused(guid, nowMs), nowMs);
}

cPeerGuard::Overdue cPeerGuard::TakeOverdue(uint64_t nowMs, uint64_t introductionMs, uint64_t checkMs) {
    Overdue overdue;
    for (auto it = mArrivals.begin(); it != mArrivals.end();) {
        // Taken before Leave can erase the current entry.
        const auto next = std::next(it);
        // The deadline itself counts as passed: with an arrival at 1000 and a limit of 5000, 5999
        // stays and 6000 is overdue. The times are unsigned, so nowMs must not lie before the
        // arrival.
        if (nowMs - it->second.atMs >= introductionMs) {
            overdue.unintroduced.push_back(it->first);
            Leave(it);
        }
        it = next;
    }
    mTokenWait.TakeOverdue(nowMs, checkMs, overdue.unanswered, overdue.leftBehind, overdue.unplaced);
    for (const RakNet::RakNetGUID& guid : overdue.leftBehind) mLinkLines.Ended(guid, nowMs);
    return overdue;
}

// Empties the room through Leave so that the source counts return to zero with it. The arrival
// order runs on into the next session.
void cPeerGuard::EndSession() {
    while (!mArrivals.empty()) Leave(mArrivals.begin());
    mTokenWait.EndSession();
    mLinkLines.Clear();
}

void cPeerGuard::CountPing(const RakNet::SystemAddress& from, bool lanDebugging, uint64_t nowMs) {
    // Stored before the count, as LogPings names the latest address from here.
    mLastPingFrom = from.ToString();
    mLanDebugging = lanDebugging;
    // Their sources cost a sender nothing to forge: one count for all of them.
    mPingLog.Count(0, nowMs);
}

// A limiter added to the class needs its call here too.
void cPeerGuard::Flush(uint64_t nowMs) {
    mIgnoredLog.Flush(nowMs);
    mPingLog.Flush(nowMs);
    mMadeRoomLog.Flush(nowMs);
    mMadeTokenRoomLog.Flush(nowMs);
    mTokenWaitFullLog.Flush(nowMs);
    mLinkLines.Flush(nowMs);
}

void cPeerGuard::LogIgnored(uint64_t sender, uint32_t count) const {
    const char* name = MessageIDToString(mLastIgnoredId);
    NET_LOG("Ignored %s from <%s> that its side may not send (%u in all)", name ? name : "an unknown message",
            RakNet::RakNetGUID(sender).ToString().c_str(), count);
}

// A single ping gets the plain line, plus a second one when LAN debugging is on; five pings get
// one line with the latest address and the total.
void cPeerGuard::LogPings(uint32_t count) const {
    if (count == 1) {
        NET_LOG("Unconnected ping from %s", mLastPingFrom.c_str());
        if (mLanDebugging) NET_LOG("[LANDBG] Unconnected ping from %s", mLastPingFrom.c_str());
        return;
    }
    NET_LOG("Unconnected ping from %s (%u in all, from any address)", mLastPingFrom.c_str(), count);
}

// The count covers both waiting connections that gave way and arrivals turned away themselves.
void cPeerGuard::LogMadeRoom(const std::string& from, uint32_t count) {
    NetLinkScope nobody(nullptr, 0);  // a stranger line, whatever connection's message it comes with
    NET_LOG("Closed %u connection(s) from %s that had not introduced themselves, to make room", count, from.c_str());
}

void cPeerGuard::LogMadeTokenRoom(const std::string& from, uint32_t count) {
    NetLinkScope nobody(nullptr, 0);  // a stranger line, whatever connection's message it comes with
    NET_LOG("Closed %u connection(s) from %s waiting for their token check, to make room", count, from.c_str());
}

void cPeerGuard::LogTokenWaitFull(uint32_t count) {
    // One count for every source: each source's connections told so are counted among those that
    // ended before joining (networklib/messages/linklines.h), and a line for each would add to
    // those of a thousand sources.
    NetLinkScope nobody(nullptr, 0);  // a stranger line, whatever connection's message it comes with
    NET_LOG("Told %u connection(s) to try again: the token checks had no room for them", count);
}
