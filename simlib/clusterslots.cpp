/*
 * Finds, copies and converts saved clusters, whose shards are kept either as folders or as zip
 * archives. Convert and duplicate follow the same path: settle the cloud id and with it the target
 * folder, refuse a target equal to the source, create the folder, then let CopyCluster empty it
 * and fill it in the wanted form. The order matters, because registering an id can change the
 * folder that SlotFolder returns for a cloud slot. A failed copy deletes the target folder; a
 * conversion deletes the source only after a successful copy.
 */
#include "simlib/clusterslots.h"

#include <cinttypes>
#include <climits>
#include <cstdio>

#include "systemlib/assert.h"
#include "systemlib/fileutil.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/pathpolicy.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/storeplatform.h"
#include "systemlib/zippedfolder.h"

namespace ClusterSlots {

namespace {

constexpr char kClusterPrefix[] = "Cluster_";
constexpr char kCloudIdSection[] = "NETWORK";
constexpr char kCloudIdKey[] = "cluster_cloud_id";

// The shards that change form when a cluster is converted; anything else is copied as it is.
constexpr const char* kShards[] = {"Master", "Caves"};

bool CanOpen(const std::string& path) {
    FILE* file = FileUtil::OpenFile(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// A shard exists in folder form with a file in it, else as an archive that opens.
bool HasShard(const std::string& clusterFolder, const char* shard) {
    // The folder path must end in a slash, since the shard name is appended directly.
    return !FileUtil::IsDirectoryTreeEmpty(clusterFolder + shard) || CanOpen(clusterFolder + shard + ".zip");
}

// The slot of a "Cluster_<digits>" folder name ("Cluster_" alone is slot 0).
std::optional<int32_t> SlotOfFolderName(const std::string& name) {
    const std::string prefix = kClusterPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    int64_t value = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        value = value * 10 + (name[i] - '0');
        // Checked after each digit, which also keeps the 64-bit sum from overflowing on long
        // names: 2147483647 is accepted, 2147483648 is not a slot.
        if (value > INT32_MAX) return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

bool MakeSlotFolder(int32_t slot) {
    // CopyCluster fails when its target folder is missing, so this has to run before it.
    return EnsurePathExists(PersistentStorage::GetUserStoragePath(),
                            PersistentStorage::GetClusterPath(static_cast<uint32_t>(slot), false, false) + "/");
}

// Deletes everything inside the folder and keeps the folder itself.
bool EmptyFolder(const std::string& folder) {
    std::vector<std::string> folders, files;
    FileUtil::ListFolderEntries(folder, folders, files);
    for (const std::string& name : folders) FileUtil::DeleteDirectory(folder + "/" + name);
    for (const std::string& name : files) FileUtil::DeleteFile(folder + "/" + name);
    // Success is judged by a fresh listing, not by the results of the single deletions; a folder
    // that does not exist gives false.
    FileUtil::ListFolderEntries(folder, folders, files);
    return FileUtil::DirectoryExists(folder) && folders.empty() && files.empty();
}

bool IsShardEntry(const std::string& name) {
    for (const char* shard : kShards) {
        if (name == shard || name == std::string(shard) + ".zip") return true;
    }
    return false;
}

bool WriteCloudId(const std::string& clusterFolder, const std::string& id) {
    const std::string path = clusterFolder + "/" + kClusterIni;
    IniFile ini;
    // Loaded first so that saving keeps the other settings of the file.
    ini.Load(path);
    ini.SetValue(kCloudIdSection, kCloudIdKey, id.c_str());
    if (ini.Save(path)) return true;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to write: %s", path.c_str());
    return false;
}

bool RefuseSameFolder(const char* operation, int32_t slot, int32_t target) {
    if (SlotFolder(slot) != SlotFolder(target)) return false;
    // Copying a cluster onto itself would empty it first and lose the world.
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "%s: slots %d and %d are the same cluster; nothing is copied",
        operation, slot, target);
    return true;
}

}  // namespace

// The offset itself still counts as a local slot.
bool IsCloudSlot(int32_t slot) { return slot > CLOUD_SAVES_SAVE_OFFSET; }

std::string SlotFolder(int32_t slot) {
    return PersistentStorage::GetClusterPath(static_cast<uint32_t>(slot), true, false);
}

std::map<int32_t, bool> ListSaveSlots() {
    const std::string storage = PersistentStorage::GetUserStoragePath();
    std::vector<std::string> names;
    FileUtil::ListDirectory(storage, names, FileUtil::kEntryFolder, false);
    if (CloudSaveService* cloud = GetCloudSaveService()) cloud->AddCloudClusterFolderNames(names);

    std::map<int32_t, bool> slots;
    for (const std::string& name : names) {
        std::optional<int32_t> slot = SlotOfFolderName(name);
        if (!slot) continue;
        // The path is rebuilt from the number, not taken from the listed name: a folder
        // Cluster_007 is looked up as slot 7.
        const std::string folder = SlotFolder(*slot) + "/";
        // A cluster without its master shard is left out; for the others the map value tells
        // whether the caves exist.
        if (!HasShard(folder, "Master")) continue;
        slots[*slot] = HasShard(folder, "Caves");
    }
    return slots;
}

void ListUserPresets(std::vector<std::string>& settingsPresets, std::vector<std::string>& worldgenPresets) {
    std::vector<std::string> files;
    FileUtil::ListDirectory(PersistentStorage::GetClientSavePath() + "world_presets/", files, FileUtil::kEntryFile,
                            false);
    for (const std::string& name : files) {
        // Eleven is the length of the prefix plus a four-character extension, which keeps the
        // substr calls below in range. CUSTOM_1.wsp yields the stem CUSTOM_1.
        if (name.compare(0, 7, "CUSTOM_") != 0 || name.size() < 11) continue;
        const std::string extension = name.substr(name.size() - 4);
        const std::string stem = name.substr(0, name.size() - 4);
        if (extension == ".wsp") settingsPresets.push_back(stem);
        if (extension == ".wgp") worldgenPresets.push_back(stem);
    }
}

bool CopyCluster(const std::string& source, const std::string& target, bool zipped) {
    if (!EmptyFolder(target)) return false;
    const bool folderForm = FileUtil::DirectoryExists(source + "/Master");
    // A source that already has the wanted form is copied as it is; only folder to zip and zip to
    // folder go on to the conversion below. The presence of a Master folder decides the form of
    // the whole cluster.
    if (folderForm != zipped) return FileUtil::CopyDirectory(source, target, false);

    // The cluster settings are copied first and skipped in the file loop below; if that fails, so
    // does the whole copy.
    if (!FileUtil::CopyFile(source + "/" + kClusterIni, target + "/" + kClusterIni)) return false;
    std::vector<std::string> folders, files;
    FileUtil::ListFolderEntries(source, folders, files);
    for (const std::string& name : folders) {
        // Shard entries are left for the last loop, which writes them in the other form.
        if (!IsShardEntry(name) && !FileUtil::CopyDirectory(source + "/" + name, target + "/" + name, false))
            return false;
    }
    for (const std::string& name : files) {
        if (IsShardEntry(name) || name == kClusterIni) continue;
        if (!FileUtil::CopyFile(source + "/" + name, target + "/" + name)) return false;
    }

    for (const char* shard : kShards) {
        const std::string from = source + "/" + shard;
        const std::string to = target + "/" + shard;
        const bool master = std::string(shard) == "Master";
        if (zipped) {
            // Only the caves may be missing here; the Master folder was already found above.
            if (!master && !FileUtil::DirectoryExists(from)) continue;
            if (!ZipFolder(from + "/", to + ".zip")) return false;
        } else {
            // Opening a missing archive would create an empty one: the master world must be there.
            if (!CanOpen(from + ".zip")) {
                if (master) return false;
                continue;
            }
            if (!UnzipFolder(from + ".zip", to + "/")) return false;
        }
    }
    return true;
}

std::optional<int32_t> ConvertSlotToCloudOrLocal(int32_t slot, int32_t target, bool zip) {
    const bool is_cloud_save = IsCloudSlot(target);
    ORVU_ASSERT(is_cloud_save != (slot > CLOUD_SAVES_SAVE_OFFSET) &&
                "ConvertSlotToCloudOrLocal must convert between cloud and local saves!");
    const bool zipped = is_cloud_save || zip;
    const std::string source = SlotFolder(slot);

    if (is_cloud_save) {
        const std::string iniPath = source + "/" + kClusterIni;
        IniFile ini;
        ini.Load(iniPath);
        std::string id = ini.GetValue(kCloudIdSection, kCloudIdKey, "");
        // The id comes from the save and names the cloud folder that the copy empties first.
        if (!id.empty() && !PathPolicy::IsPlainName(id)) {
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                "ConvertSlotToCloudOrLocal: cloud id [%s] of %s is not a folder name; nothing is copied", id.c_str(),
                iniPath.c_str());
            return std::nullopt;
        }
        if (id.empty()) {
            // The new id is saved into the source before the copy, so the copy carries it and a
            // repeated attempt finds the same id.
            id = PersistentStorage::GenerateRandomId();
            ini.SetValue(kCloudIdSection, kCloudIdKey, id.c_str());
            if (!ini.Save(iniPath)) {
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to write: %s", iniPath.c_str());
                return std::nullopt;
            }
        }
        if (CloudSaveService* cloud = GetCloudSaveService()) {
            if (cloud->HasSlotForCloudId(id)) {
                // The cloud already holds this id, so its slot replaces the requested one; callers
                // must go on with the returned slot.
                target = cloud->GetSlotForCloudId(id);
            } else {
                cloud->RegisterCloudIdForSlot(target, id);
            }
        }
    }
    // Must follow the cloud lookup above, which can change the target and its folder.
    if (RefuseSameFolder("ConvertSlotToCloudOrLocal", slot, target)) return std::nullopt;

    const std::string destination = SlotFolder(target);
    if (!MakeSlotFolder(target) || !CopyCluster(source, destination, zipped)) {
        FileUtil::DeleteDirectory(destination);
        // -1 means that the copy failed with the source still in place; an empty result means that
        // no copy was started.
        return -1;
    }
    // The copy is complete by now, so a source that cannot be deleted is only logged and the
    // conversion still counts as done.
    if (!FileUtil::DeleteDirectory(source)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to remove original cluster %s, no data is lost",
            source.c_str());
    }
    return target;
}

bool DuplicateSlot(int32_t slot, int32_t target, bool zip) {
    if (RefuseSameFolder("DuplicateSlot", slot, target)) return false;
    const bool cloudTarget = IsCloudSlot(target);
    const bool zipped = cloudTarget || zip;
    std::string id;
    CloudSaveService* cloud = GetCloudSaveService();
    if (cloudTarget && cloud) {
        // The copy is kept in the cloud under an id of its own.
        id = cloud->GetCloudIdForDuplicatedSlot(slot);
        cloud->RegisterCloudIdForSlot(target, id);
        // Asked again because the registration can change the folder of the target slot.
        if (RefuseSameFolder("DuplicateSlot", slot, target)) return false;
    } else {
        id = PersistentStorage::GenerateRandomId();
    }

    const std::string destination = SlotFolder(target);
    bool copied = MakeSlotFolder(target) && CopyCluster(SlotFolder(slot), destination, zipped);
    // Has to come after the copy: CopyCluster empties the target and brings in the source's
    // settings file, whose id would otherwise be shared by both clusters.
    copied = copied && WriteCloudId(destination, id);
    if (!copied) FileUtil::DeleteDirectory(destination);
    return copied;
}

bool EnsureShardIndexPathExists(int32_t slot) {
    const std::string storage = PersistentStorage::GetUserStoragePath();
    const std::string relative = kClusterPrefix + std::to_string(slot) + "/Master/save/shardindex";
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s/%s", storage.c_str(), relative.c_str());
    return EnsurePathExists(storage, relative);
}

bool CopyLegacySessionToSlot(int32_t slot, const std::string& name) {
    // The name becomes the last part of both the source and the target path, so it is checked
    // before either is built.
    if (!PathPolicy::IsPlainName(name)) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "CopyLegacySessionToSlot: [%s] is not a session name",
            name.c_str());
        return false;
    }
    const std::string relative =
        PersistentStorage::GetClusterPath(static_cast<uint32_t>(slot), false, false) + "/Master/save/session/" + name;
    if (!EnsurePathExists(PersistentStorage::GetUserStoragePath(), relative + "/")) return false;
    return FileUtil::CopyDirectory(PersistentStorage::GetClientSavePath() + "session/" + name,
                                   SlotFolder(slot) + "/Master/save/session/" + name, false);
}

// Shifting by 20 bits gives whole megabytes, rounded down.
bool IsEnoughFreeSpace(uint64_t bytes) { return (bytes >> 20) >= kMinimumFreeSpaceMB; }

bool HasEnoughFreeDiskSpace() {
    uint64_t bytes = 0;
    // An unknown amount counts as enough, so a failed query does not stop the caller.
    if (!PersistentStorage::GetFreeDiskSpace(bytes)) return true;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Available disk space for save files: %" PRIu64 " MB", bytes >> 20);
    return IsEnoughFreeSpace(bytes);
}

}  // namespace ClusterSlots
