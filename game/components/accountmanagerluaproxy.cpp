#include "game/components/accountmanagerluaproxy.h"

#include <lua.hpp>

#include <string>

#include "networklib/web/accountclient.h"
#include "networklib/web/steamaccountcommunication.h"
#include "simlib/luaargs.h"
#include "simlib/scriptglobals.h"
#include "simlib/webservices.h"

namespace {

using Proxy = AccountManagerLuaProxy;

AccountClient& Account() { return GetAccountClient(); }
cSteamAccountCommunication& LoginService() { return Account().GetCommunication(); }

int PushResult(lua_State* L, const std::string& text) { return PushText(L, text); }
int PushFlag(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}
std::string TextArg(lua_State* L, int index) { return std::string(CheckText(L, index)); }

// Login(descriptor) -> "" when started, else the reason
int Login(Proxy&, lua_State* L) {
    CheckText(L, 1);
    return PushResult(L, Account().LoginViaPlatform(TextArg(L, 1), 0));
}

// Logout()
int Logout(Proxy&, lua_State*) {
    Account().Logout(Account().GetSessionToken());
    return 0;
}

// CreateAccount(name, password, email) -> result
int CreateAccount(Proxy&, lua_State* L) {
    CheckText(L, 1);
    CheckText(L, 2);
    CheckText(L, 3);
    return PushResult(L, Account().CreateAccount(TextArg(L, 1), TextArg(L, 2), TextArg(L, 3)));
}

// The last argument as it came (nil without any).
int PushLastArgument(lua_State* L) {
    if (lua_gettop(L) == 0) lua_pushnil(L);
    return 1;
}

// AddGameKeyToAccount(a, b) -> b: the keys are not kept on this platform.
int AddGameKeyToAccount(Proxy&, lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    return PushLastArgument(L);
}

// RecoverPassword(name, email) -> result
int RecoverPassword(Proxy&, lua_State* L) {
    CheckText(L, 1);
    CheckText(L, 2);
    return PushResult(L, Account().RecoverPassword(TextArg(L, 1), TextArg(L, 2)));
}

// ValidateToken(...) -> its last argument
int ValidateToken(Proxy&, lua_State* L) { return PushLastArgument(L); }

// GetToken() -> session token
int GetToken(Proxy&, lua_State* L) { return PushResult(L, Account().GetSessionToken()); }

// GetUsername() -> the display name given to CreateAccount
int GetUsername(Proxy&, lua_State* L) { return PushResult(L, Account().GetAccountName()); }

// TokenPurpose(token) -> result; the answer comes as an account event
int TokenPurpose(Proxy&, lua_State* L) {
    CheckText(L, 1);
    return PushResult(L, Account().TokenPurpose(TextArg(L, 1)));
}

// VisitAccountPage(page?)
int VisitAccountPage(Proxy&, lua_State* L) {
    const char* page = luaL_optstring(L, 1, "");
    const std::string& host = GetWebServiceSettings().accountWebHost;
    std::string address = "https://" + host + "/login/auto/?Game=Gloamreach" + LoginService().GetAuthTicketQuery();
    if (std::string(page) == "rewards") address += "&goto=https://" + host + "/account/rewards";
    VisitURL(address.c_str(), true);
    return 0;
}

// HasAuthToken() -> bool
int HasAuthToken(Proxy&, lua_State* L) { return PushFlag(L, !Account().GetSessionToken().empty()); }

// IsWaitingForResponse() -> a request or a store action in flight
int IsWaitingForResponse(Proxy&, lua_State* L) { return PushFlag(L, LoginService().IsBusy()); }

// MustUpgradeClient() -> bool
int MustUpgradeClient(Proxy&, lua_State* L) { return PushFlag(L, LoginService().MustUpgrade()); }

// IsBanned() -> banned, "E_BANNED" | "E_DELETED" | ""
int IsBanned(Proxy&, lua_State* L) {
    lua_pushboolean(L, Account().IsBanned());
    PushText(L, Account().GetBanReason());
    return 2;
}

// CommunicationSucceeded() -> bool
int CommunicationSucceeded(Proxy&, lua_State* L) { return PushFlag(L, LoginService().CommunicationSucceeded()); }

// HasSteamTicket() -> bool
int HasSteamTicket(Proxy&, lua_State* L) { return PushFlag(L, Account().HasStoreTicket()); }

// CancelLogin() -> whether a login was pending and is cancelled
int CancelLogin(Proxy&, lua_State* L) { return PushFlag(L, LoginService().CancelLogin()); }

constexpr LuaBinderMethod<Proxy> kMethods[] = {
    {"Login", &Login},
    {"Logout", &Logout},
    {"CreateAccount", &CreateAccount},
    {"AddGameKeyToAccount", &AddGameKeyToAccount},
    {"RecoverPassword", &RecoverPassword},
    {"ValidateToken", &ValidateToken},
    {"GetToken", &GetToken},
    {"GetUsername", &GetUsername},
    {"TokenPurpose", &TokenPurpose},
    {"VisitAccountPage", &VisitAccountPage},
    {"HasAuthToken", &HasAuthToken},
    {"IsWaitingForResponse", &IsWaitingForResponse},
    {"MustUpgradeClient", &MustUpgradeClient},
    {"IsBanned", &IsBanned},
    {"CommunicationSucceeded", &CommunicationSucceeded},
    {"HasSteamTicket", &HasSteamTicket},
    {"CancelLogin", &CancelLogin},
};
static_assert(std::size(kMethods) == 17);

}  // namespace

std::span<const LuaBinderMethod<AccountManagerLuaProxy>> AccountManagerLuaProxy::Methods() { return kMethods; }
