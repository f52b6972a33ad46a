#pragma once
// What the system foundation asks of the store platform. The store layer (platform/store/)
// registers its implementation at start-up; a program without a store registers none, and every
// question then gets the "no store" answer from the caller's side (nothing installed, no user).
#include <cstdint>
#include <string>
#include <vector>

#include "systemlib/storeugc.h"  // the store's workshop interface

// The store's notion of the current user.
class StoreUser {
public:
    virtual ~StoreUser() = default;
    // The signed-in user's id; 0 when nobody is signed in.
    virtual uint64_t GetUserId() = 0;

    // What the store says about the session; the defaults are those of a store that reports
    // nothing beyond the user's id.
    // The account part of the id: its low 32 bits.
    uint32_t GetAccountId() { return static_cast<uint32_t>(GetUserId() & 0xFFFFFFFFu); }
    virtual bool IsLoggedOn() { return GetUserId() != 0; }
    // Empty on the default branch.
    virtual std::string GetBetaBranchName() { return std::string(); }
    virtual bool IsChinaLauncher() { return false; }
    // Two-letter country of the user's address.
    virtual std::string GetIPCountry() { return std::string(); }
    // The store's language name ("english", "koreana", ...).
    virtual std::string GetGameLanguage() { return "english"; }
    // Sets one of the user's statistics; false when the store does not keep it.
    virtual bool SetStat(const std::string& name, float value) { return false; }
};

// The product's store application id.
inline constexpr uint32_t kStoreAppId = 2100000001;
// The store application id of the product's mod tools, which create its workshop items.
inline constexpr uint32_t kStoreCreatorAppId = 2100000002;

StoreUser* GetStoreUser();
void SetStoreUser(StoreUser* user);

// Cloud saves: clusters kept in the store's cloud live in folders of their own under the user
// storage path ("CloudSaves/" and a generated name).
class CloudSaveService {
public:
    virtual ~CloudSaveService() = default;
    virtual bool IsCloudCluster(int32_t cluster) = 0;
    // The cluster's folder relative to the user storage path; empty when it is not a cloud cluster.
    virtual std::string GetClusterFolder(int32_t cluster) = 0;
    // Records the cluster under a folder name and returns GetClusterFolder of it.
    virtual std::string AddCluster(int32_t cluster, const std::string& folderName) = 0;
    // Where the cloud clusters live; empty while no store user is known.
    virtual std::string GetCloudSavesRoot() = 0;
    virtual void CreateCloudSavesFolder() = 0;
    // Whether the store's cloud is on, for the account and the application both, or for the
    // account; and the application's switch. A store without cloud storage says no.
    virtual bool IsCloudEnabled() { return false; }
    virtual bool IsCloudEnabledForAccount() { return false; }
    virtual void SetCloudEnabledForApp(bool enabled) {}

    // Cloud-save slots: the scripts number cloud clusters above CLOUD_SAVES_SAVE_OFFSET, and each
    // is kept in the cloud under a cloud id (the [NETWORK] cluster_cloud_id of its cluster.ini).
    // The slot the next cloud cluster takes: the offset plus a counter that every added slot
    // moves on, past any slot in use.
    virtual int32_t GetNextFreeCloudSlot() = 0;
    virtual bool HasSlotForCloudId(const std::string& cloudId) = 0;
    // The slot kept under the cloud id; -1 when there is none.
    virtual int32_t GetSlotForCloudId(const std::string& cloudId) = 0;
    // The cloud id (folder name) of the slot; empty when it is not a cloud slot.
    virtual std::string GetCloudSaveFolderName(int32_t slot) { return std::string(); }
    virtual void RegisterCloudIdForSlot(int32_t slot, const std::string& cloudId) = 0;
    // The cloud id a copy of the slot takes: a new one, never the id of a slot in use.
    virtual std::string GetCloudIdForDuplicatedSlot(int32_t slot) = 0;
    // Gives the folders found in the cloud-save folder slots of their own, then appends
    // "Cluster_" + slot for every cloud slot, as the folders of local slots are named.
    virtual void AddCloudClusterFolderNames(std::vector<std::string>& names) = 0;
};

// Slots above this number are cloud-save slots.
inline constexpr int32_t CLOUD_SAVES_SAVE_OFFSET = 100000;

CloudSaveService* GetCloudSaveService();
void SetCloudSaveService(CloudSaveService* service);

// The install folder of an installed, non-legacy workshop item; false (folder untouched) when
// there is no store or the item is not installed. With logFailure, a store that reports the item
// installed but cannot name its folder is logged.
bool GetInstalledItemFolder(uint64_t itemId, std::string& folder, bool logFailure);

// The store's chat word filter.
class StoreTextFilter {
public:
    virtual ~StoreTextFilter() = default;
    // Writes the filtered text into out (at most size bytes, zero-terminated) and returns the
    // number of characters the filter replaced.
    virtual int FilterText(int context, uint64_t senderStoreId, const char* text, char* out, uint32_t size) = 0;
};

StoreTextFilter* GetStoreTextFilter();
void SetStoreTextFilter(StoreTextFilter* filter);

// Runs the text through the registered filter, as StoreTextFilter::FilterText does. Without a
// store filter nothing is filtered: the text is copied (cut to fit) and 0 returned.
int StoreFilterText(int context, uint64_t senderStoreId, const char* text, char* out, uint32_t size);
