// Connecting, sending and closing: the calls of the application's thread that change the link.
#include <cstring>

#include "systemlib/logger.h"
#include "transport/bitstream.h"
#include "transport/rakpeerimpl.h"

namespace RakNet {
namespace {

enet_uint32 LinkFlags(PacketReliability reliability) {
    switch (reliability) {
        case UNRELIABLE:
            return ENET_PACKET_FLAG_UNSEQUENCED;
        case UNRELIABLE_SEQUENCED:
            return 0;
        default:
            return ENET_PACKET_FLAG_RELIABLE;
    }
}

}  // namespace

ConnectionAttemptResult RakPeer::Connect(const char* host, unsigned short remotePort, const char* passwordData,
                                         int passwordDataLength, void* publicKey, unsigned connectionSocketIndex,
                                         unsigned sendConnectionAttemptCount,
                                         unsigned timeBetweenSendConnectionAttemptsMS, TimeMS timeoutTime) {
    const uint64_t window = uint64_t{sendConnectionAttemptCount} * timeBetweenSendConnectionAttemptsMS;
    if (!host || remotePort == 0 || passwordDataLength < 0 || (passwordDataLength > 0 && !passwordData) ||
        connectionSocketIndex != 0 || window == 0 || window > UINT32_MAX - kAttemptTimeoutMargin)
        return INVALID_PARAMETER;
    SystemAddress target;
    if (!target.FromStringExplicitPort(host, remotePort)) return CANNOT_RESOLVE_DOMAIN_NAME;

    std::lock_guard lock(mImpl->mutex);
    if (!mImpl->host) return INVALID_PARAMETER;
    if (Connection* existing = mImpl->FindAny(target)) {
        if (existing->state == Connection::State::kConnected) return ALREADY_CONNECTED_TO_ENDPOINT;
        if (existing->state != Connection::State::kClosing) return CONNECTION_ATTEMPT_ALREADY_IN_PROGRESS;
    }
    const SystemAddress link = mImpl->LinkAddressFor(target);
    if (!link.IsAssigned()) return INVALID_PARAMETER;
    ENetAddress address;
    address.host = link.address;
    address.port = link.port;
    ENetPeer* peer = enet_host_connect(mImpl->host, &address, kLinkChannelCount, 0);
    if (!peer) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "No free connection for an attempt to %s",
            target.ToString().c_str());
        return INVALID_PARAMETER;
    }
    auto c = std::make_unique<Connection>();
    c->peer = peer;
    c->address = target;
    c->password.assign(passwordData ? passwordData : "", static_cast<size_t>(passwordDataLength));
    c->deadline = GetTime() + window;
    c->timeoutMs = timeoutTime ? timeoutTime : mImpl->defaultTimeoutMs;
    const TimeMS linkLimit = static_cast<TimeMS>(window) + kAttemptTimeoutMargin;
    enet_peer_timeout(peer, 0, linkLimit, linkLimit);
    peer->data = c.get();
    mImpl->connections.push_back(std::move(c));
    enet_host_flush(mImpl->host);
    return CONNECTION_ATTEMPT_STARTED;
}

uint32_t RakPeer::Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                       char orderingChannel, const AddressOrGUID& systemIdentifier, bool broadcast,
                       uint32_t forceReceiptNumber) {
    const auto channel = static_cast<unsigned char>(orderingChannel);
    if (!data || length <= 0 || channel >= kNumberOfOrderingChannels || priority >= NUMBER_OF_PRIORITIES) return 0;
    uint32_t receipt = 0;
    {
        std::lock_guard lock(mImpl->mutex);
        if (!mImpl->host) return 0;
        std::vector<Connection*> targets;
        if (broadcast) {
            const Connection* excluded =
                systemIdentifier.IsUndefined() ? nullptr : mImpl->FindConnected(systemIdentifier);
            for (const auto& c : mImpl->connections)
                if (c->state == Connection::State::kConnected && c.get() != excluded) targets.push_back(c.get());
        } else if (Connection* c = mImpl->FindConnected(systemIdentifier)) {
            targets.push_back(c);
        }
        if (targets.empty() && !broadcast) return 0;
        if (!targets.empty()) {
            ENetPacket* packet = enet_packet_create(data, static_cast<size_t>(length), LinkFlags(reliability));
            if (!packet) return 0;
            const Time now = GetTime();
            for (Connection* c : targets) {
                if (enet_peer_send(c->peer, static_cast<enet_uint8>(channel + 1), packet) != 0) continue;
                c->counters[USER_MESSAGE_BYTES_PUSHED].Add(static_cast<uint64_t>(length), now);
                c->counters[USER_MESSAGE_BYTES_SENT].Add(static_cast<uint64_t>(length), now);
            }
            if (packet->referenceCount == 0) enet_packet_destroy(packet);
            if (priority == IMMEDIATE_PRIORITY) enet_host_flush(mImpl->host);
        }
        receipt = forceReceiptNumber;
        if (receipt == 0) {
            receipt = ++mImpl->nextReceipt;
            if (receipt == 0) receipt = ++mImpl->nextReceipt;
        }
    }
    if (priority != IMMEDIATE_PRIORITY) mImpl->Wake();
    return receipt;
}

uint32_t RakPeer::Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                       char orderingChannel, const AddressOrGUID& systemIdentifier, bool broadcast,
                       uint32_t forceReceiptNumber) {
    if (!bitStream) return 0;
    return Send(reinterpret_cast<const char*>(bitStream->GetData()),
                static_cast<int>(bitStream->GetNumberOfBytesUsed()), priority, reliability, orderingChannel,
                systemIdentifier, broadcast, forceReceiptNumber);
}

void RakPeer::CloseConnection(const AddressOrGUID& target, bool sendDisconnectionNotification,
                              unsigned char orderingChannel, PacketPriority disconnectionNotificationPriority) {
    std::lock_guard lock(mImpl->mutex);
    if (!mImpl->host) return;
    Connection* c = mImpl->FindConnected(target);
    if (!c) {
        // An attempt still under way is abandoned without a word.
        Connection* pending = target.systemAddress.IsAssigned() ? mImpl->FindAny(target.systemAddress) : nullptr;
        if (pending && !pending->incoming && pending->state != Connection::State::kClosing) {
            enet_peer_reset(pending->peer);
            mImpl->FreeConnection(pending);
        }
        return;
    }
    if (sendDisconnectionNotification) {
        // A plain close with notice tells this side nothing: the plug-ins alone hear of it.
        QueuedItem item;
        item.event = QueuedItem::Event::kClosedConnection;
        item.address = c->IndexedAddress();
        item.guid = c->IndexedGuid();
        item.reason = LCR_CLOSED_BY_USER;
        enet_peer_disconnect_later(c->peer, ID_DISCONNECTION_NOTIFICATION);
        c->state = Connection::State::kClosing;
        if (disconnectionNotificationPriority == IMMEDIATE_PRIORITY) enet_host_flush(mImpl->host);
        mImpl->Enqueue(item);
    } else {
        mImpl->EnqueueClosed(*c, ID_CONNECTION_LOST, LCR_CLOSED_BY_USER, true);
        enet_peer_reset(c->peer);
        mImpl->FreeConnection(c);
    }
}

void RakPeer::CloseConnectionWithReason(const AddressOrGUID& target, MessageID reason, bool immediate) {
    std::lock_guard lock(mImpl->mutex);
    if (!mImpl->host) return;
    Connection* c = mImpl->FindConnected(target);
    if (!c) return;
    enet_peer_disconnect_later(c->peer, reason);
    c->state = Connection::State::kClosing;
    mImpl->EnqueueClosed(*c, reason, LCR_CLOSED_BY_USER, true);
    if (immediate) enet_host_flush(mImpl->host);
}

}  // namespace RakNet
