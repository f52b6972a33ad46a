// RurIze: web queries, reports and metrics, the message of the day, and who the player is on the
// store platform.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "simlib/accountservice.h"
#include "simlib/component.h"
#include "simlib/luaargs.h"
#include "simlib/luaquerycallback.h"
#include "simlib/metricsconfig.h"
#include "simlib/motdservice.h"
#include "simlib/rurize_methods.h"
#include "simlib/simulation.h"
#include "simlib/webreports.h"
#include "simlib/webservices.h"
#include "systemlib/logger.h"
#include "systemlib/storeplatform.h"
#include "transport/netid.h"
#include "util/profiler.h"

namespace {

using Method = SimLuaProxy::Method;

constexpr int kReportTimeoutSeconds = 5;
// Handed to IsDataCollectionDisabled as the kind of data about to be sent. ReportAction and
// SendGameStat pass an empty kind there, and SendProfileStats passes the kind it got from Lua.
constexpr const char* kOnlyLocalUsersData = "is_only_local_users_data";
constexpr const char* kReportMissionPath = "/clientitems/GLR/ReportMission/ANR";
// The store reports the branch name into a buffer of this size.
constexpr size_t kBranchNameBuffer = 128;

// QueryServer(url, callback, method?, body?, timeout?); callback(response, success, status)
int QueryServer(SimLuaProxy& self, lua_State* L) {
    const char* url = luaL_checkstring(L, 1);
    const char* method = luaL_optstring(L, 3, "POST");
    size_t bodyLength = 0;
    // The length is taken along with the pointer so that a body with zero bytes inside is posted
    // whole, not cut at the first one.
    const char* body = luaL_optlstring(L, 4, "", &bodyLength);
    const int timeout = OptInt32(L, 5, 5);
    // The callback is referenced after the other arguments are read, because the luaL_ checks
    // leave the function by a Lua error. A reference taken earlier would then stay behind with no
    // query to use it. For the same reason the std::string for the body is built only after this
    // line.
    const int callback = SimLuaProxy::RefCallback(L, 2, "lua_isfunction(lua, 2)");
    GetLuaQueryCallbackTable().PostWebQuery(&Sim(self), callback, url, method, std::string(body, bodyLength), timeout,
                                            std::string());
    return 0;
}

// Checks that the table argument (when it is one) has number keys and values of the kind:
// texts (numbers pass, as everywhere in Lua) or numbers.
void CheckArrayArgument(lua_State* L, int index, bool numbers, const char* message) {
    // Anything but a table passes here, which makes these arguments optional; StringArray and the
    // count loop in ReportAction treat it as an empty list. The index has to be a positive one,
    // since the pushes below would shift what a negative index refers to.
    if (!lua_istable(L, index)) return;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // lua_isnumber also accepts text that converts to a number, so a count given as "12"
        // passes and lua_tonumber later reads it as 12.
        const bool valueOk = numbers ? lua_isnumber(L, -1) != 0 : lua_isstring(L, -1) != 0;
        // The key is tested by its real type, so a text key such as "1" is refused even though it
        // looks like a number. luaL_argerror does not return, so the key and value left on the
        // stack need no clean-up.
        if (lua_type(L, -2) != LUA_TNUMBER || !valueOk) luaL_argerror(L, index, message);
        // Removes the value but leaves the key, which lua_next needs to find the following entry.
        lua_pop(L, 1);
    }
}

// Expects CheckArrayArgument to have passed the same index with numbers set to false. For a value
// that is neither text nor number lua_tolstring gives null, which must not reach emplace_back.
std::vector<std::string> StringArray(lua_State* L, int index) {
    std::vector<std::string> values;
    if (!lua_istable(L, index)) return values;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        size_t length = 0;
        // Converts a number to text in place on the stack. That is harmless for the value, but
        // doing it to the key would confuse the next lua_next call.
        const char* text = lua_tolstring(L, -1, &length);
        values.emplace_back(text, length);
        lua_pop(L, 1);
    }
    return values;
}

// ReportAction(userId?, {item names}?, {item counts}?, {user ids}?, callback?); callback(response, success, status)
int ReportAction(SimLuaProxy& self, lua_State* L) {
    // Tested before the arguments are looked at, so when collection is disabled even a malformed
    // call just logs and returns. The callback is neither referenced nor called in that case.
    if (Sim(self).IsDataCollectionDisabled("")) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "Warning: SimLuaProxy::ReportAction() should not be called from gameplay when data collection is "
            "disabled!");
        return 0;
    }
    // Every argument is checked before anything native is built: a Lua error does not unwind.
    const char* userId = luaL_optstring(L, 1, "");
    // These checks are what allow the StringArray calls and the count loop below to convert values
    // without testing them again.
    CheckArrayArgument(L, 2, false, "array of item names expected");
    CheckArrayArgument(L, 3, true, "array of item counts expected");
    CheckArrayArgument(L, 4, false, "array of user ids expected");

    ActionReport report;
    report.userId = userId;
    // Only the local player's own token is ever sent, whoever the report is about.
    report.token = GetAccountService().GetClientToken();
    report.items = StringArray(L, 2);
    if (lua_istable(L, 3)) {
        lua_pushnil(L);
        while (lua_next(L, 3) != 0) {
            // Lua numbers are doubles, and in C++ a plain cast of a double outside the int64_t
            // range is undefined, hence SaturatingCast.
            report.itemCounts.push_back(SaturatingCast<int64_t>(lua_tonumber(L, -1)));
            lua_pop(L, 1);
        }
    }
    report.nearbyUsers = StringArray(L, 4);
    const std::string body = BuildActionReportBody(report);
    const int callback = SimLuaProxy::RefCallback(L, 5, "lua_isfunction(lua, func_slot)");
    GetLuaQueryCallbackTable().PostWebQuery(&Sim(self), callback,
                                            GetWebServiceSettings().itemServiceURL + kReportMissionPath, "POST", body,
                                            kReportTimeoutSeconds, std::string());
    return 0;
}

// SendHardwareStats()
int SendHardwareStats(SimLuaProxy& self, lua_State* L) {
    Simulation* sim = self.GetSimulation();
    const GameShell& game = sim->GetGame();
    // An empty survey means there is nothing to report. Lua gets no return value on any path, so a
    // script cannot tell a skipped report from a posted one.
    if (sim->IsDataCollectionDisabled(kOnlyLocalUsersData) || game.GetHardwareSurvey().empty()) return 0;
    MetricsConfig& metrics = GetMetricsConfig();
    std::optional<std::string> body =
        BuildHardwareStatsBody(metrics.GetClientKey(), GetAccountService().GetUserID(), game.GetHardwareSurvey());
    // BuildHardwareStatsBody may yield no body, and then nothing is posted.
    if (!body) return 0;
    GetLuaQueryCallbackTable().PostWebQuery(sim, LuaQueryCallbackTable::kNoCallback, metrics.GetEndpoint(), "POST",
                                            *body, kReportTimeoutSeconds, std::string());
    return 0;
}

// SendProfileStats(stats, kind?)
int SendProfileStats(SimLuaProxy& self, lua_State* L) {
    size_t length = 0;
    const char* stats = luaL_checklstring(L, 1, &length);
    const char* kind = luaL_optstring(L, 2, "");
    if (Sim(self).IsDataCollectionDisabled(kind)) return 0;
    // The text is passed as an argument to "%s", never as the format, so percent signs in it are
    // printed as they are. The log line ends at the first zero byte, while SendMetricsData below
    // gets the full length.
    if (Logger* metricsLog = GetMetricsLogger()) metricsLog->Log(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", stats);
    Sim(self).SendMetricsData(std::string(stats, length), kind);
    return 0;
}

// SendGameStat(name, value)
int SendGameStat(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    // Narrowing to float keeps about seven significant digits: 16777217 becomes 16777216. Both
    // arguments are checked before the data collection test, so a bad call raises an error whether
    // or not collection is disabled.
    const float value = static_cast<float>(luaL_checknumber(L, 2));
    if (Sim(self).IsDataCollectionDisabled("")) return 0;
    // Without a store user the value is dropped silently.
    if (StoreUser* user = GetStoreUser()) user->SetStat(name, value);
    return 0;
}

// LogBulkMetric(text)
int LogBulkMetric(SimLuaProxy& self, lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    // The prefix marks the kind of message: "fps=60" goes out as "BulkMetrics:fps=60".
    // SendUITrigger does the same with its own prefix.
    GetMetricsConfig().SendMessage(std::string("BulkMetrics:") + text);
    return 0;
}

// RequestPlayerID()
int RequestPlayerID(SimLuaProxy& self, lua_State* L) {
    // Returns nothing to Lua; the call only sends the request.
    GetMetricsConfig().SendMessage("GetPlayerID");
    return 0;
}

// SendJSMessage(text)
int SendJSMessage(SimLuaProxy& self, lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    // Sent without a prefix, so a script that passes "GetPlayerID" sends the same message as
    // RequestPlayerID.
    GetMetricsConfig().SendMessage(text);
    return 0;
}

// SendUITrigger(text)
int SendUITrigger(SimLuaProxy& self, lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    GetMetricsConfig().SendMessage(std::string("UITrigger:") + text);
    return 0;
}

// SetMOTDTarget(target)
int SetMOTDTarget(SimLuaProxy& self, lua_State* L) {
    const char* target = luaL_checkstring(L, 1);
    GetMOTDService().SetTarget(target);
    return 0;
}

// GetMOTDQueryURL() -> url
int GetMOTDQueryURL(SimLuaProxy& self, lua_State* L) {
    // lua_pushstring makes its own copy, so the C++ string need not outlive this statement.
    lua_pushstring(L, GetMOTDService().GetQueryURL().c_str());
    return 1;
}

// HasMOTDImage(name) -> bool
int HasMOTDImage(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_pushboolean(L, GetMOTDService().HasImage(name));
    return 1;
}

// DownloadMOTDImage(url, name, callback); callback(success)
int DownloadMOTDImage(SimLuaProxy& self, lua_State* L) {
    const char* url = luaL_checkstring(L, 1);
    const char* name = luaL_checkstring(L, 2);
    int callback = SimLuaProxy::RefCallback(L, 3, "lua_isfunction(lua, 3)");
    SimLuaProxy* proxy = &self;
    // The lambda holds the proxy's address and a copy of the callback reference, nothing from this
    // call's stack frame. The proxy must therefore still exist when the lambda runs. It is mutable
    // because a captured copy would otherwise be const when handed to DeliverCallback.
    GetMOTDService().DownloadImage(url, name, [proxy, callback](bool success) mutable {
        proxy->DeliverCallback(callback, [success](lua_State* state) {
            lua_pushboolean(state, success);
            // The number of values pushed for the Lua callback, here just the success flag.
            return 1;
        });
    });
    return 0;
}

// LoadMOTDImage(name)
int LoadMOTDImage(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    GetMOTDService().LoadImage(name);
    return 0;
}

// DownloadMOTDImages(...)
int NoEffect(SimLuaProxy& self, lua_State* L) { return 0; }

// GetSteamIDNumber() -> decimal text
int GetSteamIDNumber(SimLuaProxy& self, lua_State* L) {
    // As decimal text: a Lua number keeps only 53 bits of the 64-bit id.
    StoreUser* user = GetStoreUser();
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so 21 bytes with the
    // terminator fit. Without a store user the text is "0".
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, user ? user->GetUserId() : 0);
    lua_pushstring(L, text);
    return 1;
}

// GetUsersName() -> "<account>@steam"
int GetUsersName(SimLuaProxy& self, lua_State* L) {
    StoreUser* user = GetStoreUser();
    char text[24];
    // At most 10 digits, 6 characters of suffix and the terminator, 17 bytes in all. Without a
    // store user the result is "0@steam".
    std::snprintf(text, sizeof text, "%u@steam", user ? user->GetAccountId() : 0u);
    lua_pushstring(L, text);
    return 1;
}

// GetGameID() -> "GLR"
int GetGameID(SimLuaProxy& self, lua_State* L) {
    lua_pushstring(L, "GLR");
    return 1;
}

// GetSteamAppID() -> id
int GetSteamAppID(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, kStoreAppId);
    return 1;
}

// GetSteamBetaBranchName() -> name
int GetSteamBetaBranchName(SimLuaProxy& self, lua_State* L) {
    StoreUser* user = GetStoreUser();
    std::string branch = user ? user->GetBetaBranchName() : std::string();
    // One byte of the buffer size is reserved for the terminator, so a 200-byte name is cut to 127
    // bytes.
    if (branch.size() >= kBranchNameBuffer) branch.resize(kBranchNameBuffer - 1);
    // "Default" stands both for an empty branch name and for no store user.
    lua_pushstring(L, branch.empty() ? "Default" : branch.c_str());
    return 1;
}

// IsSteamChinaClient() -> bool
int IsSteamChinaClient(SimLuaProxy& self, lua_State* L) {
    ProfileScope scope("IsSteamChinaClient", __FILE__, __LINE__);
    StoreUser* user = GetStoreUser();
    // Without a store user the answer is false, not nil.
    lua_pushboolean(L, user && user->IsChinaLauncher());
    return 1;
}

// IsLoggedOn() -> bool
int IsLoggedOn(SimLuaProxy& self, lua_State* L) {
    ProfileScope scope("IsLoggedOn", __FILE__, __LINE__);
    StoreUser* user = GetStoreUser();
    lua_pushboolean(L, user && user->IsLoggedOn());
    return 1;
}

// ApplyLocalWordFilter(text | nil, context?, userId?) -> filtered | nil
int ApplyLocalWordFilter(SimLuaProxy& self, lua_State* L) {
    // Nil has to be caught here because luaL_checklstring below would raise an error on it.
    if (lua_isnoneornil(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const int context = OptInt32(L, 2, 0);
    size_t userLength = 0;
    const char* userId = luaL_optlstring(L, 3, "", &userLength);
    // Built only after the argument checks, since a Lua error would skip its destructor. With no
    // user id it keeps its default state, and the filter gets whatever id that yields.
    NetID sender;
    if (userLength > 0) sender.FromString(userId, userLength);
    // One byte more than the text for the terminator: "hello" gets a buffer of 6. A result is thus
    // given no more room than the input had.
    std::vector<char> filtered(length + 1);
    const int count =
        StoreFilterText(context, sender.GetSteamID(), text, filtered.data(), static_cast<uint32_t>(filtered.size()));
    // A count of zero or less gives nil, which a script cannot tell from the nil returned for nil
    // input.
    if (count > 0) {
        lua_pushstring(L, filtered.data());
    } else {
        lua_pushnil(L);
    }
    return 1;
}

// The names are what scripts call, so renaming one breaks its callers, while the C++ functions can
// be renamed freely. Only DownloadMOTDImages is bound to a function of another name. A new binding
// needs a row here to be part of the list.
const Method kMethods[] = {
    {"QueryServer", &QueryServer},
    {"ReportAction", &ReportAction},
    {"SendHardwareStats", &SendHardwareStats},
    {"SendProfileStats", &SendProfileStats},
    {"SendGameStat", &SendGameStat},
    {"LogBulkMetric", &LogBulkMetric},
    {"RequestPlayerID", &RequestPlayerID},
    {"SendJSMessage", &SendJSMessage},
    {"SendUITrigger", &SendUITrigger},
    {"SetMOTDTarget", &SetMOTDTarget},
    {"GetMOTDQueryURL", &GetMOTDQueryURL},
    {"HasMOTDImage", &HasMOTDImage},
    {"DownloadMOTDImage", &DownloadMOTDImage},
    {"LoadMOTDImage", &LoadMOTDImage},
    {"DownloadMOTDImages", &NoEffect},
    {"GetSteamIDNumber", &GetSteamIDNumber},
    {"GetUsersName", &GetUsersName},
    {"GetGameID", &GetGameID},
    {"GetSteamAppID", &GetSteamAppID},
    {"GetSteamBetaBranchName", &GetSteamBetaBranchName},
    {"IsSteamChinaClient", &IsSteamChinaClient},
    {"IsLoggedOn", &IsLoggedOn},
    {"ApplyLocalWordFilter", &ApplyLocalWordFilter},
};

}  // namespace

// The one function here with external linkage; everything else is in the unnamed namespace and is
// reached through this table.
RurIzeMethods RurIzeWebMethods() { return kMethods; }
