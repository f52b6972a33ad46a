#pragma once
// Cloud saves of the local store stand-in: which clusters live in the cloud-save folder
// ("<user id>/CloudSaves/<name>" under the product's storage folder) and under which names.
#include <map>
#include <string>

#include "systemlib/storeplatform.h"

class CloudSaves : public CloudSaveService {
public:
    bool IsCloudCluster(int32_t cluster) override;
    std::string GetClusterFolder(int32_t cluster) override;
    std::string AddCluster(int32_t cluster, const std::string& folderName) override;
    std::string GetCloudSavesRoot() override;
    void CreateCloudSavesFolder() override;
    // Cloud-save slots (platform/store/cloudsaveslots.cpp): the cloud id is the cluster's folder name.
    int32_t GetNextFreeCloudSlot() override;
    bool HasSlotForCloudId(const std::string& cloudId) override;
    int32_t GetSlotForCloudId(const std::string& cloudId) override;
    void RegisterCloudIdForSlot(int32_t slot, const std::string& cloudId) override;
    std::string GetCloudIdForDuplicatedSlot(int32_t slot) override;
    void AddCloudClusterFolderNames(std::vector<std::string>& names) override;

private:
    std::map<int32_t, std::string> mFolderOfCluster;
    std::map<std::string, int32_t> mClusterOfFolder;
};

// The signed-in user of the local store stand-in.
class LocalStoreUser : public StoreUser {
public:
    explicit LocalStoreUser(uint64_t userId) : mUserId(userId) {}
    uint64_t GetUserId() override { return mUserId; }

private:
    uint64_t mUserId;
};
