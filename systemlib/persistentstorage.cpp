/*
 * Builds the paths of the game's saves from a few process-wide texts and reads, writes, erases and
 * checks the files there, whether they lie in plain folders or inside a shard's zip archive.
 * Start-up code sets the texts; the path getters combine them anew at each call. The calls that
 * take a folder and a name pass through ComposeNamedPath, which rules on the name before a file is
 * touched, and then split into an archive branch and a plain one. Outcomes go to the caller's
 * callback on the same thread, before the call returns. Failed saves are also counted for the one
 * thread that has opened the count.
 */
#include "systemlib/persistentstorage.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/pathpolicy.h"
#include "systemlib/processflavour.h"
#include "systemlib/storeplatform.h"
#include "systemlib/zippedfolder.h"
#include "util/pcg32.h"
#include "util/stringutil.h"
#include "util/zip/ziphash.h"

namespace {

// The storage texts: set at start-up and when sessions start and end, read by every path operation.
struct StorageState {
    // Guards the texts below. It is not recursive, so a function given to ReadState or ChangeState
    // must not call a getter or setter of this class, which would lock it again.
    std::mutex lock;
    // Ends in a separator: SetStorageRoot adds a missing one, and CreateAgreementsFolders appends
    // folder names directly to it.
    std::string root = "APP:Orvu/";
    std::string configurationFolder = "Gloamreach";
    // Either empty or a text with a separator at both ends, such as "/123/" or a lone "/".
    // GetUserStoragePath joins it straight to the configuration folder, so the leading one is
    // needed.
    std::string userSubfolder;
    // Empty, or the folder name with one separator after it, such as "123/"; GetUserIdFolder cuts
    // that last character off.
    std::string userIdFolder;
    std::string currentCluster = "Cluster_1";
    std::string currentShard = "Master";
    // Empty means no override; GetSavePath then falls back to the client save path.
    std::string savePathOverride;
};

// Built at the first call, so code that runs during static initialisation can already use the
// texts.
StorageState& State() {
    static StorageState state;
    return state;
}

// The result is a string of its own, built before the guard is released, so callers keep no
// reference into the shared state. A path put together from several reads takes the lock once for
// each of them.
template <typename Read>
std::string ReadState(Read read) {
    StorageState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return read(state);
}

// All assignments made in one Change function appear together to readers. CreateUserFolders relies
// on this to switch both user texts at once.
template <typename Change>
void ChangeState(Change change) {
    StorageState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    change(state);
}

// The object most recently constructed, or null when that one is gone.
std::atomic<PersistentStorage*> sInstance{nullptr};

// The count of failed saves over one stretch of work, and the thread whose saves it takes.
struct SaveFailureCount {
    // Guards the fields below, since saves may fail on threads other than the owner.
    std::mutex lock;
    bool open = false;
    // Meaningful only while open is true; CountFailedSave compares it with the calling thread.
    std::thread::id owner;
    uint64_t failures = 0;
};

SaveFailureCount& Failures() {
    static SaveFailureCount count;
    return count;
}

// Tells the outcome to the callback, if there is one and it is bound. The call is made directly,
// so the data pointer needs to live only until the callback returns; a callback that wants the
// bytes later must copy them.
void Report(const StorageCallback* callback, bool success, const std::string& path, const uint8_t* data, int32_t size,
            int32_t userValue, void* userContext) {
    if (callback && callback->IsBound()) callback->Call(success, path, data, size, userValue, userContext);
}

// The save's path with the system's reason, so a full disk or a lost permission reads as such.
void LogSaveFailure(const std::string& path, int error) {
    // Zero means that no system reason came with the failure, as with a save into an archive or a
    // refused size, so the line is written without one.
    if (error != 0)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[CRITICAL] Failed to save file: %s (%s)", path.c_str(),
            std::strerror(error));
    else
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[CRITICAL] Failed to save file: %s", path.c_str());
    LogPathFingerprint(path);
}

void OnModConfigFolderDeleted(void*, bool success, const char* path, const uint8_t*, int32_t, int32_t, void*) {
    if (!success) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to delete mod config directory %s", path);
}

// An empty path becomes "/", and a path ending in a backslash is left as it is, since either
// separator counts.
std::string WithTrailingSeparator(std::string path) {
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    return path;
}

}  // namespace

PersistentStorage::PersistentStorage() {
    // Set before the object is published, so whoever obtains it through GetPersistentStorage finds
    // it ready.
    mReady = true;
    sInstance.store(this);
}

// Withdraws the global pointer only if it still names this object; a newer instance that has
// replaced it stays registered. The local copy is needed because compare_exchange_strong
// overwrites its first argument when the comparison fails.
PersistentStorage::~PersistentStorage() {
    PersistentStorage* self = this;
    sInstance.compare_exchange_strong(self, nullptr);
}

PersistentStorage* GetPersistentStorage() { return sInstance.load(); }

// Starts a count at zero for the calling thread. There is one count for the process, so opening it
// again, from whichever thread, discards the earlier figure and moves ownership.
void PersistentStorage::OpenSaveFailureCount() {
    SaveFailureCount& count = Failures();
    std::lock_guard<std::mutex> guard(count.lock);
    count.open = true;
    count.owner = std::this_thread::get_id();
    count.failures = 0;
}

// Stops the counting of failed saves but keeps the figure, so GetSaveFailureCount can still be
// read after closing. The next opening clears it.
void PersistentStorage::CloseSaveFailureCount() {
    SaveFailureCount& count = Failures();
    std::lock_guard<std::mutex> guard(count.lock);
    count.open = false;
}

uint64_t PersistentStorage::GetSaveFailureCount() {
    SaveFailureCount& count = Failures();
    std::lock_guard<std::mutex> guard(count.lock);
    return count.failures;
}

// True only on the thread that opened the count, while it is open. WriteFile asks this before it
// ties a save in a shared archive to the count.
bool PersistentStorage::IsCountingSaveFailures() {
    SaveFailureCount& count = Failures();
    std::lock_guard<std::mutex> guard(count.lock);
    return count.open && count.owner == std::this_thread::get_id();
}

// Failures on other threads, or while the count is closed, are ignored. The test and the increment
// share one lock, so the count cannot change owner between them.
void PersistentStorage::CountFailedSave() {
    SaveFailureCount& count = Failures();
    std::lock_guard<std::mutex> guard(count.lock);
    if (count.open && count.owner == std::this_thread::get_id()) ++count.failures;
}

// Adds a number of saves at once, without the test of thread and open flag that CountFailedSave
// makes, so the call has effect from any thread.
void PersistentStorage::CountLostSaves(uint64_t saves) {
    SaveFailureCount& count = Failures();
    std::lock_guard<std::mutex> guard(count.lock);
    count.failures += saves;
}

void PersistentStorage::SetStorageRoot(const std::string& path) {
    ChangeState([&](StorageState& s) { s.root = WithTrailingSeparator(path); });
}
void PersistentStorage::SetConfigurationFolder(const std::string& folder) {
    ChangeState([&](StorageState& s) { s.configurationFolder = folder; });
}
void PersistentStorage::SetCurrentCluster(const std::string& clusterFolder) {
    ChangeState([&](StorageState& s) { s.currentCluster = clusterFolder; });
}
void PersistentStorage::SetSavePathOverride(const std::string& path) {
    ChangeState([&](StorageState& s) { s.savePathOverride = path; });
}
void PersistentStorage::SetCurrentShard(const std::string& shardFolder) {
    ChangeState([&](StorageState& s) { s.currentShard = shardFolder; });
}
// "123" is stored as "/123/", and an empty name as "/", which puts the user's files directly in
// the configuration folder. After either, GetUserStoragePath ends in a separator.
void PersistentStorage::SetOwnerFolder(const std::string& name) {
    ChangeState([&](StorageState& s) { s.userSubfolder = name.empty() ? "/" : WithTrailingSeparator("/" + name); });
}
void PersistentStorage::SetCloudFolder(const std::string& name) {
    ChangeState([&](StorageState& s) { s.userIdFolder = name.empty() ? std::string() : WithTrailingSeparator(name); });
}
// Puts back the same values that StorageState starts with; a default changed in one place must be
// changed in the other. The user texts become empty, so the user folder has to be set again before
// paths are built on it.
void PersistentStorage::ResetState() {
    ChangeState([](StorageState& s) {
        s.root = "APP:Orvu/";
        s.configurationFolder = "Gloamreach";
        s.userSubfolder.clear();
        s.userIdFolder.clear();
        s.currentCluster = "Cluster_1";
        s.currentShard = "Master";
        s.savePathOverride.clear();
    });
}

std::string PersistentStorage::GetRootSetting() {
    return ReadState([](StorageState& s) { return s.root; });
}
std::string PersistentStorage::GetConfigurationFolder() {
    return ReadState([](StorageState& s) { return s.configurationFolder; });
}
std::string PersistentStorage::GetCurrentShardName() {
    return ReadState([](StorageState& s) { return s.currentShard; });
}
std::string PersistentStorage::GetSavePathOverride() {
    return ReadState([](StorageState& s) { return s.savePathOverride; });
}

// With the defaults this yields "APP:Orvu//Gloamreach/": the root brings its own separator and
// another is added.
std::string PersistentStorage::GetStorageRoot() {
    return ReadState([](StorageState& s) { return s.root + "/" + s.configurationFolder + "/"; });
}

// Ends in a separator only once SetOwnerFolder or CreateUserFolders has filled the user subfolder.
// The cluster and client save paths append their names directly, so one of those calls has to come
// first.
std::string PersistentStorage::GetUserStoragePath() {
    return ReadState([](StorageState& s) { return s.root + "/" + s.configurationFolder + s.userSubfolder; });
}

// The dedicated server has no client saves: its saves are the shard's.
std::string PersistentStorage::GetClientSavePath() {
    return IsDedicatedServer() ? GetShardFolder() + "save/" : GetUserStoragePath() + "client_save/";
}

// The override counts for clients only; a dedicated server keeps to its shard's save folder
// whatever was set.
std::string PersistentStorage::GetSavePath() {
    if (IsDedicatedServer()) return GetClientSavePath();
    std::string override = GetSavePathOverride();
    return override.empty() ? GetClientSavePath() : override;
}

std::string PersistentStorage::GetClusterFolder() {
    std::string cluster = ReadState([](StorageState& s) { return s.currentCluster; });
    return GetUserStoragePath() + cluster + "/";
}

std::string PersistentStorage::GetShardFolder() { return GetClusterFolder() + GetCurrentShardName() + "/"; }

// A prefix wins: "a" and "log.txt" give "a_log.txt" in the storage root. Without one, only a
// dedicated server whose shard lies in an archive gets a path, named after cluster and shard, such
// as "Cluster_1_Master_log.txt". An empty result means there is no secondary log.
std::string PersistentStorage::GetSecondaryLogPath(const std::string& prefix, const char* logName) {
    if (!prefix.empty()) return GetStorageRoot() + prefix + "_" + logName;
    if (!IsDedicatedServer() || !IsPathInZippedFolder(GetShardFolder())) return std::string();
    return GetStorageRoot() + ReadState([](StorageState& s) { return s.currentCluster; }) + "_" +
           GetCurrentShardName() + "_" + logName;
}

// The archive stands beside where the shard's folder would be: "Master/" and "Master.zip" share
// the cluster folder.
std::string PersistentStorage::GetShardArchivePath() { return GetClusterFolder() + GetCurrentShardName() + ".zip"; }

std::string PersistentStorage::GetAgreementsFolder() {
    return ReadState([](StorageState& s) { return s.root + "/Agreements/Gloamreach/"; });
}

// Undoes the form SetOwnerFolder stores: "/123/" has five characters, and the three from index 1
// give "123". A lone "/" or an empty text gives an empty name, which CreateShardFolder takes to
// mean that there is no user level.
std::string PersistentStorage::GetUserSubfolder() {
    return ReadState([](StorageState& s) {
        return s.userSubfolder.size() > 2 ? s.userSubfolder.substr(1, s.userSubfolder.size() - 2) : std::string();
    });
}

std::string PersistentStorage::GetUserIdFolder() {
    return ReadState([](StorageState& s) {
        return s.userIdFolder.size() > 1 ? s.userIdFolder.substr(0, s.userIdFolder.size() - 1) : std::string();
    });
}

// Names the folder of a cluster slot, without a trailing separator. A slot the cloud service
// already knows takes the service's folder; otherwise it is "Cluster_" and the number, so 3 gives
// "Cluster_3". Without the prefix the result is relative to the user folder.
std::string PersistentStorage::GetClusterPath(uint32_t cluster, bool withPrefix, bool createInCloud) {
    const std::string user = GetUserStoragePath();
    std::string path = withPrefix ? user : std::string();
    const std::string plain = "Cluster_" + std::to_string(cluster);
    CloudSaveService* cloud = GetCloudSaveService();
    if (cloud && cloud->IsCloudCluster(static_cast<int32_t>(cluster)))
        return path + cloud->GetClusterFolder(static_cast<int32_t>(cluster));
    // A new cloud slot is made only where no local folder of that number exists, so an existing
    // local cluster keeps its place. The test uses the full user path even when the caller asked
    // for a relative result.
    if (createInCloud && cloud && !FileUtil::DirectoryExists(user + plain))
        return path + cloud->AddCluster(static_cast<int32_t>(cluster), GenerateRandomId());
    return path + plain;
}

// Folds two 32-bit draws into one 64-bit value by shifts and additions and returns it as hex text.
// The sums may carry and the highest bits are shifted out, so masks, shifts and their order all
// shape the id a given generator state yields.
std::string PersistentStorage::GenerateRandomId() {
    const uint64_t a = pcg32_rand32();
    const uint64_t b = pcg32_rand32();
    uint64_t v = a << 8;
    v += a & 0xF0;
    v <<= 8;
    v += a & 0xF00;
    v <<= 4;
    v += b & 0xFFF00000u;
    v <<= 4;
    const uint64_t pairs[4][2] = {
        {a & 0xF000, b & 0xF0000}, {a & 0xF0000, b & 0xF000}, {a & 0xF00000, b & 0xF00}, {a & 0xF000000, b & 0xF0}};
    for (const auto& pair : pairs) {
        v += pair[0];
        v <<= 4;
        v += pair[1];
        v <<= 4;
    }
    v += a & 0xF0000000u;
    v <<= 4;
    v += b & 0xF;
    return FormatHex64(v);
}

// Makes each parent before the folders inside it; the order of the calls matters for a fresh root.
void PersistentStorage::CreateAgreementsFolders() {
    const std::string root = GetRootSetting();
    FileUtil::MakeDirectory(root);
    FileUtil::MakeDirectory(root + "Agreements/");
    FileUtil::MakeDirectory(root + "Agreements/" + "Gloamreach/");
    FileUtil::MakeDirectory(root + GetConfigurationFolder() + "/");
}

// Chooses the user's folder from the store's user id, stores the choice and makes the save
// folders. For id 123 the files go to "123/" under the storage root; without a store or with id 0
// they go directly into the storage root.
void PersistentStorage::CreateUserFolders() {
    const std::string base = GetStorageRoot();
    FileUtil::MakeDirectory(base);
    std::string userSubfolder = "/";
    std::string userIdFolder;
    std::string userFolder = base;
    StoreUser* store = GetStoreUser();
    const uint64_t id = store ? store->GetUserId() : 0;
    if (id != 0) {
        const std::string idText = std::to_string(id);
        userIdFolder = idText + "/";
        userSubfolder = "/" + idText + "/";
        userFolder = base + idText + "/";
        if (!FileUtil::DirectoryExists(userFolder)) FileUtil::MakeDirectory(userFolder);
        // The older layout keeps everything directly in the configuration folder.
        if (FileUtil::DirectoryExists(base + "client_save/")) {
            // Only the path falls back to the older layout. The user id folder keeps the id, so
            // GetUserIdFolder still returns it.
            userFolder = base;
            userSubfolder.assign(1, '/');
        }
    }
    ChangeState([&](StorageState& s) {
        s.userSubfolder = userSubfolder;
        s.userIdFolder = userIdFolder;
    });
    const std::string clientSave = userFolder + "client_save/";
    FileUtil::MakeDirectory(clientSave);
    for (const char* folder :
         {"mod_config_data/", "event_match_stats/", "world_presets/", "server_temp", "client_temp", "session"})
        FileUtil::MakeDirectory(clientSave + folder);
    if (CloudSaveService* cloud = GetCloudSaveService()) cloud->CreateCloudSavesFolder();
}

// Works from the storage root down to the shard, parents first. The user level is made only when
// there is one, and a shard kept in an archive gets no folder of its own.
void PersistentStorage::CreateShardFolder() {
    FileUtil::MakeDirectory(GetStorageRoot());
    const std::string owner = GetUserSubfolder();
    if (!owner.empty()) FileUtil::MakeDirectory(GetUserStoragePath());
    FileUtil::MakeDirectory(GetClusterFolder());
    const std::string shard = GetShardFolder();
    if (!IsPathInZippedFolder(shard)) FileUtil::MakeDirectory(shard);
}

// Extends CreateShardFolder with the save folder and its subfolders, as directories or as archive
// entries.
void PersistentStorage::CreateShardFolders() {
    CreateShardFolder();
    const std::string shard = GetShardFolder();
    static constexpr const char* kSaveFolders[] = {"mod_config_data/", "event_match_stats/", "world_presets/",
                                                   "server_temp",      "client_temp",        "session"};
    // A shard kept as its archive gets the same folders as entries, each only after the earlier
    // ones; an archive that has them all is not written.
    if (IsPathInZippedFolder(shard)) {
        zip_t* archive = OpenZip(GetShardArchivePath());
        if (!archive) return;
        bool changed = false;
        const auto add = [&](std::string folder) {
            // Folder entries in a zip carry a trailing slash, so "save/session" is looked up and
            // added as "save/session/". Without it the lookup would miss the existing entry.
            if (folder.back() != '/') folder += '/';
            if (ZipHasEntry(archive, folder)) return true;
            // Set before the attempt, so the archive is closed through CloseZipArchive even when
            // adding this folder fails.
            changed = true;
            return ZipAddFolder(archive, folder);
        };
        bool ok = add("save/");
        // The && skips the remaining folders after the first failure.
        for (const char* folder : kSaveFolders) ok = ok && add(std::string("save/") + folder);
        if (changed) {
            CloseZipArchive(archive);
        } else {
            ReleaseZipArchive(archive);
        }
        return;
    }
    const std::string save = shard + "save/";
    FileUtil::MakeDirectory(save);
    for (const char* folder : kSaveFolders) FileUtil::MakeDirectory(save + folder);
}

namespace {
// The folder the access checks test: the user folder; a dedicated server's shard folder, or its
// cluster folder when the shard is kept as an archive.
std::string AccessCheckFolder() {
    if (!IsDedicatedServer()) return WithTrailingSeparator(PersistentStorage::GetUserStoragePath());
    const std::string shard = PersistentStorage::GetShardFolder();
    return IsPathInZippedFolder(shard) ? PersistentStorage::GetClusterFolder() : shard;
}
}  // namespace

// Proves access by a full round trip: one byte is written, the file closed, opened again and
// compared. The test file is removed afterwards whenever it could be opened for writing, even if a
// later step failed.
bool PersistentStorage::CheckWriteAccess() {
    const std::string path = AccessCheckFolder() + "write_test";
    bool ok = false;
    if (FILE* out = FileUtil::OpenFile(path, "wb")) {
        const bool written = std::fwrite(".", 1, 1, out) == 1;
        // Buffered output may reach the disk only at closing, so a full disk can show here
        // although fwrite succeeded.
        const bool closed = std::fclose(out) == 0;
        if (written && closed) {
            if (FILE* in = FileUtil::OpenFile(path, "rb")) {
                char back[2] = {0, 0};
                // Compares two bytes, the dot and the terminator after it; the second byte of the
                // buffer stays 0 because only one is read.
                ok = std::fread(back, 1, 1, in) == 1 && std::memcmp(back, ".", 2) == 0;
                std::fclose(in);
            }
        }
        FileUtil::Remove(path);
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Check for write access: %s", ok ? "TRUE" : "FALSE");
    return ok;
}

// Tests only that the root folder exists; no file is opened.
bool PersistentStorage::CheckReadAccess() {
    const bool ok = FileUtil::DirectoryExists(GetRootSetting());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Check for read access: %s", ok ? "TRUE" : "FALSE");
    return ok;
}

bool PersistentStorage::GetFreeDiskSpace(uint64_t& outBytes) {
    const std::string path = AccessCheckFolder();
    if (FileUtil::GetFreeSpace(path, outBytes)) return true;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to get free hard drive sapce for: %s", path.c_str());
    return false;
}

void PersistentStorage::ResetModConfigData() {
    // May live on the stack because DeleteSaveFolder reports before it returns.
    StorageCallback callback{nullptr, OnModConfigFolderDeleted};
    DeleteSaveFolder(GetClientSavePath(), "mod_config_data", &callback, 0, nullptr);
    // Mods write their settings there from now on, not only after the next start.
    FileUtil::MakeDirectory(GetClientSavePath() + "mod_config_data/");
}

// Refuses the call, and tells the callback so, while the object is not ready. Callers must return
// at once on false, because the callback has then had its one report.
bool PersistentStorage::ReadyCheck(const std::string& path, const StorageCallback* callback, int32_t userValue,
                                   void* userContext) const {
    if (mReady) return true;
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Trying to use file system too early!");
    Report(callback, false, path, nullptr, 0, userValue, userContext);
    return false;
}

// Joins folder and name into fullPath and rules on the result. On refusal it reports the bare name
// to the callback itself, so callers just return; fullPath has been filled by then and must not be
// used. For a folder the last part of the name is not checked, so an empty name stands for the
// folder given.
bool PersistentStorage::ComposeNamedPath(const std::string& folder, const std::string& name, NameUse use,
                                         std::string& fullPath, const StorageCallback* callback, int32_t userValue,
                                         void* userContext) {
    bool allowed = true;
    fullPath = folder + name;
    if (use != NameUse::kFolder) {
        // A file name: "", "." and ".." (alone or after a separator) name the folder itself or
        // its parent.
        const std::string last = name.substr(name.find_last_of("/\\") + 1);
        allowed = last != "" && last != "." && last != "..";
    }
    if (use == NameUse::kRuledFile) {
        // Counts each ".." anywhere in the name, also within a file name: "../../x" has two and
        // passes, "../../../x" has three and is refused.
        int climbs = 0;
        for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at + 2)) ++climbs;
        allowed = allowed && climbs <= 2;
        static const std::string kSaveUp = "/save/../";
        size_t at = fullPath.find(kSaveUp);
        // Drops a step into the save folder and straight out again: "Master/save/" with "../x"
        // becomes "Master/x". Only the first occurrence is replaced, and "client_save/../" does
        // not match, since the text needs a separator before "save". The root test below must
        // follow this, so that it judges the path actually used.
        if (at != std::string::npos) fullPath.replace(at, kSaveUp.size(), 1, '/');
    }
    // Whatever the name says, the file stays inside the storage root.
    allowed = allowed && PathPolicy::IsInsideRoot(GetRootSetting(), fullPath);
    if (allowed) return true;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Filename [%s] is not allowed by PersistentStorage.", name.c_str());
    Report(callback, false, name, nullptr, 0, userValue, userContext);
    return false;
}

// Loads the whole file, from the archive or the disk, and hands it to the callback. Nothing is
// kept: the buffer ends with this call.
bool PersistentStorage::ReadFile(const std::string& path, const StorageCallback* callback, int32_t userValue,
                                 void* userContext) {
    std::vector<uint8_t> data;
    bool ok;
    if (IsPathInZippedFolder(path)) {
        std::string archivePath, entryPath;
        SplitZippedFolderPath(path, archivePath, entryPath);
        zip_t* archive = OpenZippedFolder(archivePath);
        // The callback takes a signed 32-bit size, so a larger entry counts as a failure instead
        // of being cut; the plain branch passes the same limit to ReadWholeFile.
        ok = archive && ReadZipEntry(archive, entryPath, data) && data.size() <= INT32_MAX;
        ReleaseZipArchive(archive);
    } else {
        ok = FileUtil::ReadWholeFile(path, data, INT32_MAX);
    }
    if (!ok) {
        Report(callback, false, path, nullptr, 0, userValue, userContext);
        return false;
    }
    const auto size = static_cast<int32_t>(data.size());
    // A zero byte follows the content but is not part of the reported size, so text can be read as
    // a C string. An empty file thus gives size 0 with a valid pointer.
    data.push_back(0);
    Report(callback, true, path, data.data(), size, userValue, userContext);
    return true;
}

// A negative size, or null data with a size above 0, fails without touching a file; null with size
// 0 writes an empty one. The error output is cleared first and can be set only by the plain
// branch.
bool PersistentStorage::WriteFile(const std::string& path, const void* data, int32_t size,
                                  const StorageCallback* callback, int32_t userValue, void* userContext, int* error) {
    if (error) *error = 0;
    bool ok = size >= 0 && (data || size == 0);
    if (ok) {
        if (IsPathInZippedFolder(path)) {
            ok = WriteZippedFolderFile(path, data, static_cast<uint64_t>(size));
            // Written, or waiting in the shared archive: then the archive's fate is this save's.
            if (ok && IsCountingSaveFailures()) NoteCountedSaveInSharedArchive(path);
        } else {
            ok = FileUtil::WriteWholeFile(path, data, static_cast<size_t>(size), 0644, error);
        }
    }
    // Each failed write is counted here, so callers must count only the refusals that come before
    // WriteFile; otherwise one save would count twice.
    if (!ok) CountFailedSave();
    Report(callback, ok, path, nullptr, 0, userValue, userContext);
    return ok;
}

void PersistentStorage::GetPersistentString(const std::string& folder, const std::string& name,
                                            const StorageCallback* callback, int32_t userValue, void* userContext) {
    if (!ReadyCheck(folder + name, callback, userValue, userContext)) return;
    std::string path;
    if (!ComposeNamedPath(folder, name, NameUse::kRuledFile, path, callback, userValue, userContext)) return;
    ReadFile(path, callback, userValue, userContext);
}

// A save refused for its name or for coming too early is counted as failed, like one that could
// not be written. Only the latter is logged as a save failure, since the two checks write their
// own lines.
void PersistentStorage::SetPersistentString(const std::string& folder, const std::string& name, const void* data,
                                            int32_t size, const StorageCallback* callback, int32_t userValue,
                                            void* userContext) {
    std::string path;
    if (!ReadyCheck(folder + name, callback, userValue, userContext) ||
        !ComposeNamedPath(folder, name, NameUse::kRuledFile, path, callback, userValue, userContext)) {
        CountFailedSave();
        return;
    }
    int error = 0;
    if (!WriteFile(path, data, size, callback, userValue, userContext, &error)) LogSaveFailure(path, error);
}

void PersistentStorage::ErasePersistentString(const std::string& folder, const std::string& name,
                                              const StorageCallback* callback, int32_t userValue, void* userContext) {
    std::string path;
    if (!ComposeNamedPath(folder, name, NameUse::kRuledFile, path, callback, userValue, userContext)) return;
    bool ok;
    if (IsPathInZippedFolder(path)) {
        ok = ChangeZippedFolder(path, [](zip_t* archive, const std::string& entry) {
            zip_int64_t index = ZipNameIndex::Lookup(archive, entry.c_str());
            // A negative index means the archive has no such entry, and the erase then reports
            // failure.
            return index >= 0 && zip_delete(archive, static_cast<zip_uint64_t>(index)) == 0;
        });
    } else {
        ok = FileUtil::Remove(path) == 0;
    }
    Report(callback, ok, path, nullptr, 0, userValue, userContext);
}

// Checks the name as a plain file name: the limit on ".." and the shortening of "/save/../" do not
// apply here, though the path must still lie inside the storage root. The callback's success flag
// carries the answer, so a refused name looks like a missing file.
void PersistentStorage::CheckPersistentStringExists(const std::string& folder, const std::string& name,
                                                    const StorageCallback* callback, int32_t userValue,
                                                    void* userContext) {
    std::string path;
    if (!ComposeNamedPath(folder, name, NameUse::kFile, path, callback, userValue, userContext)) return;
    bool exists = false;
    if (IsPathInZippedFolder(path)) {
        std::string archivePath, entryPath;
        SplitZippedFolderPath(path, archivePath, entryPath);
        if (zip_t* archive = OpenZippedFolder(archivePath)) {
            exists = ZipHasEntry(archive, entryPath);
            ReleaseZipArchive(archive);
        }
    } else if (!FileUtil::DirectoryExists(path)) {  // a folder opens for reading too
        if (FILE* file = FileUtil::OpenFile(path, "r")) {
            std::fclose(file);
            exists = true;
        }
    }
    Report(callback, exists, path, nullptr, 0, userValue, userContext);
}

void PersistentStorage::DeleteSaveFolder(const std::string& folder, const std::string& name,
                                         const StorageCallback* callback, int32_t userValue, void* userContext) {
    std::string path;
    if (!ComposeNamedPath(folder, name, NameUse::kFolder, path, callback, userValue, userContext)) return;
    bool ok;
    if (IsPathInZippedFolder(path)) {
        ok = ChangeZippedFolder(path, ZipDeleteFolder);
    } else {
        ok = FileUtil::DeleteDirectory(path);
    }
    Report(callback, ok, path, nullptr, 0, userValue, userContext);
}

// Adds the separator GetClusterPath leaves out. It never creates a cloud slot, so reading or
// erasing in an unused slot leaves the cloud service's list alone.
std::string PersistentStorage::ClusterSlotFolder(uint32_t cluster) {
    return GetClusterPath(cluster, true, false) + "/";
}

// "Master" and "x" give "Master/save/x", the place where that shard keeps its saves; a null shard
// puts the name directly in the cluster's folder.
std::string PersistentStorage::ClusterSlotName(const char* shard, const std::string& name) {
    return shard ? std::string(shard) + "/save/" + name : name;
}

void PersistentStorage::GetPersistentStringInClusterSlot(uint32_t cluster, const char* shard, const std::string& name,
                                                         const StorageCallback* callback, int32_t userValue,
                                                         void* userContext) {
    GetPersistentString(ClusterSlotFolder(cluster), ClusterSlotName(shard, name), callback, userValue, userContext);
}

void PersistentStorage::SetPersistentStringInClusterSlot(uint32_t cluster, const char* shard, const std::string& name,
                                                         const void* data, int32_t size,
                                                         const StorageCallback* callback, int32_t userValue,
                                                         void* userContext) {
    SetPersistentString(ClusterSlotFolder(cluster), ClusterSlotName(shard, name), data, size, callback, userValue,
                        userContext);
}

void PersistentStorage::ErasePersistentStringInClusterSlot(uint32_t cluster, const char* shard, const std::string& name,
                                                           const StorageCallback* callback, int32_t userValue,
                                                           void* userContext) {
    ErasePersistentString(ClusterSlotFolder(cluster), ClusterSlotName(shard, name), callback, userValue, userContext);
}

// Takes the path as given: the name rules and the root test of ComposeNamedPath belong to the
// calls that take folder and name, so here the caller answers for the path.
void PersistentStorage::LoadFile(const std::string& path, const StorageCallback* callback, int32_t userValue,
                                 void* userContext) {
    if (!ReadyCheck(path, callback, userValue, userContext)) return;
    ReadFile(path, callback, userValue, userContext);
}

// Like LoadFile, uses the path unchanged. The result is returned as well as reported, so a caller
// may leave out the callback.
bool PersistentStorage::SaveFile(const std::string& path, const void* data, int32_t size,
                                 const StorageCallback* callback, int32_t userValue, void* userContext) {
    if (!ReadyCheck(path, callback, userValue, userContext)) {
        CountFailedSave();
        return false;
    }
    int error = 0;
    if (WriteFile(path, data, size, callback, userValue, userContext, &error)) return true;
    LogSaveFailure(path, error);
    return false;
}

std::string MakePathFingerprint(const std::u16string& widePath) {
    // A fixed scramble: each byte of the UTF-16 text (low byte first) is mixed with a running key
    // and written as two letters from 'a' to 'p'.
    static const char kKey[] = "Gloamreach keeps its saves under the ground";
    std::string out;
    // Each 16-bit unit gives two bytes and each byte two letters, hence four letters a unit.
    out.reserve(widePath.size() * 4);
    uint8_t carry = 0x5C;
    size_t i = 0;
    for (char16_t unit : widePath) {
        for (int shift : {0, 8}) {
            const auto byte = static_cast<uint8_t>((unit >> shift) & 0xFF);
            // For a path starting with 'A', 0x41 is mixed with 'G' (0x47) and the starting 0x5C to
            // 0x5A, written as "fk". The index wraps before the key's terminating zero.
            const auto mixed = static_cast<uint8_t>(byte ^ static_cast<uint8_t>(kKey[i % (sizeof kKey - 1)]) ^ carry);
            // Carries each mixed byte into the next, so equal bytes at different places usually
            // give different letters. Changing the key, the start value or this step makes new
            // fingerprints differ from those in earlier logs.
            carry = static_cast<uint8_t>(carry * 31 + mixed);
            out.push_back(static_cast<char>('a' + (mixed >> 4)));
            out.push_back(static_cast<char>('a' + (mixed & 0x0F)));
            ++i;
        }
    }
    return out;
}

void LogPathFingerprint(const std::string& path) {
    const std::string fingerprint = MakePathFingerprint(FileUtil::ToWidePath(path));
    // A failure that repeats (one file rewritten every dawn) logs its fingerprint once: the
    // failure's own line comes each time, and the fingerprint only tells reports which path it
    // was. The fingerprints logged are remembered by their hash, up to a bound; beyond it a new
    // one is logged each time.
    static std::mutex lock;
    static std::unordered_set<uint64_t> logged;
    {
        const uint64_t key = std::hash<std::string>{}(fingerprint);
        std::lock_guard<std::mutex> guard(lock);
        // The lookup and the insertion share one lock, so two threads failing on the same path at
        // once do not both log it while there is room to remember it.
        if (logged.count(key) != 0) return;
        if (logged.size() < kRememberedFingerprints) logged.insert(key);
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[CRITICAL] Fingerprint:%s.", fingerprint.c_str());
}
