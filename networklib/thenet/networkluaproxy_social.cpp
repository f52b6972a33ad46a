// TheNet's party and friends: the friends and party tables, the party's requests and chat, and the
// platform questions about Net IDs and the item branch. The friends and party services belong to
// the network manager; these methods only read their arguments and hand over.
#include <lua.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/store/friendentry.h"
#include "simlib/luaargs.h"
#include "transport/netid.h"

namespace {

cNetworkManager& Net() { return *cNetworkManager::Get(); }

// The rows in the tables' order, numbered from 1.
int PushFriendRows(lua_State* L, std::vector<cFriendEntry>& rows) {
    std::sort(rows.begin(), rows.end(), [](const cFriendEntry& a, const cFriendEntry& b) { return a.SortBefore(b); });
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    int index = 0;
    for (const cFriendEntry& row : rows) {
        row.PushLuaTable(L);
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

// GetFriendsList() -> {friend, ...}
int GetFriendsList(NetworkLuaProxy&, lua_State* L) {
    std::vector<cFriendEntry> rows;
    Net().GetFriendsManager().ListFriends(rows);
    return PushFriendRows(L, rows);
}

// GetPartyTable() -> {member, ...}
int GetPartyTable(NetworkLuaProxy&, lua_State* L) {
    std::vector<cFriendEntry> rows;
    Net().GetParty().GetPartyMembers(rows);
    return PushFriendRows(L, rows);
}

// InviteToParty(netId)
int InviteToParty(NetworkLuaProxy&, lua_State* L) {
    NetID member;
    if (!member.FromLuaArg(L, 1)) member.Clear();
    Net().GetParty().InviteToParty(member);
    return 0;
}

// JoinParty(partyId)
int JoinParty(NetworkLuaProxy&, lua_State* L) {
    const char* party = luaL_checkstring(L, 1);
    Net().GetParty().JoinParty(party);
    return 0;
}

// LeaveParty()
int LeaveParty(NetworkLuaProxy&, lua_State*) {
    Net().GetParty().LeaveParty();
    return 0;
}

// SetPartyServer(address, port)
int SetPartyServer(NetworkLuaProxy&, lua_State* L) {
    const char* address = luaL_checkstring(L, 1);
    const uint16_t port = SaturatingCast<uint16_t>(luaL_checknumber(L, 2));
    Net().GetParty().SetPartyServer(address, port);
    return 0;
}

// PartyChat(text)
int PartyChat(NetworkLuaProxy& self, lua_State* L) {
    if (!self.AcceptChatLine()) return 0;
    std::string line = luaL_checkstring(L, 1);
    if (const cInventoryManager* inventory = GetInventoryManager())
        inventory->FilterChatEmoji(GetAccountClient().GetUserID(), line);
    Net().GetParty().PartyChat(line);
    return 0;
}

// GetPartyChatHistory() -> {{netid, name, message}, ...}
int GetPartyChatHistory(NetworkLuaProxy&, lua_State* L) {
    Net().GetParty().PushChatHistory(L);
    return 1;
}

// A script value as a Net ID: only strings and numbers name one.
bool ParseNetID(lua_State* L, int index, NetID& id) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
    return id.FromLuaArg(L, index);
}

// OnPlayerHistoryUpdated(..., players)
int OnPlayerHistoryUpdated(NetworkLuaProxy&, lua_State* L) {
    const int list = lua_gettop(L);
    if (list == 0 || !lua_istable(L, list)) return 0;
    std::vector<NetID> players;
    lua_pushnil(L);
    while (lua_next(L, list) != 0) {
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "netid");
            NetID id;
            if (ParseNetID(L, -1, id) && !id.IsEmpty()) players.push_back(id);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    Net().GetFriendsManager().OnPlayerHistoryUpdated(players);
    return 0;
}

// IsNetIDPlatformValid(netId) -> a store Net ID
int IsNetIDPlatformValid(NetworkLuaProxy&, lua_State* L) {
    NetID id;
    lua_pushboolean(L, ParseNetID(L, 1, id) && id.GetKind() == NetID::STEAM);
    return 1;
}

// GetItemsBranch(branch?) -> branch
int GetItemsBranch(NetworkLuaProxy&, lua_State* L) {
    size_t length = 0;
    const char* branch = luaL_optlstring(L, 1, "prod", &length);
    lua_pushlstring(L, branch, length);
    return 1;
}

constexpr NetworkLuaProxy::Method kSocialMethods[] = {
    {"GetFriendsList", &GetFriendsList},
    {"GetPartyTable", &GetPartyTable},
    {"InviteToParty", &InviteToParty},
    {"JoinParty", &JoinParty},
    {"LeaveParty", &LeaveParty},
    {"SetPartyServer", &SetPartyServer},
    {"PartyChat", &PartyChat},
    {"GetPartyChatHistory", &GetPartyChatHistory},
    {"OnPlayerHistoryUpdated", &OnPlayerHistoryUpdated},
    {"IsNetIDPlatformValid", &IsNetIDPlatformValid},
    {"GetItemsBranch", &GetItemsBranch},
};

}  // namespace

std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::SocialMethods() { return kSocialMethods; }
