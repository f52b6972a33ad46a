/*
 * Resolves a location to a root folder once, then routes loads, saves and erasures to the matching
 * PersistentStorage call: by slot and shard for a cluster slot, by root otherwise. Listing and the
 * existence test work from the root for both kinds. Exists and LoadSaveLocation pass callbacks
 * that write straight into a target object, which turns the storage's answer into a plain result.
 * Without storage, Load and Save report failure through the callback themselves, while Exists
 * answers false and Erase does nothing.
 */
#include "networklib/saves/snapshotlocation.h"

#include "networklib/saves/savelocation.h"
#include "systemlib/fileutil.h"
#include "systemlib/zippedfolder.h"
#include "transport/bitstream.h"

namespace {

// A null or unbound callback drops the failure silently; a bound one gets no data and size 0,
// along with the caller's own userValue and userContext.
void Failed(const StorageCallback* callback, const std::string& name, int32_t userValue, void* userContext) {
    if (callback && callback->IsBound()) callback->Call(false, name, nullptr, 0, userValue, userContext);
}

void OnExists(void* target, bool success, const char*, const uint8_t*, int32_t, int32_t, void*) {
    *static_cast<bool*>(target) = success;
}

// Deserialises whatever the load gave: nothing reads as an empty record.
void OnSaveLocationLoaded(void* target, bool, const char*, const uint8_t* data, int32_t size, int32_t, void*) {
    // A size that came with null data is ignored, so the stream never spans memory that is not
    // there.
    const auto bytes = data ? static_cast<RakNet::BitSize_t>(size) : 0;
    RakNet::BitStream stream = RakNet::BitStream::ReadOnlyView(data, RakNet::BitStream::BytesToBits(bytes));
    // The result is dropped, so the caller of LoadSaveLocation cannot tell a damaged record from a
    // whole one.
    static_cast<cSaveLocation*>(target)->Deserialize(stream);
}

}  // namespace

SnapshotLocation SnapshotLocation::SavePath() {
    SnapshotLocation location;
    // Taken once: a location made earlier keeps its old root if the save path changes later.
    location.mRoot = PersistentStorage::GetSavePath();
    return location;
}

SnapshotLocation SnapshotLocation::ClusterSlot(uint32_t slot, const std::string& shard) {
    SnapshotLocation location;
    // The root must name the same folder as slot and shard do, since List and Exists use the one
    // and Load, Save and Erase the other.
    location.mRoot = PersistentStorage::GetClusterPath(slot, true, false) + "/" + shard + "/save/";
    location.mClusterSlot = true;
    location.mSlot = slot;
    location.mShard = shard;
    return location;
}

bool SnapshotLocation::List(const std::string& folder, uint32_t mask, std::vector<std::string>& names) const {
    const std::string path = mRoot + folder;
    if (!IsPathInZippedFolder(path)) {
        FileUtil::ListDirectory(path, names, mask, false);
        return true;
    }
    std::string archivePath, entryPath;
    SplitZippedFolderPath(path, archivePath, entryPath);
    zip_t* archive = OpenZippedFolder(archivePath);
    if (!archive) return false;
    // Marks where this call's names begin, so that the slash trimming below leaves alone what the
    // caller already had in the list.
    const size_t first = names.size();
    ListZipFolder(archive, entryPath, names, mask, false);
    ReleaseZipArchive(archive);
    for (size_t i = first; i < names.size(); ++i)
        if (!names[i].empty() && names[i].back() == '/') names[i].pop_back();
    return true;
}

void SnapshotLocation::Load(const std::string& name, const StorageCallback* callback, int32_t userValue,
                            void* userContext) const {
    PersistentStorage* storage = GetPersistentStorage();
    if (!storage) return Failed(callback, name, userValue, userContext);
    if (mClusterSlot) {
        storage->GetPersistentStringInClusterSlot(mSlot, mShard.c_str(), name, callback, userValue, userContext);
    } else {
        storage->GetPersistentString(mRoot, name, callback, userValue, userContext);
    }
}

void SnapshotLocation::Save(const std::string& name, const void* data, int32_t size, const StorageCallback* callback,
                            int32_t userValue, void* userContext) const {
    PersistentStorage* storage = GetPersistentStorage();
    if (!storage) {
        // No storage yet is the storage not being ready: the save fails before any write.
        PersistentStorage::CountFailedSave();
        return Failed(callback, name, userValue, userContext);
    }
    if (mClusterSlot) {
        storage->SetPersistentStringInClusterSlot(mSlot, mShard.c_str(), name, data, size, callback, userValue,
                                                  userContext);
    } else {
        storage->SetPersistentString(mRoot, name, data, size, callback, userValue, userContext);
    }
}

bool SnapshotLocation::Exists(const std::string& name) const {
    PersistentStorage* storage = GetPersistentStorage();
    bool exists = false;
    // The callback points at a local, so the check has to finish before this method returns.
    StorageCallback callback{&exists, OnExists};
    if (storage) storage->CheckPersistentStringExists(mRoot, name, &callback, 0, nullptr);
    return exists;
}

void SnapshotLocation::Erase(const std::string& name) const {
    PersistentStorage* storage = GetPersistentStorage();
    if (!storage) return;
    if (mClusterSlot) {
        storage->ErasePersistentStringInClusterSlot(mSlot, mShard.c_str(), name, nullptr, 0, nullptr);
    } else {
        storage->ErasePersistentString(mRoot, name, nullptr, 0, nullptr);
    }
}

void SnapshotLocation::LoadSaveLocation(const std::string& name, cSaveLocation& record) const {
    // Emptied here as well as in Deserialize, so old entries do not survive if the callback is not
    // run.
    record.Clear();
    StorageCallback callback{&record, OnSaveLocationLoaded};
    Load(name, &callback, 0, nullptr);
}

void SnapshotLocation::SaveSaveLocation(const std::string& name, const cSaveLocation& record) const {
    RakNet::BitStream stream;
    record.Serialize(stream);
    // The header takes 8 bits and each pair 64, so the byte count is exact: one pair gives 9
    // bytes. The stream ends with this method, so the save must be done with its data on return.
    Save(name, stream.GetData(), static_cast<int32_t>(stream.GetNumberOfBytesUsed()), nullptr, 0, nullptr);
}
