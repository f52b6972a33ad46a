/*
 * Turns a script call's Lua arguments into the payload of a spawn or lobby character request.
 * Names are hashed, the skins of both requests go through one helper, and KnownNameText decides
 * whether a hash counts as known. Both writers carry an offset, kept, past the last field worth
 * sending and finally cut the stream back to it.
 */
#include "networklib/messages/playerrequests.h"

#include <cstring>
#include <lua.hpp>

#include "simlib/luaargs.h"
#include "transport/bitstream.h"
#include "util/hashedstring.h"

namespace {

constexpr int kSkins = 5;

bool IsKnownHash(uint32_t hash) { return KnownNameText(hash) != nullptr; }

// Arguments 2 to 6, missing ones the empty text; each written as a flag and, when known, the
// hash. Moves kept past every skin written.
void WriteSkins(lua_State* L, RakNet::BitStream& out, RakNet::BitSize_t& kept) {
    for (int i = 0; i < kSkins; ++i) {
        const uint32_t skin = HashStringNoCase(luaL_optstring(L, 2 + i, ""));
        const bool known = IsKnownHash(skin);
        out.Write(known);
        if (!known) continue;
        out.Write(skin);
        kept = out.GetWriteOffset();
    }
}

}  // namespace

const char* KnownNameText(uint32_t hash) {
    const HashStringLookup* lookup = GetHashStringLookup();
    const char* text = lookup ? lookup->Find(hash) : nullptr;
    return text && std::strcmp(text, kHashTextUnknown) != 0 ? text : nullptr;
}

bool WriteSpawnRequest(lua_State* L, RakNet::BitStream& out) {
    const uint32_t character = HashStringNoCase(luaL_checkstring(L, 1));
    // Only the type check matters here: a wrong skin argument must raise its error before the
    // first bit is written.
    for (int i = 0; i < kSkins; ++i) luaL_optstring(L, 2 + i, "");
    const bool hasNames = lua_type(L, 7) == LUA_TTABLE;
    uint32_t pairs = 0;
    // The first pass counts the pairs, because the count is sent ahead of them. It also proves
    // that the keys are strings, so lua_tostring in the second pass converts no key in place,
    // which would confuse lua_next.
    if (hasNames) {
        lua_pushnil(L);
        while (lua_next(L, 7)) {
            if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TSTRING)
                luaL_argerror(L, 7, "names to names expected");
            ++pairs;
            lua_pop(L, 1);
        }
    }
    if (character == 0 || !IsKnownHash(character)) return false;
    out.Write(character);
    RakNet::BitSize_t kept = out.GetWriteOffset();
    if (lua_type(L, 8) == LUA_TTABLE) {
        lua_rawgeti(L, 8, 1);
        const int32_t selection = ToInt32(L, -1);
        lua_pop(L, 1);
        out.Write(true);
        out.Write(selection);
        kept = out.GetWriteOffset();
    } else {
        out.Write(false);
    }
    WriteSkins(L, out, kept);
    out.Write(pairs);
    if (hasNames) {
        lua_pushnil(L);
        while (lua_next(L, 7)) {
            out.Write(HashStringNoCase(lua_tostring(L, -2)));
            out.Write(HashStringNoCase(lua_tostring(L, -1)));
            kept = out.GetWriteOffset();
            lua_pop(L, 1);
        }
    }
    // With only skins 1 and 3 known and no names, kept ends after skin 3's hash, so flags 4 and 5
    // and the zero pair count are cut.
    out.SetWriteOffset(kept);
    return true;
}

void WriteLobbyCharacterRequest(lua_State* L, RakNet::BitStream& out) {
    out.Write(HashStringNoCase(luaL_checkstring(L, 1)));
    RakNet::BitSize_t kept = out.GetWriteOffset();
    WriteSkins(L, out, kept);
    out.SetWriteOffset(kept);
}
