#include "systemlib/fileutil.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace FileUtil {

std::string GetDocumentsFolder() {
    std::string folder;
    if (const char* xdg = std::getenv("XDG_DOCUMENTS_DIR"); xdg && *xdg) {
        folder = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = std::string(home) + "/Documents";
    } else {
        folder = ".";
    }
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string ToDiskPath(const std::string& storagePath) {
    std::string path;
    if (storagePath.compare(0, 4, "APP:") == 0) {
        path = GetDocumentsFolder() + storagePath.substr(4);
    } else {
        path = storagePath;
    }
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

FILE* OpenFile(const std::string& storagePath, const char* mode) {
    return std::fopen(ToDiskPath(storagePath).c_str(), mode);
}

int MakeDirectory(const std::string& storagePath) {
    return ::mkdir(ToDiskPath(storagePath).c_str(), 0755) == 0 ? 0 : -1;
}

bool CreateDirectory(const std::string& storagePath) { return MakeDirectory(storagePath) == 0; }

int Remove(const std::string& storagePath) {
    return ::unlink(ToDiskPath(storagePath).c_str()) == 0 ? 0 : -1;
}

int Rename(const std::string& from, const std::string& to) {
    return std::rename(ToDiskPath(from).c_str(), ToDiskPath(to).c_str()) == 0 ? 0 : -1;
}

bool CopyFile(const std::string& from, const std::string& to) {
    FILE* in = OpenFile(from, "rb");
    if (!in) return false;
    FILE* out = OpenFile(to, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char block[16384];
    bool ok = true;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
        if (std::fwrite(block, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    if (std::fclose(out) != 0) ok = false;
    if (!ok) Remove(to);
    return ok;
}

bool DirectoryExists(const std::string& storagePath) {
    struct stat st;
    return ::stat(ToDiskPath(storagePath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string GetParentPath(const std::string& path) {
    size_t pos = path.find_last_of("/\\");
    if (pos == std::string::npos || pos == 0) return std::string();
    return path.substr(0, pos + 1);
}

static void ListInto(const std::string& root, const std::string& prefix, std::vector<std::string>& out,
                     uint32_t mask, bool recursive) {
    std::string folder = prefix.empty() ? root : root + "/" + prefix;
    DIR* dir = ::opendir(ToDiskPath(folder).c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' || name[0] == '/') continue;
        std::string path = prefix.empty() ? std::string(name) : prefix + "/" + name;
        struct stat st;
        if (::stat(ToDiskPath(root + "/" + path).c_str(), &st) != 0) continue;
        uint32_t type = S_ISDIR(st.st_mode) ? kEntryFolder : S_ISREG(st.st_mode) ? kEntryFile : kEntryDevice;
        if (type & mask) out.push_back(path);
        if (recursive && type == kEntryFolder) ListInto(root, path, out, mask, recursive);
    }
    ::closedir(dir);
}

void ListDirectory(const std::string& folder, std::vector<std::string>& out, uint32_t mask, bool recursive) {
    ListInto(folder, std::string(), out, mask, recursive);
}

}  // namespace FileUtil
