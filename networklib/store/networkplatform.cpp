/*
 * Supplies the user ids, the name and the network settings that come from the store. User lookups
 * prefer the session set on this object and otherwise ask for the process's store user at each
 * call, so a later sign-in is noticed.
 */
#include "networklib/store/networkplatform.h"

#include "platform/store/storageuser.h"
#include "platform/store/storeuser.h"
#include "systemlib/inifile.h"
#include "systemlib/storeplatform.h"

std::string SteamNetworkPlatform::GetOwnerUserID() const {
    if (mOwner.GetKind() != NetID::STEAM) return std::string();
    // A store id of 42 gives "OU_42".
    return "OU_" + std::to_string(mOwner.GetSteamID());
}

std::string SteamNetworkPlatform::GetUserID() const {
    StoreUser* user = mUser ? mUser : GetStoreUser();
    // Nobody signed in to the store: the client storage's own user.
    return "OU_" + std::to_string(user ? user->GetUserId() : GetStorageUserId());
}

bool SteamNetworkPlatform::GetUserName(std::string& name) const {
    // The process's store user may be of a type without a persona name. The cast then gives null,
    // and name is left untouched.
    const StoreUserSession* user = mUser ? mUser : dynamic_cast<StoreUserSession*>(GetStoreUser());
    if (!user) return false;
    name = user->GetPersonaName();
    return true;
}

void SteamNetworkPlatform::WriteShardDefaults(IniFile& settings, bool isMaster) const {
    // A second shard on the machine must not take the master's store ports.
    if (isMaster) return;
    settings.SetValue("STEAM", "master_server_port", "27017");
    settings.SetValue("STEAM", "authentication_port", "8767");
}

NetworkPlatform::NetworkDefaults SteamNetworkPlatform::GetNetworkDefaults() const {
    NetworkDefaults defaults;
    // Both groups get the same values in member order: rateA 0.2, rateB 20, then the four counts.
    for (auto& group : defaults.groups) group = {0.2f, 20.0f, {0, 10, 1, 9}};
    return defaults;
}
