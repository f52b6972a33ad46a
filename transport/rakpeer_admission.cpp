// The gate strangers pass before the link layer reads their datagrams: requests to open a link
// count against their source and the pending table, and messages over the budget are refused
// before the layer allocates them. Also the pending links' deadlines, the password throttle and
// the per-source lines of what was refused. Every function here runs with the peer's mutex held.
#include <algorithm>
#include <array>

#include "systemlib/logger.h"
#include "transport/linkdatagram.h"
#include "transport/rakpeerimpl.h"

namespace RakNet {
namespace {

// A link in its hello sends a few small messages: nothing larger is taken from it.
constexpr uint32_t kHelloMessageBudget = 1024;

std::string SourceText(uint64_t source) {
    SystemAddress address;
    address.address = static_cast<uint32_t>(source);
    return address.ToString(false);
}

}  // namespace

uint32_t RakPeer::Impl::SourceOf(const ENetAddress& link) const {
    SystemAddress address;
    address.address = link.host;
    address.port = link.port;
    return RemoteAddressOf(address).address;
}

bool RakPeer::Impl::GateLinkRequest(const ENetAddress& from, const link::Datagram& datagram) {
    const Time now = GetTime();
    PendingLink link;
    link.linkHost = from.host;
    link.linkPort = from.port;
    link.connectId = datagram.connectId;
    link.source = SourceOf(from);
    uint32_t cookie = 0;
    if (!cookies.Check(from.host, from.port, datagram.connectData, now, cookie)) {
        // Nothing is kept: the answer is made again from the address and the clock when the
        // cookie comes back, and it is smaller than the request it answers. A source gets a few
        // a second, all sources together a bounded number.
        const bool answered = cookieReplies.Take(link.source, now);
        if (!answered) ++cookiesUnanswered;
        lastCookieTo = link.source;
        cookiesLog.Count(0, now);
        if (!answered) return true;
        SystemAddress linkAddress;
        linkAddress.address = from.host;
        linkAddress.port = from.port;
        SendOffline(RemoteAddressOf(linkAddress), offline::WriteCookie({datagram.connectId, cookie}));
        return true;
    }
    std::optional<PendingLink> evicted;
    const PendingLinks::Admission admission = pending.Admit(link, now, evicted);
    if (evicted) DropPendingLink(*evicted);
    if (admission == PendingLinks::Admission::kAdmitted || admission == PendingLinks::Admission::kKnown) {
        // The layer looks for a free peer of its own for the request.
        OpenLinkPeers();
        return false;
    }
    droppedLinksLog.Count(link.source, now);
    return true;
}

bool RakPeer::Impl::GateLinkDatagram(const ENetAddress& from, const uint8_t* data, size_t length) {
    const link::Datagram datagram = link::Read(data, length);
    if (datagram.kind == link::Datagram::Kind::kConnect) return GateLinkRequest(from, datagram);
    if (datagram.kind != link::Datagram::Kind::kPeer || datagram.largestAnnounced <= kHelloMessageBudget) return false;
    ENetPeer* peer = datagram.peerIndex < host->peerCount ? &host->peers[datagram.peerIndex] : nullptr;
    // Only the peer's own address speaks for its link (the layer drops the rest anyway).
    const bool fromPeer = peer && peer->address.host == from.host && peer->address.port == from.port;
    auto* c = fromPeer ? static_cast<Connection*>(peer->data) : nullptr;
    const bool established = c && c->state == Connection::State::kConnected;
    // A stranger in its hello gets the hello's budget; our own attempts and admitted links the full one.
    const bool stranger = !c || (c->incoming && !established);
    if (datagram.largestAnnounced <= (stranger ? kHelloMessageBudget : maxIncomingMessage)) return false;
    if (established && c->refusedMessage == 0) {
        c->refusedMessage = datagram.largestAnnounced;
        refusedMessageLog.Count(SourceOf(from), GetTime());
    }
    return true;
}

void RakPeer::Impl::DropPendingLink(const PendingLink& link) {
    droppedLinksLog.Count(link.source, GetTime());
    for (size_t i = 0; i < host->peerCount; ++i) {
        ENetPeer* peer = &host->peers[i];
        if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->connectID != link.connectId ||
            peer->address.host != link.linkHost || peer->address.port != link.linkPort)
            continue;
        auto* c = static_cast<Connection*>(peer->data);
        if (c && c->state == Connection::State::kConnected) return;  // admitted meanwhile: not pending
        if (c) {
            // A refused link that never let go still hears its reason.
            enet_peer_disconnect_now(peer, c->refusedWith);
            FreeConnection(c);
        } else {
            enet_peer_reset(peer);
        }
        return;
    }
}

void RakPeer::Impl::ExpirePendingLinks(Time now) {
    for (const PendingLink& link : pending.TakeExpired(now)) DropPendingLink(link);
}

void RakPeer::Impl::ForgetPendingLink(const Connection& c) {
    if (c.incoming && c.peer) pending.Remove(c.peer->address.host, c.peer->address.port, c.connectId);
}

bool RakPeer::Impl::MayCheckPassword(const Connection& c, Time now) {
    if (!passwords.IsThrottled(c.address.address, now)) return true;
    CountWrongPassword(c, now);
    return false;
}

void RakPeer::Impl::CountWrongPassword(const Connection& c, Time now) {
    passwords.CountFailure(c.address.address, now);
    wrongPasswordLog.Count(c.address.address, now);
}

void RakPeer::Impl::CloseRefusedMessages() {
    for (const auto& c : connections) {
        if (c->refusedMessage == 0 || c->state != Connection::State::kConnected) continue;
        // The refused message blocks its channel for good: the connection cannot go on.
        enet_peer_disconnect(c->peer, ID_INCOMPATIBLE_PROTOCOL_VERSION);
        SetClosing(*c);
        EnqueueClosed(*c, ID_INCOMPATIBLE_PROTOCOL_VERSION, LCR_CLOSED_BY_USER, true);
    }
}

std::array<LogRateLimiter*, 9> RakPeer::Impl::AdmissionLogs() {
    return {&cookiesLog,        &droppedPingsLog, &droppedLinksLog,  &wrongPasswordLog, &refusedHelloLog,
            &malformedLog,      &refusedMessageLog, &transportIdLog, &serviceFailedLog};
}

void RakPeer::Impl::FlushAdmissionLogs(Time now) {
    for (LogRateLimiter* log : AdmissionLogs()) log->Flush(now);
}

Time RakPeer::Impl::NextAdmissionLogFlush() {
    Time next = kNever;
    for (const LogRateLimiter* log : AdmissionLogs()) next = std::min<Time>(next, log->NextFlush());
    return next;
}

void RakPeer::Impl::LogDroppedLinks(uint64_t source, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Dropped %d unanswered links from %s", static_cast<int>(count),
        SourceText(source).c_str());
}

void RakPeer::Impl::LogWrongPasswords(uint64_t source, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Refused %u wrong password(s) from %s", count,
        SourceText(source).c_str());
}

void RakPeer::Impl::LogRefusedHellos(uint64_t source, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Refused %u hello(s) from %s", count, SourceText(source).c_str());
}

void RakPeer::Impl::LogCookiesSent(uint32_t count) {
    const uint32_t unanswered = std::min(cookiesUnanswered, count);
    cookiesUnanswered = 0;
    if (unanswered == 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_NETWORK, "Answered %u link request(s) without their cookie, the last from %s",
            count, SourceText(lastCookieTo).c_str());
        return;
    }
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK,
        "Answered %u link request(s) without their cookie, the last from %s; %u more over the budget went unanswered",
        count - unanswered, SourceText(lastCookieTo).c_str(), unanswered);
}

void RakPeer::Impl::LogDroppedPings(uint32_t count) const {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK,
        "Dropped %u unconnected ping(s) over the budget (%u a second from one address, %u from all), the last from %s",
        count, kPongSharePerSecond, kPongsPerSecond, SourceText(lastPingDroppedFrom).c_str());
}

void RakPeer::Impl::LogMalformed(uint32_t count) const {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Dropped %u malformed datagram(s), the last from %s", count,
        SourceText(lastMalformedFrom).c_str());
}

void RakPeer::Impl::LogRefusedMessages(uint64_t source, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Refused %u message(s) over the size budget from %s; closing", count,
        SourceText(source).c_str());
}

void RakPeer::Impl::LogTransportIds(uint64_t source, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Dropped %u message(s) with identifiers of the transport from %s",
        count, SourceText(source).c_str());
}

void RakPeer::Impl::LogServiceFailed(uint64_t, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Network service failed %u time(s); carrying on", count);
}

void RakPeer::SetMaximumIncomingMessageSize(uint32_t bytes) {
    std::lock_guard lock(mImpl->mutex);
    mImpl->maxIncomingMessage = std::max<uint32_t>(bytes, kHelloMessageBudget);
}

uint32_t RakPeer::GetMaximumIncomingMessageSize() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->maxIncomingMessage;
}

}  // namespace RakNet
