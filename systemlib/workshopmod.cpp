#include "systemlib/workshopmod.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/modfilewriter.h"
#include "util/ziputil.h"

namespace {

// Member names are read into a buffer of this size; a longer name is not read whole.
constexpr size_t kModMemberNameSize = 260;

// File types that can run code on some system, wherever they appear in a member's path.
constexpr const char* kBlockedModFileTypes[] = {
    ".action", ".apk",    ".app",    ".application", ".bat",  ".bin",    ".cmd",    ".com",      ".command",
    ".cpl",    ".csh",    ".exe",    ".dll",         ".gadget", ".hta",  ".inf",    ".inf1",     ".ins",
    ".inx",    ".ipa",    ".isu",    ".jar",         ".job",  ".js",     ".jse",    ".lnk",      ".msc",
    ".msi",    ".msp",    ".mst",    ".osx",         ".out",  ".paf",    ".pif",    ".prg",      ".ps1",
    ".ps1xml", ".psc1",   ".psc2",   ".ps2",         ".ps2xml", ".reg",  ".rgs",    ".run",      ".scf",
    ".scr",    ".sct",    ".shb",    ".shs",         ".u3p",  ".vb",     ".vbe",    ".vbs",      ".vbscript",
    ".workflow", ".ws",   ".wsc",    ".wsh",         ".wsf",  ".doc",    ".xls",    ".ppt",      ".docm",
    ".dotm",   ".xlsm",   ".xltm",   ".xlam",        ".pptm", ".potm",   ".ppam",   ".ppsm",     ".sldm",
};
static_assert(sizeof kBlockedModFileTypes / sizeof kBlockedModFileTypes[0] == 72);

constexpr const char kDotWarning[] = "WARNING: Mods do not support certain file names that start with a .";
constexpr const char kTypeWarning[] = "WARNING: Mods do not support certain file types.";
constexpr const char kLengthWarning[] = "WARNING: Mods do not support file names longer than 259 bytes.";

// One member read whole into the buffer; false after its error line.
bool ReadModMember(unzFile archive, const unz_file_info64& info, const char* name, std::vector<uint8_t>& buffer) {
    if (!IsPlausibleZipMemberSize(info.compressed_size, info.uncompressed_size,
                                  static_cast<int>(info.compression_method))) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Refusing [%s]: its declared size %" PRIu64 " cannot be true", name,
            static_cast<uint64_t>(info.uncompressed_size));
        return false;
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error opening %s", name);
        return false;
    }
    try {
        buffer.resize(static_cast<size_t>(info.uncompressed_size));
    } catch (const std::bad_alloc&) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Decompressed size of [%s] does not match expected size (%" PRIu64
            " != %lu)", name, static_cast<uint64_t>(info.uncompressed_size), static_cast<unsigned long>(buffer.size()));
        unzCloseCurrentFile(archive);
        return false;
    }
    if (!ReadCurrentUnzipMember(archive, buffer.data(), buffer.size())) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error reading file %s", name);
        return false;
    }
    return true;
}

}  // namespace

const char* cWorkshopMod::RefusalOf(const std::string& name) {
    if (!name.empty() && name[0] == '.') return kDotWarning;
    if (name.find("/.") != std::string::npos) return kDotWarning;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Every blocked text starts with a dot: only the dots of the name need looking at.
    for (size_t dot = lower.find('.'); dot != std::string::npos; dot = lower.find('.', dot + 1)) {
        for (const char* type : kBlockedModFileTypes) {
            if (lower.compare(dot, std::strlen(type), type) == 0) return kTypeWarning;
        }
    }
    return nullptr;
}

bool cWorkshopMod::UnzipMod(const std::string& target, const void* data, size_t size) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "cWorkshopMod::UnzipMod %s", target.c_str());
    unzFile archive = OpenMemoryArchive(data, size);
    if (!archive) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "unzOpenMemory failed.");
        return false;
    }
    if (unzGoToFirstFile(archive) != UNZ_OK) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "unzGoToFirstFile failed.");
        unzClose(archive);
        return false;
    }
    ModFileWriter writer(target);
    bool ok = true;
    for (int status = UNZ_OK; status == UNZ_OK && ok; status = unzGoToNextFile(archive)) {
        char rawName[kModMemberNameSize];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, rawName, sizeof rawName, nullptr, 0, nullptr, 0) != UNZ_OK) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error retrieving file info.");
            ok = false;
            break;
        }
        rawName[sizeof rawName - 1] = '\0';
        std::vector<uint8_t> buffer;
        if (!ReadModMember(archive, info, rawName, buffer)) {
            ok = false;
            break;
        }
        std::string name(rawName);
        std::replace(name.begin(), name.end(), '\\', '/');
        // A name cut to the buffer could have lost the suffix that blocks it: it is skipped whole.
        const bool cut = info.size_filename >= kModMemberNameSize;
        if (const char* refusal = cut ? kLengthWarning : RefusalOf(name)) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", refusal);
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "\tSkipping file %s", rawName);
            continue;
        }
        ok = writer.Write(std::move(name), std::move(buffer));
    }
    // What was queued before a failure is still written, as it would have been in order.
    if (!writer.Finish()) ok = false;
    unzClose(archive);
    return ok;
}

bool WriteFileFromMemory(const std::string& path, const void* data, size_t size) {
    // The folder is made only when the file cannot be opened without it: a mod's files are many.
    FILE* file = FileUtil::OpenFile(path, "wb");
    const std::string folder = file ? std::string() : FileUtil::GetParentPath(path);
    if (!file && !folder.empty() && !FileUtil::DirectoryExists(folder)) {
        if (!FileUtil::MakeDirectoryTree(folder)) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Could not create folder [%s]", folder.c_str());
            return false;
        }
        file = FileUtil::OpenFile(path, "wb");
    }
    if (!file) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Could not open file for write [%s]", path.c_str());
        return false;
    }
    // One write of the whole buffer: no stream buffer to fill first.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const size_t written = size ? std::fwrite(data, 1, size, file) : 0;
    const bool closed = std::fclose(file) == 0;
    if (written != size || !closed) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Couldn't write %" PRIu64 " bytes to file [%s], wrote %" PRIu64,
            static_cast<uint64_t>(size), path.c_str(), static_cast<uint64_t>(written));
        return false;
    }
    return true;
}
