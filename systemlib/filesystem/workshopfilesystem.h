#pragma once
// The file system of the data folder. It behaves like LocalFileSystem (no root: paths are relative
// to the data folder) and adds one rule: a path into "../mods/workshop-<item id>/", when no such
// folder exists beside the data folder, is redirected to the folder where the store installed
// that item. Scripts thus name every mod file by its place under "../mods/".
#include <cstdint>
#include <map>
#include <string>

#include "systemlib/filesystem/localfilesystem.h"

class WorkshopFileSystem : public LocalFileSystem {
public:
    static constexpr const char* kPrefix = "../mods/workshop-";
    static constexpr size_t kPrefixLength = 17;

    // Only the plain form: a spec with a name, "=" and a folder is refused.
    bool Init(const char* spec) override;
    bool Exists(FileHandle* handle) override;
    bool Open(FileHandle* handle) override;
    bool OpenStream(FileHandle* handle) override;
    bool WriteFile(FileHandle* handle) override;
    bool OpenWriteStream(FileHandle* handle) override;

    // The item id and the rest after the item folder; id 0 when the path is not a workshop path,
    // when the mod folder exists locally, or when the rest would climb out of the item's folder.
    static uint64_t ParseWorkshopPath(const std::string& path, std::string& rest);
    // The path inside the store's install folder of the item; false when it does not resolve.
    bool ResolveWorkshopPath(const std::string& path, std::string& resolved);

private:
    // Local first; when that fails and the path resolves, the handle takes the resolved path and
    // the local operation is asked again.
    template <typename Operation>
    bool LocalThenStore(FileHandle* handle, Operation operation);
    template <typename Operation>
    bool StoreThenLocal(FileHandle* handle, Operation operation);

    std::map<uint64_t, std::string> mInstallFolders;
};
