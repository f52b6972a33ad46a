#include "networklib/store/steamfriendsmanager.h"

#include "platform/store/storeuser.h"
#include "systemlib/storeplatform.h"

bool SteamFriendsManager::IsFriend(const NetID& id) const {
    if (id.GetKind() != NetID::STEAM) return false;
    StoreUser* user = GetStoreUser();
    const uint64_t own = user ? user->GetUserId() : 0;
    return own != 0 && id.ToString() == std::to_string(own);
}

void SteamFriendsManager::SetPlayedWith(uint64_t storeUserId) {
    if (auto* user = dynamic_cast<StoreUserSession*>(GetStoreUser()); user && user->IsLoggedOn())
        user->SetPlayedWith(storeUserId);
}

std::string SteamFriendsManager::GetPersonaName(uint64_t storeUserId) const {
    // The signed-in user's store knows every user of its world; without one the process's world.
    const auto* user = dynamic_cast<StoreUserSession*>(GetStoreUser());
    const StoreWorld* world = user ? &user->GetWorld() : StoreWorld::Process();
    return world && storeUserId != 0 ? world->GetUserName(storeUserId) : std::string();
}
