// The cloud-save slots of the local store stand-in. A cloud cluster's folder name is its cloud
// id, so the two tables of CloudSaves answer both directions.
#include "platform/store/cloudsaves.h"

#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"

int32_t CloudSaves::GetNextFreeCloudSlot() {
    // The counter alone could name a slot added under a number of its own; a second cluster
    // there would take the first one's place in the save menus.
    int32_t slot = mNextSlotCounter + CLOUD_SAVES_SAVE_OFFSET;
    while (mFolderOfCluster.count(slot)) ++slot;
    return slot;
}

bool CloudSaves::HasSlotForCloudId(const std::string& cloudId) { return GetSlotForCloudId(cloudId) != -1; }

int32_t CloudSaves::GetSlotForCloudId(const std::string& cloudId) {
    auto it = mClusterOfFolder.find(cloudId);
    if (it == mClusterOfFolder.end()) return -1;
    // A slot later moved to another id no longer answers for this one.
    auto folder = mFolderOfCluster.find(it->second);
    return folder != mFolderOfCluster.end() && folder->second == cloudId ? it->second : -1;
}

std::string CloudSaves::GetCloudSaveFolderName(int32_t slot) {
    auto it = mFolderOfCluster.find(slot);
    return it == mFolderOfCluster.end() ? std::string() : it->second;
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
    // Folders the store brought from the cloud get slots in the order the listing gives them.
    const std::string root = GetCloudSavesRoot();
    std::vector<std::string> folders, files;
    if (!root.empty() && FileUtil::ListFolderEntries(root, folders, files)) {
        for (const std::string& folder : folders)
            if (!mClusterOfFolder.count(folder)) AddCluster(GetNextFreeCloudSlot(), folder);
    }
    for (const auto& [cluster, folder] : mFolderOfCluster) names.push_back("Cluster_" + std::to_string(cluster));
}
