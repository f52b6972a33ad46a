/*
 * Keeps two tables, cluster number to folder name and back, and builds from them the paths under
 * "CloudSaves/". Initialize binds a session's remote storage, which the enabled checks and the
 * change handler then use; without one the checks answer false and no changes are read. When the
 * session reports a local change, OnLocalFileChange asks the process-wide CloudSyncHost for the
 * hosted cluster's folder. The first changed file inside that folder makes the host drop its
 * cached archive and call a script global.
 */
#include "platform/store/cloudsaves.h"

#include <atomic>

#include "platform/store/storeuser.h"
#include "systemlib/assert.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"

namespace {

// Not owned: it has to be reset to null before the host is destroyed, since OnLocalFileChange
// calls through whatever it loads.
std::atomic<CloudSyncHost*> gSyncHost{nullptr};

// The path's components, split at '/' and '\'.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            // Empty parts are dropped, so leading, doubled and trailing separators don't matter:
            // "/a//b/" gives "a" and "b".
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

// The folder's components appear in the path as a whole run: "Cluster_1" is not in ".../Cluster_12/...".
bool PathLiesInFolder(const std::string& path, const std::string& folder) {
    const std::vector<std::string> inPath = Components(path);
    const std::vector<std::string> inFolder = Components(folder);
    // A folder without components must be refused here, because std::equal on an empty range is
    // true and would match the path.
    if (inFolder.empty() || inFolder.size() > inPath.size()) return false;
    // For "/s/7/CloudSaves/A/save" (five components) and "7/CloudSaves/A" (three), starts 0 to 2
    // are possible and start 1 matches.
    for (size_t start = 0; start + inFolder.size() <= inPath.size(); ++start)
        if (std::equal(inFolder.begin(), inFolder.end(), inPath.begin() + static_cast<std::ptrdiff_t>(start)))
            return true;
    return false;
}

// Used for the log line only, where "7/CloudSaves/A" reads "7CloudSavesA"; the folder comparison
// needs the separators.
std::string Flattened(std::string text) {
    std::erase(text, '\\');
    std::erase(text, '/');
    return text;
}

const char* ChangeTypeName(StoreRemoteStorage::ChangeType type) {
    switch (type) {
        case StoreRemoteStorage::kFileUpdated:
            return "FileUpdated";
        case StoreRemoteStorage::kFileDeleted:
            return "Deleted";
        default:
            return "Unknown";
    }
}

}  // namespace

CloudSyncHost* GetCloudSyncHost() { return gSyncHost.load(); }
void SetCloudSyncHost(CloudSyncHost* host) { gSyncHost.store(host); }

CloudSaves::~CloudSaves() {
    // The registered lambda holds this object's pointer, so it must be withdrawn first; the
    // watched session has to be still alive here.
    if (mWatchedSession) mWatchedSession->UnregisterCallback(StoreCallbackRecord::kLocalFileChange);
    mFolderOfCluster.clear();
    mClusterOfFolder.clear();
}

void CloudSaves::Initialize(StoreUserSession* session, bool watchLocalChanges) {
    // A repeated call first drops the old registration, so that session must still exist. The
    // cluster tables are kept.
    if (mWatchedSession) mWatchedSession->UnregisterCallback(StoreCallbackRecord::kLocalFileChange);
    mWatchedSession = nullptr;
    mCloudStorage = session ? &session->GetRemoteStorage() : nullptr;
    if (session && watchLocalChanges) {
        // The record itself is ignored: it only signals that something changed, and the handler
        // fetches the changes by index.
        session->RegisterCallback(StoreCallbackRecord::kLocalFileChange,
                                  [this](const StoreCallbackRecord&) { OnLocalFileChange(); });
        mWatchedSession = session;
    }
}

bool CloudSaves::IsCloudEnabled() {
    return mCloudStorage && mCloudStorage->IsCloudEnabledForAccount() && mCloudStorage->IsCloudEnabledForApp();
}

bool CloudSaves::IsCloudEnabledForAccount() { return mCloudStorage && mCloudStorage->IsCloudEnabledForAccount(); }

void CloudSaves::SetCloudEnabledForApp(bool enabled) {
    if (mCloudStorage) mCloudStorage->SetCloudEnabledForApp(enabled);
}

bool CloudSaves::IsCloudCluster(int32_t cluster) { return mFolderOfCluster.count(cluster) != 0; }

std::string CloudSaves::GetClusterFolder(int32_t cluster) {
    auto it = mFolderOfCluster.find(cluster);
    if (it == mFolderOfCluster.end()) return std::string();
    std::string folder;
    // In the older layout the user storage path is not the user's own folder.
    const std::string userId = PersistentStorage::GetUserIdFolder();
    // For user "7" and folder "A" the result is "CloudSaves/A" when the user subfolder is "7",
    // otherwise "7/CloudSaves/A".
    if (PersistentStorage::GetUserSubfolder() != userId) folder = userId + "/";
    return folder + "CloudSaves/" + it->second;
}

std::string CloudSaves::AddCluster(int32_t cluster, const std::string& folderName) {
    // Moves on even when the cluster number is already known; the number itself is the caller's
    // choice.
    ++mNextSlotCounter;
    mFolderOfCluster[cluster] = folderName;
    mClusterOfFolder[folderName] = cluster;
    return GetClusterFolder(cluster);
}

std::string CloudSaves::GetCloudSavesRoot() {
    const std::string userId = PersistentStorage::GetUserIdFolder();
    // Without a user id the path would be a "CloudSaves/" folder belonging to no user; callers
    // test for the empty string.
    if (userId.empty()) return std::string();
    return PersistentStorage::GetStorageRoot() + userId + "/CloudSaves/";
}

void CloudSaves::CreateCloudSavesFolder() {
    const std::string userId = PersistentStorage::GetUserIdFolder();
    if (userId.empty()) return;
    // Has to stay the same path that GetCloudSavesRoot returns, which is where the cloud folders
    // are listed.
    EnsurePathExists(PersistentStorage::GetStorageRoot(), userId + "/CloudSaves/");
}

void CloudSaves::OnLocalFileChange() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SteamCloudSaves::OnLocalFileChange");
    CloudSyncHost* host = GetCloudSyncHost();
    if (!host || !host->IsHosting()) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SteamCloudSaves::OnLocalFileChange GetNetworkManager().IsHosting() return true");
    // A count of zero also keeps the loop below from using a null mCloudStorage.
    const int count = mCloudStorage ? mCloudStorage->GetLocalFileChangeCount() : 0;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
        "SteamCloudSaves::OnLocalFileChange mCloudStorage->GetLocalFileChangeCount() returned %u",
        static_cast<unsigned>(count));
    const std::string clusterFolder = host->GetHostedClusterFolder();
    for (int i = 0; i < count; ++i) {
        StoreRemoteStorage::ChangeType type = StoreRemoteStorage::kChangeInvalid;
        StoreRemoteStorage::PathType pathType = StoreRemoteStorage::kPathInvalid;
        const std::string name = mCloudStorage->GetLocalFileChange(i, &type, &pathType);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "SteamCloudSaves::OnLocalFileChange mCloudStorage->GetLocalFileChange(%u, &changeType, &pathType) "
            "returned %s changeType = %s",
            static_cast<unsigned>(i), name.c_str(), ChangeTypeName(type));
        ORVU_ASSERT_TEXT(pathType == StoreRemoteStorage::kPathAbsolute, "pathType == k_ERemoteStorageFilePathType_Absolute");
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "cluster_dir: \"%s\"", Flattened(clusterFolder).c_str());
        if (!PathLiesInFolder(name, clusterFolder)) continue;
        switch (type) {
            case StoreRemoteStorage::kFileUpdated:
                // The cached archive goes before the script global is called, so the script acts
                // once the old copy is dropped.
                host->DiscardCachedSaveArchive();
                host->CallScriptGlobal("OnDynamicCloudSyncReload");
                break;
            case StoreRemoteStorage::kFileDeleted:
                host->DiscardCachedSaveArchive();
                host->CallScriptGlobal("OnDynamicCloudSyncMainMenu");
                break;
            default:
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Error unknown ERemoteStorageLocalFileChange type %u",
                    static_cast<unsigned>(type));
                break;
        }
        // One notification causes at most one reaction: if an update and then a deletion are
        // listed for the hosted cluster, only the reload is called.
        return;
    }
}
