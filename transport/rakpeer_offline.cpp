// Unconnected pings and pongs, and the cookies for our attempts to open a link. They arrive
// through the link layer's intercept hook, which sees every datagram the peer's socket receives
// before the link does; the link's own datagrams pass the admission gate there
// (rakpeer_admission.cpp).
#include <cstring>

#include "systemlib/logger.h"
#include "transport/offlinemessages.h"
#include "transport/rakpeerimpl.h"

namespace RakNet {
namespace {

thread_local RakPeer::Impl* tServicing = nullptr;

}  // namespace

RakPeer::Impl::ServicingScope::ServicingScope(Impl* impl) : mPrevious(tServicing) { tServicing = impl; }

RakPeer::Impl::ServicingScope::~ServicingScope() { tServicing = mPrevious; }

int RakPeer::Impl::Intercept(ENetHost* host, ENetEvent*) {
    if (!tServicing || tServicing->host != host) return 0;
    return tServicing->OnRawDatagram(host->receivedAddress, host->receivedData, host->receivedDataLength) ? 1 : 0;
}

void RakPeer::Impl::SendOffline(const SystemAddress& to, const std::vector<uint8_t>& bytes) {
    SendDatagram(to, bytes.data(), bytes.size());
}

bool RakPeer::Impl::OnRawDatagram(const ENetAddress& from, const uint8_t* data, size_t length) {
    offline::Cookie cookie;
    if (offline::ParseCookie(data, length, cookie)) {
        TakeCookie(from, cookie);
        return true;
    }
    offline::Ping ping;
    offline::Pong pong;
    const offline::Kind kind = offline::Parse(data, length, ping, pong);
    if (kind == offline::Kind::kNotOffline) return GateLinkDatagram(from, data, length);

    SystemAddress link;
    link.address = from.host;
    link.port = from.port;
    const SystemAddress sender = RemoteAddressOf(link);
    const Time now = GetTime();
    if (kind == offline::Kind::kMalformed) {
        lastMalformedFrom = sender.address;
        malformedLog.Count(0, now);
        return true;
    }
    if (kind == offline::Kind::kPing) {
        if (ping.id == ID_UNCONNECTED_PING_OPEN_CONNECTIONS && CountConnected(true) >= maxIncoming) return true;
        // A ping over the budget is not answered, and the application does not hear of it.
        if (!pongs.Take(sender.address, now)) {
            lastPingDroppedFrom = sender.address;
            droppedPingsLog.Count(0, now);
            return true;
        }
        SendOffline(sender, offline::WritePongFor(ping, length, myGuid, offlinePingResponse));
        uint8_t bytes[9] = {ping.id};
        for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<uint8_t>(ping.time >> (56 - 8 * i));
        QueuedItem item;
        item.packet = MakePacket(sender, ping.sender, bytes, sizeof bytes);
        Enqueue(item);
        return true;
    }
    // A pong: the identifier, the echoed time, then the response bytes.
    std::vector<uint8_t> bytes(1 + 8 + pong.responseLength);
    bytes[0] = ID_UNCONNECTED_PONG;
    for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<uint8_t>(pong.time >> (56 - 8 * i));
    if (pong.responseLength) std::memcpy(bytes.data() + 9, pong.response, pong.responseLength);
    QueuedItem item;
    item.packet = MakePacket(sender, pong.sender, bytes.data(), bytes.size());
    Enqueue(item);
    return true;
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
    mImpl->offlinePingResponse.assign(data ? data : "", data ? length : 0);
}

std::string RakPeer::GetOfflinePingResponse() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->offlinePingResponse;
}

}  // namespace RakNet
