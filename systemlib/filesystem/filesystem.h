#pragma once
// The interface every mounted file system implements. A file system is owned by the layer's
// mount list once OrvuFile::Mount accepted it; every call into it is made under the layer's lock.
#include <cstdint>
#include <string>
#include <vector>

#include "systemlib/filesystem/filehandle.h"
#include "util/hashedstring.h"

class FileSystem {
public:
    static constexpr size_t kMaxName = 255;
    static constexpr uint32_t kInvalidGroup = 0xFFFFFFFFu;

    FileSystem() = default;
    virtual ~FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // Configures the file system from its mount spec and names it. The plain form: the whole spec
    // is the name, and the file system becomes enabled.
    virtual bool Init(const char* spec);
    virtual bool IsAvailable() = 0;
    // Whether the handle's path exists here.
    virtual bool Exists(FileHandle* handle) = 0;
    // Loads the whole file into the handle's buffer.
    virtual bool Open(FileHandle* handle) = 0;
    // Writes the handle's requested bytes from its buffer to its open stream.
    virtual bool Write(FileHandle* handle) = 0;
    // Writes the handle's whole buffer (mSize bytes) as a new file.
    virtual bool WriteFile(FileHandle* handle) = 0;
    virtual bool OpenStream(FileHandle* handle) = 0;
    virtual bool OpenWriteStream(FileHandle* handle) = 0;
    // Reads the handle's requested bytes from its stream into its buffer.
    virtual bool Read(FileHandle* handle) = 0;
    // Moves the stream to the handle's position.
    virtual bool Seek(FileHandle* handle) = 0;
    // Releases what the file system holds for the handle.
    virtual void Close(FileHandle* handle) = 0;
    virtual uint32_t Tell(FileHandle* handle) = 0;
    // Reads one text line of at most size - 1 characters; null at the end.
    virtual char* Gets(FileHandle* handle, char* buffer, int size) = 0;
    // Loads every member of a zip archive held in memory; the group id, or kInvalidGroup.
    virtual uint32_t PreloadArchive(uint32_t size, const void* data) = 0;
    virtual bool UnloadGroup(uint32_t group) = 0;

    const HashedString& GetName() const { return mName; }
    const char* GetNameText() const { return mNameText; }
    bool IsEnabled() const { return mEnabled; }
    // Only the layer calls this (OrvuFile::SetFileSystemEnabled), under its lock.
    void SetEnabled(bool enabled) { mEnabled = enabled; }

protected:
    // Sets the name's hash and text (at most 255 characters).
    void SetName(const char* text);
    // The pieces of a mount spec split at every "=", empty pieces dropped.
    static std::vector<std::string> SplitSpec(const char* spec);

    HashedString mName;
    char mNameText[kMaxName + 1] = {};
    bool mEnabled = false;
};
