#pragma once
// Serves the members of one zip archive: the data bundles ("DEV=databundles/scripts.zip" and
// its siblings), patch archives and add-on archives. It only reads; member names match the
// handle's path exactly, letter case included, with "/" as separator. Streams read on from where
// the last read stopped: seeking a member is not possible.
#include <zip.h>

#include "systemlib/filesystem/filesystem.h"

class ZipFileSystem : public FileSystem {
public:
    ZipFileSystem() = default;
    ~ZipFileSystem() override;

    // "name=archive path"; the result is whether the archive opened.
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

private:
    zip_int64_t FindMember(const FileHandle* handle) const;
    // Opens the member with its stat record; null when it is missing, has no plausible size or
    // cannot be opened.
    zip_file_t* OpenMember(zip_int64_t index, zip_stat_t& stat);

    zip_t* mArchive = nullptr;
};
