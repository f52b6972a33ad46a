// The socket-layer override: the relays that stand for its addresses towards the connection
// layer, and the network thread's pass that carries datagrams between them and the override.
// Every function here runs with the peer's mutex held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "systemlib/logger.h"
#include "transport/rakpeerimpl.h"

namespace RakNet {
namespace {

// Datagrams carried each way per pass, so that a flood on one side cannot starve the link.
constexpr int kDatagramsPerPass = 256;
// A relay no connection uses and nothing crossed for this long is closed.
constexpr Time kRelayIdleMs = 60000;
constexpr Time kRelaySweepMs = 1000;
// Relays are sockets: their number is bounded like the link's peers.
constexpr size_t kMaxRelays = 4095;

bool IsLoopbackNetworkOrder(uint32_t address) { return (ntohl(address) >> 24) == 127; }

}  // namespace

void RakPeer::SetSocketLayerOverride(SocketLayerOverride* socketOverride) {
    {
        std::lock_guard lock(mImpl->mutex);
        if (mImpl->socketOverride == socketOverride) return;
        mImpl->CloseRelays();
        mImpl->socketOverride = socketOverride;
    }
    // The network thread waits on other descriptors now.
    mImpl->Wake();
}

SocketLayerOverride* RakPeer::GetSocketLayerOverride() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->socketOverride;
}

SystemAddress RakPeer::Impl::LinkAddressFor(const SystemAddress& remote) {
    if (!socketOverride || !socketOverride->IsOverriddenAddress(remote)) return remote;
    if (auto found = relays.find(remote); found != relays.end()) return found->second.local;
    // The relay speaks to the connection layer over loopback: a socket bound elsewhere cannot hear it.
    if (!host || (host->address.host != 0 && !IsLoopbackNetworkOrder(host->address.host))) return {};
    if (relays.size() >= kMaxRelays) return {};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return {};
    }
    OverrideRelay relay;
    relay.fd = fd;
    relay.local = SystemAddress::FromSockaddr(address);
    relay.overridden = remote;
    relay.lastTraffic = GetTime();
    relayOwners[relay.local] = remote;
    relays[remote] = relay;
    return relay.local;
}

SystemAddress RakPeer::Impl::RemoteAddressOf(const SystemAddress& link) const {
    auto found = relayOwners.find(link);
    return found == relayOwners.end() ? link : found->second;
}

bool RakPeer::Impl::SendDatagram(const SystemAddress& to, const void* data, size_t length) {
    if (socketOverride) {
        const int sent = socketOverride->RakNetSendTo(static_cast<const char*>(data), static_cast<int>(length), to);
        if (sent >= 0) return sent > 0;
    }
    return socket && socket->SendTo(to, data, length);
}

void RakPeer::Impl::PumpOverride(Time now) {
    if (!socketOverride || !host) return;
    SystemAddress linkSide;
    linkSide.address = host->address.host != 0 ? host->address.host : htonl(INADDR_LOOPBACK);
    linkSide.port = host->address.port;
    char buffer[SocketLayerOverride::kMaxDatagramSize + 1];

    // What the connection layer sent to a relay goes out through the override.
    for (auto& [remote, relay] : relays) {
        for (int i = 0; i < kDatagramsPerPass; ++i) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got =
                ::recvfrom(relay.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (got < 0) break;
            // Only the connection layer's socket speaks to a relay.
            if (SystemAddress::FromSockaddr(from) != linkSide || got > SocketLayerOverride::kMaxDatagramSize) continue;
            relay.lastTraffic = now;
            socketOverride->RakNetSendTo(buffer, static_cast<int>(got), remote);
        }
    }
    // What the override received reaches the connection layer from the sender's relay.
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        SystemAddress sender;
        const int got = socketOverride->RakNetRecvFrom(buffer, &sender, false);
        if (got <= 0) break;
        if (!LinkAddressFor(sender).IsAssigned()) continue;
        auto found = relays.find(sender);
        if (found == relays.end()) continue;
        found->second.lastTraffic = now;
        sockaddr_in to{};
        linkSide.ToSockaddr(to);
        ::sendto(found->second.fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    if (now - lastRelaySweep < kRelaySweepMs) return;
    lastRelaySweep = now;
    for (auto it = relays.begin(); it != relays.end();) {
        if (now - it->second.lastTraffic < kRelayIdleMs || FindAny(it->first)) {
            ++it;
            continue;
        }
        relayOwners.erase(it->second.local);
        ::close(it->second.fd);
        it = relays.erase(it);
    }
}

void RakPeer::Impl::CloseRelays() {
    for (auto& [remote, relay] : relays) ::close(relay.fd);
    relays.clear();
    relayOwners.clear();
}

bool RakPeer::Impl::OverrideDescriptors(std::vector<int>& out) {
    if (!socketOverride) return true;
    for (const auto& [remote, relay] : relays) out.push_back(relay.fd);
    const int fd = socketOverride->WaitDescriptor();
    if (fd < 0) return false;
    out.push_back(fd);
    return true;
}

Time RakPeer::Impl::NextRelaySweep() const { return relays.empty() ? kNever : lastRelaySweep + kRelaySweepMs; }

}  // namespace RakNet
