#pragma once
// The network manager's platform object on the store build: the platform bits that listings
// carry and the identity used while online mode is off.
#include <cstdint>
#include <string>

class NetworkPlatform {
public:
    static constexpr uint32_t kPlatformId = 1;

    virtual ~NetworkPlatform() = default;
    uint32_t GetPlatformId() const { return kPlatformId; }
    // A listing's platform value p is accepted when it shares a bit with ours.
    bool IsCompatiblePlatform(uint32_t platform) const { return (platform & kPlatformId) != 0; }
    // "OU_" followed by the store's user id.
    virtual std::string GetOfflineUserID() const;
};
