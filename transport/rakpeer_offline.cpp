// Where the peer meets its admission gate (admission/gate.h): the link layer's intercept hook,
// which sees every datagram the peer's socket receives before the link does, hands it to the gate
// and carries the gate's answer out; what the gate asks of the peer; the links the gate lets go;
// unconnected pings and the settings the gate answers with. Every function of the Impl here runs
// with the peer's mutex held.
#include "systemlib/logger.h"
#include "transport/admission/gate.h"
#include "transport/offlinemessages.h"
#include "transport/rakpeerimpl.h"

namespace RakNet {
namespace {

thread_local RakPeer::Impl* tServicing = nullptr;

}  // namespace

RakPeer::Impl::ServicingScope::ServicingScope(Impl* impl) : mPrevious(tServicing), mKeys(&impl->linkKeys) {
    tServicing = impl;
}

RakPeer::Impl::ServicingScope::~ServicingScope() { tServicing = mPrevious; }

int RakPeer::Impl::Intercept(ENetHost* host, ENetEvent*) {
    Impl* impl = tServicing;
    if (!impl || impl->host != host) return 0;
    // One answer a thread: it is large, and the hook runs for every datagram.
    thread_local GateAnswer answer;
    // The datagram came from the pass's batch: one reading of the clock serves all of it.
    impl->gate.Take(host->receivedAddress.host, host->receivedAddress.port, host->receivedData,
                    host->receivedDataLength, impl->receiveBatch.ReadAt(), answer);
    return impl->Carry(host->receivedAddress, answer) ? 0 : 1;
}

void RakPeer::Impl::SendOffline(const SystemAddress& to, const std::vector<uint8_t>& bytes) {
    SendDatagram(to, bytes.data(), bytes.size());
}

void RakPeer::Impl::QueueReply(const SystemAddress& to, const uint8_t* bytes, size_t length) {
    // The override may claim the address: it is asked in the pass, under the lock, as always.
    if (socketOverride || replies.size() >= kMaxReplies) {
        SendDatagram(to, bytes, length);
        return;
    }
    replies.emplace_back(to, bytes, length);
}

bool RakPeer::Impl::Carry(const ENetAddress& from, const GateAnswer& answer) {
    if (answer.close) DropPendingLink(*answer.close);
    if (answer.replyLength) QueueReply(answer.replyTo, answer.reply, answer.replyLength);
    if (answer.heardLength) {
        QueuedItem item;
        item.packet = MakePacket(answer.replyTo, answer.heardGuid, answer.heard, answer.heardLength);
        Enqueue(item);
    }
    switch (answer.route) {
        case GateAnswer::Route::kTaken:
            return false;
        case GateAnswer::Route::kLinkOpen:
            // The layer answers the request under the link's key; an id another link holds gets none.
            if (!linkKeys.Add(*host, answer.linkId, answer.linkKey, from)) return false;
            // The layer looks for a free peer of its own for the request.
            OpenLinkPeers();
            return true;
        case GateAnswer::Route::kLink:
            return true;
        case GateAnswer::Route::kOurCookie:
            TakeCookie(from, answer.cookie);
            return false;
        case GateAnswer::Route::kOurVerdict:
            TakeVerdict(from, answer.verdict);
            return false;
        case GateAnswer::Route::kRefuseMessage:
            // The refused message blocks its channel for good: the pass closes the connection.
            if (auto* c = static_cast<Connection*>(host->peers[answer.refusePeer].data))
                c->refusedMessage = answer.refusedSize;
            return false;
    }
    return false;
}

GatedPeer::Remote RakPeer::Impl::RemoteOf(uint32_t linkHost, uint16_t linkPort) const {
    SystemAddress link;
    link.address = linkHost;
    link.port = linkPort;
    Remote remote;
    remote.address = RemoteAddressOf(link);
    remote.relay = relays.count(remote.address) != 0;
    return remote;
}

Source RakPeer::Impl::SourceAt(const SystemAddress& remote) const {
    return Gate::SourceOf(Remote{remote, relays.count(remote) != 0});
}

bool RakPeer::Impl::AcceptsIncoming() const { return CountConnected(true) < maxIncoming; }

bool RakPeer::Impl::KnowsGuid(RakNetGUID guid) const {
    return guid == myGuid || FindConnected(AddressOrGUID(guid)) != nullptr;
}

GatedPeer::Standing RakPeer::Impl::StandingOf(uint16_t peerIndex, uint32_t linkHost, uint16_t linkPort) const {
    const ENetPeer* peer = peerIndex < host->peerCount ? &host->peers[peerIndex] : nullptr;
    // Only the peer's own address speaks for its link (the layer drops the rest anyway).
    const bool fromPeer = peer && peer->address.host == linkHost && peer->address.port == linkPort;
    const auto* c = fromPeer ? static_cast<const Connection*>(peer->data) : nullptr;
    if (c && c->state == Connection::State::kConnected) return c->refusedMessage ? Standing::kRefused : Standing::kAdmitted;
    if (!c || c->incoming) return Standing::kStranger;
    return Standing::kOurs;
}

bool RakPeer::Impl::Proves(uint16_t peerIndex, const uint8_t* data, size_t length) const {
    return peerIndex < host->peerCount && linkmac::Proves(linkKeys, data, length, host->peers[peerIndex].connectID);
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
    for (const PendingLink& link : gate.Expire(now)) DropPendingLink(link);
}

void RakPeer::Impl::ForgetPendingLink(const Connection& c) {
    if (c.incoming && c.peer) gate.LinkGone(c.peer->address.host, c.peer->address.port, c.connectId);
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

void RakPeer::Impl::LogServiceFailed(uint64_t, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Network service failed %u time(s); carrying on", count);
}

bool RakPeer::Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections,
                   unsigned connectionSocketIndex) {
    if (!host || connectionSocketIndex != 0) return false;
    SystemAddress target;
    if (!target.FromStringExplicitPort(host, remotePort)) return false;
    offline::Ping ping;
    ping.id = onlyReplyOnAcceptingConnections ? ID_UNCONNECTED_PING_OPEN_CONNECTIONS : ID_UNCONNECTED_PING;
    ping.time = GetTime();
    ping.wantsResponse = true;
    std::lock_guard lock(mImpl->mutex);
    if (!mImpl->socket) return false;
    ping.sender = mImpl->myGuid;
    mImpl->gate.PingSent(ping.time);
    const std::vector<uint8_t> bytes = offline::WritePing(ping);
    return mImpl->SendDatagram(target, bytes.data(), bytes.size());
}

void RakPeer::SetOfflinePingResponse(const char* data, unsigned length) {
    if (length > kMaxOfflinePingResponse) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Offline ping response of %u bytes cut to %u", length,
            kMaxOfflinePingResponse);
        length = kMaxOfflinePingResponse;
    }
    std::lock_guard lock(mImpl->mutex);
    mImpl->gate.SetPingResponse(std::string(data ? data : "", data ? length : 0));
}

std::string RakPeer::GetOfflinePingResponse() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->gate.PingResponse();
}

void RakPeer::SetMaximumIncomingMessageSize(uint32_t bytes) {
    std::lock_guard lock(mImpl->mutex);
    mImpl->gate.SetMessageBudget(bytes);
}

uint32_t RakPeer::GetMaximumIncomingMessageSize() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->gate.MessageBudget();
}

}  // namespace RakNet
