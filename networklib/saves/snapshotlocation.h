#pragma once
// Where saved sessions live: the save path (a running server's shard "save/" folder, else the
// client's "client_save/"), or a shard's "save/" folder in a cluster slot. Either may be a
// zipped folder. Every file operation on a location goes through PersistentStorage, which
// completes it (and calls its callback) before returning; folders are listed through FileUtil or
// the folder's archive. Names are relative to the location's root.
#include <cstdint>
#include <string>
#include <vector>

#include "systemlib/persistentstorage.h"

class cSaveLocation;

class SnapshotLocation {
public:
    static SnapshotLocation SavePath();
    static SnapshotLocation ClusterSlot(uint32_t slot, const std::string& shard);

    // The full folder the names are relative to, ending in "/".
    const std::string& GetRoot() const { return mRoot; }
    bool IsClusterSlot() const { return mClusterSlot; }
    uint32_t GetSlot() const { return mSlot; }
    const std::string& GetShard() const { return mShard; }

    // Appends the names directly in root + folder of the entries of the mask (FileUtil's folder
    // and file bits), folders without a trailing "/". A missing folder lists nothing; false when
    // the folder's archive cannot be opened.
    bool List(const std::string& folder, uint32_t mask, std::vector<std::string>& names) const;

    void Load(const std::string& name, const StorageCallback* callback, int32_t userValue, void* userContext) const;
    void Save(const std::string& name, const void* data, int32_t size, const StorageCallback* callback,
              int32_t userValue, void* userContext) const;
    // Whether the file exists (false without storage).
    bool Exists(const std::string& name) const;
    // Erases the file; failures are not reported.
    void Erase(const std::string& name) const;

    // Reads a save-location record into record (cleared first). A missing or unreadable file reads
    // as an empty record; a damaged one keeps what was read.
    void LoadSaveLocation(const std::string& name, cSaveLocation& record) const;
    void SaveSaveLocation(const std::string& name, const cSaveLocation& record) const;

private:
    std::string mRoot;
    bool mClusterSlot = false;
    uint32_t mSlot = 0;
    std::string mShard;
};
