#include "systemlib/zippedfolderleftovers.h"

#include <sys/stat.h>
#include <zip.h>

#include <mutex>
#include <set>
#include <vector>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"

namespace {

struct Cleared {
    std::mutex lock;
    std::set<std::string> archives;
};

Cleared& ClearedArchives() {
    static Cleared cleared;
    return cleared;
}

bool IsLogFileOpen() {
    const Logger* log = GetLogger();
    // A log kept in a zipped folder writes its second file only.
    return log && (log->HasFile() || !log->GetSecondaryPath().empty());
}

// True the first time the archive is asked about in this process.
bool FirstTime(const std::string& archivePath) {
    Cleared& cleared = ClearedArchives();
    std::lock_guard<std::mutex> guard(cleared.lock);
    return cleared.archives.insert(archivePath).second;
}

// Whether the file holds a whole archive: its directory ends it and agrees with its entries. A
// write cut short never does (libzip writes the directory last); an empty file, which libzip
// would take for an empty archive, is not one either.
bool IsCompleteArchive(const std::string& diskPath) {
    struct stat st;
    if (::stat(diskPath.c_str(), &st) != 0 || st.st_size == 0) return false;
    int error = 0;
    zip_t* archive = zip_open(diskPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) return false;
    zip_discard(archive);
    return true;
}

}  // namespace

void ClearArchiveLeftovers(const std::string& archivePath) {
    if (!IsLogFileOpen() || !FirstTime(archivePath)) return;
    const size_t slash = archivePath.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == archivePath.size()) return;
    const std::string folder = archivePath.substr(0, slash + 1);
    const std::string archiveName = archivePath.substr(slash + 1);
    std::vector<std::string> folders, files;
    FileUtil::ListFolderEntries(folder, folders, files);
    for (const std::string& name : files) {
        std::string target;
        if (!FileUtil::IsWriterTempName(name, target) || target != archiveName) continue;
        const FileUtil::ClearedWriterTemp cleared =
            FileUtil::ClearAbandonedWriterTemp(folder + name, IsCompleteArchive);
        if (cleared.outcome == FileUtil::ClearedWriterTemp::kRemoved) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Removed %s%s, left by a write of %s that never finished",
                folder.c_str(), name.c_str(), archiveName.c_str());
        } else if (cleared.outcome == FileUtil::ClearedWriterTemp::kMovedAside) {
            // It may hold a save newer than the archive.
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                "[WARNING] Moved %s%s to %s: a write of %s that never finished left it as a complete archive, which "
                "may hold a newer save",
                folder.c_str(), name.c_str(), cleared.aside.c_str(), archiveName.c_str());
        }
    }
    const auto notComplete = [](const std::string& disk) { return !IsCompleteArchive(disk); };
    for (const FileUtil::RemovedUnfinishedCopy& removed :
         FileUtil::PruneUnfinishedCopies(folder, archiveName, FileUtil::kKeptUnfinishedCopies, notComplete)) {
        if (removed.why == FileUtil::RemovedUnfinishedCopy::kCutShort) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "Removed %s%s: a copy of an unfinished write of %s that is not a complete archive", folder.c_str(),
                removed.name.c_str(), archiveName.c_str());
        } else {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "Removed %s%s: an older copy of an unfinished write of %s (the newest %zu stay)", folder.c_str(),
                removed.name.c_str(), archiveName.c_str(), FileUtil::kKeptUnfinishedCopies);
        }
    }
}
