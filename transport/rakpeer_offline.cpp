// Unconnected pings and pongs, and the hello's offline datagrams. They arrive through the link
// layer's intercept hook, which sees every datagram the peer's socket receives before the link
// does; the link's own datagrams and the hello's proofs pass the admission gate there
// (admission/gate.h gives the order).
#include <cstring>

#include "systemlib/logger.h"
#include "transport/admission/gate.h"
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
    SystemAddress link;
    link.address = from.host;
    link.port = from.port;
    const SystemAddress sender = RemoteAddressOf(link);
    const Time now = GetTime();
    const auto malformed = [&] {
        lastMalformedFrom = sender.address;
        malformedLog.Count(0, now);
        return true;
    };
    offline::Cookie cookie;
    if (offline::ParseCookie(data, length, cookie)) {
        TakeCookie(from, cookie);
        return true;
    }
    hello::Proof proof;
    if (const hello::ReadResult read = hello::Read(data, length, proof); read != hello::ReadResult::kNotHello) {
        if (read == hello::ReadResult::kMalformed) return malformed();
        GateProof(from, proof, read);
        return true;
    }
    hello::Verdict verdict;
    if (const hello::ReadResult read = hello::Read(data, length, verdict); read != hello::ReadResult::kNotHello) {
        if (read != hello::ReadResult::kOk) return malformed();
        TakeVerdict(from, verdict);
        return true;
    }
    offline::Ping ping;
    offline::Pong pong;
    const offline::Kind kind = offline::Parse(data, length, ping, pong);
    if (kind == offline::Kind::kNotOffline) return GateLinkDatagram(from, data, length);
    if (kind == offline::Kind::kMalformed) return malformed();
    if (kind == offline::Kind::kPing) {
        if (ping.id == ID_UNCONNECTED_PING_OPEN_CONNECTIONS && CountConnected(true) >= maxIncoming) return true;
        // Every ping is answered: its pong is never larger than it (a ping that asks for the
        // response without the room for it gets the pong alone), so answering costs its sender
        // at least as much as this side, whoever it claims to be.
        lastPingFrom = sender.address;
        pingFlood.Count(now);
        SendOffline(sender, offline::WritePongFor(ping, length, myGuid, offlinePingResponse));
        // The application only counts pings: a flood of them need not reach it.
        if (!pingsHeard.Take(now)) return true;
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
