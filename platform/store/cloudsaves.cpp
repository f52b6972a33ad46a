#include "platform/store/cloudsaves.h"

#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"

bool CloudSaves::IsCloudCluster(int32_t cluster) { return mFolderOfCluster.count(cluster) != 0; }

std::string CloudSaves::GetClusterFolder(int32_t cluster) {
    auto it = mFolderOfCluster.find(cluster);
    if (it == mFolderOfCluster.end()) return std::string();
    std::string folder;
    // In the older layout the user storage path is not the user's own folder.
    const std::string userId = PersistentStorage::GetUserIdFolder();
    if (PersistentStorage::GetUserSubfolder() != userId) folder = userId + "/";
    return folder + "CloudSaves/" + it->second;
}

std::string CloudSaves::AddCluster(int32_t cluster, const std::string& folderName) {
    mFolderOfCluster[cluster] = folderName;
    mClusterOfFolder[folderName] = cluster;
    return GetClusterFolder(cluster);
}

std::string CloudSaves::GetCloudSavesRoot() {
    const std::string userId = PersistentStorage::GetUserIdFolder();
    if (userId.empty()) return std::string();
    return PersistentStorage::GetStorageRoot() + userId + "/CloudSaves/";
}

void CloudSaves::CreateCloudSavesFolder() {
    const std::string userId = PersistentStorage::GetUserIdFolder();
    if (userId.empty()) return;
    EnsurePathExists(PersistentStorage::GetStorageRoot(), userId + "/CloudSaves/");
}
