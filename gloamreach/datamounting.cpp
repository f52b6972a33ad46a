/*
 * Builds the layers of file systems that game data is read from. MountGameData drives the work:
 * the bundles, the patch and the add-ons all pass through MountDataPath, which picks a zip or a
 * folder file system by the path's ending. The order of those calls decides which copy of a file
 * wins: add-on, then patch, then bundle, then data folder. Add-ons take two passes, a scan that
 * turns info files into records and a mount that fills in each record's file system.
 */
#include "gloamreach/datamounting.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "systemlib/assert.h"
#include "systemlib/filesystem/localfilesystem.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/filesystem/zipfilesystem.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"

namespace {

// The order matters: scripts.zip is mounted last, so it is searched before drosk.zip when both
// hold the same path.
constexpr const char* kBundles[] = {
    "databundles/drosk.zip",        "databundles/shaders.zip",      "databundles/fonts.zip",
    "databundles/anim_dynamic.zip", "databundles/bigportraits.zip", "databundles/images.zip",
    "databundles/scripts.zip",
};

constexpr int kHighestPatch = 99;
constexpr size_t kDlcInfoLineSize = 128;

bool EndsWithZip(const std::string& path) {
    // Without this check the subtraction below would wrap around for a path shorter than four
    // characters, and substr would throw.
    if (path.size() < 4) return false;
    std::string ending = path.substr(path.size() - 4);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".zip";
}

bool CanOpen(const std::string& path) {
    FILE* file = FileUtil::OpenFile(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// Mounts a file system the caller made; on refusal it is deleted again.
FileSystem* MountOwned(std::unique_ptr<FileSystem> fileSystem, const std::string& spec, bool atFront) {
    FileSystem* mounted = OrvuFile::Mount(fileSystem.get(), spec.c_str(), atFront);
    // Ownership passes on only after a successful mount; until then the unique_ptr still holds the
    // object and deletes it on return.
    if (mounted) fileSystem.release();
    return mounted;
}

// Reads one dlcinfo.txt; false when its first line holds no add-on number.
bool ReadAddOnInfo(FILE* file, const std::string& folder, OrvuFile::AddOnRecord& record) {
    char line[kDlcInfoLineSize];
    // The width in "%04d" caps the number at four characters, so "12345" would give id 1234. An
    // empty file fails at fgets and is rejected the same way.
    if (!std::fgets(line, sizeof line, file) || std::sscanf(line, "%04d", &record.id) != 1) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s/dlcinfo.txt has no add-on number on its first line; skipped",
            folder.c_str());
        return false;
    }
    record.folder = folder;
    record.fileSystem = nullptr;
    // A file with no second line makes fgets return null, which leaves the add-on enabled.
    record.enabled = !(std::fgets(line, sizeof line, file) && std::strcmp(line, "DONT_MOUNT") == 0);
    return true;
}

}  // namespace

FileSystem* MountDataPath(const std::string& path) {
    if (path.empty() || path[0] == '#') return nullptr;
    std::unique_ptr<FileSystem> fileSystem;
    if (EndsWithZip(path)) {
        fileSystem = std::make_unique<ZipFileSystem>();
    } else {
        fileSystem = std::make_unique<LocalFileSystem>();
    }
    return MountOwned(std::move(fileSystem), "DEV=" + path, true);
}

FileSystem* MountDataFolder() { return MountOwned(std::make_unique<WorkshopFileSystem>(), "DEV", false); }

void MountDataBundles() {
    for (const char* bundle : kBundles) {
        const bool mounted = MountDataPath(bundle) != nullptr;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Mounting file system %s %s.", bundle,
            mounted ? "successful" : "skipped");
    }
}

FileSystem* MountHighestPatch() {
    for (int n = kHighestPatch; n >= 1; --n) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "PATCH%02d", n);
        const std::string base = folder;
        if (!CanOpen(base + "/patchinfo.txt")) continue;
        // The console archive kind (".psarc") has no file system here: such a patch mounts as a folder.
        const std::string archive = base + "/patch.zip";
        // The search ends here even when the mount is refused: the result is then null, and
        // neither the folder nor a lower patch is tried instead.
        return MountDataPath(CanOpen(archive) ? archive : base);
    }
    return nullptr;
}

std::vector<std::string> AddOnFolderNames(int first, int last) {
    std::vector<std::string> names;
    for (int n = first; n <= last; ++n) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "DLC%04d", n);
        names.emplace_back(folder);
    }
    return names;
}

std::vector<OrvuFile::AddOnRecord> ScanAddOnFolders(const std::vector<std::string>& folders) {
    // Keying by id sorts the records whatever the folder order: ids 30 and 10 come out as 10, 30.
    // Add-on 30 is then mounted later and searched first.
    std::map<int32_t, OrvuFile::AddOnRecord> dlcMap;
    for (const std::string& folder : folders) {
        FILE* file = FileUtil::OpenFile(folder + "/dlcinfo.txt", "rb");
        if (!file) continue;
        OrvuFile::AddOnRecord record;
        const bool read = ReadAddOnInfo(file, folder, record);
        // Closed before the result is tested, so a rejected file does not leak its handle.
        std::fclose(file);
        if (!read) continue;
        auto it = dlcMap.find(record.id);
        ORVU_ASSERT(it == dlcMap.end());
        dlcMap[record.id] = record;
    }
    std::vector<OrvuFile::AddOnRecord> records;
    records.reserve(dlcMap.size());
    for (auto& [id, record] : dlcMap) records.push_back(record);
    return records;
}

void MountAddOnFolders(std::vector<OrvuFile::AddOnRecord>& addOns) {
    for (OrvuFile::AddOnRecord& record : addOns) {
        const std::string archive = record.folder + "/dlc.zip";
        const bool isArchive = CanOpen(archive);
        FileSystem* fileSystem = MountDataPath(isArchive ? archive : record.folder);
        // A refused mount leaves the record's file system null and keeps it out of the add-on
        // list.
        if (!fileSystem) continue;
        // Must be set before AddAddOn, so that the record handed over already names its mount.
        record.fileSystem = fileSystem;
        OrvuFile::AddAddOn(record);
        if (!isArchive && !record.enabled) OrvuFile::SetFileSystemEnabled(fileSystem, false);
    }
}

bool MountGameData(const std::vector<std::string>& addOnFolders) {
    // Only this failure stops start-up mounting; the results of the later steps are ignored.
    if (!MountDataFolder()) return false;
    MountDataBundles();
    MountHighestPatch();
    std::vector<OrvuFile::AddOnRecord> addOns = ScanAddOnFolders(addOnFolders);
    MountAddOnFolders(addOns);
    return true;
}
