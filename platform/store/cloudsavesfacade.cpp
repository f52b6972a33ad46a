#include "platform/store/cloudsavesfacade.h"

#include <atomic>

#include "platform/store/cloudsaves.h"
#include "platform/store/storeuser.h"
#include "systemlib/processflavour.h"

namespace {
std::atomic<CloudSavesFacade*> gFacade{nullptr};
}  // namespace

CloudSavesFacade::CloudSavesFacade() : mCloudSaves(std::make_unique<CloudSaves>()) {}

CloudSavesFacade::~CloudSavesFacade() {
    if (GetCloudSaveService() == mCloudSaves.get()) SetCloudSaveService(nullptr);
}

void CloudSavesFacade::Initialize() {
    // The store user's remote storage; the dedicated server's store has no user, and its cloud
    // saves watch no local changes.
    mCloudSaves->Initialize(dynamic_cast<StoreUserSession*>(GetStoreUser()), !IsDedicatedServer());
    SetCloudSaveService(mCloudSaves.get());
}

CloudSavesFacade* GetCloudSavesFacade() { return gFacade.load(); }
void SetCloudSavesFacade(CloudSavesFacade* facade) { gFacade.store(facade); }
