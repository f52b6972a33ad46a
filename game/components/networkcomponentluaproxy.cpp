/*
 * Binds script calls on an entity's Network component to C++. Two calls work on the component
 * itself, those for the classified target and the network id. The rest go through its owner: the
 * owner's GUID is looked up in the network manager to reach the client record, and from there the
 * player listing. The lookup is made anew on each call, so no pointer is held between calls.
 * Without an owner or record the getters give an empty, zero or false value and the setters change
 * nothing, though they still check their arguments.
 */
#include "game/components/networkcomponentluaproxy.h"

#include <cstring>

#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

namespace {

using Proxy = NetworkComponentLuaProxy;
using Method = LuaBinderMethod<Proxy>;

// The client record of the component's owner; null without an owner or a record.
cNetworkClientObject2* OwnerRecord(Proxy& self) {
    const RakNet::RakNetGUID& owner = ComponentOf(self)->GetOwnerGUID();
    cNetworkManager* net = cNetworkManager::Get();
    // An unowned entity is a normal case, so callers must take null as "nothing to read or
    // change", not as an error.
    if (!net || !owner.IsAssigned()) return nullptr;
    return net->GetClientObjectByGUID(owner);
}

// The result points into the client record, so use it only within the current call.
cPlayerListingData* OwnerListing(Proxy& self) {
    cNetworkClientObject2* record = OwnerRecord(self);
    return record ? &record->GetListing() : nullptr;
}

// Passing the length keeps text with embedded zero bytes whole.
int PushText(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Network:GetClientName() -> name ("" without an owner)
int GetClientName(Proxy& self, lua_State* L) {
    const cPlayerListingData* listing = OwnerListing(self);
    return PushText(L, listing ? listing->GetName() : std::string());
}

// Network:GetUserID() -> user id ("" without an owner)
int GetUserID(Proxy& self, lua_State* L) {
    const cPlayerListingData* listing = OwnerListing(self);
    return PushText(L, listing ? listing->GetUserId() : std::string());
}

// Network:SetClassifiedTarget(entity?)
int SetClassifiedTarget(Proxy& self, lua_State* L) {
    cNetworkManager* net = cNetworkManager::Get();
    // Off the server the call returns before looking at its argument, so even a wrong type raises
    // no error there.
    if (!net || !net->IsServer()) return 0;
    if (lua_isnoneornil(L, 1)) {
        ComponentOf(self)->SetClassifiedTarget(RakNet::RakNetGUID());
        return 0;
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_getfield(L, 1, Proxy::className);
    // The server's own GUID is the fallback: it stays the target when the table has no usable
    // Network field, or when that entity has no owner.
    RakNet::RakNetGUID target = net->GetServerGUID();
    Proxy* other = LuaBinder<Proxy>::To(L, -1);
    // A stale handle names no owner; its test logs the stale reference.
    if (other && other->IsValid(L)) {
        const RakNet::RakNetGUID& owner = ComponentOf(*other)->GetOwnerGUID();
        if (owner.IsAssigned()) target = owner;
    }
    // Drops the field pushed by lua_getfield; other came from that stack slot, so it is used only
    // before this.
    lua_pop(L, 1);
    ComponentOf(self)->SetClassifiedTarget(target);
    return 0;
}

// Network:SetPlayerAge(age)
int SetPlayerAge(Proxy& self, lua_State* L) {
    // The argument is checked before the owner is looked up, so a bad one fails even on an unowned
    // entity. The cast wraps: 65541 becomes 5.
    const auto age = static_cast<uint16_t>(CheckInt64(L, 1));  // the low 16 bits, then capped
    if (cPlayerListingData* listing = OwnerListing(self)) listing->SetPlayerAge(age);
    return 0;
}

// Network:GetPlayerAge() -> age
int GetPlayerAge(Proxy& self, lua_State* L) {
    const cPlayerListingData* listing = OwnerListing(self);
    lua_pushnumber(L, listing ? listing->GetPlayerAge() : 0);
    return 1;
}

// Network:GetPlayerColour() -> {r, g, b, a}, each 0..1
int GetPlayerColour(Proxy& self, lua_State* L) {
    const cPlayerListingData* listing = OwnerListing(self);
    // Without a listing all four channels come out as 0, alpha included.
    const uint32_t colour = listing ? listing->GetColour() : 0;
    uint8_t bytes[4];
    // Takes the bytes in memory order, so on a little-endian machine the lowest byte is red:
    // 0x000000FF gives {1, 0, 0, 0}.
    std::memcpy(bytes, &colour, sizeof bytes);
    lua_createtable(L, 4, 0);
    for (int i = 0; i < 4; ++i) {
        // The double divisor matters: integer division would turn every value below 255 into 0. A
        // byte of 51 gives 0.2.
        lua_pushnumber(L, bytes[i] / 255.0);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// Only the low 8 bits survive: 257 acts as 1, and 256 as no flag at all.
uint8_t CheckFlags(lua_State* L) { return static_cast<uint8_t>(CheckInt64(L, 1)); }

// Network:AddUserFlag(flags)
int AddUserFlag(Proxy& self, lua_State* L) {
    const uint8_t flags = CheckFlags(L);
    if (cPlayerListingData* listing = OwnerListing(self)) listing->SetUserFlags(listing->GetUserFlags() | flags);
    return 0;
}

// Network:RemoveUserFlag(flags)
int RemoveUserFlag(Proxy& self, lua_State* L) {
    const uint8_t flags = CheckFlags(L);
    // ~flags is computed as an int with its high bits set, hence the cast back. With flags 6,
    // removing 2 leaves 4; removing a flag that is not set changes nothing.
    if (cPlayerListingData* listing = OwnerListing(self))
        listing->SetUserFlags(static_cast<uint8_t>(listing->GetUserFlags() & ~flags));
    return 0;
}

// Network:GetUserFlags() -> flags
int GetUserFlags(Proxy& self, lua_State* L) {
    const cPlayerListingData* listing = OwnerListing(self);
    lua_pushnumber(L, listing ? listing->GetUserFlags() : 0);
    return 1;
}

// Network:SetPlayerEquip(slot, item)
int SetPlayerEquip(Proxy& self, lua_State* L) {
    const auto slot = static_cast<uint8_t>(CheckInt64(L, 1));
    const char* item = luaL_checkstring(L, 2);
    if (cPlayerListingData* listing = OwnerListing(self)) listing->SetEquip(slot, HashedString(item));
    return 0;
}

// Network:SetPlayerSkin(base, body, hand, legs, feet)
int SetPlayerSkin(Proxy& self, lua_State* L) {
    cPlayerListingData* listing = OwnerListing(self);
    // Each skin is set as soon as it is read: a missing later one leaves the earlier ones set.
    for (int skin = 0; skin < cPlayerListingData::kSkinCount; ++skin) {
        // Lua arguments count from 1, so skin 0 is argument 1. The names are required even when
        // there is no listing to receive them.
        const char* name = luaL_checkstring(L, skin + 1);
        if (listing) listing->SetSkin(skin, HashedString(name));
    }
    return 0;
}

// Network:SetPlayerSkillSelection({[n] = selection, ...})
int SetPlayerSkillSelection(Proxy& self, lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    cPlayerListingData* listing = OwnerListing(self);
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
        // Tests the real types, so a numeric string such as "3" is refused, unlike in the usual
        // Lua number checks. luaL_error does not return; selections passed on in earlier rounds
        // stay.
        if (lua_type(L, -2) != LUA_TNUMBER || lua_type(L, -1) != LUA_TNUMBER)
            luaL_error(L, "skill selection: number expected, got %s",
                       luaL_typename(L, lua_type(L, -2) != LUA_TNUMBER ? -2 : -1));
        // Only the value is used; the key is merely type-checked. lua_next promises no order, so
        // scripts can't rely on the order in which selections arrive.
        const auto selection = static_cast<uint32_t>(ToInt64(L, -1));
        if (listing) listing->SetSkillSelection(selection);
        // Pops the value but leaves the key, which lua_next needs to find the next entry.
        lua_pop(L, 1);
    }
    return 0;
}

// Network:IsServerAdmin() -> bool
int IsServerAdmin(Proxy& self, lua_State* L) {
    const cPlayerListingData* listing = OwnerListing(self);
    lua_pushboolean(L, listing && listing->IsServerAdmin());
    return 1;
}

// Network:IsConsecutiveMatch() -> bool
int IsConsecutiveMatch(Proxy& self, lua_State* L) {
    const cNetworkClientObject2* record = OwnerRecord(self);
    lua_pushboolean(L, record && record->IsConsecutiveMatch());
    return 1;
}

// Network:SetConsecutiveMatch(consecutive)
int SetConsecutiveMatch(Proxy& self, lua_State* L) {
    const bool consecutive = luaL_checkboolean(L, 1) != 0;
    if (cNetworkClientObject2* record = OwnerRecord(self)) record->SetConsecutiveMatch(consecutive);
    return 0;
}

// Network:IsPlayingWithFriends() -> bool
int IsPlayingWithFriends(Proxy& self, lua_State* L) {
    const cNetworkClientObject2* record = OwnerRecord(self);
    lua_pushboolean(L, record && record->IsPlayingWithFriends());
    return 1;
}

// Network:GetNetworkID() -> id (-1 before one is given)
int GetNetworkID(Proxy& self, lua_State* L) {
    // The signed step makes an id with all 64 bits set read as -1; converted directly it would be
    // about 1.8e19.
    lua_pushnumber(L, static_cast<lua_Number>(static_cast<int64_t>(ComponentOf(self)->GetNetworkID())));
    return 1;
}

// A function can be called from scripts only once it is listed here, under the name scripts use.
constexpr Method kMethods[] = {
    {"GetClientName", &GetClientName},
    {"GetUserID", &GetUserID},
    {"SetClassifiedTarget", &SetClassifiedTarget},
    {"SetPlayerAge", &SetPlayerAge},
    {"GetPlayerAge", &GetPlayerAge},
    {"GetPlayerColour", &GetPlayerColour},
    {"AddUserFlag", &AddUserFlag},
    {"RemoveUserFlag", &RemoveUserFlag},
    {"GetUserFlags", &GetUserFlags},
    {"SetPlayerEquip", &SetPlayerEquip},
    {"SetPlayerSkin", &SetPlayerSkin},
    {"SetPlayerSkillSelection", &SetPlayerSkillSelection},
    {"IsServerAdmin", &IsServerAdmin},
    {"IsConsecutiveMatch", &IsConsecutiveMatch},
    {"SetConsecutiveMatch", &SetConsecutiveMatch},
    {"IsPlayingWithFriends", &IsPlayingWithFriends},
    {"GetNetworkID", &GetNetworkID},
};

}  // namespace

std::span<const Method> NetworkComponentLuaProxy::Methods() { return kMethods; }
