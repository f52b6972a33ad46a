#pragma once
// One row of the scripts' friends and party tables: a person the store knows, and where they play
// relative to the local user.
#include <cstdint>
#include <string>

#include "transport/netid.h"

struct lua_State;

// The Net ID of a store id.
inline NetID MakeStoreNetID(uint64_t storeId) {
    NetID id;
    id.FromSteamID(storeId);
    return id;
}

struct cFriendEntry {
    std::string name;
    NetID netid;
    bool myself = false;
    bool ingame = false;
    bool mygame = false;
    bool inparty = false;
    bool myparty = false;

    // {name, netid, myself, ingame, mygame, inparty, myparty}.
    void PushLuaTable(lua_State* L) const;
    // The tables' order: the user, then the party, then the user's game, then those in no game,
    // then those in no party; rows equal in all five keep no particular order.
    bool SortBefore(const cFriendEntry& other) const;
};
