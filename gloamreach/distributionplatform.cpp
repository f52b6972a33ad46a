#include "gloamreach/distributionplatform.h"

#include "platform/store/localugc.h"
#include "platform/store/storeworld.h"
#include "systemlib/storeplatform.h"

ClientDistributionPlatformImp::ClientDistributionPlatformImp() = default;

ClientDistributionPlatformImp::~ClientDistributionPlatformImp() { Shutdown(); }

int32_t ClientDistributionPlatformImp::Initialize(int, char**) {
    const StoreWorld* world = StoreWorld::Process();
    if (!world || world->GetUGC().root.empty() || mWorkshop) return 0;
    mWorkshop = std::make_unique<LocalStoreUGC>(world, world->GetUGC().root);
    SetStoreUGC(mWorkshop.get());
    return 0;
}

void ClientDistributionPlatformImp::Update() {
    if (mWorkshop) mWorkshop->RunCallbacks();
}

int32_t ClientDistributionPlatformImp::Shutdown() {
    if (mWorkshop && GetStoreUGC() == mWorkshop.get()) SetStoreUGC(nullptr);
    mWorkshop.reset();
    return 0;
}
