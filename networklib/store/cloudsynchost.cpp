/*
 * Lets the cloud saves ask about hosting and call scripts through whichever network manager is
 * current. One static object serves the process and looks the manager up at each such call, so it
 * holds no pointer that could go stale.
 */
#include "networklib/store/cloudsynchost.h"

#include "networklib/manager/networkmanager.h"
#include "platform/store/cloudsaves.h"
#include "systemlib/persistentstorage.h"

namespace {

class NetworkCloudSyncHost : public CloudSyncHost {
public:
    bool IsHosting() override {
        const cNetworkManager* network = cNetworkManager::Get();
        // Either is enough: a master process counts as hosting even when this process is no
        // server.
        return network && (network->GetMasterProcess() != nullptr || network->IsServer());
    }
    std::string GetHostedClusterFolder() override {
        const cNetworkManager* network = cNetworkManager::Get();
        return network ? network->GetRunningClusterName() : std::string();
    }
    void DiscardCachedSaveArchive() override { PersistentStorage::DiscardSharedArchiveChanges(); }
    void CallScriptGlobal(const char* name) override {
        if (cNetworkManager* network = cNetworkManager::Get()) network->CallScriptGlobal(name);
    }
};

NetworkCloudSyncHost gHost;

}  // namespace

// The manager is only tested for null, not kept. Removal leaves a host installed by someone else
// in place.
void InstallCloudSyncHost(cNetworkManager* manager) {
    if (manager)
        SetCloudSyncHost(&gHost);
    else if (GetCloudSyncHost() == &gHost)
        SetCloudSyncHost(nullptr);
}
