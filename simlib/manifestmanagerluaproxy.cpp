// The script object "ManifestManager": the mods' file sets as seen from a Lua state.
#include <span>

#include "simlib/luabinder.h"
#include "systemlib/assert.h"
#include "systemlib/manifestmanager.h"

namespace {

// What the global holds: a handle on the process-wide manager, which the Lua state never owns.
struct ManifestManagerLuaProxy {
    static constexpr const char* className = "ManifestManager";
    static std::span<const LuaBinderMethod<ManifestManagerLuaProxy>> Methods();

    ManifestManager* manager;
};

// The methods take both texts before the manager's std::string parameters are built: a refused
// argument raises with longjmp, which would skip the destructor of a text built already.

// LoadModManifest(mod, version) -> bool
int LoadModManifest(ManifestManagerLuaProxy& self, lua_State* L) {
    const char* mod = luaL_checkstring(L, 1);
    const char* version = luaL_checkstring(L, 2);
    lua_pushboolean(L, self.manager->LoadModManifest(mod, version));
    return 1;
}

// UnloadModManifest(mod)
int UnloadModManifest(ManifestManagerLuaProxy& self, lua_State* L) {
    self.manager->UnloadModManifest(luaL_checkstring(L, 1));
    return 0;
}

// FileExistsInMod(mod, path) -> bool
int FileExistsInMod(ManifestManagerLuaProxy& self, lua_State* L) {
    const char* mod = luaL_checkstring(L, 1);
    const char* path = luaL_checkstring(L, 2);
    lua_pushboolean(L, self.manager->FileExistsInMod(mod, path));
    return 1;
}

// AddFileToModManifest(mod, path)
int AddFileToModManifest(ManifestManagerLuaProxy& self, lua_State* L) {
    const char* mod = luaL_checkstring(L, 1);
    const char* path = luaL_checkstring(L, 2);
    self.manager->AddFileToModManifest(mod, path);
    return 0;
}

std::span<const LuaBinderMethod<ManifestManagerLuaProxy>> ManifestManagerLuaProxy::Methods() {
    static const LuaBinderMethod<ManifestManagerLuaProxy> methods[] = {
        {"LoadModManifest", &LoadModManifest},
        {"UnloadModManifest", &UnloadModManifest},
        {"FileExistsInMod", &FileExistsInMod},
        {"AddFileToModManifest", &AddFileToModManifest},
    };
    return methods;
}

}  // namespace

void ManifestManager::RegisterLuaGlobal(lua_State* L) {
    ManifestManager* manager = GetManifestManager();
    if (!manager) {
        ReportAssertFailure("Manifest manager not yet instantiated!", __LINE__, __FILE__);
        return;
    }
    RegisterLuaGlobalObject(L, new ManifestManagerLuaProxy{manager}, ManifestManagerLuaProxy::className);
}
