#pragma once
// What the store tells the user's friends: the server the user is in (store identity, address
// and port), a status text, and the join line under "connect" that a friend's client runs to
// follow. RichPresence does nothing (the dedicated server has no store user); SteamRichPresence
// publishes through the signed-in store user.
//
// Only well-formed values reach the join line: a server address that is not a dotted IPv4 and a
// store identity that is not a decimal id are left out (their keys stay empty), so nothing a
// listing says can add its own options ("+password ...") to a friend's command line.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "transport/netid.h"

class StoreUserSession;

class RichPresence {
public:
    virtual ~RichPresence() = default;
    virtual void Update() {}
    virtual void Clear() {}
    virtual void SetServerNetID(const NetID& netId) {}
    virtual void SetServerAddress(const std::string& ip, uint16_t port) {}
    virtual void SetStatus(const std::string& text) {}
    virtual void SetServerOnline(bool online) {}
    // The server a friend announces; empty when the friend announces none.
    NetID GetFriendServerNetID(uint64_t friendStoreId) const;

protected:
    // The store user, where there is one.
    virtual StoreUserSession* User() const { return nullptr; }
};

class SteamRichPresence : public RichPresence {
public:
    void Update() override;
    void Clear() override;
    void SetServerNetID(const NetID& netId) override;
    void SetServerAddress(const std::string& ip, uint16_t port) override;
    void SetStatus(const std::string& text) override;

    // The store user; the process's (GetStoreUser) unless set.
    void SetStoreUser(StoreUserSession* user) { mUser = user; }
    // The values still to be sent, by key.
    const std::map<std::string, std::string>& GetEntries() const { return mEntries; }
    bool IsDirty() const { return mDirty; }

protected:
    StoreUserSession* User() const override;

private:
    void Rebuild();

    std::map<std::string, std::string> mEntries;
    bool mDirty = false;
    NetID mServerNetId;
    std::string mServerIp;
    uint16_t mServerPort = 0;
    std::string mStatus;
    bool mFriendsRequested = false;
    StoreUserSession* mUser = nullptr;
};

// The server a friend announces under "server_steamid" (every key of the friend is read, as the
// store wants them read); empty when the friend announces no store server.
NetID ReadFriendServerNetID(StoreUserSession& user, uint64_t friendStoreId);

// The dedicated server's object does nothing; the client's publishes.
std::unique_ptr<RichPresence> CreateRichPresence(bool dedicated);
