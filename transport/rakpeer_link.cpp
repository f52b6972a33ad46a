// The link's events in a pass: connections coming up and going down, the hello that admits
// them, received messages, deadlines, the link's byte counters and what each link keeps in
// flight. Every function here runs with the peer's mutex held.
#include <enet/time.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "systemlib/logger.h"
#include "systemlib/securerandom.h"
#include "transport/rakpeerimpl.h"

namespace RakNet {
namespace {

// The notice a closing peer's data gives: the layer's own time-out (0) is a lost connection; a
// reason is the other side's to give, but never one that stands for a connection event of this
// side's own (those read as a plain close).
MessageID ClosingReason(uint32_t data) {
    if (data == 0 || data > 255) return ID_CONNECTION_LOST;
    const auto reason = static_cast<MessageID>(data);
    return reason >= ID_USER_PACKET_ENUM || reason == ID_CONNECTION_BANNED || reason == ID_INVALID_PASSWORD ||
                   reason == ID_INCOMPATIBLE_PROTOCOL_VERSION || reason == ID_CONNECTION_TOO_SLOW
               ? reason
               : MessageID{ID_DISCONNECTION_NOTIFICATION};
}

bool IsRefusal(uint32_t reason) {
    return reason == ID_ALREADY_CONNECTED || reason == ID_NO_FREE_INCOMING_CONNECTIONS ||
           reason == ID_CONNECTION_BANNED || reason == ID_INVALID_PASSWORD ||
           reason == ID_INCOMPATIBLE_PROTOCOL_VERSION || reason == ID_IP_RECENTLY_CONNECTED;
}

}  // namespace

Connection::~Connection() {
    // Closing it takes it out of the link's sockets too.
    if (ownSocket >= 0) ::close(ownSocket);
}

uint16_t Connection::SystemIndex() const { return peer ? peer->incomingPeerID : SystemAddress::kUnassignedSystemIndex; }

SystemAddress Connection::IndexedAddress() const {
    SystemAddress a = address;
    a.systemIndex = SystemIndex();
    return a;
}

RakNetGUID Connection::IndexedGuid() const {
    RakNetGUID g = guid;
    g.systemIndex = SystemIndex();
    return g;
}

void RakPeer::Impl::ServiceLink() {
    ENetEvent event;
    for (;;) {
        const int result = enet_host_service(host, &event, 0);
        if (result < 0) {
            serviceFailedLog.Count(0, GetTime());
            break;
        }
        if (result == 0) break;
        switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                OnLinkConnect(event.peer);
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                OnLinkReceive(event.peer, event.packet, event.channelID);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                OnLinkDisconnect(event.peer, event.data);
                break;
            default:
                break;
        }
    }
    ReopenWithCookies();
    const Time now = GetTime();
    CloseRefusedMessages();
    CheckDeadlines(now);
    SampleLinkCounters(now);
    FitLinkWindows(now);
    gate.Flush(now);
    serviceFailedLog.Flush(now);
    // What was queued during the pass leaves with the rest.
    DrainSends();
    enet_host_flush(host);
}

void RakPeer::Impl::ApplyTimeout(Connection& c, TimeMS timeoutMs) {
    c.timeoutMs = timeoutMs;
    enet_peer_timeout(c.peer, 0, timeoutMs, timeoutMs);
}

void RakPeer::Impl::SendOnChannel0(Connection& c, const std::vector<uint8_t>& bytes) {
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    if (packet && enet_peer_send(c.peer, kHelloChannel, packet) != 0) enet_packet_destroy(packet);
}

void RakPeer::Impl::OnLinkConnect(ENetPeer* peer) {
    if (auto* ours = static_cast<Connection*>(peer->data)) {
        // Our attempt's link is up; the other side takes it next.
        ours->state = Connection::State::kHello;
        return;
    }
    // The gate let the request through for a link whose proof passed; one it no longer holds
    // (dropped meanwhile) goes now.
    const PendingLink* proved = gate.LinkUp(peer->address.host, peer->address.port, peer->connectID);
    if (!proved) {
        enet_peer_reset(peer);
        return;
    }
    auto owned = std::make_unique<Connection>();
    Connection& c = *owned;
    c.peer = peer;
    c.incoming = true;
    c.state = Connection::State::kHello;
    c.connectId = peer->connectID;
    SystemAddress link;
    link.address = peer->address.host;
    link.port = peer->address.port;
    c.address = RemoteAddressOf(link);
    c.guid = proved->guid;
    c.externalAddress = proved->serverAsSeen;
    c.deadline = proved->deadline;
    c.timeoutMs = defaultTimeoutMs;
    peer->data = &c;
    enet_peer_timeout(peer, 0, kChallengeDeadlineMs, kChallengeDeadlineMs);
    connections.push_back(std::move(owned));
    // The hello passed before the link came up: what may have changed since is checked again.
    if (FindConnected(AddressOrGUID(c.guid)) != nullptr) {
        Refuse(c, ID_ALREADY_CONNECTED);
        return;
    }
    if (CountConnected(true) >= maxIncoming) {
        Refuse(c, ID_NO_FREE_INCOMING_CONNECTIONS);
        return;
    }
    SendOnChannel0(c, hello::WriteAccepted());
    Accept(c);
}

void RakPeer::Impl::OnLinkReceive(ENetPeer* peer, ENetPacket* packet, uint8_t channel) {
    auto* c = static_cast<Connection*>(peer->data);
    const Time now = GetTime();
    if (!c) {
        enet_packet_destroy(packet);
        return;
    }
    if (channel == kHelloChannel) {
        if (c->state == Connection::State::kHello) OnHelloMessage(*c, packet->data, packet->dataLength);
        enet_packet_destroy(packet);
        return;
    }
    MessageID id = 0;
    const bool identified =
        c->state == Connection::State::kConnected && GetMessageIdentifier(packet->data, packet->dataLength, id);
    // What only this transport raises (connection events, reasons) no peer may send.
    if (!identified || !IsPeerMessageIdentifier(id)) {
        if (identified) gate.CountTransportId(SourceAt(c->address), now);
        c->counters[USER_MESSAGE_BYTES_RECEIVED_IGNORED].Add(packet->dataLength, now);
        enet_packet_destroy(packet);
        return;
    }
    c->counters[USER_MESSAGE_BYTES_RECEIVED_PROCESSED].Add(packet->dataLength, now);
    auto* received = new Packet;
    received->systemAddress = c->IndexedAddress();
    received->guid = c->IndexedGuid();
    received->data = packet->data;
    received->length = static_cast<uint32_t>(packet->dataLength);
    received->bitSize = static_cast<BitSize_t>(packet->dataLength * 8);
    received->transportBuffer = packet;
    QueuedItem item;
    item.packet = received;
    Enqueue(item);
    ++deliveredMessages;
}

void RakPeer::Impl::OnHelloMessage(Connection& c, const uint8_t* data, size_t length) {
    // The accepting side takes the link at once; it waits for nothing on channel 0.
    if (c.incoming) return;
    if (hello::IsAccepted(data, length)) {
        Accept(c);
    } else {
        FailAttempt(c, ID_INCOMPATIBLE_PROTOCOL_VERSION, true);
    }
}

void RakPeer::Impl::TakeCookie(const ENetAddress& from, const offline::Cookie& cookie) {
    for (const auto& c : connections) {
        // Only the answer to the request under way, from where it went: its connection id is
        // random, so a third party cannot make an attempt prove itself to someone else.
        if (c->incoming || c->state != Connection::State::kConnecting || c->proved || !c->peer ||
            c->peer->address.host != from.host || c->peer->address.port != from.port ||
            c->peer->connectID != cookie.connectId)
            continue;
        // Each repeat of the request brings the cookie again, and the proof goes again with it: a
        // lost proof or verdict costs the request's next repeat.
        c->cookie = cookie.cookie;
        c->guid = cookie.server;
        hello::Proof proof;
        proof.cookie = cookie.cookie;
        proof.attempt = cookie.connectId;
        proof.clientGuid = myGuid;
        hello::MakeProof(c->password, cookie.cookie, myGuid, cookie.server, proof.proof);
        proof.serverAsSeen = c->address;
        SendOffline(c->address, hello::Write(proof));
        return;
    }
}

void RakPeer::Impl::TakeVerdict(const ENetAddress& from, const hello::Verdict& verdict) {
    for (Connection* c : Snapshot()) {
        // The cookie ties the verdict to the proof: nobody else knows it.
        if (c->incoming || c->state != Connection::State::kConnecting || c->proved || !c->peer ||
            c->cookie == kNoCookie || c->cookie != verdict.cookie || c->peer->address.host != from.host ||
            c->peer->address.port != from.port)
            continue;
        if (verdict.refusal == 0) {
            c->proved = true;
            c->reopen = true;
            c->externalAddress = verdict.clientAsSeen;
            return;
        }
        FailAttempt(*c, IsRefusal(verdict.refusal) ? verdict.refusal : MessageID{ID_CONNECTION_ATTEMPT_FAILED});
        return;
    }
}

void RakPeer::Impl::ReopenWithCookies() {
    const Time now = GetTime();
    for (Connection* c : Snapshot()) {
        if (!c->reopen) continue;
        c->reopen = false;
        // The layer's request cannot change its data once made: a new one carries the cookie.
        const ENetAddress address = c->peer->address;
        c->peer->data = nullptr;
        enet_peer_reset(c->peer);
        c->peer = nullptr;
        OpenLinkPeers();
        // The layer numbers its requests in sequence: an id drawn at random tells nobody this
        // link's, which names its key on both sides.
        SecureRandomBytes(&host->randomSeed, sizeof host->randomSeed);
        ENetPeer* peer = now < c->deadline ? enet_host_connect(host, &address, kLinkChannelCount, LinkTag(c->cookie)) : nullptr;
        if (peer &&
            !linkKeys.Add(*host, peer->connectID,
                          linkmac::DeriveKey(c->password, c->cookie, myGuid, c->guid, peer->connectID), address)) {
            enet_peer_reset(peer);
            peer = nullptr;
        }
        FitLinkPeers();
        if (!peer) {
            QueuedItem item;
            item.packet = MakeLocalPacket(ID_CONNECTION_ATTEMPT_FAILED, c->address, c->guid);
            Enqueue(item);
            FreeConnection(c);
            continue;
        }
        const TimeMS linkLimit = static_cast<TimeMS>(c->deadline - now) + kAttemptTimeoutMargin;
        enet_peer_timeout(peer, 0, linkLimit, linkLimit);
        peer->data = c;
        c->peer = peer;
    }
}

void RakPeer::Impl::Accept(Connection& c) {
    ForgetPendingLink(c);
    c.state = Connection::State::kConnected;
    c.startTime = GetTimeUS();
    c.lastHeard = GetTime();
    c.password.clear();
    ApplyTimeout(c, c.timeoutMs);
    FitLoopbackLink(c);
    c.window.Reset(c.peer->windowSize, c.peer->mtu, GetTime());
    OpenOwnSocket(c);
    // Listed before the application hears of it, so that it can send to it at once.
    List(c);
    QueuedItem item;
    item.packet = MakeLocalPacket(c.incoming ? ID_NEW_INCOMING_CONNECTION : ID_CONNECTION_REQUEST_ACCEPTED,
                                  c.IndexedAddress(), c.IndexedGuid());
    item.event = QueuedItem::Event::kNewConnection;
    item.address = c.IndexedAddress();
    item.guid = c.IndexedGuid();
    item.incoming = c.incoming;
    Enqueue(item);
}

// Strangers' datagrams all come to the peer's socket, and under a flood they fill its buffer
// (the kernel then drops what comes next, whoever sent it) and keep its reader busy. An
// established connection's datagrams come to a socket of its own instead, which passes read before
// the peer's (batchreceive.h): a player in the game never waits behind strangers, nor loses
// datagrams to their flood. Its datagrams read there are the link's like any other (the link
// layer reads them as its socket's), and what this side sends it still leaves from the peer's
// socket, from the same address and port.
void RakPeer::Impl::OpenOwnSocket(Connection& c) {
    SystemAddress link;
    link.address = c.peer->address.host;
    link.port = c.peer->address.port;
    // A relay of the override is a socket of this process on loopback: nobody floods it.
    if (relayOwners.count(link)) return;
    size_t own = 0;
    for (const auto& other : connections) own += other->ownSocket >= 0;
    if (own >= ownSocketLimit) return;
    const int fd = socket->OpenConnected(link);
    if (fd < 0) return;
    epoll_event readable{};
    readable.events = EPOLLIN;
    readable.data.fd = fd;
    if (::epoll_ctl(linkSockets.load(std::memory_order_relaxed), EPOLL_CTL_ADD, fd, &readable) != 0) {
        ::close(fd);
        return;
    }
    c.ownSocket = fd;
}

// The layer negotiates a 64 KB window and a datagram size for paths across networks: a bulk
// transfer then waits a round trip (a thread wake-up on each side) for every 64 KB, in datagrams
// of 1.4 KB. A link to this machine has no path to fit and no router to overrun: a datagram can
// only be lost to a full receiving buffer. Both figures are this side's own sending limits (the
// other side reads any datagram up to the layer's largest, whatever was negotiated, and never
// learns the window), so nothing on the wire changes form.
void RakPeer::Impl::FitLoopbackLink(Connection& c) {
    SystemAddress link;
    link.address = c.peer->address.host;
    link.port = c.peer->address.port;
    // A relay's loopback address stands for a path through the override, with limits of its own.
    if (!link.IsLoopback() || relayOwners.count(link)) return;
    c.peer->mtu = ENET_PROTOCOL_MAXIMUM_MTU - linkmac::kTagSize;
    c.peer->windowSize = std::max(c.peer->windowSize, loopbackWindow);
}

void RakPeer::Impl::FitLinkWindows(Time now) {
    for (const auto& c : connections) {
        if (c->state != Connection::State::kConnected) continue;
        ENetPeer& peer = *c->peer;
        const ENetList& out = peer.sentReliableCommands;
        const enet_uint32 sent =
            enet_list_empty(&out) ? host->serviceTime
                                  : reinterpret_cast<const ENetOutgoingCommand*>(enet_list_front(&out))->sentTime;
        const uint32_t oldestOut = ENET_TIME_LESS(sent, host->serviceTime) ? host->serviceTime - sent : 0;
        peer.windowSize = c->window.Update({peer.roundTripTime, oldestOut, peer.reliableDataInTransit}, now);
        // The layer sends a datagram again after the round trip and four times its variation as they
        // stood when it went out: on a thin line, far less than the line takes to carry what was
        // out before it, and each copy queues there too.
        peer.roundTripTimeVariance = std::max<enet_uint32>(peer.roundTripTimeVariance, LinkWindow::kMinResendMs / 4);
    }
}

void RakPeer::Impl::Refuse(Connection& c, MessageID reason) {
    // The reason travels as the link's disconnect data; nothing reaches the application here.
    enet_peer_disconnect(c.peer, reason);
    SetClosing(c);
    c.refusedWith = reason;
    gate.LinkRefused(c.peer->address.host, c.peer->address.port, c.connectId, SourceAt(c.address), GetTime());
}

void RakPeer::Impl::FailAttempt(Connection& c, MessageID reason, bool tellOtherSide) {
    if (tellOtherSide)
        enet_peer_disconnect(c.peer, reason);
    else
        enet_peer_reset(c.peer);
    QueuedItem item;
    item.packet = MakeLocalPacket(reason, c.address, c.guid);
    Enqueue(item);
    if (tellOtherSide) {
        SetClosing(c);
    } else {
        FreeConnection(&c);
    }
}

void RakPeer::Impl::OnLinkDisconnect(ENetPeer* peer, uint32_t data) {
    auto* c = static_cast<Connection*>(peer->data);
    if (!c) return;
    switch (c->state) {
        case Connection::State::kConnected: {
            const MessageID reason = ClosingReason(data);
            // The application hears only that the connection was lost: the log says what the link saw.
            if (reason == ID_CONNECTION_LOST)
                LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK,
                    "[Warning] The link to %s <%s> timed out: what was sent to it was not acknowledged within %u ms; "
                    "it was last heard %llu ms ago",
                    c->address.ToString().c_str(), c->guid.ToString().c_str(), c->timeoutMs,
                    static_cast<unsigned long long>(GetTime() - std::min(GetTime(), c->lastHeard)));
            EnqueueClosed(*c, reason,
                          reason == ID_CONNECTION_LOST ? LCR_CONNECTION_LOST : LCR_DISCONNECTION_NOTIFICATION, false);
            break;
        }
        case Connection::State::kConnecting:
        case Connection::State::kHello:
            if (!c->incoming) {
                QueuedItem item;
                item.packet = MakeLocalPacket(
                    IsRefusal(data) ? static_cast<MessageID>(data) : MessageID{ID_CONNECTION_ATTEMPT_FAILED},
                    c->address, c->guid);
                Enqueue(item);
            }
            break;
        case Connection::State::kClosing:
            break;
    }
    FreeConnection(c);
}

void RakPeer::Impl::CheckDeadlines(Time now) {
    // Strangers end at their own deadline, refused or not (the pending table keeps them).
    ExpirePendingLinks(now);
    for (size_t i = 0; i < connections.size();) {
        Connection* c = connections[i].get();
        const bool attempt =
            !c->incoming && (c->state == Connection::State::kConnecting || c->state == Connection::State::kHello);
        if (!attempt || now < c->deadline) {
            ++i;
            continue;
        }
        // Failing lets go of the record, so the next one moves into place i.
        FailAttempt(*c, ID_CONNECTION_ATTEMPT_FAILED);
    }
}

void RakPeer::Impl::SampleLinkCounters(Time now) {
    for (const auto& c : connections) {
        if (c->state != Connection::State::kConnected) continue;
        const uint32_t out = c->peer->outgoingDataTotal;
        const uint32_t in = c->peer->incomingDataTotal;
        // The link restarts these counters now and then: a smaller value counts from zero.
        c->counters[ACTUAL_BYTES_SENT].Add(out >= c->lastOutgoingTotal ? out - c->lastOutgoingTotal : out, now);
        const uint32_t received = in >= c->lastIncomingTotal ? in - c->lastIncomingTotal : in;
        c->counters[ACTUAL_BYTES_RECEIVED].Add(received, now);
        if (received != 0) c->lastHeard = now;
        c->lastOutgoingTotal = out;
        c->lastIncomingTotal = in;
    }
}

}  // namespace RakNet
