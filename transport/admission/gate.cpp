// The admission gate (gate.h gives the order of its steps): requests to open a link, the hello's
// proofs, messages over the budget, the pending links' deadlines, the password throttle and the
// lines of what was refused. Every function here runs with the peer's mutex held.
#include "transport/admission/gate.h"

#include <algorithm>

#include "systemlib/logger.h"
#include "transport/linkdatagram.h"
#include "transport/rakpeerimpl.h"

namespace RakNet {
namespace {

// A link not yet accepted sends nothing but small messages: nothing larger is taken from it.
constexpr uint32_t kHelloMessageBudget = 1024;

SystemAddress LinkAddress(const ENetAddress& link) {
    SystemAddress address;
    address.address = link.host;
    address.port = link.port;
    return address;
}

}  // namespace

Source RakPeer::Impl::SourceAt(const SystemAddress& remote) const {
    // An address of the socket-layer override (a store peer) is a number in turn, not a network.
    return relays.count(remote) ? OwnSource(remote.address) : NetworkSource(remote.address);
}

Source RakPeer::Impl::SourceOf(const ENetAddress& link) const { return SourceAt(RemoteAddressOf(LinkAddress(link))); }

bool RakPeer::Impl::GateLinkRequest(const ENetAddress& from, const link::Datagram& datagram) {
    const Time now = GetTime();
    uint32_t cookie = 0;
    if (!cookies.Check(from.host, from.port, datagram.connectData, now, cookie)) {
        // Every such request gets its cookie: the answer is smaller than the request and nothing is
        // kept, so answering a forged flood costs its sender more than it costs this side, and no
        // flood forged from an address can cost that address its answer.
        const SystemAddress remote = RemoteAddressOf(LinkAddress(from));
        lastCookieTo = remote.address;
        cookieFlood.Count(now);
        SendOffline(remote, offline::WriteCookie({datagram.connectId, cookie, myGuid}));
        return true;
    }
    std::optional<PendingLink> dropped;
    const PendingLinks::LinkAdmission admission = pending.AdmitLink(from.host, from.port, datagram.connectId, dropped);
    GiveWayFor(from, dropped, now);
    switch (admission) {
        case PendingLinks::LinkAdmission::kAdmitted:
        case PendingLinks::LinkAdmission::kKnown:
            // The layer looks for a free peer of its own for the request.
            OpenLinkPeers();
            return false;
        case PendingLinks::LinkAdmission::kFull:
            droppedLinksLog.Count(SourceOf(from), now);
            return true;
        case PendingLinks::LinkAdmission::kUnproved:
            break;
    }
    // No proof came first (or its link has gone by now): the request is a stale repeat.
    return true;
}

void RakPeer::Impl::GateProof(const ENetAddress& from, const hello::Proof& proof, hello::ReadResult read) {
    const Time now = GetTime();
    // Only the holder of the address and port has its cookie: anything else costs a hash or two.
    if (!cookies.Check(from.host, from.port, proof.cookie, now)) return;
    const Source source = SourceOf(from);
    if (read == hello::ReadResult::kVersionMismatch) {
        refusedHelloLog.Count(source, now);
        SendVerdict(from, proof.cookie, ID_INCOMPATIBLE_PROTOCOL_VERSION);
        return;
    }
    // A source that keeps guessing is refused without its proof being checked, and told so: a
    // client that shares its address may well know the password.
    if (!MayCheckPassword(source, now)) {
        SendVerdict(from, proof.cookie, ID_IP_RECENTLY_CONNECTED);
        return;
    }
    uint8_t expected[hello::kProofSize];
    hello::MakeProof(incomingPassword, proof.cookie, proof.clientGuid, myGuid, expected);
    if (!hello::ProofMatches(expected, proof.proof)) {
        CountWrongPassword(source, now);
        SendVerdict(from, proof.cookie, ID_INVALID_PASSWORD);
        return;
    }
    const bool knownGuid = !proof.clientGuid.IsAssigned() || proof.clientGuid == myGuid ||
                           FindConnected(AddressOrGUID(proof.clientGuid)) != nullptr;
    const MessageID refusal = knownGuid                                    ? MessageID{ID_ALREADY_CONNECTED}
                              : CountConnected(true) >= maxIncoming ? MessageID{ID_NO_FREE_INCOMING_CONNECTIONS}
                                                                    : MessageID{0};
    if (refusal != 0) {
        refusedHelloLog.Count(source, now);
        SendVerdict(from, proof.cookie, refusal);
        return;
    }
    PendingLink link;
    link.linkHost = from.host;
    link.linkPort = from.port;
    link.source = source;
    link.attempt = proof.attempt;
    link.guid = proof.clientGuid;
    link.serverAsSeen = proof.serverAsSeen;
    std::optional<PendingLink> dropped;
    const PendingLinks::Admission admission = pending.Admit(link, now, dropped);
    GiveWayFor(from, dropped, now);
    if (admission == PendingLinks::Admission::kSourceFull || admission == PendingLinks::Admission::kTableFull) {
        // No verdict: the next proof (each repeat of the request brings a cookie) may find room.
        droppedLinksLog.Count(source, now);
        return;
    }
    SendVerdict(from, proof.cookie, 0);
}

void RakPeer::Impl::GiveWayFor(const ENetAddress& from, const std::optional<PendingLink>& dropped, Time now) {
    if (!dropped) return;
    // The link's own earlier request is no refusal; another source's link making room is.
    if (dropped->linkHost != from.host || dropped->linkPort != from.port) droppedLinksLog.Count(dropped->source, now);
    DropPendingLink(*dropped);
}

void RakPeer::Impl::SendVerdict(const ENetAddress& to, uint32_t cookie, MessageID refusal) {
    hello::Verdict verdict;
    verdict.cookie = cookie;
    verdict.refusal = refusal;
    verdict.clientAsSeen = RemoteAddressOf(LinkAddress(to));
    SendOffline(verdict.clientAsSeen, hello::Write(verdict));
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
    // A stranger not yet accepted gets the small budget; our own attempts and admitted links the full one.
    const bool stranger = !c || (c->incoming && !established);
    if (datagram.largestAnnounced <= (stranger ? kHelloMessageBudget : maxIncomingMessage)) return false;
    if (established && c->refusedMessage == 0) {
        c->refusedMessage = datagram.largestAnnounced;
        refusedMessageLog.Count(SourceOf(from), GetTime());
    }
    return true;
}

void RakPeer::Impl::DropPendingLink(const PendingLink& link) {
    if (!link.linking) return;  // no peer yet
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
    for (const PendingLink& link : pending.TakeExpired(now)) {
        droppedLinksLog.Count(link.source, now);
        DropPendingLink(link);
    }
}

void RakPeer::Impl::ForgetPendingLink(const Connection& c) {
    if (c.incoming && c.peer) pending.Remove(c.peer->address.host, c.peer->address.port, c.connectId);
}

bool RakPeer::Impl::MayCheckPassword(const Source& source, Time now) {
    if (!passwords.IsThrottled(source.address, now)) return true;
    CountWrongPassword(source, now);
    return false;
}

void RakPeer::Impl::CountWrongPassword(const Source& source, Time now) {
    passwords.CountFailure(source.address, now);
    wrongPasswordLog.Count(source, now);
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

void RakPeer::Impl::FlushAdmissionLogs(Time now) {
    cookieFlood.Flush(now);
    pingFlood.Flush(now);
    malformedLog.Flush(now);
    for (SourceLines* lines : {&droppedLinksLog, &wrongPasswordLog, &refusedHelloLog, &refusedMessageLog, &transportIdLog})
        lines->Flush(now);
    serviceFailedLog.Flush(now);
}

Time RakPeer::Impl::NextAdmissionLogFlush() const {
    Time next = std::min({cookieFlood.NextFlush(), pingFlood.NextFlush(), malformedLog.NextFlush(),
                          serviceFailedLog.NextFlush()});
    for (const SourceLines* lines :
         {&droppedLinksLog, &wrongPasswordLog, &refusedHelloLog, &refusedMessageLog, &transportIdLog})
        next = std::min<Time>(next, lines->NextFlush());
    return next;
}

void RakPeer::Impl::LogDroppedLinks(const std::string& from, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Dropped %d unanswered links from %s", static_cast<int>(count),
        from.c_str());
}

void RakPeer::Impl::LogWrongPasswords(const std::string& from, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Refused %u wrong password(s) from %s", count, from.c_str());
}

void RakPeer::Impl::LogRefusedHellos(const std::string& from, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Refused %u hello(s) from %s", count, from.c_str());
}

void RakPeer::Impl::LogCookieFlood(uint32_t count) const {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK,
        "Answered %u link request(s) without their cookie within %u s, the last from %s", count,
        static_cast<unsigned>(cookieFlood.WindowMs() / 1000), AddressText(lastCookieTo).c_str());
}

void RakPeer::Impl::LogPingFlood(uint32_t count) const {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Answered %u unconnected ping(s) within %u s, the last from %s", count,
        static_cast<unsigned>(pingFlood.WindowMs() / 1000), AddressText(lastPingFrom).c_str());
}

void RakPeer::Impl::LogMalformed(uint32_t count) const {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Dropped %u malformed datagram(s), the last from %s", count,
        AddressText(lastMalformedFrom).c_str());
}

void RakPeer::Impl::LogRefusedMessages(const std::string& from, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Refused %u message(s) over the size budget from %s; closing", count,
        from.c_str());
}

void RakPeer::Impl::LogTransportIds(const std::string& from, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Dropped %u message(s) with identifiers of the transport from %s",
        count, from.c_str());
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
