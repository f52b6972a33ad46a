#pragma once
// The engine's one logger: every diagnostic line carries a level and a channel mask, gets an
// elapsed-time prefix and goes to stdout and the log file according to two level thresholds.
// A line its file cannot take (a full disk) is counted: the console hears of it once, and the
// file says how many lines it missed as soon as it can be written again (systemlib/logfile.h).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "systemlib/criticalsection.h"
#include "systemlib/logfile.h"

#define GLR_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Channels: bits of the channel argument of Logger::Log.
enum LogChannel : uint32_t {
    LOG_CHANNEL_GENERAL = 1,
    LOG_CHANNEL_UNUSED = 2,
    LOG_CHANNEL_SCRIPT = 4,
    LOG_CHANNEL_RENDER = 8,
    LOG_CHANNEL_RESOURCE = 16,
    LOG_CHANNEL_GAME_INIT = 32,
    LOG_CHANNEL_SOUND = 64,
    LOG_CHANNEL_LIFETIME = 128,
    LOG_CHANNEL_NETWORK = 512,
    LOG_CHANNEL_ANIM = 1024,
    LOG_CHANNEL_WORLDGEN = 2048,
};

enum LogLevel : int { LOG_LEVEL_INFO = 0, LOG_LEVEL_WARNING = 1, LOG_LEVEL_ERROR = 2 };

// The application's mask: silences channels 2 and 16.
constexpr uint32_t kClientLogChannelMask = 0xFFFFFFEDu;

class Logger {
public:
    static constexpr size_t kLineBufferSize = 4096;
    static constexpr size_t kPrefixLength = 12;
    // The most a log may take on disk (from OpenFile on), the previous session's files included.
    // A file that reaches its share of it moves aside and starts anew, so that the newest lines
    // are always kept and a flood cannot hide what follows it (systemlib/loggerfiles.h).
    static constexpr uint64_t kDefaultFileLimit = 256ull << 20;

    // Sees every line that passes the filters, after formatting (prefix included).
    // Used by tests and by in-process consoles; called under the logger's lock.
    using LineSink = std::function<void(int level, uint32_t channels, const char* line)>;

    Logger();
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Starts a session of the log name + ".txt": the files there become the previous session's
    // and a new file is opened. False when it cannot be opened.
    bool OpenFile(const char* name);
    void CloseFile();
    // A second file that gets every line the first gets, opened at the path as given (a session
    // of its own files there, as OpenFile's). Where the first cannot be written (a zipped folder)
    // this one keeps the text until it is copied in.
    bool OpenSecondaryFile(const std::string& path);
    const std::string& GetSecondaryPath() const { return mSecondary.path; }
    // Whether a line was written since the last call; clears the mark.
    bool TakeWrittenSinceCopy() { return mWrittenSinceCopy.exchange(false); }

    void Log(int level, uint32_t channels, const char* format, ...) GLR_PRINTF_FORMAT(4, 5);
    void LogV(int level, uint32_t channels, const char* format, va_list args);

    // Recent lines of the open log's session (every file of it), for crash and bug reports.
    void CollectRecentLines(std::vector<std::string>& out, size_t maxLines, bool stripScriptTrace) const;
    std::string GetRecentLog(size_t maxLines, bool stripScriptTrace) const;

    void SetFileLevel(int level) { mFileLevel = level; }
    void SetConsoleLevel(int level) { mConsoleLevel = level; }
    void SetChannelMask(uint32_t mask) { mChannelMask = mask; }
    // 0: no bound. Set before OpenFile: the previous session's files are kept within it then.
    void SetFileLimit(uint64_t bytes);
    int GetFileLevel() const { return mFileLevel; }
    int GetConsoleLevel() const { return mConsoleLevel; }
    uint32_t GetChannelMask() const { return mChannelMask; }
    const std::string& GetPath() const { return mMain.path; }
    bool HasFile() const { return mMain.file.IsOpen(); }
    // What the log's files are written through; null for the system's. Set before OpenFile (tests
    // put in one that fails as a full disk does); it must outlive the files opened with it.
    void SetFileIo(std::shared_ptr<LogFile::Io> io);

    // The prefix counts from this moment (seconds since the epoch); tests move it back.
    void SetStartTime(std::time_t t) { mStartTime = t; }
    std::time_t GetStartTime() const { return mStartTime; }
    // Lets tests and embedded programs see the lines; an empty function removes it.
    void SetLineSink(LineSink sink);
    // Standard output is on by default; tools that print their own report can turn it off.
    void SetStdoutEnabled(bool enabled) { mStdoutEnabled = enabled; }
    bool IsStdoutEnabled() const { return mStdoutEnabled; }

private:
    // Why a file missed the lines it says it missed.
    enum class Missed { kNotOpened, kNotWritten };
    // One file the lines go to, with what a failed reopen after a move or a failed write left to do.
    struct OpenLog {
        LogFile file;
        std::string path;
        bool reopenPending = false;
        bool failing = false;      // its last write failed: said once, until one succeeds
        uint64_t missedLines = 0;  // lines it did not get, said before the next line it gets
        Missed missed = Missed::kNotOpened;
        int writeError = 0;  // of the last failed write
    };

    mutable CriticalSection mLock{CriticalSection::kDefaultSpinCount};
    OpenLog mMain;
    OpenLog mSecondary;
    std::atomic<bool> mWrittenSinceCopy{false};
    // Under the lock: start a session at the log's path, closing what was open there.
    bool OpenLogLocked(OpenLog& log, const std::string& path);
    // The rest run under the lock with the line to come formatted (its prefix starts their texts).
    // Moves the files aside and opens them anew.
    void RollFilesLocked(std::time_t now);
    // Opens a file that moved aside anew; a failure is said once and tried again later.
    void ReopenLocked(OpenLog& log);
    // Tries a failed reopen again, at most once a second.
    void RetryReopenLocked(std::time_t now);
    // Writes a text (whole lines) to the file, after the notice of the lines it missed: the bytes
    // written. What it cannot write is counted as a missed line.
    uint64_t WriteLocked(OpenLog& log, const char* text, size_t size);
    bool AppendLocked(OpenLog& log, const char* text, size_t size);
    // The prefix of the line to come, the text and a line feed, in out (cut to fit): its length.
    size_t NoticeLocked(char* out, size_t capacity, const char* text) const;
    // A text about the log itself, said where the lines still go: the standard error and the sink.
    void SayLocked(const char* text);

    std::shared_ptr<LogFile::Io> mIo;
    uint64_t mFileLimit = kDefaultFileLimit;
    uint64_t mFileBytes = 0;  // in the files since they were last started, line feeds included
    uint32_t mRolls = 0;      // moves aside in this session
    std::time_t mNextReopen = 0;
    // Read before the lock is taken, so that filtered lines cost no locking.
    std::atomic<int> mFileLevel{0};
    std::atomic<int> mConsoleLevel{0};
    std::atomic<uint32_t> mChannelMask{0xFFFFFFFFu};
    std::time_t mStartTime;
    std::atomic<bool> mStdoutEnabled{true};
    LineSink mSink;
    char mLine[kLineBufferSize];
};

// The process-wide logger; null before the application creates one.
Logger* GetLogger();
void SetLogger(Logger* logger);

// The network manager's chat log, whose text also goes into a zipped shard folder's archive; null
// while there is none.
Logger* GetChatLogger();
void SetChatLogger(Logger* logger);

// Copies the session of folder + name + ".txt" (its files moved aside first, as one text) into
// folder + "backup/" + name + "/", keeping at most maxCount copies.
void BackupLogFile(const char* folder, const char* name, int maxCount);

// Logs through the process-wide logger when there is one.
#define LOG(level, channels, ...)                                                                  \
    do {                                                                                           \
        if (Logger* glrLogger_ = ::GetLogger()) glrLogger_->Log((level), (channels), __VA_ARGS__); \
    } while (0)
