#include "systemlib/logger.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "systemlib/fileutil.h"
#include "systemlib/loggerfiles.h"

namespace {
std::atomic<Logger*> gLogger{nullptr};
std::atomic<Logger*> gChatLogger{nullptr};

// The logger's files are its own: a program the process starts inherits none of them.
constexpr const char* kLogWriteMode = "we";

// Whether a line of a log file reports something critical: its text, after the time prefix that
// the logger's lines begin with, starts with "[CRITICAL]".
bool IsCriticalLogLine(const std::string& line) {
    static constexpr char kCritical[] = "[CRITICAL]";
    const bool prefixed = line.size() >= Logger::kPrefixLength && line[0] == '[' && line.compare(9, 3, "]: ") == 0;
    return line.compare(prefixed ? Logger::kPrefixLength : 0, sizeof kCritical - 1, kCritical) == 0;
}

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
    for (OpenLog* log : {&mMain, &mSecondary})
        if (log->file) std::fclose(log->file);
}

bool Logger::OpenFile(const char* name) {
    CriticalSectionLock guard(mLock);
    mFileBytes = 0;
    mRolls = 0;
    return OpenLogLocked(mMain, std::string(name) + ".txt");
}

bool Logger::OpenSecondaryFile(const std::string& path) {
    CriticalSectionLock guard(mLock);
    return OpenLogLocked(mSecondary, path);
}

bool Logger::OpenLogLocked(OpenLog& log, const std::string& path) {
    if (log.file) std::fclose(log.file);
    log = OpenLog{};
    log.path = path;
    // Each session gets half of the bound: the previous one keeps the other half.
    LogFiles::KeepAsPreviousSession(path, mFileLimit / 2);
    log.file = FileUtil::OpenFile(path, kLogWriteMode);
    return log.file != nullptr;
}

void Logger::CloseFile() {
    CriticalSectionLock guard(mLock);
    for (OpenLog* log : {&mMain, &mSecondary}) {
        if (log->file) std::fclose(log->file);
        log->file = nullptr;
        log->reopenPending = false;
    }
}

void Logger::SetFileLimit(uint64_t bytes) {
    CriticalSectionLock guard(mLock);
    mFileLimit = bytes;
}

void Logger::SayLocked(const char* text) {
    char said[kPrefixLength + 640];
    std::memcpy(said, mLine, kPrefixLength);
    std::snprintf(said + kPrefixLength, sizeof said - kPrefixLength, "%s", text);
    if (mStdoutEnabled) std::fprintf(stderr, "%s\n", said);
    if (mSink) mSink(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, said);
}

void Logger::WriteNoticeLocked(FILE* file, const char* text) {
    std::fprintf(file, "%.*s%s\n", static_cast<int>(kPrefixLength), mLine, text);
}

void Logger::ReopenLocked(OpenLog& log) {
    const int error = FileUtil::OpenFileWithError(log.file, log.path, kLogWriteMode);
    char text[600];
    if (log.file) {
        if (log.reopenPending) {
            std::snprintf(text, sizeof text,
                          "[WARNING] This log's file could not be opened for a while after its lines moved aside: "
                          "%llu lines before this one are missing",
                          static_cast<unsigned long long>(log.missedLines));
            WriteNoticeLocked(log.file, text);
        }
        log.reopenPending = false;
        log.missedLines = 0;
        return;
    }
    // Said once: the lines that follow reach the console, the file gets them once it opens.
    if (!log.reopenPending) {
        std::snprintf(text, sizeof text,
                      "[CRITICAL] The log file %.400s cannot be opened after its lines moved aside (%s): it gets no "
                      "lines until it opens again, which is tried each second",
                      log.path.c_str(), std::strerror(error));
        SayLocked(text);
    }
    log.reopenPending = true;
}

void Logger::RollFilesLocked(std::time_t now) {
    // The session's first file stays as long as the session; the later ones take turns.
    const bool first = mRolls == 0;
    for (OpenLog* log : {&mMain, &mSecondary}) {
        if (!log->file && !log->reopenPending) continue;
        if (log->file) {
            std::fclose(log->file);
            log->file = nullptr;
            // When the text cannot be moved aside it is dropped: the newest lines matter most.
            FileUtil::Rename(log->path, first ? LogFiles::FirstPath(log->path) : LogFiles::PredecessorPath(log->path));
        }
        ReopenLocked(*log);
    }
    ++mRolls;
    mNextReopen = now + 1;
    // The new file says where its earlier lines went.
    char notice[200];
    const unsigned long long share = mFileLimit / LogFiles::kFilesPerBound;
    if (first)
        std::snprintf(notice, sizeof notice,
                      "[WARNING] This log's file reached %llu bytes: the lines before this one stay in its \".0\" "
                      "file, which keeps the session's first lines",
                      share);
    else
        std::snprintf(notice, sizeof notice,
                      "[WARNING] This log's file reached %llu bytes: the lines before this one moved to its \".1\" "
                      "file%s",
                      share, mRolls > 2 ? ", in place of older ones" : "");
    for (OpenLog* log : {&mMain, &mSecondary})
        if (log->file) WriteNoticeLocked(log->file, notice);
    mFileBytes = kPrefixLength + std::strlen(notice) + 1;
}

void Logger::RetryReopenLocked(std::time_t now) {
    if (!mMain.reopenPending && !mSecondary.reopenPending) return;
    if (now < mNextReopen) return;
    mNextReopen = now + 1;
    for (OpenLog* log : {&mMain, &mSecondary})
        if (log->reopenPending) ReopenLocked(*log);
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
    const bool anyFile = mMain.file || mSecondary.file || mMain.reopenPending || mSecondary.reopenPending;
    if (!toConsole && !(toFile && anyFile) && !mSink) {
        if (toFile) mWrittenSinceCopy.store(true);
        return;
    }
    const std::time_t now = std::time(nullptr);
    long long elapsed = static_cast<long long>(now - mStartTime);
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
    if (toFile && anyFile) {
        const uint64_t bytes = std::strlen(mLine) + 1;
        if (mFileLimit != 0 && mFileBytes > 0 && mFileBytes + bytes > mFileLimit / LogFiles::kFilesPerBound)
            RollFilesLocked(now);
        else
            RetryReopenLocked(now);
        for (OpenLog* log : {&mMain, &mSecondary}) {
            if (log->file) {
                std::fprintf(log->file, "%s\n", mLine);
                std::fflush(log->file);
            } else if (log->reopenPending) {
                ++log->missedLines;
            }
        }
        mFileBytes += bytes;
    }
    if (toFile) mWrittenSinceCopy.store(true);
    if (mSink) mSink(level, channels, mLine);
}

void Logger::CollectRecentLines(std::vector<std::string>& out, size_t maxLines, bool stripScriptTrace) const {
    out.clear();
    std::string path;
    {
        CriticalSectionLock guard(mLock);
        path = mMain.path;
    }
    if (path.empty()) return;
    // Every file of the session: a line logged before the last move aside is still recent enough
    // to be critical.
    std::vector<std::string> lines(1);
    const bool read = LogFiles::ReadSession(path, [&](const char* data, size_t size) {
        for (const char* end = data + size; data < end;) {
            const char* feed = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
            lines.back().append(data, feed ? feed : end);
            if (!feed) break;
            lines.emplace_back();
            data = feed + 1;
        }
    });
    if (!read) return;
    if (lines.back().empty()) lines.pop_back();  // what follows the last line feed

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
        if (IsCriticalLogLine(lines[front])) out.push_back(lines[front]);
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
