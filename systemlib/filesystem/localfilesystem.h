#pragma once
// Serves files from a folder on disk: patch and add-on folders ("DEV=" and the folder) and, as the
// base of WorkshopFileSystem, the data folder itself. A handle's full path is the root followed by
// its path (plain concatenation); with no root it is relative to the working folder.
//
// Writes (WriteFile, write streams) go to a temporary file beside the target that replaces it only
// when everything was written, so a failed write leaves the previous file intact.
#include <string>

#include "systemlib/filesystem/filesystem.h"

class LocalFileSystem : public FileSystem {
public:
    LocalFileSystem();
    ~LocalFileSystem() override;

    // "name=folder" sets the name and the root folder + "/"; a spec without "=" is the plain form.
    bool Init(const char* spec) override;
    bool IsAvailable() override { return true; }
    bool Exists(FileHandle* handle) override;
    bool Open(FileHandle* handle) override;
    bool Write(FileHandle* handle) override;
    bool WriteFile(FileHandle* handle) override;
    bool OpenStream(FileHandle* handle) override;
    bool OpenWriteStream(FileHandle* handle) override;
    bool Read(FileHandle* handle) override;
    bool Seek(FileHandle* handle) override;
    void Close(FileHandle* handle) override;
    uint32_t Tell(FileHandle* handle) override;
    char* Gets(FileHandle* handle, char* buffer, int size) override;
    uint32_t PreloadArchive(uint32_t size, const void* data) override;
    bool UnloadGroup(uint32_t group) override;

    const std::string& GetRootFolder() const { return mRoot; }
    // The folder above the data folder ("../"), where the application looks for patches.
    static const std::string& GetRoot();

protected:
    std::string FullPath(const FileHandle* handle) const { return mRoot + handle->mPath; }

private:
    std::string mRoot;
};
