// How RurIze answers on the dedicated server. Its table is the client's, built from the same
// families: without the methods of the client's save slots, cloud saves and workshop browsing,
// with the answers below in place of the client's where the server has no store user, no
// client settings, no word filter and no screen, and with LuaPrintRemote, which only the
// server's remote command interface calls.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "simlib/gameshell.h"
#include "simlib/luaruntime.h"
#include "simlib/networkservice.h"
#include "simlib/rurize_methods.h"
#include "simlib/simulation.h"
#include "systemlib/inifile.h"

namespace {

// GetUsersName() -> the operating-system account the server runs under ("" when unknown)
int GetUsersName(SimLuaProxy&, lua_State* L) {
    // The name goes into a buffer of 100 characters; a longer one, or none, answers "".
    constexpr size_t kNameBuffer = 100;
    char buffer[1024];
    passwd entry{};
    passwd* found = nullptr;
    const char* name = "";
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
        std::strlen(found->pw_name) < kNameBuffer)
        name = found->pw_name;
    lua_pushstring(L, name);
    return 1;
}

// GetSteamIDNumber() -> 0
int GetSteamIDNumber(SimLuaProxy&, lua_State* L) {
    lua_pushnumber(L, 0);
    return 1;
}

// GetSteamAppID() -> nil; IsLoggedOn() -> nil; ApplyLocalWordFilter(...) -> nil
int AnswerNil(SimLuaProxy&, lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// GetSteamBetaBranchName() -> "non-Steam"
int GetSteamBetaBranchName(SimLuaProxy&, lua_State* L) {
    lua_pushstring(L, "non-Steam");
    return 1;
}

// IsSteamChinaClient() -> false
int AnswerFalse(SimLuaProxy&, lua_State* L) {
    lua_pushboolean(L, 0);
    return 1;
}

IniFile* ClusterIni() {
    IniFileSet* set = GetIniFileSet();
    return set ? set->GetClusterIni() : nullptr;
}

// GetSetting(section, key) -> value | nothing, from the cluster's settings
int GetSetting(SimLuaProxy&, lua_State* L) {
    const char* section = luaL_checkstring(L, 1);
    const char* key = luaL_checkstring(L, 2);
    IniFile* ini = ClusterIni();
    const char* value = ini ? ini->GetValue(section, key, nullptr) : nullptr;
    if (!value) return 0;
    lua_pushstring(L, value);
    return 1;
}

// SetSetting(section, key, value): the cluster's settings change in memory; the server's save
// writes its own documents, never cluster.ini
int SetSetting(SimLuaProxy&, lua_State* L) {
    const char* section = luaL_checkstring(L, 1);
    const char* key = luaL_checkstring(L, 2);
    const char* value = luaL_checkstring(L, 3);
    if (IniFile* ini = ClusterIni()) {
        ini->SetValue(section, key, value);
        GetIniFileSet()->SaveAll();
    }
    return 0;
}

// SetDataCollectionSetting(on) -> false: the server's switch is its command line
int SetDataCollectionSetting(SimLuaProxy&, lua_State* L) {
    luaL_checkboolean(L, 1);
    lua_pushboolean(L, 0);
    return 1;
}

// SendGameStat(name, value): no store keeps the server's statistics
int SendGameStat(SimLuaProxy& self, lua_State* L) {
    if (Sim(self).IsDataCollectionDisabled("")) return 0;
    luaL_checkstring(L, 1);
    luaL_checknumber(L, 2);
    return 0;
}

// RenderOneFrame(): the simulation's forced wall update; the server draws no frame
int RenderOneFrame(SimLuaProxy& self, lua_State* L) {
    Sim(self).FrameUpdate(0.0f, true);
    return 0;
}

// The client's workshop, hardware-survey and mods-folder methods: nothing on the server.
int DoNothing(SimLuaProxy&, lua_State*) { return 0; }

// LuaPrintRemote(text): the output of a remote command, back to the backend that sent it
int LuaPrintRemote(SimLuaProxy& self, lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    Sim(self).GetGame().GetNetworkService().PrintRemote(std::string_view(text, length));
    return 0;
}

// Answers that replace the client's method of the same name.
constexpr SimLuaProxy::Method kServerAnswers[] = {
    {"GetUsersName", &GetUsersName},
    {"GetSteamIDNumber", &GetSteamIDNumber},
    {"GetSteamAppID", &AnswerNil},
    {"GetSteamBetaBranchName", &GetSteamBetaBranchName},
    {"IsLoggedOn", &AnswerNil},
    {"IsSteamChinaClient", &AnswerFalse},
    {"GetSetting", &GetSetting},
    {"SetSetting", &SetSetting},
    {"SetDataCollectionSetting", &SetDataCollectionSetting},
    {"ApplyLocalWordFilter", &AnswerNil},
    {"SendGameStat", &SendGameStat},
    {"RenderOneFrame", &RenderOneFrame},
    {"SendHardwareStats", &DoNothing},
    {"StartWorkshopQuery", &DoNothing},
    {"GetWorkshopVersion", &DoNothing},
    {"GetWorkshopVersionCompatible", &DoNothing},
    {"UpdateWorkshopMod", &DoNothing},
    {"GetClientModsDownloading", &DoNothing},
    {"GetServerModsDownloading", &DoNothing},
    {"TryLockModDir", &DoNothing},
    {"LockModDir", &DoNothing},
    {"UnlockModDir", &DoNothing},
    {"QueueDownloadTempMod", &DoNothing},
    {"StartDownloadTempMods", &DoNothing},
    {"SubscribeToMod", &DoNothing},
    {"CleanAllMods", &DoNothing},
};

constexpr std::string_view kClientOnly[] = {
    "GetSaveFiles",         "GetNextCloudSaveSlot",       "GetFolderForCloudSaveSlot", "ConvertSlotToCloudOrLocal",
    "DuplicateSlot",        "EnsureShardIndexPathExists", "CopyLegacySessionToSlot",   "QueryTopMods",
    "QueryWorkshopModName",
};

constexpr SimLuaProxy::Method kServerOnly[] = {
    {"LuaPrintRemote", &LuaPrintRemote},
};

}  // namespace

std::vector<SimLuaProxy::Method> RurIzeServerTable(RurIzeMethods client) {
    std::vector<SimLuaProxy::Method> table;
    for (const SimLuaProxy::Method& method : client) {
        if (std::find(std::begin(kClientOnly), std::end(kClientOnly), method.name) != std::end(kClientOnly)) continue;
        const auto answer =
            std::find_if(std::begin(kServerAnswers), std::end(kServerAnswers),
                         [&](const SimLuaProxy::Method& m) { return std::strcmp(m.name, method.name) == 0; });
        table.push_back(answer != std::end(kServerAnswers) ? *answer : method);
    }
    table.insert(table.end(), std::begin(kServerOnly), std::end(kServerOnly));
    return table;
}
