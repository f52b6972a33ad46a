#pragma once
// The network manager's platform object: the platform number that listings carry, the user ids
// the account service takes (offline ids "OU_" + store id), the user's store name, the store
// ports a further shard of a cluster gets, and the network defaults. NetworkPlatform is the
// interface; SteamNetworkPlatform, the same in both programs, answers for the store.
#include <array>
#include <cstdint>
#include <string>

#include "transport/netid.h"

class IniFile;
class StoreUserSession;

class NetworkPlatform {
public:
    // Two groups of six: two rates and four counts each.
    struct NetworkDefaults {
        struct Group {
            float rateA = 0.0f;
            float rateB = 0.0f;
            int32_t counts[4] = {};
        };
        Group groups[2];
    };

    virtual ~NetworkPlatform() = default;
    // The cluster owner's id ("OU_" + store id) when the owner's NetID is a store one, else empty.
    virtual std::string GetOwnerUserID() const = 0;
    // "OU_" + the store user's id (without a signed-in store user, the client storage's own).
    virtual std::string GetUserID() const = 0;
    // The store user's name; false without a store that knows it.
    virtual bool GetUserName(std::string& name) const = 0;
    virtual uint32_t GetPlatformId() const { return 0; }
    virtual void OnStartShardProcess(IniFile& settings, bool isMaster) const {}
    virtual void WriteShardDefaults(IniFile& settings, bool isMaster) const {}
    virtual NetworkDefaults GetNetworkDefaults() const { return {}; }
    // A listing's platform mask is ours when it shares a bit with our number.
    bool HasPlatform(uint32_t mask) const { return (mask & GetPlatformId()) != 0; }
    bool IsCompatiblePlatform(uint32_t mask) const { return HasPlatform(mask); }
    std::string GetOfflineUserID() const { return GetUserID(); }
};

class SteamNetworkPlatform : public NetworkPlatform {
public:
    static constexpr uint32_t kPlatformId = 1;

    // The dedicated server's "-ownernetid".
    void SetOwnerNetID(const NetID& owner) { mOwner = owner; }
    // The store user asked; the process's (GetStoreUser) unless set.
    void SetStoreUser(StoreUserSession* user) { mUser = user; }

    std::string GetOwnerUserID() const override;
    std::string GetUserID() const override;
    bool GetUserName(std::string& name) const override;
    uint32_t GetPlatformId() const override { return kPlatformId; }
    void WriteShardDefaults(IniFile& settings, bool isMaster) const override;
    NetworkDefaults GetNetworkDefaults() const override;

private:
    NetID mOwner;
    StoreUserSession* mUser = nullptr;
};
