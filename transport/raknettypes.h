#pragma once
// Identity values of the transport: peers are named by a 64-bit RakNetGUID, replicated objects by a
// 64-bit NetworkID. Both reserve "all ones" for "not assigned".
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace RakNet {

// Counts and offsets of bits in a BitStream.
using BitSize_t = uint32_t;

// A peer's identity. Only the 64-bit value travels and takes part in comparisons; the system index
// is the local slot of the connection, a cache that has no meaning on another machine.
struct RakNetGUID {
    static constexpr uint64_t kUnassignedValue = UINT64_MAX;
    static constexpr uint16_t kUnassignedSystemIndex = UINT16_MAX;

    uint64_t g = kUnassignedValue;
    uint16_t systemIndex = kUnassignedSystemIndex;

    constexpr RakNetGUID() = default;
    explicit constexpr RakNetGUID(uint64_t value) : g(value) {}

    constexpr bool IsAssigned() const { return g != kUnassignedValue; }

    // Decimal digits of the value, or "UNASSIGNED_RAKNET_GUID".
    std::string ToString() const;
    // Takes the forms ToString makes. Anything else (empty text, signs, blanks, other characters,
    // values beyond 64 bits) fails and leaves the value as it was. The system index is reset.
    bool FromString(std::string_view text);

    // A 32-bit digest of the value for hash tables.
    static uint32_t ToUint32(const RakNetGUID& guid) { return static_cast<uint32_t>(guid.g ^ (guid.g >> 32)); }

    friend constexpr bool operator==(const RakNetGUID& a, const RakNetGUID& b) { return a.g == b.g; }
    friend constexpr std::strong_ordering operator<=>(const RakNetGUID& a, const RakNetGUID& b) { return a.g <=> b.g; }
};

inline constexpr RakNetGUID UNASSIGNED_RAKNET_GUID{};
inline constexpr const char* kUnassignedGuidText = "UNASSIGNED_RAKNET_GUID";

// The identity of a replicated object, shared by every machine that holds a copy of it.
using NetworkID = uint64_t;
inline constexpr NetworkID UNASSIGNED_NETWORK_ID = UINT64_MAX;

// Decimal digits; the unassigned id prints as 18446744073709551615.
std::string NetworkIDToString(NetworkID id);

}  // namespace RakNet
