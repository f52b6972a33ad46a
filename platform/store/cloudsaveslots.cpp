// The cloud-save slots of the local store stand-in. A cloud cluster's folder name is its cloud
// id, so the two tables of CloudSaves answer both directions.
#include "platform/store/cloudsaves.h"

#include <algorithm>

#include "systemlib/persistentstorage.h"

int32_t CloudSaves::GetNextFreeCloudSlot() {
    int32_t highest = CLOUD_SAVES_SAVE_OFFSET;
    if (!mFolderOfCluster.empty()) highest = std::max(highest, mFolderOfCluster.rbegin()->first);
    return highest + 1;
}

bool CloudSaves::HasSlotForCloudId(const std::string& cloudId) { return GetSlotForCloudId(cloudId) != 0; }

int32_t CloudSaves::GetSlotForCloudId(const std::string& cloudId) {
    auto it = mClusterOfFolder.find(cloudId);
    if (it == mClusterOfFolder.end()) return 0;
    // A slot later moved to another id no longer answers for this one.
    auto folder = mFolderOfCluster.find(it->second);
    return folder != mFolderOfCluster.end() && folder->second == cloudId ? it->second : 0;
}

void CloudSaves::RegisterCloudIdForSlot(int32_t slot, const std::string& cloudId) { AddCluster(slot, cloudId); }

std::string CloudSaves::GetCloudIdForDuplicatedSlot(int32_t slot) {
    std::string id;
    do {
        id = PersistentStorage::GenerateRandomId();
    } while (HasSlotForCloudId(id));
    return id;
}

void CloudSaves::AddCloudClusterFolderNames(std::vector<std::string>& names) {
    for (const auto& [cluster, folder] : mFolderOfCluster) names.push_back("Cluster_" + std::to_string(cluster));
}
