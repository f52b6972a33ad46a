/*
 * Keeps a free list of player colours, filled from the script's palette or a given vector, handing
 * them out from the front and taking them back at the end. The owner map outlives a release, which
 * lets a returning user find its earlier colour. The default colour has to be known before the
 * palette is added, since it is filtered out there.
 */
#include "networklib/hosting/playercolourpool.h"

#include <lua.hpp>

#include <algorithm>

namespace {

// A script colour {r, g, b, a} in 0..1 over the bytes of base; components not given stay.
uint32_t ReadColour(lua_State* L, int index, uint32_t base) {
    if (!lua_istable(L, index)) return base;
    uint8_t bytes[4] = {static_cast<uint8_t>(base), static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base >> 16),
                        static_cast<uint8_t>(base >> 24)};
    for (int i = 0; i < 4; ++i) {
        lua_rawgeti(L, index, i + 1);
        if (lua_isnumber(L, -1)) {
            const double x = std::clamp(static_cast<double>(lua_tonumber(L, -1)), 0.0, 1.0);
            // The added 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
            bytes[i] = static_cast<uint8_t>(x * 255.0 + 0.5);
        }
        lua_pop(L, 1);
    }
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

cPlayerColourPool::cPlayerColourPool(lua_State* L) {
    if (!L) return;
    const int top = lua_gettop(L);
    lua_getglobal(L, "GetAvailablePlayerColours");
    if (lua_isfunction(L, -1) && lua_pcall(L, 0, 2, 0) == 0) {
        const int list = lua_gettop(L) - 1;
        // Read before the list, because it fills components an entry leaves out and AddColour
        // compares against it.
        mDefault = ReadColour(L, list + 1, mDefault);
        if (lua_istable(L, list)) {
            const int count = static_cast<int>(lua_objlen(L, list));
            for (int i = 1; i <= count; ++i) {
                lua_rawgeti(L, list, i);
                AddColour(ReadColour(L, lua_gettop(L), mDefault));
                lua_pop(L, 1);
            }
        }
    }
    // Drops whatever is left: two results, an error message or a global that is no function.
    lua_settop(L, top);
}

cPlayerColourPool::cPlayerColourPool(const std::vector<uint32_t>& colours, uint32_t defaultColour)
    : mDefault(defaultColour) {
    for (uint32_t colour : colours) AddColour(colour);
}

void cPlayerColourPool::AddColour(uint32_t colour) {
    if (colour != mDefault) mFree.push_back(colour);
}

uint32_t cPlayerColourPool::AcquireColour(const std::string& userId, bool remember) {
    if (mFree.empty()) return mDefault;
    uint32_t candidate = mFree.front();
    if (remember && !userId.empty()) {
        // The map runs by colour value, so only the user's lowest owned colour is tried; if that
        // is taken, the front of the free list stands.
        for (const auto& [colour, owner] : mOwners) {
            if (owner != userId) continue;
            if (std::find(mFree.begin(), mFree.end(), colour) != mFree.end()) candidate = colour;
            break;
        }
    }
    mOwners[candidate] = userId;
    mFree.erase(std::find(mFree.begin(), mFree.end(), candidate));
    return candidate;
}

void cPlayerColourPool::ReleaseColour(uint32_t colour) {
    if (colour != mDefault) mFree.push_back(colour);
}

void cPlayerColourPool::SetColourOwner(const std::string& userId, uint32_t colour) {
    // A colour neither free nor ever handed out, such as the default, is ignored.
    if (std::find(mFree.begin(), mFree.end(), colour) != mFree.end() || mOwners.count(colour)) mOwners[colour] = userId;
}
