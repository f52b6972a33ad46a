/*
 * Turns a zip archive on disk into a mod folder. UnpackModFromDisk reads the archive whole,
 * optionally copies it to the cache and passes the bytes to InstallModFromMemory, which replaces
 * the folder. cUnpackModThread runs the same path on its own thread, between TryLockModDir and
 * UnlockModDir. The free functions take no lock themselves.
 */
#include "systemlib/modunpack.h"

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/modworkshop.h"
#include "systemlib/workshopmod.h"
#include "systemlib/workshopnames.h"

namespace {

constexpr const char kModsFolder[] = "../mods";
constexpr const char kCachedModsFolder[] = "../cached_mods";
constexpr int kCreateModFolderTries = 3;
constexpr uint32_t kCreateModFolderRetryMs = 1000;
constexpr uint32_t kModLockRetryMs = 10;

// The whole file; false after its log line.
bool ReadArchiveFile(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* file = FileUtil::OpenFile(path, "rb");
    if (!file) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] UMFD failed to open file: %s", path.c_str());
        return false;
    }
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    // The length stays -1 when the first seek fails, and ftell also returns -1 on error, so a file
    // that cannot be measured takes the same exit as an empty one.
    if (length <= 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] UMFD the file is zero in length to unpack?");
        std::fclose(file);
        return false;
    }
    // The size comes from the file, so a huge one may not fit in memory; catching the exception
    // here turns that into an ordinary failed read.
    try {
        bytes.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] UMFD failed to allocate %ld bytes to unpack the mod into",
            length);
        std::fclose(file);
        return false;
    }
    const size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    // A short read would replace the installed mod with a broken archive's remains.
    if (read != bytes.size()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] UMFD failed to read file: %s", path.c_str());
        return false;
    }
    return true;
}

// A copy of the download in the first free numbered cache folder; failures are silent.
void CacheDownload(const std::string& idText, const std::string& version, const std::vector<uint8_t>& bytes) {
    std::string folder;
    // Counts up to the first unused number: with "<id>_0" and "<id>_1" present, the copy goes to
    // "<id>_2". When the cache folder itself does not exist yet, 0 is free at once.
    for (int n = 0;; ++n) {
        folder = std::string(kCachedModsFolder) + "/" + idText + "_" + std::to_string(n);
        if (!FileUtil::DirectoryExists(folder)) break;
    }
    if (!FileUtil::DirectoryExists(kCachedModsFolder) && !FileUtil::CreateDirectory(kCachedModsFolder)) return;
    if (!FileUtil::CreateDirectory(folder)) return;
    if (FILE* file = FileUtil::OpenFile(folder + "/download.cache", "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    WriteVersionFile(folder, version);
}

}  // namespace

void UnpackModFromDisk(const std::string& idText, const std::string& modFolder, const std::string& version,
                       const std::string& installLocation, bool withCache) {
    std::vector<uint8_t> bytes;
    // The read comes before anything is deleted, so a failure here keeps the mod that is already
    // installed.
    if (!ReadArchiveFile(installLocation, bytes)) return;
    if (withCache) CacheDownload(idText, version, bytes);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] UMFD is now trying to unpack the mod");
    InstallModFromMemory(modFolder, bytes.data(), bytes.size());
}

void InstallModFromMemory(const std::string& modFolder, const void* archive, size_t size, const ModUnpackSleep& sleep) {
    const std::string target = std::string(kModsFolder) + "/" + modFolder;
    // The old folder goes first so that files the new archive no longer contains do not remain
    // among the new ones. From here on, a failure leaves the mod uninstalled.
    if (FileUtil::DirectoryExists(target)) FileUtil::DeleteDirectory(target);
    // The first and second failures each sleep 1000 ms and the third returns at once, so the
    // default sleep adds about two seconds at most before giving up.
    for (int tries = 1; !FileUtil::DirectoryExists(target); ++tries) {
        if (FileUtil::MakeDirectoryTree(target)) break;
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Failed to create mod folder [%s]. Sleep and try again...",
            target.c_str());
        if (tries == kCreateModFolderTries) return;
        sleep(kCreateModFolderRetryMs);
    }
    if (!cWorkshopMod::UnzipMod(target, archive, size)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Failed unzipping mod to folder [%s]", target.c_str());
        FileUtil::DeleteDirectory(target);
    }
}

void WriteVersionFile(const std::string& folder, const std::string& version) {
    // Mode "w" empties an existing file, so an older, longer version text leaves no tail; an empty
    // version still produces the file, with no bytes in it.
    FILE* file = FileUtil::OpenFile(folder + "/version.txt", "w");
    if (!file) return;
    if (!version.empty()) std::fwrite(version.data(), 1, version.size(), file);
    std::fclose(file);
}

cUnpackModThread::cUnpackModThread(ModWorkshop& workshop, uint64_t itemId, std::string version,
                                   std::string installLocation)
    : Thread("cUnpackModThread", 1),
      mWorkshop(workshop),
      mIdText(FormatWorkshopModId(itemId)),
      mModFolder(FormatWorkshopModFolder(itemId)),
      mVersion(std::move(version)),
      mInstallLocation(std::move(installLocation)) {}

// Main uses the strings of this class, which are destroyed before the base destructor runs, so the
// join has to happen here.
cUnpackModThread::~cUnpackModThread() { Join(); }

void cUnpackModThread::Main() {
    // A thread stopped while it waits gives up: whoever holds the lock may be waiting for it.
    while (!mWorkshop.TryLockModDir()) {
        // Tested only after a failed try, so a thread that gets the lock goes on to unpack even if
        // it was stopped meanwhile. Returning here needs no unlock, since the lock was never
        // taken.
        if (!IsRunning()) return;
        Thread::Sleep(kModLockRetryMs);
    }
    UnpackModFromDisk(mIdText, mModFolder, mVersion, mInstallLocation, true);
    mWorkshop.UnlockModDir();
    // Comes after the unlock, so a thread that ends its work this way has already released the
    // mods folder.
    Stop();
}
