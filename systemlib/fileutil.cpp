/*
 * Resolves storage paths to disk paths and carries out disk work on them with POSIX and C library
 * calls. Most functions pass their path through ToDiskPath first, which expands "APP:" through
 * GetDocumentsFolder and turns backslashes around. Wildcard searches share one engine: FindFirstOf
 * creates a FindSearch, NextMatch advances it, a Fill overload writes the caller's record, and
 * FindClose must end it. The folder listings, tree checks and tree copies are built on those
 * searches or on the recursive ListInto, and file copies go through AtomicFileWriter. No state is
 * kept between calls except inside an open search.
 */
#include "systemlib/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "systemlib/logger.h"

namespace FileUtil {

namespace {

// Reads XDG_DOCUMENTS_DIR from the user-dirs file ("$HOME/..." or an absolute path).
std::string DocumentsFromUserDirs(const std::string& home) {
    // XDG_CONFIG_HOME wins over the default ".config" folder under home. With neither known there
    // is no file to look in, and the empty result makes GetDocumentsFolder choose its own default.
    std::string config;
    if (const char* xdgConfig = std::getenv("XDG_CONFIG_HOME"); xdgConfig && *xdgConfig) {
        config = xdgConfig;
    } else if (!home.empty()) {
        config = home + "/.config";
    } else {
        return std::string();
    }
    FILE* file = std::fopen((config + "/user-dirs.dirs").c_str(), "re");
    if (!file) return std::string();
    std::string result;
    char line[1024];
    while (std::fgets(line, sizeof line, file)) {
        static const char kKey[] = "XDG_DOCUMENTS_DIR=";
        // The comparison starts at the first character, so a commented-out entry does not match.
        // The first line that matches decides: every path below ends in a break.
        if (std::strncmp(line, kKey, sizeof kKey - 1) != 0) continue;
        std::string value(line + sizeof kKey - 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With home "/home/u", the line XDG_DOCUMENTS_DIR="$HOME/Docs" has lost its newline and
        // quotes by now and becomes "/home/u/Docs". Without a home the entry cannot be resolved
        // and the result stays empty.
        if (value.compare(0, 5, "$HOME") == 0) {
            if (home.empty()) break;
            value = home + value.substr(5);
        }
        // A relative value is ignored, so the caller falls back to its default instead of using a
        // folder that depends on the working folder.
        if (!value.empty() && value.front() == '/') result = value;
        break;
    }
    std::fclose(file);
    return result;
}

// Copies at most capacity bytes; the record's names are zero-terminated when shorter.
void SetNarrowName(char* dest, size_t capacity, const char* name) {
    // A 5-byte name in a 260-byte field is followed by 255 zero bytes, so nothing of an earlier
    // match remains when a record is reused. A name of capacity bytes or more leaves no
    // terminator.
    size_t length = std::min(std::strlen(name), capacity);
    std::memcpy(dest, name, length);
    if (length < capacity) std::memset(dest + length, 0, capacity - length);
}

// The 100-ns ticks from the start of 1601 to the start of 1970: 11644473600 seconds times
// 10000000.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// One second and 500 ns after the Unix epoch gives 116444736000000000 + 10000000 + 5 =
// 116444736010000005. Times before 1970 come out right too, because the unsigned sum wraps back.
uint64_t ToFileTime(const timespec& t) {
    return kUnixEpochAsFileTime + static_cast<uint64_t>(t.tv_sec) * 10000000ull +
           static_cast<uint64_t>(t.tv_nsec) / 100;
}

// Exactly one of the directory, normal and device bits is set; read-only and hidden are added to
// it. A regular file ".x" with mode 0444 gives 0x80 | 0x1 | 0x2 = 0x83. Read-only looks at the
// owner's write bit alone, not at whether this process may write.
uint32_t AttributesOf(const struct stat& st, const char* name) {
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= kAttributeDirectory;
    } else if (S_ISREG(st.st_mode)) {
        attributes |= kAttributeNormal;
    } else {
        attributes |= kAttributeDevice;
    }
    if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
    if (name && name[0] == '.') attributes |= kAttributeHidden;
    return attributes;
}

uint32_t EntryTypeOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return kEntryFolder;
    if (S_ISREG(st.st_mode)) return kEntryFile;
    return kEntryDevice;
}

// The file name after the last separator (the whole path when there is none).
const char* BaseName(const std::string& path) {
    // The result points into path's own buffer, so it is valid only while that string lives
    // unchanged. A path ending in "/" gives an empty name.
    size_t pos = path.find_last_of('/');
    return path.c_str() + (pos == std::string::npos ? 0 : pos + 1);
}

}  // namespace

// The state behind a FindHandle. StartSearch allocates it and FindClose releases both the
// directory stream and the object.
struct FindSearch {
    DIR* dir = nullptr;
    std::string folder;   // disk path with a trailing "/"
    std::string pattern;  // the last component of the search
};

namespace {

// Moves the search to its next match and returns its status record.
bool NextMatch(FindSearch* search, std::string& name, struct stat& st) {
    while (dirent* entry = ::readdir(search->dir)) {
        // Without flags, fnmatch lets "*" match a leading dot, so ".", ".." and hidden names are
        // returned as matches; the listing functions filter them out themselves.
        if (::fnmatch(search->pattern.c_str(), entry->d_name, 0) != 0) continue;
        // stat follows links, so a link is reported as what it points to. A dangling link, or an
        // entry deleted since it was read, is passed over and the search goes on.
        if (::stat((search->folder + entry->d_name).c_str(), &st) != 0) continue;
        name = entry->d_name;
        return true;
    }
    return false;
}

// Splits at the last separator: "mods\*.lua" gives the folder "mods/" and the pattern "*.lua". The
// folder part is opened literally, which is why wildcards work only in the last component.
FindSearch* StartSearch(const std::string& pattern) {
    std::string disk = ToDiskPath(pattern);
    size_t slash = disk.find_last_of('/');
    auto search = new FindSearch;
    if (slash == std::string::npos) {
        search->folder = "./";
        search->pattern = disk;
    } else {
        search->folder = disk.substr(0, slash + 1);
        search->pattern = disk.substr(slash + 1);
    }
    search->dir = ::opendir(search->folder.c_str());
    if (!search->dir) {
        delete search;
        return nullptr;
    }
    return search;
}

void Fill(FindData& out, const std::string& name, const struct stat& st) {
    out.attributes = AttributesOf(st, name.c_str());
    // The stat record holds no birth time, so this field takes the time of the last status change,
    // which a chmod also moves.
    out.creationTime = ToFileTime(st.st_ctim);
    out.lastAccessTime = ToFileTime(st.st_atim);
    out.lastWriteTime = ToFileTime(st.st_mtim);
    uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    // A file of 5 GiB (0x140000000 bytes) is stored as sizeHigh 1 and sizeLow 0x40000000. Anything
    // but a regular file has size 0.
    out.sizeHigh = static_cast<uint32_t>(size >> 32);
    out.sizeLow = static_cast<uint32_t>(size);
    SetNarrowName(out.name, sizeof out.name, name.c_str());
    // There are no short names here: the record carries an empty one.
    out.shortName[0] = '\0';
}

void Fill(FindEntry& out, const std::string& name, const struct stat& st) {
    out.attributes = AttributesOf(st, name.c_str());
    out.size = S_ISREG(st.st_mode) ? static_cast<uint32_t>(st.st_size) : 0;
    SetNarrowName(out.name, sizeof out.name, name.c_str());
}

template <typename Record>
FindHandle FindFirstOf(const std::string& pattern, Record& out) {
    FindSearch* search = StartSearch(pattern);
    if (!search) return nullptr;
    std::string name;
    struct stat st;
    if (!NextMatch(search, name, st)) {
        // Without a match the caller gets no handle to close, so the search must be released here.
        FindClose(search);
        return nullptr;
    }
    Fill(out, name, st);
    return search;
}

template <typename Record>
bool FindNextOf(FindHandle handle, Record& out) {
    if (!handle) return false;
    std::string name;
    struct stat st;
    // The end of the search leaves the record at the last match and the handle open; the caller
    // still has to call FindClose.
    if (!NextMatch(handle, name, st)) return false;
    Fill(out, name, st);
    return true;
}

}  // namespace

std::string GetDocumentsFolder() {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) home = h;
    std::string folder;
    if (const char* xdg = std::getenv("XDG_DOCUMENTS_DIR"); xdg && *xdg) {
        folder = xdg;
    } else {
        folder = DocumentsFromUserDirs(home);
        if (folder.empty()) folder = home.empty() ? std::string(".") : home + "/Documents";
    }
    // The folder is never empty here, since each branch above ends with a non-empty text, so
    // back() is valid. ExpandAppPrefix relies on the trailing "/".
    if (folder.back() != '/') folder += '/';
    return folder;
}

namespace {

// The path with a leading "APP:" replaced by the documents folder; separators as they stand.
std::string ExpandAppPrefix(const std::string& storagePath) {
    if (storagePath.compare(0, 4, "APP:") != 0) return storagePath;
    // The rest is appended directly after the folder's "/": "APP:mods/x" becomes
    // "/home/u/Documents/mods/x".
    return GetDocumentsFolder().append(storagePath, 4, std::string::npos);
}

}  // namespace

std::string ToDiskPath(const std::string& storagePath) {
    std::string path = ExpandAppPrefix(storagePath);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::u16string ToWidePath(const std::string& storagePath) {
    const std::string narrow = ExpandAppPrefix(storagePath);
    std::u16string wide;
    wide.reserve(narrow.size());
    // The cast through unsigned char keeps bytes above 0x7F from being sign-extended: 0xC3 becomes
    // 0x00C3, not 0xFFC3. A two-byte UTF-8 character therefore becomes two code units.
    for (char c : narrow) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
}

std::string GetFullPath(const std::string& storagePath) {
    std::filesystem::path path(ToDiskPath(storagePath));
    if (path.is_relative()) {
        std::error_code error;
        std::filesystem::path folder = std::filesystem::current_path(error);
        if (error) return std::string();
        path = folder / path;
    }
    // Normalizing keeps a trailing separator, which the loop below removes, but never from the
    // root "/". In the working folder "/srv", "a/../b/" becomes "/srv/b/" and then "/srv/b".
    std::string full = path.lexically_normal().string();
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    return full;
}

bool IsRelativePath(const std::string& path) {
    if (path.compare(0, 4, "APP:") == 0) return false;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return false;
    return true;
}

uint32_t GetAttributes(const std::string& storagePath) {
    std::string disk = ToDiskPath(storagePath);
    struct stat st;
    if (::stat(disk.c_str(), &st) != 0) return kInvalidAttributes;
    return AttributesOf(st, BaseName(disk));
}

// The type of the record selects the template instance and, inside it, the Fill overload; the
// search itself is the same for both records.
FindHandle FindFirst(const std::string& pattern, FindData& out) { return FindFirstOf(pattern, out); }
bool FindNext(FindHandle handle, FindData& out) { return FindNextOf(handle, out); }
FindHandle FindFirstEntry(const std::string& pattern, FindEntry& out) { return FindFirstOf(pattern, out); }
bool FindNextEntry(FindHandle handle, FindEntry& out) { return FindNextOf(handle, out); }

void FindClose(FindHandle handle) {
    if (!handle) return;
    if (handle->dir) ::closedir(handle->dir);
    delete handle;
}

namespace {

// The mode with glibc's close-on-exec flag: a program the process starts never holds our files.
std::string CloseOnExec(const char* mode) { return std::string(mode) + "e"; }

}  // namespace

FILE* OpenFile(const std::string& storagePath, const char* mode) {
    return std::fopen(ToDiskPath(storagePath).c_str(), CloseOnExec(mode).c_str());
}

int OpenFileWithError(FILE*& out, const std::string& storagePath, const char* mode) {
    // Clearing errno first keeps an older error from being reported. The EINVAL fallback
    // guarantees that a failed open never returns 0, which means success.
    errno = 0;
    out = std::fopen(ToDiskPath(storagePath).c_str(), CloseOnExec(mode).c_str());
    if (out) return 0;
    return errno != 0 ? errno : EINVAL;
}

// Creates one level only: a missing parent or an already existing entry gives -1.
int MakeDirectory(const std::string& storagePath) {
    return ::mkdir(ToDiskPath(storagePath).c_str(), 0755) == 0 ? 0 : -1;
}

bool MakeDirectoryTree(const std::string& storagePath) {
    std::string disk = ToDiskPath(storagePath);
    struct stat st;
    if (::stat(disk.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // The search starts at 1 to skip the root's "/". For "/a/b/c" the loop makes "/a" and "/a/b",
    // and the last mkdir makes "/a/b/c".
    for (size_t pos = disk.find('/', 1); pos != std::string::npos; pos = disk.find('/', pos + 1)) {
        std::string part = disk.substr(0, pos);
        // An existing parent, or one another process has just made, is accepted. If it is really a
        // file, the next mkdir below it fails.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    // For a path ending in "/" the loop has already made the folder, so this mkdir reports EEXIST
    // and the status check turns that into success.
    return ::mkdir(disk.c_str(), 0755) == 0 ||
           (errno == EEXIST && ::stat(disk.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

int Rename(const std::string& from, const std::string& to) {
    return std::rename(ToDiskPath(from).c_str(), ToDiskPath(to).c_str()) == 0 ? 0 : -1;
}

// unlink removes files and links (the link, not its target) but no folders.
int Remove(const std::string& storagePath) { return ::unlink(ToDiskPath(storagePath).c_str()) == 0 ? 0 : -1; }

bool CopyFile(const std::string& from, const std::string& to) {
    // The source is opened first, so a missing one fails before any temporary file is created.
    FILE* in = OpenFile(from, "rb");
    if (!in) return false;
    AtomicFileWriter out;
    if (!out.Open(to)) {
        std::fclose(in);
        return false;
    }
    char block[16384];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
        // A short write only leaves the loop: the writer remembers the failure, and Commit then
        // returns false.
        if (!out.Write(block, n)) break;
    }
    bool readOk = std::ferror(in) == 0;
    std::fclose(in);
    // A read error ends the loop just as the end of the file does. Without this check Commit would
    // put a truncated copy in place of the target.
    if (!readOk) {
        out.Abandon();
        return false;
    }
    return out.Commit();
}

namespace {

bool ReadWholeDiskFile(const std::string& diskPath, std::vector<uint8_t>& data, uint64_t maxSize) {
    data.clear();
    FILE* file = std::fopen(diskPath.c_str(), "rbe");
    if (!file) return false;
    bool ok = false;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long length = std::ftell(file);
        // The size limit is checked before the buffer is allocated; a file of exactly maxSize
        // bytes is accepted. An empty file succeeds with empty data.
        if (length >= 0 && static_cast<uint64_t>(length) <= maxSize && std::fseek(file, 0, SEEK_SET) == 0) {
            data.resize(static_cast<size_t>(length));
            // A short read gives false but leaves data at its full length, so callers must go by
            // the result and not by the size.
            ok = std::fread(data.data(), 1, data.size(), file) == data.size();
        }
    }
    std::fclose(file);
    return ok;
}

}  // namespace

bool ReadWholeFile(const std::string& storagePath, std::vector<uint8_t>& data, uint64_t maxSize) {
    return ReadWholeDiskFile(ToDiskPath(storagePath), data, maxSize);
}

bool ReadWholeFileIn(const std::string& folder, const std::string& name, std::vector<uint8_t>& data, uint64_t maxSize) {
    // The name is appended as it stands, so folder must end with a separator.
    return ReadWholeDiskFile(ToDiskPath(folder) + name, data, maxSize);
}

// The separator stays: "a/b.txt" gives "a/", while "b.txt" and "/b.txt" give the empty text. A
// path that ends in a separator comes back unchanged, so repeated calls do not climb the tree.
std::string GetParentPath(const std::string& path) {
    size_t pos = path.find_last_of("/\\");
    if (pos == std::string::npos || pos == 0) return std::string();
    return path.substr(0, pos + 1);
}

std::string GetProgramFolder() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return std::string();
    return GetParentPath(std::string(path, static_cast<size_t>(length)));
}

// Folders count as well, since any entry with a readable status gives true.
bool FileExists(const std::string& path) {
    std::string disk = path;
    std::replace(disk.begin(), disk.end(), '\\', '/');
    struct stat st;
    return ::stat(disk.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& storagePath) {
    uint32_t attributes = GetAttributes(storagePath);
    return attributes != kInvalidAttributes && (attributes & kAttributeDirectory) != 0;
}

bool CreateDirectory(const std::string& storagePath) { return MakeDirectory(storagePath) == 0; }

bool GetFreeSpace(const std::string& storagePath, uint64_t& outBytes) {
    struct statvfs vfs;
    if (::statvfs(ToDiskPath(storagePath).c_str(), &vfs) != 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "error: %lu: could not get free space for %s",
            static_cast<unsigned long>(errno), storagePath.c_str());
        return false;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. Both factors are widened first so that the product cannot overflow a
    // 32-bit type.
    outBytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return true;
}


namespace {

// rootDisk stays fixed while prefix grows: under the root "/d", the entry "a" is listed as "a" and
// its child as "a/b". A folder that cannot be opened adds nothing. Each level keeps its directory
// open during the recursion.
void ListInto(const std::string& rootDisk, const std::string& prefix, std::vector<std::string>& out, uint32_t mask,
              bool recursive) {
    std::string folder = rootDisk + "/" + prefix;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // This also drops "." and "..", without which the recursion would go round in circles.
        if (name[0] == '.' || name[0] == '/') continue;
        std::string path = prefix.empty() ? std::string(name) : prefix + "/" + name;
        uint32_t type;
        if (entry->d_type == DT_DIR) {
            type = kEntryFolder;
        } else if (entry->d_type == DT_REG) {
            type = kEntryFile;
        } else {
            // Links and file systems that do not report types: ask for the status.
            struct stat st;
            // A link to a folder gets the folder type here, so a recursive listing descends into
            // it. Dangling links are left out.
            if (::stat((rootDisk + "/" + path).c_str(), &st) != 0) continue;
            type = EntryTypeOf(st);
        }
        if (type & mask) out.push_back(path);
        // The descent does not depend on mask: with kEntryFile alone, files in subfolders are
        // still found although the folders are not listed.
        if (recursive && type == kEntryFolder) ListInto(rootDisk, path, out, mask, recursive);
    }
    ::closedir(dir);
}

}  // namespace

void ListDirectory(const std::string& folder, std::vector<std::string>& out, uint32_t mask, bool recursive) {
    ListInto(ToDiskPath(folder), std::string(), out, mask, recursive);
}

void ListDirectoryByTime(const std::string& folder, TimeOrderedNames& out, uint32_t mask) {
    std::vector<std::string> names;
    ListDirectory(folder, names, mask, false);
    std::string base = ToDiskPath(folder);
    for (const std::string& name : names) {
        struct stat st;
        // An entry that vanished after the listing is left out.
        if (::stat((base + name).c_str(), &st) != 0) continue;
        // A multimap inserts equal keys after the existing ones: equal times keep listing order.
        out.emplace(static_cast<uint64_t>(st.st_mtime), name);
    }
}

bool ListFolderEntries(const std::string& folder, std::vector<std::string>& folders, std::vector<std::string>& files) {
    folders.clear();
    files.clear();
    FindData data;
    FindHandle search = FindFirst(folder + "/*", data);
    // A missing folder gives true with both lists empty. A caller that must tell it from an empty
    // one checks DirectoryExists first, as CopyDirectory does.
    if (!search) return true;
    do {
        // In a do-while loop, continue jumps to the condition, so FindNext still advances the
        // search.
        if (data.name[0] == '.') continue;
        if (data.attributes & kAttributeDirectory) {
            folders.emplace_back(data.name);
        } else if ((data.attributes & kAttributeDevice) == 0) {
            files.emplace_back(data.name);
        }
    } while (FindNext(search, data));
    FindClose(search);
    return true;
}

void ListSubfolders(const std::string& pattern, std::vector<std::string>& folders) {
    FindData data;
    FindHandle search = FindFirst(pattern, data);
    if (!search) return;
    do {
        if (data.name[0] != '.' && (data.attributes & kAttributeDirectory)) folders.emplace_back(data.name);
    } while (FindNext(search, data));
    FindClose(search);
}

bool IsDirectoryTreeEmpty(const std::string& folder) {
    std::vector<std::string> folders, files;
    // Names that ListFolderEntries leaves out, those beginning with "." and entries that are
    // neither folder nor regular file, do not count here.
    ListFolderEntries(folder, folders, files);
    if (!files.empty()) return false;
    for (const std::string& name : folders) {
        if (!IsDirectoryTreeEmpty(folder + "/" + name)) return false;
    }
    return true;
}

bool CopyDirectory(const std::string& source, const std::string& destination, bool skipExisting) {
    if (!DirectoryExists(source)) return false;
    std::vector<std::string> folders, files;
    // The source is listed before the destination is created, so a new destination directly inside
    // the source is not copied into itself.
    ListFolderEntries(source, folders, files);
    // MakeDirectory creates one level, so the destination's parent must exist. When a later step
    // fails, what was already copied stays.
    if (!DirectoryExists(destination) && MakeDirectory(destination) != 0) return false;
    for (const std::string& name : folders) {
        // Below the top level existing files are always kept.
        if (!CopyDirectory(source + "/" + name, destination + "/" + name, true)) return false;
    }
    for (const std::string& name : files) {
        std::string target = destination + "/" + name;
        if (skipExisting) {
            if (FILE* existing = OpenFile(target, "rb")) {
                std::fclose(existing);
                continue;
            }
        }
        if (!CopyFile(source + "/" + name, target)) return false;
    }
    return true;
}

}  // namespace FileUtil

bool EnsurePathExists(const std::string& base, const std::string& relativeFilePath) {
    std::string folderPart = FileUtil::GetParentPath(relativeFilePath);
    std::replace(folderPart.begin(), folderPart.end(), '\\', '/');
    if (folderPart.empty()) return true;
    std::string path = base;
    size_t start = 0;
    // For the folder part "a/b/" the components are "a", "b" and an empty one, which is skipped
    // like those from doubled separators. With base "/d" this makes "/d/a" and then "/d/a/b"; base
    // itself must already exist.
    while (start <= folderPart.size()) {
        size_t end = folderPart.find('/', start);
        if (end == std::string::npos) end = folderPart.size();
        std::string component = folderPart.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        // The test on the first character also covers "..", which would lead out of the folder
        // reached so far.
        if (component[0] == '.') {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "EnsurePathExists [%s] [%s] has invalid component [%s]",
                base.c_str(), relativeFilePath.c_str(), component.c_str());
            return false;
        }
        path += "/";
        path += component;
        // The check comes first because MakeDirectory reports an existing folder as a failure.
        if (!FileUtil::DirectoryExists(path) && FileUtil::MakeDirectory(path) != 0) return false;
    }
    return true;
}
