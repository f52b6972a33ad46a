#include "systemlib/logger.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "systemlib/fileutil.h"
#include "systemlib/zippedfolder.h"

namespace {
std::atomic<Logger*> gLogger{nullptr};
std::atomic<Logger*> gChatLogger{nullptr};
}  // namespace

Logger* GetLogger() { return gLogger.load(std::memory_order_acquire); }
void SetLogger(Logger* logger) { gLogger.store(logger, std::memory_order_release); }
Logger* GetChatLogger() { return gChatLogger.load(std::memory_order_acquire); }
void SetChatLogger(Logger* logger) { gChatLogger.store(logger, std::memory_order_release); }

Logger::Logger() : mStartTime(std::time(nullptr)) { mLine[0] = '\0'; }

Logger::~Logger() {
    CriticalSectionLock guard(mLock);
    // Only withdraw ourselves: a logger another thread installed meanwhile stays.
    Logger* self = this;
    gLogger.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    self = this;
    gChatLogger.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    if (mFile) std::fclose(mFile);
    mFile = nullptr;
    if (mSecondaryFile) std::fclose(mSecondaryFile);
    mSecondaryFile = nullptr;
}

bool Logger::OpenFile(const char* name) {
    CriticalSectionLock guard(mLock);
    if (mFile) std::fclose(mFile);
    mPath = std::string(name) + ".txt";
    mFile = FileUtil::OpenFile(mPath, "wt");
    FileUtil::Remove(PredecessorPath(mPath));
    mFileBytes = 0;
    return mFile != nullptr;
}

std::string Logger::PredecessorPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return extension ? path.substr(0, dot) + ".1" + path.substr(dot) : path + ".1";
}

void Logger::RollFilesLocked() {
    const auto roll = [](FILE*& file, const std::string& path) {
        if (!file) return;
        std::fclose(file);
        // When the text cannot be moved aside it is dropped: the newest lines matter most.
        FileUtil::Rename(path, PredecessorPath(path));
        file = FileUtil::OpenFile(path, "wt");
    };
    roll(mFile, mPath);
    roll(mSecondaryFile, mSecondaryPath);
    mFileBytes = 0;
}

void Logger::SetFileLimit(uint64_t bytes) {
    CriticalSectionLock guard(mLock);
    mFileLimit = bytes;
}

void Logger::CloseFile() {
    CriticalSectionLock guard(mLock);
    if (mFile) std::fclose(mFile);
    mFile = nullptr;
    if (mSecondaryFile) std::fclose(mSecondaryFile);
    mSecondaryFile = nullptr;
}

bool Logger::OpenSecondaryFile(const std::string& path) {
    CriticalSectionLock guard(mLock);
    if (mSecondaryFile) std::fclose(mSecondaryFile);
    mSecondaryPath = path;
    mSecondaryFile = FileUtil::OpenFile(path, "wt");
    FileUtil::Remove(PredecessorPath(path));
    return mSecondaryFile != nullptr;
}

void Logger::SetLineSink(LineSink sink) {
    CriticalSectionLock guard(mLock);
    mSink = std::move(sink);
}

void Logger::Log(int level, uint32_t channels, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(level, channels, format, args);
    va_end(args);
}

void Logger::LogV(int level, uint32_t channels, const char* format, va_list args) {
    const int fileLevel = mFileLevel.load(std::memory_order_relaxed);
    const int consoleLevel = mConsoleLevel.load(std::memory_order_relaxed);
    if ((level < fileLevel && level < consoleLevel) || (channels & mChannelMask.load(std::memory_order_relaxed)) == 0)
        return;

    CriticalSectionLock guard(mLock);
    // A line nothing would take is not formatted.
    const bool toConsole = level >= consoleLevel && mStdoutEnabled;
    const bool toFile = level >= fileLevel;
    if (!toConsole && !(toFile && (mFile || mSecondaryFile)) && !mSink) {
        if (toFile) mWrittenSinceCopy.store(true);
        return;
    }
    long long elapsed = static_cast<long long>(std::time(nullptr) - mStartTime);
    if (elapsed < 0) elapsed = 0;
    // "[hh:mm:ss]: ", written by hand: it precedes every line and a formatted print of it cost
    // as much as the message.
    const int fields[3] = {static_cast<int>((elapsed / 3600) % 24), static_cast<int>((elapsed / 60) % 60),
                           static_cast<int>(elapsed % 60)};
    char* prefix = mLine;
    *prefix++ = '[';
    for (int field = 0; field < 3; ++field) {
        *prefix++ = static_cast<char>('0' + fields[field] / 10);
        *prefix++ = static_cast<char>('0' + fields[field] % 10);
        *prefix++ = field < 2 ? ':' : ']';
    }
    *prefix++ = ':';
    *prefix++ = ' ';
    // The message gets at most 4084 characters; the last byte always stays a terminator.
    std::vsnprintf(mLine + kPrefixLength, kLineBufferSize - kPrefixLength, format, args);
    mLine[kLineBufferSize - 1] = '\0';

    if (toConsole) {
        std::fprintf(stdout, "%s\n", mLine);
        std::fflush(stdout);
    }
    if (toFile) {
        const uint64_t bytes = std::strlen(mLine) + 1;
        char notice[kPrefixLength + 160];
        const bool roll = (mFile || mSecondaryFile) && mFileLimit != 0 && mFileBytes > 0 &&
                          mFileBytes + bytes > mFileLimit / 2;
        if (roll) {
            RollFilesLocked();
            // The new file says where its earlier lines went.
            std::memcpy(notice, mLine, kPrefixLength);
            std::snprintf(
                notice + kPrefixLength, sizeof notice - kPrefixLength,
                "[WARNING] This log reached half of its bound of %llu bytes: its earlier lines moved to its \".1\" file",
                static_cast<unsigned long long>(mFileLimit));
            mFileBytes += std::strlen(notice) + 1;
        }
        for (FILE* file : {mFile, mSecondaryFile}) {
            if (!file) continue;
            if (roll) std::fprintf(file, "%s\n", notice);
            std::fprintf(file, "%s\n", mLine);
            std::fflush(file);
        }
        mFileBytes += bytes;
        mWrittenSinceCopy.store(true);
    }
    if (mSink) mSink(level, channels, mLine);
}

void Logger::CollectRecentLines(std::vector<std::string>& out, size_t maxLines, bool stripScriptTrace) const {
    out.clear();
    std::string path;
    {
        CriticalSectionLock guard(mLock);
        path = mPath;
    }
    if (path.empty()) return;
    FILE* file = FileUtil::OpenFile(path, "rt");
    if (!file) return;
    std::vector<std::string> lines;
    std::string current;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    std::fclose(file);

    if (stripScriptTrace) {
        // End the result before the last script error report: drop everything from the line
        // before its traceback header on.
        while (!lines.empty() && lines.back() != "LUA ERROR stack traceback:") lines.pop_back();
        if (lines.size() > 1) {
            lines.pop_back();
            lines.pop_back();
        }
    }
    size_t front = 0;
    while (lines.size() - front > maxLines) {
        if (lines[front].compare(0, 10, "[CRITICAL]") == 0) out.push_back(lines[front]);
        ++front;
    }
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(front), lines.end());
}

std::string Logger::GetRecentLog(size_t maxLines, bool stripScriptTrace) const {
    std::vector<std::string> lines;
    CollectRecentLines(lines, maxLines, stripScriptTrace);
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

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
    FileUtil::CopyFile(base + name + ".txt", backupFolder + backupName);
}
