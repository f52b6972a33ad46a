#pragma once
// The script class AccountManager (Entity:AddAccountManager()): the login operations of the
// account client and its login service. Errors of the service come back as result texts or as
// account events, never as script errors.
#include <span>

#include "game/components/accountmanager.h"
#include "simlib/componentluaproxy.h"

class AccountManagerLuaProxy : public ComponentLuaProxy {
public:
    using Component = AccountManager;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "AccountManager";
    static std::span<const LuaBinderMethod<AccountManagerLuaProxy>> Methods();
};
