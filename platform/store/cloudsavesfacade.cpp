#include "platform/store/cloudsavesfacade.h"

#include <atomic>

#include "platform/store/cloudsaves.h"

namespace {
std::atomic<CloudSavesFacade*> gFacade{nullptr};
}  // namespace

CloudSavesFacade::CloudSavesFacade() : mCloudSaves(std::make_unique<CloudSaves>()) {}

CloudSavesFacade::~CloudSavesFacade() {
    if (GetCloudSaveService() == mCloudSaves.get()) SetCloudSaveService(nullptr);
}

void CloudSavesFacade::Initialize() { SetCloudSaveService(mCloudSaves.get()); }

CloudSavesFacade* GetCloudSavesFacade() { return gFacade.load(); }
void SetCloudSavesFacade(CloudSavesFacade* facade) { gFacade.store(facade); }
