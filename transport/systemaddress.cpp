/*
 * Converts IPv4 addresses between text, socket structures and SystemAddress. Text parsing ends in
 * FromStringExplicitPort, which resolves the host and changes the object only on success. The
 * address stays in network byte order and the port in host order, so only the port is swapped at
 * the socket boundary.
 */
#include "transport/systemaddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "util/stringutil.h"

namespace RakNet {
namespace {

// The IPv4 address of a dotted text or a host name, in network byte order.
bool ResolveIPv4(const std::string& host, uint32_t& out) {
    if (host.empty()) return false;
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
        out = parsed.s_addr;
        return true;
    }
    // Text that is not a dotted address goes to the system resolver, which may block. The AF_INET
    // hint is what makes the sockaddr_in cast below valid; the first result is taken.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

SystemAddress::SystemAddress(const char* host, uint16_t hostOrderPort) {
    if (host) FromStringExplicitPort(host, hostOrderPort);
}

// The whole 127 block counts: in host order the first octet is the top byte, so 0x7F000001 shifted
// by 24 gives 127.
bool SystemAddress::IsLoopback() const { return (ntohl(address) >> 24) == 127; }

std::string SystemAddress::ToString(bool writePort, char portDelimiter) const {
    if (!IsAssigned()) return kUnassignedAddressText;
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    std::string result = text;
    if (writePort) {
        result += portDelimiter;
        result += std::to_string(port);
    }
    return result;
}

bool SystemAddress::FromString(std::string_view text, char portDelimiter) {
    const size_t split = text.rfind(portDelimiter);
    if (split == std::string_view::npos) return FromStringExplicitPort(text, 0);
    uint64_t parsedPort = 0;
    // The range is checked before the cast, since 65536 would otherwise wrap to port 0.
    if (!ParseUInt64Exact(text.substr(split + 1), parsedPort) || parsedPort > UINT16_MAX) return false;
    return FromStringExplicitPort(text.substr(0, split), static_cast<uint16_t>(parsedPort));
}

bool SystemAddress::FromStringExplicitPort(std::string_view host, uint16_t hostOrderPort) {
    uint32_t resolved = 0;
    if (!ResolveIPv4(std::string(host), resolved)) return false;
    address = resolved;
    port = hostOrderPort;
    return true;
}

void SystemAddress::ToSockaddr(sockaddr_in& out) const {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = address;
    out.sin_port = htons(port);
}

SystemAddress SystemAddress::FromSockaddr(const sockaddr_in& in) {
    SystemAddress a;
    a.address = in.sin_addr.s_addr;
    a.port = ntohs(in.sin_port);
    return a;
}

}  // namespace RakNet
