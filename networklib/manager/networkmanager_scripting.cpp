// What the network manager keeps for the scripts alone: the dedicated-server child processes of
// a hosted cluster as TheNet reports them.
#include <algorithm>

#include "networklib/manager/networkmanager.h"

void cNetworkManager::SetDedicatedServerProcesses(std::unique_ptr<cDedicatedServerProcess> master,
                                                  std::unique_ptr<cDedicatedServerProcess> second) {
    mMasterProcess = std::move(master);
    mSecondProcess = std::move(second);
}

int32_t cNetworkManager::GetChildProcessStatus() const {
    if (!mMasterProcess) return cDedicatedServerProcess::kNotStarted;
    const int32_t master = mMasterProcess->GetChildProcessStatus();
    return mSecondProcess ? std::min(master, mSecondProcess->GetChildProcessStatus()) : master;
}

bool cNetworkManager::GetChildProcessError() const {
    return (mMasterProcess && mMasterProcess->HasError()) || (mSecondProcess && mSecondProcess->HasError());
}
