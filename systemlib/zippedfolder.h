#pragma once
// Zipped save folders: a shard folder inside a cluster folder may be stored as one zip archive,
// the folder name + ".zip", instead of a folder tree. These functions decide whether a storage
// path lies in such a folder, split it into the archive and the entry inside it, and work on the
// archive's entries. Entries use "/" as separator; a folder entry's name ends in "/".
//
// Archives come from PersistentStorage::OpenZip and go back through CloseZipArchive (changed:
// written) or ReleaseZipArchive (unchanged: discarded). Writing replaces the archive file only
// once the new one is complete; a failed write leaves the old archive as it was.
#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "systemlib/fileutil.h"

// Candidate zipped-folder name of a storage path: the second component below the user storage
// path (the shard folder inside its cluster folder) or below the cloud-save root; empty when none.
std::string GetZippedFolderName(const std::string& path);
// Whether the path lies in a folder that exists only as "<folder>.zip". A folder present on disk
// wins; when neither exists, zipWhenMissing answers.
bool IsPathInZippedFolder(const std::string& path, bool zipWhenMissing = false);
bool IsPathInZippedFolderCStr(const char* path);
void SplitZippedFolderPath(const std::string& path, std::string& archivePath, std::string& entryPath);
zip_t* OpenZippedFolder(const std::string& archivePath);

// Writes a changed archive (the shared archive: marks it changed and drops one hold). False when
// the archive could not be written; the previous archive file is then untouched.
bool CloseZipArchive(zip_t* archive);
// Lets an archive go without its changes (the shared archive: drops one hold).
void ReleaseZipArchive(zip_t* archive);
// A save the storage's failure count took in whose write to path waits in the shared archive:
// it counts as failed if that archive's write fails or its changes are dropped.
void NoteCountedSaveInSharedArchive(const std::string& path);

bool ZipHasEntry(zip_t* archive, const std::string& name);
uint64_t ZipGetEntrySize(zip_t* archive, const std::string& name);
// Adds a folder entry ("/" appended when missing), replacing one of that name.
bool ZipAddFolder(zip_t* archive, const std::string& name);
// Adds a file entry, replacing one of that name. With handOver the archive owns data (allocated
// with MemAlloc; libzip frees it with free(), which takes a MemAlloc block) from then on, also when adding fails;
// otherwise it keeps a copy.
bool ZipAddFile(zip_t* archive, const std::string& name, void* data, uint64_t size, bool handOver);
// Deletes every entry below the folder; false at the first deletion that fails, and for an empty
// folder text (that would be the zipped folder itself).
bool ZipDeleteFolder(zip_t* archive, const std::string& folder);
// Appends the entries below prefix, relative to it: files (mask 0x8000) in archive order, then
// folders (mask 0x4000, each once, ending in "/") in ascending order. Without recursion only the
// entries directly below the prefix.
void ListZipFolder(zip_t* archive, const std::string& prefix, std::vector<std::string>& out, uint32_t mask,
                   bool recursive);
// Reads a whole entry, trusting nothing it declares; false when it is missing or damaged.
bool ReadZipEntry(zip_t* archive, const std::string& name, std::vector<uint8_t>& data);

// Opens the archive and the entry of a path for reading; on failure both are null and the archive
// is released. CloseZippedFolderEntry closes the entry and releases the archive.
bool OpenZippedFolderEntry(const std::string& path, zip_t*& archive, zip_file_t*& entry, zip_stat_t& stat);
void CloseZippedFolderEntry(zip_t* archive, zip_file_t* entry);
// Adds or replaces the entry of the path with a copy of the bytes and writes the archive.
bool WriteZippedFolderFile(const std::string& path, const void* data, uint64_t size);
// Adds the entry path of the path as a folder entry and writes the archive.
bool AddZippedFolderDirectory(const std::string& path);

// Opens the archive of a zipped path and calls change(archive, entryPath); writes the archive when
// it returned true, else lets it go unchanged. The result: changed and written.
template <typename Change>
bool ChangeZippedFolder(const std::string& path, Change change) {
    std::string archivePath, entryPath;
    SplitZippedFolderPath(path, archivePath, entryPath);
    zip_t* archive = OpenZippedFolder(archivePath);
    if (!archive) return false;
    if (!change(archive, entryPath)) {
        ReleaseZipArchive(archive);
        return false;
    }
    return CloseZipArchive(archive);
}

// BackupLogFile inside a zipped folder: the backups of log name in folder + "backup/" + name + "/"
// are entries of the archive, at most maxCount - 1 old ones kept, and the log's own entry
// (name + ".txt") is copied to backupName. An archive left as it was is not written. False when
// the archive's changes could not be written.
bool BackupLogInZippedFolder(const std::string& folder, const std::string& name, int maxCount,
                             const std::string& backupName);

// Converts a folder (path ending in "/") into an archive and back; names keep their bytes.
bool ZipFolder(const std::string& sourceFolder, const std::string& archivePath);
// The destination must be missing or an empty folder; it appears with every member or not at all.
bool UnzipFolder(const std::string& archivePath, const std::string& destinationFolder);
