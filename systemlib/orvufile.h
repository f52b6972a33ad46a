#pragma once
// The process-wide file layer. The game's data (scripts, textures, sounds, animation archives,
// mod files, loose in the data folder or inside the data bundles) is read through it; the user's
// storage is read and written on disk directly (FileUtil, PersistentStorage).
//
// The layer keeps an ordered list of mounted file systems, searched front first, a pool of file
// handles, a table of the open handles sorted by path hash, and a table of path aliases. Files
// are either loaded whole (OrvuFile::Open; shared by reference count while open) or opened as
// streams that the caller reads, writes and seeks in pieces.
//
// One mutex serialises every call into a file system from every thread. Paths are used as
// given: a path a script, a mod or a peer names must pass systemlib/pathpolicy.h first.
//
// Calling order: Initialize, mounts, opens and closes (every open is closed once), Shutdown.
#include <cstdint>
#include <string>
#include <vector>

#include "systemlib/filesystem/filehandle.h"
#include "systemlib/filesystem/filesystem.h"

class Mutex;

namespace OrvuFile {

// An add-on folder (DLC) as mounted at start-up: its id, its folder name, the file system that
// serves it (null when it was not mounted) and whether its files are meant to be seen.
struct AddOnRecord {
    int32_t id = 0;
    std::string folder;
    FileSystem* fileSystem = nullptr;
    bool enabled = true;
};

struct Settings {
    // Kept but never consumed.
    uint32_t readBudget = 0x1400000;
    // Handles per pool block; also the reserved size of the open-handle table.
    uint32_t handleBlockCount = 128;
};

// Creates the mount list, the handle pool and the tables. A second call changes nothing.
bool Initialize(const Settings& settings);
// Returns open handles to the pool (reporting them), destroys the pool, every file system and the
// add-on list.
void Shutdown();
bool IsInitialized();

// Calls the file system's Init with the mount text; on success the mount list owns it (front or back)
// and it is returned. On failure null: the list is unchanged and the caller still owns it.
FileSystem* Mount(FileSystem* fileSystem, const char* spec, bool atFront);
// Enables or disables a mounted file system; nothing for one that is not mounted.
void SetFileSystemEnabled(FileSystem* fileSystem, bool enabled);

// Loads a whole file from the first enabled file system that has it. Never null while the pool
// can supply a handle: status kFileStatusNotFound means not found, and the handle is still closed.
FileHandle* Open(const char* path, int mode);
// A read stream on the enabled file systems named fsName ("DEV" or "MEM"; aliases apply).
FileHandle* OpenStreamOn(const char* path, int mode, const char* fsName);
// A write stream, always made by the file system at the back of the list (the data folder).
FileHandle* OpenWriteStreamOn(const char* path, int mode, const char* fsName);
// The references left (0 when the handle went back to the pool); 0xFFFFFFFF for null.
uint32_t Close(FileHandle* handle);
// Waits while a request is pending, then returns the status; kFileStatusNullHandle for null.
uint32_t WaitForFile(FileHandle* handle);

// Plain reads of a handle's fields, without the lock.
const uint8_t* GetData(FileHandle* handle);
uint32_t GetSize(FileHandle* handle);
uint32_t GetLastReadCount(FileHandle* handle);

// Synchronous stream requests: when they return, status, position and last-read count are final.
void Read(FileHandle* handle, uint32_t size, void* destination);
void Write(FileHandle* handle, uint32_t size, const void* source);
// Stores the position; the next transfer moves the stream there.
void Seek(FileHandle* handle, uint32_t position);
uint32_t Tell(FileHandle* handle);
char* Gets(FileHandle* handle, char* buffer, int size);

// The add-on list: records handed over by the mounting code, kept until Shutdown.
void AddAddOn(const AddOnRecord& record);
std::vector<AddOnRecord> GetAddOns();

// Stream opens of exactly this path open the target instead (case-sensitive keys).
void SetFileSystemAlias(const char* path, const char* target);
void ClearFileSystemAliases();

// The layer's one lock, under which every file-handle operation runs: owners that change a
// mounted file system's contents directly take it, and a controller holding it makes every other
// thread's file operation wait (the owning thread may still use files).
Mutex& GetFileSystemLock();

}  // namespace OrvuFile
