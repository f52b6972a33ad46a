#pragma once
// Where a peer is reached: an IPv4 address and a UDP port. Text form "address|port" (the
// separator can be chosen); "UNASSIGNED_SYSTEM_ADDRESS" for the unassigned value.
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "transport/raknettypes.h"

struct sockaddr_in;

namespace RakNet {

struct SystemAddress {
    static constexpr uint16_t kUnassignedSystemIndex = UINT16_MAX;

    // In network byte order, as the socket layer keeps it.
    uint32_t address = UINT32_MAX;
    // In host byte order.
    uint16_t port = 0;
    // The local slot of the connection; not part of the value.
    uint16_t systemIndex = kUnassignedSystemIndex;

    constexpr SystemAddress() = default;
    // A dotted IPv4 text or a host name, resolved; an unresolvable host leaves the value
    // unassigned.
    SystemAddress(const char* host, uint16_t hostOrderPort);

    bool IsAssigned() const { return address != UINT32_MAX || port != 0; }
    uint16_t GetPort() const { return port; }
    void SetPortHostOrder(uint16_t hostOrderPort) { port = hostOrderPort; }
    bool IsLoopback() const;

    // "a.b.c.d" + delimiter + port, or the address alone; "UNASSIGNED_SYSTEM_ADDRESS".
    std::string ToString(bool writePort = true, char portDelimiter = '|') const;
    // Takes "host", or "host" + delimiter + port. Host names are resolved (IPv4). False, with the
    // value unchanged, for an empty or unresolvable host or a port that is not a number 0..65535.
    bool FromString(std::string_view text, char portDelimiter = '|');
    bool FromStringExplicitPort(std::string_view host, uint16_t hostOrderPort);

    void ToSockaddr(sockaddr_in& out) const;
    static SystemAddress FromSockaddr(const sockaddr_in& in);

    // A digest for hash tables.
    static uint32_t ToInteger(const SystemAddress& a) { return a.address ^ (uint32_t{a.port} * 2654435761u); }

    friend bool operator==(const SystemAddress& a, const SystemAddress& b) {
        return a.address == b.address && a.port == b.port;
    }
    friend std::strong_ordering operator<=>(const SystemAddress& a, const SystemAddress& b) {
        if (auto c = a.address <=> b.address; c != 0) return c;
        return a.port <=> b.port;
    }
};

inline const SystemAddress UNASSIGNED_SYSTEM_ADDRESS{};
inline constexpr const char* kUnassignedAddressText = "UNASSIGNED_SYSTEM_ADDRESS";

// A send target named either way; the GUID wins when both are set.
struct AddressOrGUID {
    RakNetGUID rakNetGuid;
    SystemAddress systemAddress;

    AddressOrGUID() = default;
    AddressOrGUID(const RakNetGUID& guid) : rakNetGuid(guid) {}              // NOLINT: either converts
    AddressOrGUID(const SystemAddress& address) : systemAddress(address) {}  // NOLINT

    bool IsUndefined() const { return !rakNetGuid.IsAssigned() && !systemAddress.IsAssigned(); }
};

}  // namespace RakNet

template <>
struct std::hash<RakNet::SystemAddress> {
    size_t operator()(const RakNet::SystemAddress& a) const noexcept { return RakNet::SystemAddress::ToInteger(a); }
};
template <>
struct std::hash<RakNet::RakNetGUID> {
    size_t operator()(const RakNet::RakNetGUID& g) const noexcept { return std::hash<uint64_t>()(g.g); }
};
