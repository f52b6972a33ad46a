#include "systemlib/filesystem/workshopfilesystem.h"

#include "systemlib/fileutil.h"
#include "systemlib/pathpolicy.h"
#include "systemlib/storeplatform.h"
#include "systemlib/workshopnames.h"

bool WorkshopFileSystem::Init(const char* spec) {
    if (SplitSpec(spec).size() >= 2) return false;
    return LocalFileSystem::Init(spec);
}

uint64_t WorkshopFileSystem::ParseWorkshopPath(const std::string& path, std::string& rest) {
    if (path.compare(0, kPrefixLength, kPrefix) != 0) return 0;
    size_t slash = path.find('/', kPrefixLength);
    if (slash == std::string::npos) return 0;
    // A mod folder present beside the data folder is used as it is.
    if (FileUtil::DirectoryExists(path.substr(0, slash + 1))) return 0;
    // Digits that overflow name no item: an over-long id must not wrap onto another one.
    const uint64_t id = ParseWorkshopItemId(path.c_str() + kPrefixLength);
    rest = path.substr(slash + 1);
    // The rest is joined to a folder the store chose: it must stay inside it.
    if (!PathPolicy::IsConfinedPath(rest)) return 0;
    return id;
}

bool WorkshopFileSystem::ResolveWorkshopPath(const std::string& path, std::string& resolved) {
    std::string rest;
    uint64_t id = ParseWorkshopPath(path, rest);
    if (id == 0) return false;
    auto known = mInstallFolders.find(id);
    if (known == mInstallFolders.end()) {
        std::string folder;
        if (!GetInstalledItemFolder(id, folder, true)) return false;
        known = mInstallFolders.emplace(id, folder).first;
    }
    resolved = known->second + "/" + rest;
    // A path the handle would have to cut could name another file.
    return resolved.size() <= FileHandle::kMaxPath;
}

template <typename Operation>
bool WorkshopFileSystem::LocalThenStore(FileHandle* handle, Operation operation) {
    if (operation(handle)) return true;
    std::string resolved;
    if (!ResolveWorkshopPath(handle->mPath, resolved)) return false;
    handle->SetPath(resolved.c_str());
    return operation(handle);
}

template <typename Operation>
bool WorkshopFileSystem::StoreThenLocal(FileHandle* handle, Operation operation) {
    std::string resolved;
    if (ResolveWorkshopPath(handle->mPath, resolved)) handle->SetPath(resolved.c_str());
    return operation(handle);
}

bool WorkshopFileSystem::Exists(FileHandle* handle) {
    return LocalThenStore(handle, [this](FileHandle* h) { return LocalFileSystem::Exists(h); });
}

bool WorkshopFileSystem::Open(FileHandle* handle) {
    return LocalThenStore(handle, [this](FileHandle* h) { return LocalFileSystem::Open(h); });
}

bool WorkshopFileSystem::OpenStream(FileHandle* handle) {
    return LocalThenStore(handle, [this](FileHandle* h) { return LocalFileSystem::OpenStream(h); });
}

bool WorkshopFileSystem::WriteFile(FileHandle* handle) {
    return StoreThenLocal(handle, [this](FileHandle* h) { return LocalFileSystem::WriteFile(h); });
}

bool WorkshopFileSystem::OpenWriteStream(FileHandle* handle) {
    return StoreThenLocal(handle, [this](FileHandle* h) { return LocalFileSystem::OpenWriteStream(h); });
}
