// RurIze: mods and workshop. Nearly everything forwards to the process's mod-workshop facade;
// what lives here is what scripts pass and get back, one pending call at a time for the
// downloads and the top-mods query, and the callbacks of the workshop-name queries.
//
// Requests are made on behalf of the simulation, which has the workshop forget them when it
// ends (before its Lua state, and with it this proxy, goes away).
#include <atomic>
#include <string>
#include <vector>

#include "simlib/component.h"
#include "simlib/luaruntime.h"
#include "simlib/networkservice.h"
#include "simlib/rurize_methods.h"
#include "simlib/simulation.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/modworkshop.h"
#include "systemlib/processflavour.h"
#include "systemlib/storeplatform.h"
#include "systemlib/workshopnames.h"

namespace {

using Method = SimLuaProxy::Method;

constexpr const char* kModsRoot = "../mods/";

std::atomic<bool> gShouldWarnModsLoaded{true};

// The workshop when the store's workshop interface exists; otherwise logs and gives null.
ModWorkshopFacade* Workshop() {
    ModWorkshopFacade* workshop = GetModWorkshop();
    if (workshop && GetStoreUGC()) return workshop;
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "SteamUGC returned NULL");
    return nullptr;
}

// The argument as a mod name: a string (numbers pass) that is not empty; null otherwise.
const char* ModArgument(lua_State* L, int index) {
    if (!lua_isstring(L, index)) return nullptr;
    const char* mod = lua_tostring(L, index);
    return *mod ? mod : nullptr;
}

void PushDownloads(lua_State* L, const std::vector<ModDownloadRecord>& downloads) {
    lua_createtable(L, static_cast<int>(downloads.size()), 0);
    int index = 0;
    for (const ModDownloadRecord& download : downloads) {
        lua_createtable(L, 0, 2);
        lua_pushstring(L, download.modname.c_str());
        lua_setfield(L, -2, "modname");
        lua_pushstring(L, download.fancyName.c_str());
        lua_setfield(L, -2, "fancy_name");
        lua_rawseti(L, -2, ++index);
    }
}

// Drops a stored callback without calling it.
void ReleaseCallback(SimLuaProxy& self, int& ref) {
    const int held = ref;
    ref = kNoLuaRef;
    lua_State* L = self.GetSimulation()->GetLuaState();
    if (L && held != LUA_REFNIL && held != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, held);
}

// StartWorkshopQuery()
int StartWorkshopQuery(SimLuaProxy& self, lua_State* L) {
    if (ModWorkshopFacade* workshop = Workshop()) workshop->StartWorkshopQuery();
    return 0;
}

// TryLockModDir() -> bool
int TryLockModDir(SimLuaProxy& self, lua_State* L) {
    // Without a workshop nothing ever holds the lock.
    ModWorkshopFacade* workshop = GetModWorkshop();
    lua_pushboolean(L, !workshop || workshop->TryLockModDir());
    return 1;
}

// LockModDir()
int LockModDir(SimLuaProxy& self, lua_State* L) {
    if (ModWorkshopFacade* workshop = GetModWorkshop()) workshop->LockModDir();
    return 0;
}

// UnlockModDir()
int UnlockModDir(SimLuaProxy& self, lua_State* L) {
    if (ModWorkshopFacade* workshop = GetModWorkshop()) workshop->UnlockModDir();
    return 0;
}

// GetWorkshopVersion(mod) -> version | nothing
int GetWorkshopVersion(SimLuaProxy& self, lua_State* L) {
    ModWorkshopFacade* workshop = Workshop();
    const char* mod = ModArgument(L, 1);
    if (!workshop || !mod) return 0;
    lua_pushstring(L, workshop->GetVersion(mod).c_str());
    return 1;
}

// GetWorkshopVersionCompatible(mod) -> version | nothing
int GetWorkshopVersionCompatible(SimLuaProxy& self, lua_State* L) {
    ModWorkshopFacade* workshop = Workshop();
    const char* mod = ModArgument(L, 1);
    if (!workshop || !mod) return 0;
    lua_pushstring(L, workshop->GetVersionCompatible(mod).c_str());
    return 1;
}

// UpdateWorkshopMod(mod)
int UpdateWorkshopMod(SimLuaProxy& self, lua_State* L) {
    const char* mod = ModArgument(L, 1);
    ModWorkshopFacade* workshop = mod ? Workshop() : nullptr;
    if (workshop) workshop->UpdateMod(mod);
    return 0;
}

// SubscribeToMod(mod)
int SubscribeToMod(SimLuaProxy& self, lua_State* L) {
    const char* mod = ModArgument(L, 1);
    ModWorkshopFacade* workshop = mod ? Workshop() : nullptr;
    if (workshop) workshop->Subscribe(mod);
    return 0;
}

// CleanAllMods()
int CleanAllMods(SimLuaProxy& self, lua_State* L) {
    if (ModWorkshopFacade* workshop = Workshop()) workshop->CleanAllMods();
    return 0;
}

// QueueDownloadTempMod(a?, b?) -> bool | nothing
int QueueDownloadTempMod(SimLuaProxy& self, lua_State* L) {
    const char* a = luaL_optstring(L, 1, "");
    const char* b = luaL_optstring(L, 2, "");
    ModWorkshopFacade* workshop = Workshop();
    if (!workshop) return 0;
    lua_pushboolean(L, workshop->QueueTempDownload(a, b));
    return 1;
}

void OnDownloadTempModsComplete(SimLuaProxy& self, bool ok, const std::string& text, bool cancelled) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SimLuaProxy::OnDownloadTempModsComplete(%s, %s)", ok ? "ok." : "failed",
        text.c_str());
    if (cancelled) {
        ReleaseCallback(self, self.mDownloadTempModsCompleteIdx);
        return;
    }
    self.DeliverCallback(self.mDownloadTempModsCompleteIdx, [&](lua_State* state) {
        lua_pushboolean(state, ok);
        lua_pushlstring(state, text.data(), text.size());
        return 2;
    });
}

// StartDownloadTempMods(callback) -> started | nothing; callback(ok, text)
int StartDownloadTempMods(SimLuaProxy& self, lua_State* L) {
    ModWorkshopFacade* workshop = Workshop();
    if (!workshop) return 0;
    if (self.mDownloadTempModsCompleteIdx != kNoLuaRef) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "SimLuaProxy::StartDownloadTempMods called again before completing.");
        lua_pushboolean(L, 0);
        return 1;
    }
    self.mDownloadTempModsCompleteIdx = SimLuaProxy::RefCallback(L, 1, "lua_isfunction(lua, 1)");
    SIM_ASSERT_TEXT(self.mDownloadTempModsCompleteIdx != LUA_NOREF, "mDownloadTempModsCompleteIdx != LUA_NOREF");
    SimLuaProxy* proxy = &self;
    const bool started =
        workshop->StartTempDownloads(self.GetSimulation(), [proxy](bool ok, const std::string& text, bool cancelled) {
            OnDownloadTempModsComplete(*proxy, ok, text, cancelled);
        });
    // Downloads that never started never complete: the next call may try again.
    if (!started) ReleaseCallback(self, self.mDownloadTempModsCompleteIdx);
    lua_pushboolean(L, started);
    return 1;
}

// QueryTopMods(callback); callback(ok, json)
int QueryTopMods(SimLuaProxy& self, lua_State* L) {
    ModWorkshopFacade* workshop = Workshop();
    if (!workshop) return 0;
    if (self.mQueryTopModsCompleteIdx != kNoLuaRef) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "SimLuaProxy::QueryTopMods called again before completing.");
        return 0;
    }
    self.mQueryTopModsCompleteIdx = SimLuaProxy::RefCallback(L, 1, "lua_isfunction(lua, 1)");
    SIM_ASSERT_TEXT(self.mQueryTopModsCompleteIdx != LUA_NOREF, "mQueryTopModsCompleteIdx != LUA_NOREF");
    SimLuaProxy* proxy = &self;
    workshop->QueryTopMods(self.GetSimulation(), [proxy](bool ok, const std::string& text) {
        proxy->DeliverCallback(proxy->mQueryTopModsCompleteIdx, [&](lua_State* state) {
            lua_pushboolean(state, ok);
            lua_pushlstring(state, text.data(), text.size());
            return 2;
        });
    });
    return 0;
}

// Every query of the id that is still waiting gets the answer, in the order they were made.
// An answer for an id nobody waits for (answered already) is dropped.
void OnWorkshopModName(SimLuaProxy& self, bool ok, uint64_t itemId, const std::string& name) {
    auto found = self.mModNameCallbacks.find(itemId);
    if (found == self.mModNameCallbacks.end()) return;
    std::vector<int> callbacks = std::move(found->second);
    self.mModNameCallbacks.erase(found);
    for (int callback : callbacks) {
        self.DeliverCallback(callback, [&](lua_State* state) {
            lua_pushboolean(state, ok);
            lua_pushlstring(state, name.data(), name.size());
            return 2;
        });
    }
}

// QueryWorkshopModName(itemId, callback); callback(ok, name)
int QueryWorkshopModName(SimLuaProxy& self, lua_State* L) {
    ModWorkshopFacade* workshop = Workshop();
    if (!workshop) return 0;
    SIM_ASSERT_TEXT(lua_isstring(L, 1), "lua_isstring(lua, 1)");
    const uint64_t itemId = ParseWorkshopItemId(lua_isstring(L, 1) ? lua_tostring(L, 1) : nullptr);
    const int callback = SimLuaProxy::RefCallback(L, 2, "lua_isfunction(lua, 2)");
    SIM_ASSERT_TEXT(callback != LUA_NOREF, "cbidx != LUA_NOREF");
    self.mModNameCallbacks[itemId].push_back(callback);
    SimLuaProxy* proxy = &self;
    workshop->QueryModName(self.GetSimulation(), itemId, [proxy](bool ok, uint64_t id, const std::string& name) {
        OnWorkshopModName(*proxy, ok, id, name);
    });
    return 0;
}

// GetModDirectoryNames() -> {folder names}: the mods folder's, then, on the client, the store's
// installed subscriptions. The dedicated server subscribes to nothing and asks no workshop.
int GetModDirectoryNames(SimLuaProxy& self, lua_State* L) {
    std::vector<std::string> names;
    FileUtil::ListSubfolders(std::string(kModsRoot) + "*", names);
    if (ModWorkshopFacade* workshop = IsDedicatedServer() ? nullptr : Workshop()) {
        for (std::string& folder : workshop->GetInstalledItemFolders()) names.push_back(std::move(folder));
    }
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        lua_pushstring(L, names[i].c_str());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// GetClientModsDownloading() -> {{modname, fancy_name}}
int GetClientModsDownloading(SimLuaProxy& self, lua_State* L) {
    ModWorkshopFacade* workshop = GetModWorkshop();
    PushDownloads(L, workshop ? workshop->GetClientModsDownloading() : std::vector<ModDownloadRecord>());
    return 1;
}

// GetServerModsDownloading() -> {{modname, fancy_name}}
int GetServerModsDownloading(SimLuaProxy& self, lua_State* L) {
    ModWorkshopFacade* workshop = GetModWorkshop();
    PushDownloads(L, workshop ? workshop->GetServerModsDownloading() : std::vector<ModDownloadRecord>());
    return 1;
}

// Whether the field of the table at index is absent or nil (allowed when optional) or text.
bool IsTextField(lua_State* L, int table, const char* field, bool optional) {
    lua_getfield(L, table, field);
    const bool ok = lua_isstring(L, -1) || (optional && lua_isnil(L, -1));
    lua_pop(L, 1);
    return ok;
}

std::string TextField(lua_State* L, int table, const char* field) {
    lua_getfield(L, table, field);
    std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
}

// A mod whose installed version does not match: its fancy name goes to the network manager.
void OnModVersionMismatch(SimLuaProxy& self, const std::string& modName) {
    Simulation* sim = self.GetSimulation();
    lua_State* L = sim ? sim->GetLuaState() : nullptr;
    if (!L) return;
    std::string fancy = modName;
    LuaGetGlobalRaw(L, "GetModFancyName");
    if (lua_isfunction(L, -1)) {
        lua_pushstring(L, modName.c_str());
        if (sim->CallLua(1, 1)) {
            if (lua_type(L, -1) == LUA_TSTRING) fancy = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    } else {
        lua_pop(L, 1);
    }
    sim->GetNetworkService().SendModOutOfDateEvent(fancy);
}

// VerifyModVersions({{name, version?, version_compatible?}}?)
int VerifyModVersions(SimLuaProxy& self, lua_State* L) {
    const bool given = lua_istable(L, 1);
    // Checked before anything is collected: a Lua error does not unwind native objects.
    if (given) {
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            const int entry = lua_gettop(L);
            if (!lua_istable(L, entry) || !IsTextField(L, entry, "name", false) ||
                !IsTextField(L, entry, "version", true) || !IsTextField(L, entry, "version_compatible", true))
                luaL_argerror(L, 1, "each mod must be a table with a text name and optional text versions");
            lua_pop(L, 1);
        }
    }
    std::vector<ModVersionRecord> mods;
    if (given) {
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            const int entry = lua_gettop(L);
            ModVersionRecord mod{TextField(L, entry, "name"), TextField(L, entry, "version"),
                                 TextField(L, entry, "version_compatible")};
            if (IsWorkshopModName(mod.name)) mods.push_back(std::move(mod));
            lua_pop(L, 1);
        }
    }
    ModWorkshopFacade* workshop = GetModWorkshop();
    if (!workshop) return 0;
    SimLuaProxy* proxy = &self;
    workshop->VerifyModVersions(self.GetSimulation(), mods,
                                [proxy](const std::string& modName) { OnModVersionMismatch(*proxy, modName); });
    return 0;
}

// ShouldWarnModsLoaded() -> bool
int ShouldWarnModsLoaded(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, gShouldWarnModsLoaded.exchange(false));
    return 1;
}

const Method kMethods[] = {
    {"StartWorkshopQuery", &StartWorkshopQuery},
    {"TryLockModDir", &TryLockModDir},
    {"LockModDir", &LockModDir},
    {"UnlockModDir", &UnlockModDir},
    {"GetWorkshopVersion", &GetWorkshopVersion},
    {"GetWorkshopVersionCompatible", &GetWorkshopVersionCompatible},
    {"UpdateWorkshopMod", &UpdateWorkshopMod},
    {"QueueDownloadTempMod", &QueueDownloadTempMod},
    {"StartDownloadTempMods", &StartDownloadTempMods},
    {"SubscribeToMod", &SubscribeToMod},
    {"CleanAllMods", &CleanAllMods},
    {"QueryTopMods", &QueryTopMods},
    {"QueryWorkshopModName", &QueryWorkshopModName},
    {"GetModDirectoryNames", &GetModDirectoryNames},
    {"GetClientModsDownloading", &GetClientModsDownloading},
    {"GetServerModsDownloading", &GetServerModsDownloading},
    {"VerifyModVersions", &VerifyModVersions},
    {"ShouldWarnModsLoaded", &ShouldWarnModsLoaded},
};

}  // namespace

RurIzeMethods RurIzeModMethods() { return kMethods; }
