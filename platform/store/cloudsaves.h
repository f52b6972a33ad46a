#pragma once
// Cloud saves of the local store stand-in. Cloud clusters live in folders under "CloudSaves/" in
// the store user's own storage folder ("<user id>/CloudSaves/<name>" under the product's folder),
// which the store keeps in its cloud by itself. This object numbers the cloud-save slots (above
// CLOUD_SAVES_SAVE_OFFSET, from a counter that moves on with every slot added, never onto a slot in
// use), maps each slot to its folder, lists the cloud clusters for the save menus, answers whether
// the store's cloud is on, and, in the client, reacts when the store changes a file of the
// hosted cluster while the game runs: the scripts reload it ("OnDynamicCloudSyncReload") or go
// back to the main menu ("OnDynamicCloudSyncMainMenu").
//
// Main thread only; the store's notification comes with the user session's RunCallbacks.
#include <map>
#include <string>
#include <vector>

#include "systemlib/storeplatform.h"

class StoreRemoteStorage;
class StoreUserSession;

// What the cloud saves ask of the game while it runs: whether it hosts a cluster (a local
// dedicated-server child runs, or this process is the server), the hosted cluster's folder as the
// scripts started it ("Cluster_<n>" or a cloud folder), that the session's cached save archive be
// dropped rather than written back over what the store brought, and the scripts' global functions.
class CloudSyncHost {
public:
    virtual ~CloudSyncHost() = default;
    virtual bool IsHosting() = 0;
    virtual std::string GetHostedClusterFolder() = 0;
    virtual void DiscardCachedSaveArchive() = 0;
    virtual void CallScriptGlobal(const char* name) = 0;
};
// Null while no game runs (nothing is hosted).
CloudSyncHost* GetCloudSyncHost();
void SetCloudSyncHost(CloudSyncHost* host);

class CloudSaves : public CloudSaveService {
public:
    CloudSaves() = default;
    ~CloudSaves() override;
    CloudSaves(const CloudSaves&) = delete;
    CloudSaves& operator=(const CloudSaves&) = delete;

    // The user's remote storage (null: none; every cloud question answers no). With
    // watchLocalChanges (the client) the store's local-file-change notification is registered
    // with the session.
    void Initialize(StoreUserSession* session, bool watchLocalChanges);
    bool IsWatchingLocalChanges() const { return mWatchedSession != nullptr; }

    bool IsCloudEnabled() override;
    bool IsCloudEnabledForAccount() override;
    void SetCloudEnabledForApp(bool enabled) override;

    bool IsCloudCluster(int32_t cluster) override;
    std::string GetClusterFolder(int32_t cluster) override;
    std::string AddCluster(int32_t cluster, const std::string& folderName) override;
    std::string GetCloudSavesRoot() override;
    void CreateCloudSavesFolder() override;
    // Cloud-save slots (platform/store/cloudsaveslots.cpp): the cloud id is the cluster's folder name.
    int32_t GetNextFreeCloudSlot() override;
    bool HasSlotForCloudId(const std::string& cloudId) override;
    int32_t GetSlotForCloudId(const std::string& cloudId) override;
    std::string GetCloudSaveFolderName(int32_t slot) override;
    void RegisterCloudIdForSlot(int32_t slot, const std::string& cloudId) override;
    std::string GetCloudIdForDuplicatedSlot(int32_t slot) override;
    void AddCloudClusterFolderNames(std::vector<std::string>& names) override;

    // The store changed local files (client only): see the class comment.
    void OnLocalFileChange();

private:
    StoreRemoteStorage* mCloudStorage = nullptr;
    StoreUserSession* mWatchedSession = nullptr;
    std::map<int32_t, std::string> mFolderOfCluster;
    std::map<std::string, int32_t> mClusterOfFolder;
    int32_t mNextSlotCounter = 1;
};

// The signed-in user of the local store stand-in.
class LocalStoreUser : public StoreUser {
public:
    explicit LocalStoreUser(uint64_t userId) : mUserId(userId) {}
    uint64_t GetUserId() override { return mUserId; }

private:
    uint64_t mUserId;
};
