/*
 * Gives scripts one call, which passes a file and a name to the Font component; the handle that
 * comes back is not returned to the script.
 */
#include "game/components/fontmanagerluaproxy.h"

#include "simlib/luaruntime.h"

namespace {

// FontManager:RegisterFont(file, name)
int RegisterFont(FontManagerLuaProxy& self, lua_State* L) {
    if (!self.IsValid(L)) return 0;
    ComponentOf(self)->RegisterFont(luaL_checkstring(L, 1), luaL_checkstring(L, 2));
    return 0;
}

const LuaBinderMethod<FontManagerLuaProxy> kMethods[] = {{"RegisterFont", &RegisterFont}};

}  // namespace

std::span<const LuaBinderMethod<FontManagerLuaProxy>> FontManagerLuaProxy::Methods() { return kMethods; }
