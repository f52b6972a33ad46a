#include "platform/store/cloudsavesfacade.h"

#include <atomic>

namespace {
std::atomic<CloudSavesFacade*> gFacade{nullptr};
}  // namespace

CloudSavesFacade* GetCloudSavesFacade() { return gFacade.load(); }
void SetCloudSavesFacade(CloudSavesFacade* facade) { gFacade.store(facade); }
