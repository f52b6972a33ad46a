#pragma once
// Free functions that touch the local disk by text path. Every part of the engine that opens,
// creates, renames, lists or deletes a file on disk goes through them.
//
// Paths are UTF-8 bytes. A leading "APP:" stands for the user's documents folder and "\" becomes
// "/" at the disk boundary (ToDiskPath). They work on the disk directly, not through the mounted
// file systems of OrvuFile. Paths named by scripts, mods, saves or peers must pass the checks of
// systemlib/pathpolicy.h before they reach these functions. Every file they open is
// close-on-exec: a program the process starts never holds one (nor a save's lock).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace FileUtil {

// Entry type bits of a listing: each entry has exactly one.
constexpr uint32_t kEntryFolder = 0x4000;
constexpr uint32_t kEntryFile = 0x8000;
constexpr uint32_t kEntryDevice = 0x2000;

// Attribute bits of GetAttributes and of find records (the values saved data and callers know).
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeHidden = 0x2;  // the name begins with "."
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeDevice = 0x40;
constexpr uint32_t kAttributeNormal = 0x80;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

// The documents folder followed by "/": $XDG_DOCUMENTS_DIR, else the XDG user-dirs entry,
// else $HOME/Documents; "./" when no home is known.
std::string GetDocumentsFolder();
// Resolves "APP:" at the start and turns backslashes into "/": the path the disk sees.
std::string ToDiskPath(const std::string& storagePath);
// The UTF-16 form of a storage path ("APP:" resolved), each byte becoming the code unit of the
// same value. Only texts derived from that form (path fingerprints) use it; the disk takes ToDiskPath.
std::u16string ToWidePath(const std::string& storagePath);
// The absolute disk form of a path: "APP:" resolved, "\" as "/", a relative path taken from the
// working folder, and ".", ".." and doubled separators folded away by the text alone (links are
// not followed), without a trailing "/". Empty when the working folder cannot be read.
std::string GetFullPath(const std::string& storagePath);
// True when the path does not begin with "APP:", "/", "\" or a drive letter and a colon.
bool IsRelativePath(const std::string& path);
// Attribute bits of the entry, kInvalidAttributes when it does not exist.
uint32_t GetAttributes(const std::string& storagePath);

// Find records: one entry of a wildcard search ("folder/*", "folder/*.lua").
struct FindData {
    uint32_t attributes = 0;
    uint64_t creationTime = 0;  // 100-ns units since 1601, as saved file times are
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = 0;
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
    char name[260] = {};
    char shortName[14] = {};
};

struct FindEntry {
    uint32_t attributes = 0;
    int64_t timeCreate = 0;  // left as the caller had them
    int64_t timeAccess = 0;
    int64_t timeWrite = 0;
    uint32_t size = 0;
    char name[260] = {};
};

// An open search; null means none. Searches are closed with FindClose.
struct FindSearch;
using FindHandle = FindSearch*;

// Starts a search of the pattern (wildcards in the last component only) and fills the record
// with the first match; null (record untouched) when the folder cannot be read or nothing matches.
FindHandle FindFirst(const std::string& pattern, FindData& out);
bool FindNext(FindHandle handle, FindData& out);
// The same search filling the shorter record (attributes, size and name only).
FindHandle FindFirstEntry(const std::string& pattern, FindEntry& out);
bool FindNextEntry(FindHandle handle, FindEntry& out);
void FindClose(FindHandle handle);

FILE* OpenFile(const std::string& storagePath, const char* mode);
// Stores the stream in out (null on failure) and returns the C library error number, 0 on success.
int OpenFileWithError(FILE*& out, const std::string& storagePath, const char* mode);
int MakeDirectory(const std::string& storagePath);  // 0 or -1
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool MakeDirectoryTree(const std::string& storagePath);
int Rename(const std::string& from, const std::string& to);  // 0 or -1; replaces the target
int Remove(const std::string& storagePath);                  // 0 or -1
// Copies through a temporary file renamed over the destination: false (destination untouched)
// when the source is missing or any read, write or close fails.
bool CopyFile(const std::string& from, const std::string& to);

// Our writers' temporary files (and AtomicFolderWriter's folders) are named after their target:
// its name, kWriterTempMark and kWriterTempRandom letters or digits drawn at random. No one else
// would choose such a name, so only names of exactly that form are ever taken for our leftovers;
// an operator's "Master.zip.tmp-backup" or "0000000002.tmp-202406" is never touched.
inline constexpr char kWriterTempMark[] = ".glr-tmp-";
inline constexpr size_t kWriterTempRandom = 16;
// A leftover that may hold a whole write is moved aside to its target's name, kUnfinishedMark and
// the same random part ("Master.zip.unfinished-..."), never deleted.
inline constexpr char kUnfinishedMark[] = ".unfinished-";

// A new temporary name beside the target (a disk or storage path): target + kWriterTempMark + the
// random part.
std::string NewWriterTempPath(const std::string& target);

// Writes a new version of a file beside it and renames it into place on Commit, so a failed or
// interrupted write leaves the previous file intact. Destroying an uncommitted writer abandons it.
// The temporary file has a name of NewWriterTempPath; its writer holds a lock on it until it is
// renamed into place, so a temporary file nobody holds was left by a writer that died
// (ClearAbandonedWriterTemp).
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file in the target's folder (which must exist). The file gets the
    // mode given (0600 for secrets only the user may read).
    bool Open(const std::string& storagePath, unsigned mode = 0644);
    // The same for the file name in the folder, whose bytes are kept: a Linux name may hold a
    // backslash, which a storage path reads as a separator.
    bool OpenIn(const std::string& folder, const std::string& name, unsigned mode = 0644);
    bool IsOpen() const { return mFile != nullptr; }
    // The temporary file, for writers that seek; failures on it are seen by Commit.
    FILE* GetFile() const { return mFile; }
    // Writes every byte or remembers the failure; false on a short write.
    bool Write(const void* data, size_t size);
    // Flushes, syncs, closes and renames over the target. False, with the target untouched and
    // the temporary file removed, when anything failed on the way.
    bool Commit();
    void Abandon();
    const std::string& GetTarget() const { return mTarget; }
    // The C library error number of the first failure since Open ("No space left on device" and
    // the like for the log); 0 while nothing failed.
    int GetError() const { return mError; }

private:
    bool OpenDiskPath(const std::string& diskPath, unsigned mode);
    // Keeps the first failure's error number.
    void Fail(int error);

    FILE* mFile = nullptr;
    std::string mTarget;  // disk paths
    std::string mTemp;
    bool mFailed = false;
    int mError = 0;
};

// Whether the name (without a folder) is exactly that of a temporary file of our writers; target
// gets the name it was to replace.
bool IsWriterTempName(const std::string& name, std::string& target);

// What ClearAbandonedWriterTemp did with a temporary file.
struct ClearedWriterTemp {
    enum Outcome { kStays, kRemoved, kMovedAside } outcome = kStays;
    std::string aside;  // kMovedAside: the new name, in the same folder
};
// Clears a temporary file of our writers whose writer is gone (no one holds its lock; a live
// writer, in this process or another, keeps it as it is, and so does any name not of our form).
// mayBeWhole gets its disk path while the lock is held: a file that may hold a whole write is
// moved aside (kUnfinishedMark, unless that name is taken), any other is removed.
ClearedWriterTemp ClearAbandonedWriterTemp(const std::string& storagePath,
                                           const std::function<bool(const std::string& diskPath)>& mayBeWhole);

// Whether the name (without a folder) is exactly that of a copy ClearAbandonedWriterTemp moved
// aside; target gets the name of the file it was a write of.
bool IsUnfinishedCopyName(const std::string& name, std::string& target);
// Of the copies moved aside of one file, how many stay: each crash at the wrong moment makes one
// more, and the newest are the ones that may hold a save newer than the file.
inline constexpr size_t kKeptUnfinishedCopies = 3;
// A copy PruneUnfinishedCopies removed, by its name in the folder.
struct RemovedUnfinishedCopy {
    std::string name;
    enum Why { kCutShort, kOlder } why = kOlder;
};
// The copies moved aside of the file named target in the folder (a storage path ending in "/";
// names of IsUnfinishedCopyName's form only): one that isCut (given its disk path) proves cut short
// is removed, and of the rest the keep newest (by their time of writing) stay. What it removed.
std::vector<RemovedUnfinishedCopy> PruneUnfinishedCopies(const std::string& folder, const std::string& target,
                                                         size_t keep,
                                                         const std::function<bool(const std::string& diskPath)>& isCut);

// One whole file written through AtomicFileWriter; on failure error (when given) gets the
// writer's error number.
bool WriteWholeFile(const std::string& storagePath, const void* data, size_t size, unsigned mode = 0644,
                    int* error = nullptr);
// Reads the whole file into data: false when it cannot be opened or read whole, or holds more
// than maxSize bytes.
bool ReadWholeFile(const std::string& storagePath, std::vector<uint8_t>& data, uint64_t maxSize = UINT64_MAX);
// The same for the file name in the folder, whose bytes are kept (see AtomicFileWriter::OpenIn).
bool ReadWholeFileIn(const std::string& folder, const std::string& name, std::vector<uint8_t>& data,
                     uint64_t maxSize = UINT64_MAX);

// Folder utilities. Failures are results and, where named, log lines.
std::string GetParentPath(const std::string& path);
// The folder of the running program, ending in "/"; empty when the system cannot name it.
std::string GetProgramFolder();
// True when the file status of the path can be read ("\" read as "/", no "APP:" expansion).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& storagePath);
// True only when the folder was created now (an existing folder gives false).
bool CreateDirectory(const std::string& storagePath);
bool GetFreeSpace(const std::string& storagePath, uint64_t& outBytes);
// Delete a file, or an empty folder; failures are logged.
bool DeleteFile(const std::string& storagePath);
bool RemoveDirectory(const std::string& storagePath);
// Appends the paths (relative to folder, joined with "/") of entries whose type bit is in mask,
// in the order the disk gives them; a folder comes before its contents. Names beginning with "."
// are skipped together with everything inside them.
void ListDirectory(const std::string& folder, std::vector<std::string>& out, uint32_t mask, bool recursive);
// Modification time in seconds to name, newest first; equal times keep the listing order.
using TimeOrderedNames = std::multimap<uint64_t, std::string, std::greater<uint64_t>>;
// The folder must end with a separator: names are appended to it without one.
void ListDirectoryByTime(const std::string& folder, TimeOrderedNames& out, uint32_t mask);
// Empties both lists and fills them with the names (not paths) directly in the folder.
bool ListFolderEntries(const std::string& folder, std::vector<std::string>& folders, std::vector<std::string>& files);
// Appends the folders matching a search pattern such as folder + "/*".
void ListSubfolders(const std::string& pattern, std::vector<std::string>& folders);
// True when no file lies anywhere in the tree.
bool IsDirectoryTreeEmpty(const std::string& folder);
// Tree deletion never follows a link: a link in the tree is deleted as an entry, and a folder
// name that is itself a link loses only the link (DeleteDirectory) or nothing (files only).
bool DeleteDirectoryContents(const std::string& folder, bool removeFolders);
bool DeleteDirectory(const std::string& folder);    // contents and the folder itself
bool DeleteFilesInTree(const std::string& folder);  // files only; always true
bool CopyDirectory(const std::string& source, const std::string& destination, bool skipExisting);

}  // namespace FileUtil

// Creates, under base, every missing folder of the folder part of relativeFilePath ("\" read as
// "/"). A component beginning with "." is refused with a log line; false then or when a folder
// cannot be created (folders made for earlier components stay).
bool EnsurePathExists(const std::string& base, const std::string& relativeFilePath);

// Asks the user for a folder with the desktop's folder dialog (systemlib/folderdialog.cpp). The
// empty text when the user cancels, and always when there is no display or no dialog program.
std::string ChooseFolder(const std::string& title, const std::string& initialFolder);
