#pragma once
// The party: a few friends who stay together between servers and chat. This base is the party of a
// build without a store party (the dedicated server's): it is never in one and does nothing; the
// store's party derives from it.
#include <cstdint>
#include <string>
#include <vector>

#include "networklib/store/friendentry.h"
#include "transport/netid.h"

struct lua_State;

class Party {
public:
    struct ChatEntry {
        NetID netid;
        std::string name;
        std::string message;
        // As a {netid, name, message} table.
        void PushToLua(lua_State* L) const;
    };

    virtual ~Party() = default;
    virtual void InviteToParty(const NetID& member) {}
    // The party's lobby id in decimal.
    virtual void JoinParty(const std::string& partyId) {}
    virtual void LeaveParty() {}
    virtual void SetPartyServer(const std::string& address, uint16_t port) {}
    virtual void PartyChat(const std::string& text) {}
    virtual bool IsInParty() const { return false; }
    virtual bool IsInAnyParty(const NetID& person) const { return false; }
    virtual bool IsInMyParty(const NetID& person) const { return false; }
    virtual int GetPartyMemberCount() const { return 0; }
    // Appends the party's members.
    virtual void GetPartyMembers(std::vector<cFriendEntry>& entries) const {}
    virtual void Update() {}

    // The chat history, oldest first, as {netid, name, message} tables numbered from 1.
    void PushChatHistory(lua_State* L) const;

protected:
    std::vector<ChatEntry> mChatHistory;
};
