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
