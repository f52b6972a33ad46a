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

// A message above the size the pass copies is made into its link packet by the caller (see
// Send); false only when that allocation fails.
bool MakeLargePacket(const void* data, size_t length, uint32_t flags, ENetPacket*& packet) {
    if (length <= RakPeer::Impl::kCallerPacketBytes) return true;
    packet = enet_packet_create(data, length, flags);
    return packet != nullptr;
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
    mImpl->OpenLinkPeers();
    ENetPeer* peer = enet_host_connect(mImpl->host, &address, kLinkChannelCount, 0);
    mImpl->FitLinkPeers();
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
    mImpl->FlushNow();
    // A relay made for the attempt is a descriptor more to wait on.
    if (mImpl->socketOverride) mImpl->Wake();
    return CONNECTION_ATTEMPT_STARTED;
}

uint32_t RakPeer::Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                       char orderingChannel, const AddressOrGUID& systemIdentifier, bool broadcast,
                       uint32_t forceReceiptNumber) {
    const auto channel = static_cast<unsigned char>(orderingChannel);
    if (!data || length <= 0 || channel >= kNumberOfOrderingChannels || priority >= NUMBER_OF_PRIORITIES ||
        !IsActive())
        return 0;
    // The message is copied into the send queue's buffer; the link's packet is made by the pass
    // that sends it, so that it is allocated and freed by the same thread. A large message's
    // packet is made here instead: copying tens of megabytes under TSan on a loaded machine took
    // seconds, and in the pass it held the link's lock all that time, its acknowledgements
    // unsent, long enough for the other side to time the link out. The peer's own lock is not
    // taken unless the network thread sleeps (see below).
    ENetPacket* packet = nullptr;
    if (!MakeLargePacket(data, static_cast<size_t>(length), LinkFlags(reliability), packet)) return 0;
    bool queued = false;
    {
        std::lock_guard lock(mImpl->sendMutex);
        queued =
            mImpl->QueueSend(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(length), packet,
                             LinkFlags(reliability), static_cast<uint8_t>(channel + 1), systemIdentifier, broadcast);
    }
    if (!queued && packet) enet_packet_destroy(packet);
    mImpl->AfterQueued(queued, priority);
    if (!queued && !broadcast) return 0;
    return mImpl->NextReceipt(forceReceiptNumber);
}

uint32_t RakPeer::SendToEach(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                             char orderingChannel, std::span<const RakNetGUID> targets) {
    const auto channel = static_cast<unsigned char>(orderingChannel);
    if (!bitStream || bitStream->GetNumberOfBytesUsed() == 0 || channel >= kNumberOfOrderingChannels ||
        priority >= NUMBER_OF_PRIORITIES || !IsActive())
        return 0;
    const auto* data = bitStream->GetData();
    const auto length = static_cast<uint32_t>(bitStream->GetNumberOfBytesUsed());
    ENetPacket* packet = nullptr;
    if (!MakeLargePacket(data, static_cast<size_t>(length), LinkFlags(reliability), packet)) return 0;
    bool queued = false;
    {
        std::lock_guard lock(mImpl->sendMutex);
        const size_t first = mImpl->sendTargets.size();
        for (const RakNetGUID& guid : targets)
            if (ListedConnection* listed = mImpl->FindListed(AddressOrGUID(guid))) mImpl->AddTarget(*listed, length);
        queued = mImpl->QueueForTargets(data, length, packet, LinkFlags(reliability), static_cast<uint8_t>(channel + 1),
                                        first);
    }
    if (!queued && packet) enet_packet_destroy(packet);
    mImpl->AfterQueued(queued, priority);
    return queued ? mImpl->NextReceipt(0) : 0;
}

void RakPeer::Impl::AfterQueued(bool queued, PacketPriority priority) {
    // The application answers: a polling caller's next pass need not wait (see kAckHoldoffUs).
    if (ackHoldoffUntil.load(std::memory_order_relaxed) != 0) ackHoldoffUntil.store(0, std::memory_order_relaxed);
    // The network thread sends it with whatever else is queued by then.
    if (queued && (priority != IMMEDIATE_PRIORITY || !TryFlushFromCaller())) Wake();
}

uint32_t RakPeer::Impl::NextReceipt(uint32_t forceReceiptNumber) {
    if (forceReceiptNumber != 0) return forceReceiptNumber;
    uint32_t receipt = ++nextReceipt;
    if (receipt == 0) receipt = ++nextReceipt;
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
    // What was sent before goes ahead of the notice.
    mImpl->DrainSends();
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
        mImpl->SetClosing(*c);
        mImpl->Enqueue(item);
        if (disconnectionNotificationPriority == IMMEDIATE_PRIORITY)
            mImpl->FlushNow();
        else
            mImpl->Wake();
    } else {
        mImpl->EnqueueClosed(*c, ID_CONNECTION_LOST, LCR_CLOSED_BY_USER, true);
        enet_peer_reset(c->peer);
        mImpl->FreeConnection(c);
    }
}

void RakPeer::CloseConnectionWithReason(const AddressOrGUID& target, MessageID reason, bool immediate) {
    std::lock_guard lock(mImpl->mutex);
    if (!mImpl->host) return;
    mImpl->DrainSends();
    Connection* c = mImpl->FindConnected(target);
    if (!c) return;
    enet_peer_disconnect_later(c->peer, reason);
    mImpl->SetClosing(*c);
    mImpl->EnqueueClosed(*c, reason, LCR_CLOSED_BY_USER, true);
    if (immediate)
        mImpl->FlushNow();
    else
        mImpl->Wake();
}

void RakPeer::CloseConnectionAtOnce(const AddressOrGUID& target, MessageID reason) {
    std::lock_guard lock(mImpl->mutex);
    if (!mImpl->host) return;
    Connection* c = mImpl->FindConnected(target);
    if (!c) return;
    // Unlisted first: what the send queue still holds for it never reaches its link. The link's
    // disconnect drops what the link holds (and what it has in flight) and is sent next.
    mImpl->SetClosing(*c);
    enet_peer_disconnect(c->peer, reason);
    mImpl->EnqueueClosed(*c, reason, LCR_CLOSED_BY_USER, true);
    mImpl->FlushNow();
}

bool RakPeer::Impl::QueueSend(const uint8_t* data, uint32_t length, ENetPacket* packet, uint32_t flags,
                              uint8_t linkChannel, const AddressOrGUID& target, bool broadcast) {
    const auto first = static_cast<uint32_t>(sendTargets.size());
    if (broadcast) {
        const ListedConnection* excluded = target.IsUndefined() ? nullptr : FindListed(target);
        for (ListedConnection& listed : directory)
            if (&listed != excluded) AddTarget(listed, length);
    } else if (ListedConnection* listed = FindListed(target)) {
        AddTarget(*listed, length);
    }
    return QueueForTargets(data, length, packet, flags, linkChannel, first);
}

bool RakPeer::Impl::QueueForTargets(const uint8_t* data, uint32_t length, ENetPacket* packet, uint32_t flags,
                                    uint8_t linkChannel, size_t first) {
    const auto count = static_cast<uint32_t>(sendTargets.size() - first);
    if (count == 0) return false;
    sends.push_back({packet, sendBytes.size(), length, flags, linkChannel, static_cast<uint32_t>(first), count});
    if (!packet) sendBytes.insert(sendBytes.end(), data, data + length);
    sendsQueued.store(true, std::memory_order_release);
    return true;
}

const ListedConnection* RakPeer::Impl::FindListed(const AddressOrGUID& target) const {
    for (const ListedConnection& listed : directory)
        if (Names(target, listed.guid, listed.address)) return &listed;
    return nullptr;
}

ListedConnection* RakPeer::Impl::ListedWithSerial(uint32_t serial) {
    for (ListedConnection& listed : directory)
        if (listed.serial == serial) return &listed;
    return nullptr;
}

void RakPeer::Impl::List(Connection& c) {
    c.serial = ++nextSerial;
    if (c.serial == 0) c.serial = ++nextSerial;
    std::lock_guard lock(sendMutex);
    directory.push_back({c.guid, c.address, c.peer->incomingPeerID, c.serial});
}

void RakPeer::Impl::Unlist(Connection& c) {
    if (c.serial == 0) return;
    std::lock_guard lock(sendMutex);
    std::erase_if(directory, [&c](const ListedConnection& listed) { return listed.serial == c.serial; });
    c.serial = 0;
}

Connection* RakPeer::Impl::FindTarget(const SendTarget& target) const {
    if (target.peerIndex >= linkPeerCapacity) return nullptr;
    auto* c = static_cast<Connection*>(host->peers[target.peerIndex].data);
    return c && c->serial == target.serial && c->state == Connection::State::kConnected ? c : nullptr;
}

void RakPeer::Impl::DrainSends() {
    if (!sendsQueued.load(std::memory_order_acquire)) return;
    {
        std::lock_guard lock(sendMutex);
        drainedSends.swap(sends);
        drainedTargets.swap(sendTargets);
        drainedBytes.swap(sendBytes);
        for (ListedConnection& listed : directory) listed.queuedAtDrain = listed.queued;
        sendsQueued.store(false, std::memory_order_relaxed);
    }
    const Time now = GetTime();
    for (const QueuedSend& send : drainedSends) {
        ENetPacket* packet =
            send.packet ? send.packet : enet_packet_create(drainedBytes.data() + send.offset, send.length, send.flags);
        if (!packet) continue;
        for (uint32_t i = 0; i < send.targetCount; ++i) {
            // A connection that closed since has no use for it.
            const SendTarget& target = drainedTargets[send.firstTarget + i];
            Connection* c = FindTarget(target);
            if (!c || enet_peer_send(c->peer, send.linkChannel, packet) != 0) continue;
            c->counters[USER_MESSAGE_BYTES_PUSHED].Add(send.length, now);
            c->counters[USER_MESSAGE_BYTES_SENT].Add(send.length, now);
            if (drainedTo.empty() || drainedTo.back().serial != target.serial) drainedTo.push_back(target);
        }
        if (packet->referenceCount == 0) enet_packet_destroy(packet);
    }
    drainedSends.clear();
    drainedTargets.clear();
    // The buffer is kept for the next swap unless a burst of large messages grew it far.
    if (drainedBytes.capacity() > kKeptSendBytes)
        std::vector<uint8_t>().swap(drainedBytes);
    else
        drainedBytes.clear();
}

void RakPeer::Impl::DropQueuedSends() {
    std::lock_guard lock(sendMutex);
    for (const QueuedSend& send : sends)
        if (send.packet) enet_packet_destroy(send.packet);
    sends.clear();
    sendBytes.clear();
    sendTargets.clear();
    directory.clear();
    sendsQueued.store(false, std::memory_order_relaxed);
}

}  // namespace RakNet
