#include "systemlib/loggerfiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/zippedfolder.h"

namespace {

// The size of a file on disk, 0 when there is none.
uint64_t LogFileSize(const std::string& path) {
    struct stat st;
    return ::stat(FileUtil::ToDiskPath(path).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

namespace LogFiles {

std::string Tagged(const std::string& path, const char* tag) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return extension ? path.substr(0, dot) + "." + tag + path.substr(dot) : path + "." + tag;
}

std::array<std::string, 3> SessionPaths(const std::string& path) {
    return {FirstPath(path), PredecessorPath(path), path};
}

void KeepAsPreviousSession(const std::string& path, uint64_t keepBytes) {
    const std::array<std::string, 3> ended = SessionPaths(path);
    const std::array<std::string, 3> previous = SessionPaths(PreviousSessionPath(path));
    // A session that left no text (its disk was full) is no evidence: it must not take the place
    // of the session before it, which may hold the failure.
    uint64_t endedBytes = 0;
    for (const std::string& file : ended) endedBytes += LogFileSize(file);
    if (endedBytes == 0) {
        for (const std::string& file : ended) FileUtil::Remove(file);
        return;
    }
    for (const std::string& file : previous) FileUtil::Remove(file);
    for (size_t i = 0; i < ended.size(); ++i) {
        FileUtil::Rename(ended[i], previous[i]);
        // A file that could not move is not the new session's.
        FileUtil::Remove(ended[i]);
    }
    if (keepBytes == 0) return;
    uint64_t total = 0;
    for (const std::string& file : previous) total += LogFileSize(file);
    // The middle goes first: the first lines say how the session began, the last how it ended.
    for (const size_t drop : {size_t{1}, size_t{0}, size_t{2}}) {
        if (total <= keepBytes) break;
        total -= LogFileSize(previous[drop]);
        FileUtil::Remove(previous[drop]);
    }
}

bool ReadSession(const std::string& path, const std::function<void(const char* data, size_t size)>& chunk) {
    bool any = false;
    char last = '\n';
    std::vector<char> buffer(1 << 16);
    for (const std::string& file : SessionPaths(path)) {
        FILE* in = FileUtil::OpenFile(file, "rbe");
        if (!in) continue;
        any = true;
        // A file cut inside a line does not run into the next file's first line.
        bool between = last != '\n';
        size_t got;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
            if (between) chunk("\n", 1);
            between = false;
            chunk(buffer.data(), got);
            last = buffer[got - 1];
        }
        std::fclose(in);
    }
    return any;
}

}  // namespace LogFiles

void BackupLogFile(const char* folder, const char* name, int maxCount) {
    const std::string base(folder);
    const std::string backupRoot = base + "backup/";
    const std::string backupFolder = backupRoot + name + "/";

    char stamp[64];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
    const std::string backupName = std::string(name) + "_" + stamp + ".txt";
    // A folder kept as an archive keeps its backups as entries of it.
    if (IsPathInZippedFolder(backupFolder)) {
        BackupLogInZippedFolder(base, name, maxCount, backupName);
        return;
    }

    std::vector<std::string> existing;
    FileUtil::ListDirectory(backupFolder, existing, FileUtil::kEntryFile, false);
    if (maxCount > 0 && existing.size() >= static_cast<size_t>(maxCount)) {
        std::sort(existing.begin(), existing.end());
        size_t excess = existing.size() - static_cast<size_t>(maxCount - 1);
        for (size_t i = 0; i < excess; ++i) FileUtil::Remove(backupFolder + existing[i]);
    }
    FileUtil::CreateDirectory(backupRoot);
    FileUtil::CreateDirectory(backupFolder);
    // One copy holds the whole session: the files the log moved aside come first.
    FileUtil::AtomicFileWriter copy;
    if (!copy.Open(backupFolder + backupName)) return;
    const bool read =
        LogFiles::ReadSession(base + name + ".txt", [&](const char* data, size_t size) { copy.Write(data, size); });
    if (read) copy.Commit();
}
