#include "networklib/store/networkplatform.h"

#include "systemlib/storeplatform.h"

std::string NetworkPlatform::GetOfflineUserID() const {
    StoreUser* user = GetStoreUser();
    return "OU_" + std::to_string(user ? user->GetUserId() : 0);
}
