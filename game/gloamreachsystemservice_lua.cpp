// TheSystemService's script methods. Each method asserts that its object holds the service first.
#include <lua.hpp>
#include <span>

#include "game/gloamreachsystemservice.h"
#include "gamelib/bugreport.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/luaargs.h"
#include "simlib/luabinder.h"
#include "systemlib/assert.h"

namespace {

// The object that scripts hold as TheSystemService. It carries only a pointer to the service, so
// the script class can be bound without exposing the service class itself.
struct SystemServiceProxy {
    static constexpr const char* className = "SystemService";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<SystemServiceProxy>> Methods();

    // Not owned. The service has to outlive every script state that can still reach this object.
    GloamreachSystemService* mService = nullptr;
};

// The service of a member method: reported when the object holds none.
GloamreachSystemService* ServiceOf(SystemServiceProxy& self) {
    // The pointer is returned whatever the check finds, so callers that go on to use it also test
    // it for null.
    ORVU_ASSERT(NULL != self.mService);
    return self.mService;
}

// Pushes one value and returns 1, the result count Lua expects, so a method can end with "return
// PushBool(...)".
int PushBool(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

// AdjustDisplaySafeArea(), GotoStorePageWYE(): nothing to do on this platform.
int DoNothing(SystemServiceProxy& self, lua_State*) {
    ServiceOf(self);
    return 0;
}

// IsDisplaySafeAreaAdjusted() -> true
int IsDisplaySafeAreaAdjusted(SystemServiceProxy& self, lua_State* L) {
    ServiceOf(self);
    return PushBool(L, true);
}

// SetStalling(on)
int SetStalling(SystemServiceProxy& self, lua_State* L) {
    // Script arguments start at index 1; the object itself is not counted among them.
    if (GloamreachSystemService* service = ServiceOf(self)) service->SetStalling(lua_toboolean(L, 1) != 0);
    return 0;
}

// One body serves all the yes/no queries. The member pointer is a template argument, so each use
// becomes a plain function that fits the method table.
template <bool (GloamreachSystemService::*Query)() const>
int AskBool(SystemServiceProxy& self, lua_State* L) {
    GloamreachSystemService* service = ServiceOf(self);
    // Without a service the answer is false, even for IsStorageEnabled, whose value in a new
    // service is true.
    return PushBool(L, service && (service->*Query)());
}

// The setter counterpart of AskBool. Lua truth applies: a missing argument or nil switches off,
// while the number 0 counts as true and switches on.
template <void (GloamreachSystemService::*Switch)(bool)>
int SetBool(SystemServiceProxy& self, lua_State* L) {
    if (GloamreachSystemService* service = ServiceOf(self)) (service->*Switch)(lua_toboolean(L, 1) != 0);
    return 0;
}

// PrepareStorage(callback?), OverwriteStorage(callback?)
template <bool Overwrite>
int PrepareStorage(SystemServiceProxy& self, lua_State* L) {
    // The whole state is handed on because the optional callback is still on its stack.
    if (GloamreachSystemService* service = ServiceOf(self)) service->PrepareStorage(L, Overwrite);
    return 0;
}

// RetryOperation(kind, name)
int RetryOperation(SystemServiceProxy& self, lua_State* L) {
    GloamreachSystemService* service = ServiceOf(self);
    const int32_t kind = ToInt32(L, 1);
    // Null when the argument is neither a string nor a number, and passed on like that. The text
    // belongs to Lua and is held by the stack only during this call.
    const char* name = lua_tostring(L, 2);
    if (service) service->RetryOperation(kind, name);
    return 0;
}

// GetLastOperation() -> operation, status
int GetLastOperation(SystemServiceProxy& self, lua_State* L) {
    GloamreachSystemService* service = ServiceOf(self);
    // The fallbacks, 4 and 7, are the values a new service starts with, so scripts see "no
    // operation yet".
    lua_pushinteger(L, service ? service->GetLastOperation() : GloamreachSystemService::kOpNone);
    lua_pushinteger(L, service ? service->GetLastStatus() : GloamreachSystemService::kStatusNone);
    return 2;
}

// ClearLastOperation()
int ClearLastOperation(SystemServiceProxy& self, lua_State*) {
    if (GloamreachSystemService* service = ServiceOf(self)) service->ClearLastOperation();
    return 0;
}

// StartDedicatedServers(slot, sharded, options, encode_user_path, no_save, [cloud], [zipped]) -> bool.
// Writes the cluster's files; then a client starts its worlds, a dedicated server hosts its one
// world (a cluster it refuses); options.friends_only asks for a friends-only game.
int StartDedicatedServers(SystemServiceProxy&, lua_State* L) {
    // Only a check: the converted value is dropped, and StartHosting takes its arguments from the
    // state again. A wrong slot or a third argument that is no table raises a Lua error before the
    // network manager is asked.
    CheckUInt32(L, 1);
    luaL_checktype(L, 3, LUA_TTABLE);
    cNetworkManager* network = cNetworkManager::Get();
    return PushBool(L, network && network->StartHosting(L));
}

// StopDedicatedServers(wait) -> bool
int StopDedicatedServers(SystemServiceProxy&, lua_State* L) {
    cNetworkManager* network = cNetworkManager::Get();
    // Without a network manager the answer is false and nothing is stopped. A missing argument
    // means not waiting.
    return PushBool(L, network && network->StopDedicatedServers(lua_toboolean(L, 1) != 0));
}

// FileBugReport(description)
int FileBugReport(SystemServiceProxy&, lua_State* L) {
    // Gives scripts no result. They follow the report through the three query methods below.
    BugReport::Start(ToText(L, 1));
    return 0;
}

// IsBugReportRunning() -> bool; DidBugReportSucceed() -> bool
int IsBugReportRunning(SystemServiceProxy&, lua_State* L) { return PushBool(L, BugReport::IsRunning()); }
int DidBugReportSucceed(SystemServiceProxy&, lua_State* L) { return PushBool(L, BugReport::Succeeded()); }

// GetBugReportUserCode() -> text
int GetBugReportUserCode(SystemServiceProxy&, lua_State* L) { return PushText(L, BugReport::GetUserCode()); }

// Pairs the names scripts call with the functions above. A new method needs an entry here, or
// scripts cannot find it.
std::span<const LuaBinderMethod<SystemServiceProxy>> SystemServiceProxy::Methods() {
    using S = GloamreachSystemService;
    // Static because the returned span only points at the array; a plain local would be gone when
    // the caller reads it.
    static const LuaBinderMethod<SystemServiceProxy> methods[] = {
        {"AdjustDisplaySafeArea", &DoNothing},
        {"IsDisplaySafeAreaAdjusted", &IsDisplaySafeAreaAdjusted},
        {"SetStalling", &SetStalling},
        {"IsStorageAvailable", &AskBool<&S::IsStorageAvailable>},
        {"PrepareStorage", &PrepareStorage<false>},
        {"OverwriteStorage", &PrepareStorage<true>},
        {"EnableStorage", &SetBool<&S::EnableStorage>},
        {"IsStorageEnabled", &AskBool<&S::IsStorageEnabled>},
        {"EnableAutosave", &SetBool<&S::EnableAutosave>},
        {"IsAutosaveEnabled", &AskBool<&S::IsAutosaveEnabled>},
        {"RetryOperation", &RetryOperation},
        {"HasFocus", &AskBool<&S::HasFocus>},
        {"GetLastOperation", &GetLastOperation},
        {"ClearLastOperation", &ClearLastOperation},
        {"GotoStorePageWYE", &DoNothing},
        {"StartDedicatedServers", &StartDedicatedServers},
        {"StopDedicatedServers", &StopDedicatedServers},
        {"FileBugReport", &FileBugReport},
        {"IsBugReportRunning", &IsBugReportRunning},
        {"DidBugReportSucceed", &DidBugReportSucceed},
        {"GetBugReportUserCode", &GetBugReportUserCode},
    };
    return methods;
}

}  // namespace

void GloamreachSystemService::RegisterLua(lua_State* L) {
    // Each call makes a new proxy, so every script state registered this way gets its own object,
    // all pointing at the same service.
    RegisterLuaGlobalObject(L, new SystemServiceProxy{this}, "TheSystemService");
}
