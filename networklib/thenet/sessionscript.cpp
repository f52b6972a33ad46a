/*
 * Resolves the user id a script acts for, keeps one client setting, and carries Lua callbacks from
 * a method's argument to their single call. A callback travels as an integer registry reference:
 * TakeCallback makes it and CallCallback spends it, directly or after a stay in WaitingCallbacks.
 * That class is registered with the storage layer only while saves wait in its list, and each
 * notice leads to CallDecided.
 */
#include "networklib/thenet/sessionscript.h"

#include "networklib/manager/networkmanager.h"
#include "networklib/web/accountclient.h"
#include "simlib/simulation.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "util/stringutil.h"

namespace SessionScript {

std::string ChosenUserID(const cNetworkManager& net, bool online) {
    if (!online) return net.GetPlatform().GetOfflineUserID();
    const AccountClient& account = GetAccountClient();
    return account.IsLoggedIn() ? account.GetUserID() : std::string();
}

namespace {
constexpr const char* kSection = "ACCOUNT";
constexpr const char* kEncodedUserCache = "encoded_user_cache";

IniFile* ClientIni() {
    IniFileSet* inis = GetIniFileSet();
    return inis ? inis->GetClientIni() : nullptr;
}
}  // namespace

bool IsEncodedUserCacheSet() {
    IniFile* client = ClientIni();
    const char* value = client ? client->GetValue(kSection, kEncodedUserCache, nullptr) : nullptr;
    return value && ToLower(value) == "true";
}

void SetEncodedUserCache() {
    IniFile* client = ClientIni();
    if (!client) return;
    const char* value = client->GetValue(kSection, kEncodedUserCache, nullptr);
    // The comparison is exact, unlike the lowercased one in IsEncodedUserCacheSet: a stored "TRUE"
    // already counts as set there, yet is rewritten and saved here.
    if (value && std::string(value) == "true") return;
    client->SetValue(kSection, kEncodedUserCache, "true");
    GetIniFileSet()->SaveAll();
}

int TakeCallback(lua_State* L, int index) {
    if (!lua_isfunction(L, index)) return kNoCallback;
    // luaL_ref pops what it stores, so a copy is pushed and the caller's argument keeps its place.
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

void CallCallback(Simulation* sim, int ref, bool success) {
    if (ref == kNoCallback || !sim || !sim->GetLuaState()) return;
    lua_State* L = sim->GetLuaState();
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    // The function is already on the stack, so its registry slot can be freed before the call; the
    // number may then be reused by a reference the callback itself creates.
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    lua_pushboolean(L, success);
    sim->CallLua(1, 0);
}

WaitingCallbacks::~WaitingCallbacks() { Listen(false); }

void WaitingCallbacks::Listen(bool on) {
    // However many saves are added, the listener is registered once and removed once.
    if (on == mListening) return;
    mListening = on;
    if (on) {
        PersistentStorage::AddDecidedWritesListener(&WaitingCallbacks::OnDecided, this);
    } else {
        PersistentStorage::RemoveDecidedWritesListener(&WaitingCallbacks::OnDecided, this);
    }
}

void WaitingCallbacks::OnDecided(void* self) {
    auto& callbacks = *static_cast<WaitingCallbacks*>(self);
    callbacks.CallDecided();
}

void WaitingCallbacks::Add(Simulation* sim, int ref, std::shared_ptr<const WaitingWriteFate> fate) {
    if (ref == kNoCallback) return;
    mSim = sim;
    mWaiting.emplace_back(ref, std::move(fate));
    Listen(true);
}

void WaitingCallbacks::CallDecided() {
    std::vector<std::pair<int, std::shared_ptr<const WaitingWriteFate>>> undecided;
    std::vector<std::pair<int, bool>> decided;
    for (auto& waiting : mWaiting) {
        const uint8_t outcome = waiting.second->outcome;
        if (outcome == WaitingWriteFate::kWaiting) {
            undecided.push_back(std::move(waiting));
        } else {
            decided.emplace_back(waiting.first, outcome == WaitingWriteFate::kLanded);
        }
    }
    // The list is settled before any callback runs, because a callback may call Add; assigning it
    // afterwards would drop that new entry. With outcomes landed, waiting, failed, the second
    // stays listed, then the first is called with true and the third with false.
    mWaiting = std::move(undecided);
    if (mWaiting.empty()) Listen(false);
    for (const auto& [ref, landed] : decided) CallCallback(mSim, ref, landed);
}

}  // namespace SessionScript
