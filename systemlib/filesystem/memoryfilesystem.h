#pragma once
// Serves files the program put into memory itself: the game object mounts one as "DEV=DROSK" at
// the front and preloads what it decodes from the scrambled bundles, so every later whole-file
// open of such a path is answered from memory first. Its name is the whole spec, so stream opens
// on "DEV" never reach it.
//
// Files are found by path without regard to letter case (the path's hash first, then the text).
// Files preloaded one by one belong to group 0; each preloaded archive gets its own group from 1 on.
// Opens hand out the stored bytes without copying: an entry dropped while handles still point
// into it is freed when the last of them closes.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "systemlib/filesystem/filesystem.h"

class MemoryFileSystem : public FileSystem {
public:
    static constexpr uint32_t kSingleFileGroup = 0;

    MemoryFileSystem() = default;
    ~MemoryFileSystem() override;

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
    // Enters every member of the zip archive held at data under a new group; kInvalidGroup, with
    // nothing of it entered, when the archive cannot be read whole.
    uint32_t PreloadArchive(uint32_t size, const void* data) override;
    // Drops every entry of the group; true when there was one.
    bool UnloadGroup(uint32_t group) override;

    bool IsPreloaded(const char* path);
    // Copies the bytes in under the path (group 0). A path already present keeps its first bytes:
    // a notice goes to standard output and the result is true.
    bool PreloadFile(const char* path, const void* data, uint32_t size);

private:
    struct Entry {
        std::string path;
        uint32_t group = 0;
        uint32_t size = 0;
        uint8_t* data = nullptr;  // size + 1 bytes, the last one zero
        uint32_t pins = 0;        // handles pointing into data
        bool dropped = false;     // out of the table, freed with its last pin
    };
    using Table = std::multimap<uint32_t, Entry*>;

    Entry* Find(const char* path) const;
    // Enters data (taken over) under the path; false when the path is present.
    bool Add(const char* path, uint32_t group, uint8_t* data, uint32_t size);
    void Pin(FileHandle* handle, Entry* entry);
    void Drop(Table::iterator it);

    Table mEntries;             // by path hash
    std::set<Entry*> mDropped;  // dropped while pinned
    uint32_t mNextGroup = 1;
};
