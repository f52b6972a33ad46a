#include "systemlib/zippedfolderleftovers.h"

#include <cctype>
#include <ctime>
#include <mutex>
#include <set>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"

namespace {

// libzip appends "." and six characters to the archive's name for its temporary file.
constexpr size_t kTemporarySuffixLength = 7;

// When the program was loaded: a temporary file last changed before that cannot be a write of
// this process, nor a write still running in a process that was killed.
const std::time_t kProcessStart = std::time(nullptr);

struct Swept {
    std::mutex lock;
    std::set<std::string> archives;
};

Swept& SweptArchives() {
    static Swept swept;
    return swept;
}

}  // namespace

bool IsArchiveTemporaryName(const std::string& name, const std::string& archiveName) {
    if (archiveName.empty() || name.size() != archiveName.size() + kTemporarySuffixLength) return false;
    if (name.compare(0, archiveName.size(), archiveName) != 0 || name[archiveName.size()] != '.') return false;
    for (size_t i = archiveName.size() + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

void RemoveArchiveLeftovers(const std::string& archivePath) {
    {
        Swept& swept = SweptArchives();
        std::lock_guard<std::mutex> guard(swept.lock);
        if (!swept.archives.insert(archivePath).second) return;
    }
    const size_t slash = archivePath.find_last_of("/\\");
    if (slash == std::string::npos) return;
    const std::string folder = archivePath.substr(0, slash + 1);
    const std::string archiveName = archivePath.substr(slash + 1);
    FileUtil::TimeOrderedNames files;
    FileUtil::ListDirectoryByTime(folder, files, FileUtil::kEntryFile);
    for (const auto& [modified, name] : files) {
        if (!IsArchiveTemporaryName(name, archiveName) || modified >= static_cast<uint64_t>(kProcessStart)) continue;
        if (FileUtil::Remove(folder + name) == 0)
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Removed %s%s, left by a write of %s that never finished",
                folder.c_str(), name.c_str(), archiveName.c_str());
    }
}
