/*
 * Filters a message by level and channel without locking, then under mLock formats it once into
 * mLine and hands that text to standard output, up to two files and the sink. Before the file
 * write, LogV either rolls the files, when their shared byte count would pass one file's share of
 * the limit, or retries a reopen that failed. Write failures are announced through SayLocked and
 * counted per file, and WriteLocked puts the count ahead of the next line that gets through.
 * Reading recent lines back goes through the files on disk, not through memory.
 */
#include "systemlib/logger.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "systemlib/fileutil.h"
#include "systemlib/loggerfiles.h"

namespace {
// The release store in the setters pairs with the acquire load in the getters, so a thread that
// sees the pointer also sees the logger it points to fully constructed.
std::atomic<Logger*> gLogger{nullptr};
std::atomic<Logger*> gChatLogger{nullptr};

// Whether a line of a log file reports something critical: its text, after the time prefix that
// the logger's lines begin with, starts with "[CRITICAL]".
bool IsCriticalLogLine(const std::string& line) {
    static constexpr char kCritical[] = "[CRITICAL]";
    // In "[01:02:03]: " the closing bracket is at index 9, so the three characters from there
    // complete the 12 of the prefix. The length test comes first because compare throws when its
    // start lies past the end of the line.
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
    // A failed exchange stores the pointer it found in self, so self must be set again before the
    // second comparison.
    self = this;
    gChatLogger.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    for (OpenLog* log : {&mMain, &mSecondary}) log->file.Close();
}

bool Logger::OpenFile(const char* name) {
    CriticalSectionLock guard(mLock);
    // The byte and roll counts belong to both files together and restart only here; opening the
    // secondary file leaves them running.
    mFileBytes = 0;
    mRolls = 0;
    return OpenLogLocked(mMain, std::string(name) + ".txt");
}

bool Logger::OpenSecondaryFile(const std::string& path) {
    CriticalSectionLock guard(mLock);
    return OpenLogLocked(mSecondary, path);
}

bool Logger::OpenLogLocked(OpenLog& log, const std::string& path) {
    // The order matters: the old file is closed before its path is renamed, and the rename comes
    // before Open, whose "w" mode would empty the earlier text.
    log.file.Close();
    log.path = path;
    log.reopenPending = false;
    log.failing = false;
    log.missedLines = 0;
    // Each session gets half of the bound: the previous one keeps the other half.
    LogFiles::KeepAsPreviousSession(path, mFileLimit / 2);
    // A failure here leaves reopenPending false, so unlike a failed reopen after a roll it is not
    // retried and its lines are not counted as missed.
    return log.file.Open(path, mIo ? *mIo : LogFile::SystemIo()) == 0;
}

void Logger::CloseFile() {
    CriticalSectionLock guard(mLock);
    // The paths stay set, so CollectRecentLines can still read the session after the close.
    // Clearing reopenPending keeps the next line from opening a file again.
    for (OpenLog* log : {&mMain, &mSecondary}) {
        log->file.Close();
        log->reopenPending = false;
    }
}

void Logger::SetFileIo(std::shared_ptr<LogFile::Io> io) {
    CriticalSectionLock guard(mLock);
    mIo = std::move(io);
}

void Logger::SetFileLimit(uint64_t bytes) {
    CriticalSectionLock guard(mLock);
    mFileLimit = bytes;
}

void Logger::SayLocked(const char* text) {
    // Going through Log instead would overwrite mLine, which still holds the line waiting to be
    // written. Only its 12 prefix characters are borrowed here.
    char said[kPrefixLength + 640];
    std::memcpy(said, mLine, kPrefixLength);
    std::snprintf(said + kPrefixLength, sizeof said - kPrefixLength, "%s", text);
    if (mStdoutEnabled) std::fprintf(stderr, "%s\n", said);
    if (mSink) mSink(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, said);
}

size_t Logger::NoticeLocked(char* out, size_t capacity, const char* text) const {
    const int length = std::snprintf(out, capacity, "%.*s%s\n", static_cast<int>(kPrefixLength), mLine, text);
    if (length < 0) return 0;
    // snprintf returns the length it wanted, not what it stored. With a capacity of 313, a longer
    // text is cut to 312 bytes with the line feed forced in at index 311, so the notice still ends
    // its line.
    if (static_cast<size_t>(length) < capacity) return static_cast<size_t>(length);
    out[capacity - 2] = '\n';
    return capacity - 1;
}

bool Logger::AppendLocked(OpenLog& log, const char* text, size_t size) {
    const int error = log.file.Append(text, size);
    // One success rearms the message below, so a later failure is announced again.
    if (error == 0) {
        log.failing = false;
        return true;
    }
    log.missed = Missed::kNotWritten;
    log.writeError = error;
    // Said once: the file says how many lines it missed once it can be written again.
    if (!log.failing) {
        char said[600];
        std::snprintf(said, sizeof said,
                      "[CRITICAL] The log file %.400s cannot be written (%s): its lines are counted, and the file "
                      "says how many it missed once it can be written again",
                      log.path.c_str(), std::strerror(error));
        SayLocked(said);
    }
    log.failing = true;
    return false;
}

uint64_t Logger::WriteLocked(OpenLog& log, const char* text, size_t size) {
    if (!log.file.IsOpen()) {
        // Only a file waiting for its reopen counts the line; a log that was never opened has
        // nothing to report later.
        if (log.reopenPending) ++log.missedLines;
        return 0;
    }
    uint64_t written = 0;
    if (log.missedLines > 0) {
        char message[300];
        if (log.missed == Missed::kNotOpened)
            std::snprintf(message, sizeof message,
                          "[WARNING] This log's file could not be opened for a while after its lines moved aside: "
                          "%llu lines before this one are missing",
                          static_cast<unsigned long long>(log.missedLines));
        else
            std::snprintf(message, sizeof message,
                          "[WARNING] This log's file could not be written for a while: %llu lines before this one "
                          "are missing (%s)",
                          static_cast<unsigned long long>(log.missedLines), std::strerror(log.writeError));
        char notice[kPrefixLength + sizeof message + 1];
        const size_t length = NoticeLocked(notice, sizeof notice, message);
        // If the notice fails, the line itself is not tried, since it would land in the file
        // without the gap before it being mentioned. With 3 lines missed the count becomes 4, and
        // the next attempt reports 4.
        if (!AppendLocked(log, notice, length)) {
            ++log.missedLines;
            return 0;
        }
        log.missedLines = 0;
        written += length;
    }
    if (!AppendLocked(log, text, size)) {
        // The notice may already be in the file, so counting starts again at 1 and the notice's
        // bytes are still returned for the size count.
        ++log.missedLines;
        return written;
    }
    return written + size;
}

void Logger::ReopenLocked(OpenLog& log) {
    const int error = log.file.Open(log.path, mIo ? *mIo : LogFile::SystemIo());
    // missedLines is deliberately left alone: the next WriteLocked needs it to report the gap in
    // the new file.
    if (error == 0) {
        log.reopenPending = false;
        log.failing = false;
        return;
    }
    // Said once: the lines that follow reach the console, the file gets them once it opens.
    if (!log.reopenPending) {
        log.missed = Missed::kNotOpened;
        char text[600];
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
        // A log that was never opened is skipped. One still waiting for its reopen has already
        // moved aside, so it is only opened again, not renamed.
        if (!log->file.IsOpen() && !log->reopenPending) continue;
        if (log->file.IsOpen()) {
            log->file.Close();
            // When the text cannot be moved aside it is dropped: the newest lines matter most.
            FileUtil::Rename(log->path, first ? LogFiles::FirstPath(log->path) : LogFiles::PredecessorPath(log->path));
        }
        ReopenLocked(*log);
    }
    ++mRolls;
    mNextReopen = now + 1;
    // The new file says where its earlier lines went.
    char message[200];
    // With the default limit of 268435456 bytes the share is 44739242. mRolls is already raised
    // here: the first roll fills ".0", the second (mRolls 2) fills ".1", and the third (mRolls 3)
    // is the first to replace an older ".1".
    const unsigned long long share = mFileLimit / LogFiles::kFilesPerBound;
    if (first)
        std::snprintf(message, sizeof message,
                      "[WARNING] This log's file reached %llu bytes: the lines before this one stay in its \".0\" "
                      "file, which keeps the session's first lines",
                      share);
    else
        std::snprintf(message, sizeof message,
                      "[WARNING] This log's file reached %llu bytes: the lines before this one moved to its \".1\" "
                      "file%s",
                      share, mRolls > 2 ? ", in place of older ones" : "");
    char notice[kPrefixLength + sizeof message + 1];
    const size_t length = NoticeLocked(notice, sizeof notice, message);
    uint64_t written = 0;
    for (OpenLog* log : {&mMain, &mSecondary})
        if (log->file.IsOpen()) written = std::max(written, WriteLocked(*log, notice, length));
    // When neither file opened this is 0, which stops LogV from rolling again on the next line and
    // leaves the reopening to RetryReopenLocked.
    mFileBytes = written;
}

void Logger::RetryReopenLocked(std::time_t now) {
    if (!mMain.reopenPending && !mSecondary.reopenPending) return;
    // After a failed reopen at second 100 the next try comes at 101 at the earliest, so a burst of
    // lines does not cost an open call each.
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
    // Passing either threshold is enough to go on, and the sink then gets the line whichever one
    // it passed. A channel argument of 0 shares no bit with the mask and is dropped.
    if ((level < fileLevel && level < consoleLevel) || (channels & mChannelMask.load(std::memory_order_relaxed)) == 0)
        return;

    CriticalSectionLock guard(mLock);
    // A line nothing would take is not formatted.
    const bool toConsole = level >= consoleLevel && mStdoutEnabled;
    const bool toFile = level >= fileLevel;
    const bool anyFile =
        mMain.file.IsOpen() || mSecondary.file.IsOpen() || mMain.reopenPending || mSecondary.reopenPending;
    if (!toConsole && !(toFile && anyFile) && !mSink) {
        // The mark follows the file threshold alone, so it is set even when no file is open.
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
    // One bracket, three groups of two digits and a separator, then a colon and a space make the
    // 12 characters that kPrefixLength promises to the other methods.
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
        const size_t length = std::strlen(mLine);
        // The added 1 is the line feed. With a share of 100 and 90 bytes written, a line of 9
        // characters still fits and one of 10 rolls first. Requiring mFileBytes above 0 lets a
        // line longer than the share go into a fresh file instead of rolling an empty one.
        if (mFileLimit != 0 && mFileBytes > 0 && mFileBytes + length + 1 > mFileLimit / LogFiles::kFilesPerBound)
            RollFilesLocked(now);
        else
            RetryReopenLocked(now);
        // The line feed goes in the terminator's place for the write, in one piece with the line.
        mLine[length] = '\n';
        // Until the terminator is back, mLine must be read by length only; the notices made
        // meanwhile take just its prefix. The larger of the two results is counted, because the
        // limit applies to each log and not to their sum.
        uint64_t written = 0;
        for (OpenLog* log : {&mMain, &mSecondary}) written = std::max(written, WriteLocked(*log, mLine, length + 1));
        mLine[length] = '\0';
        mFileBytes += written;
    }
    if (toFile) mWrittenSinceCopy.store(true);
    if (mSink) mSink(level, channels, mLine);
}

void Logger::CollectRecentLines(std::vector<std::string>& out, size_t maxLines, bool stripScriptTrace) const {
    out.clear();
    std::string path;
    {
        // Only the path is copied under the lock. The files are read without it, so other threads
        // can go on logging during a long read.
        CriticalSectionLock guard(mLock);
        path = mMain.path;
    }
    if (path.empty()) return;
    // Every file of the session: a line logged before the last move aside is still recent enough
    // to be critical.
    std::vector<std::string> lines(1);
    // A chunk can end inside a line, so the last element stays open for the next one: "ab\ncd"
    // followed by "ef\n" gives "ab", "cdef" and an empty element.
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
        // The header is matched as a whole line, so it is found only where a message has line
        // feeds in it, as the prefix stands before a message's first line alone. From A, error,
        // header, frame the loop drops the frame, and these two pops drop the header and the
        // error, leaving A.
        if (lines.size() > 1) {
            lines.pop_back();
            lines.pop_back();
        }
    }
    size_t front = 0;
    // With 5 lines and a maxLines of 3, the first two are kept only if critical, so the result can
    // hold more than maxLines lines. They come first, which keeps the order of the log.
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
