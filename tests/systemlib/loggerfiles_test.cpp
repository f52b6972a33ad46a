// A log's files on disk: the session's first lines kept apart from the files that roll, the
// previous session's files kept at a restart, all within the log's bound; the recent lines and
// the backups that read the whole session; a file that cannot be opened again after a roll; a
// full disk; and files no started program inherits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// A share of 1000 bytes for each of the six files; a line takes 51 bytes with its line feed.
constexpr uint64_t kBound = 6000;

void LogLines(Logger& logger, const char* tag, int count) {
    for (int i = 0; i < count; ++i) logger.Log(0, 1, "%s %02d %s", tag, i, std::string(30, 'x').c_str());
}

// The numbers of the lines the text holds for the tag, in order.
std::vector<int> Numbers(const std::string& text, const std::string& tag) {
    std::vector<int> numbers;
    for (size_t at = text.find(tag + " "); at != std::string::npos; at = text.find(tag + " ", at + 1))
        numbers.push_back(std::stoi(text.substr(at + tag.size() + 1, 2)));
    return numbers;
}

uint64_t Size(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

class LogFilesTest : public testing::Test {
protected:
    void SetUp() override {
        logger.SetStdoutEnabled(false);
        logger.SetLineSink([this](int, uint32_t, const char* line) { said.emplace_back(line); });
        logger.SetFileLimit(kBound);
    }
    std::string Path(const std::string& name) const { return dir.Sub(name); }
    bool Open() { return logger.OpenFile(Path("server_log").c_str()); }
    // The text of the whole session of "x.txt": its first file "x.0.txt", its predecessor
    // "x.1.txt" and itself.
    static std::vector<std::string> SessionPaths(const std::string& path) {
        const std::string stem = path.substr(0, path.size() - 4);
        return {stem + ".0.txt", stem + ".1.txt", path};
    }
    static std::string Session(const std::string& path) {
        std::string text;
        for (const std::string& file : SessionPaths(path)) text += ReadFile(file);
        return text;
    }

    TempDir dir;
    Logger logger;
    std::vector<std::string> said;
};

TEST_F(LogFilesTest, ASessionKeepsItsFirstLinesApartFromTheNewestWithinItsShare) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(logger.OpenSecondaryFile(Path("master_server_log.txt")));
    LogLines(logger, "line", 100);
    for (const char* name : {"server_log.txt", "master_server_log.txt"}) {
        SCOPED_TRACE(name);
        const std::string path = Path(name);
        const std::string first = ReadFile(SessionPaths(path)[0]);
        const std::string earlier = ReadFile(SessionPaths(path)[1]);
        const std::string current = ReadFile(path);
        // The first lines stay, however many come after them.
        ASSERT_EQ(first.find("line 00 "), 12u);
        const std::vector<int> newest = Numbers(earlier + current, "line");
        ASSERT_GE(newest.size(), 20u);
        EXPECT_EQ(newest.back(), 99);
        for (size_t i = 1; i < newest.size(); ++i) EXPECT_EQ(newest[i], newest[i - 1] + 1);
        EXPECT_GT(newest.front(), Numbers(first, "line").back() + 1) << "the lines in between went";
        EXPECT_EQ(current.find("[WARNING] This log's file reached 1000 bytes: the lines before this one moved to its "
                               "\".1\" file, in place of older ones"),
                  12u);
        // Each file within its sixth of the bound: the session within half of it.
        for (const std::string& file : SessionPaths(path)) EXPECT_LE(Size(file), kBound / 6) << file;
    }
    EXPECT_EQ(ReadFile(Path("server_log.1.txt")).find("[WARNING] This log's file reached 1000 bytes"), 12u);
}

// A restart keeps the session before it, so the evidence of an attack outlives the restart; the
// two sessions together stay within the bound.
TEST_F(LogFilesTest, ANewSessionKeepsThePreviousSessionsFilesWithinTheBound) {
    ASSERT_TRUE(Open());
    LogLines(logger, "alpha", 100);
    const std::string alpha = Session(Path("server_log.txt"));

    ASSERT_TRUE(Open());
    logger.Log(0, 1, "the second session begins");
    ASSERT_EQ(Session(Path("server_log.previous.txt")), alpha);
    EXPECT_EQ(ReadFile(Path("server_log.previous.0.txt")).find("alpha 00 "), 12u);
    EXPECT_EQ(Numbers(ReadFile(Path("server_log.previous.txt")), "alpha").back(), 99);
    EXPECT_FALSE(FileUtil::FileExists(Path("server_log.0.txt")));
    EXPECT_FALSE(FileUtil::FileExists(Path("server_log.1.txt")));
    EXPECT_EQ(Session(Path("server_log.txt")).find("alpha"), std::string::npos);
    LogLines(logger, "beta", 100);

    // The next one keeps the one before it only.
    ASSERT_TRUE(Open());
    LogLines(logger, "gamma", 100);
    EXPECT_EQ(Session(Path("server_log.previous.txt")).find("alpha"), std::string::npos);
    EXPECT_NE(Session(Path("server_log.previous.txt")).find("beta 99 "), std::string::npos);
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) total += entry.file_size();
    EXPECT_LE(total, kBound);

    // Files a build with a larger share left: the middle goes first, the session's end stays.
    logger.CloseFile();
    for (const char* name : {"server_log.0.txt", "server_log.txt"}) std::filesystem::remove(Path(name));
    dir.Write("server_log.1.txt", std::string(2000, 'm') + "\n");
    dir.Write("server_log.txt", std::string(2000, 'e') + "\n");
    ASSERT_TRUE(Open());
    EXPECT_FALSE(FileUtil::FileExists(Path("server_log.previous.1.txt")));
    EXPECT_FALSE(FileUtil::FileExists(Path("server_log.previous.0.txt")));
    EXPECT_EQ(ReadFile(Path("server_log.previous.txt")), std::string(2000, 'e') + "\n");

    // With no earlier file there, the previous session stays as it is.
    logger.CloseFile();
    std::filesystem::remove(Path("server_log.txt"));
    ASSERT_TRUE(Open());
    EXPECT_EQ(ReadFile(Path("server_log.previous.txt")), std::string(2000, 'e') + "\n");
}

// The recent lines of a report read the whole session: a critical line logged before the log
// rolled is still reported, and the backups copy every file of the session as one text.
TEST_F(LogFilesTest, RecentLinesAndBackupsReadEveryFileOfTheSession) {
    ASSERT_TRUE(Open());
    logger.Log(0, 1, "[CRITICAL] Failed to save file: world");
    LogLines(logger, "line", 100);
    ASSERT_TRUE(FileUtil::FileExists(Path("server_log.1.txt")));

    std::vector<std::string> lines;
    logger.CollectRecentLines(lines, 3, false);
    ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(lines[0].substr(12), "[CRITICAL] Failed to save file: world");
    EXPECT_EQ(Numbers(lines[1] + lines[2] + lines[3], "line"), (std::vector<int>{97, 98, 99}));
    logger.CollectRecentLines(lines, 1000, false);
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    EXPECT_EQ(joined, Session(Path("server_log.txt")));

    BackupLogFile((dir.Path() + "/").c_str(), "server_log", 3);
    std::vector<std::string> names;
    FileUtil::ListDirectory(Path("backup/server_log"), names, FileUtil::kEntryFile, false);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(ReadFile(Path("backup/server_log/" + names[0])), joined);
}

// A file that cannot be opened again after its lines moved aside is said once on the console and
// tried again, and the reopened file tells how many lines it missed.
TEST_F(LogFilesTest, AFailedReopenAfterARollIsSaidAndRetried) {
    const std::string folder = Path("logs");
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(logger.OpenFile((folder + "/server_log").c_str()));
    LogLines(logger, "before", 10);
    std::filesystem::remove_all(folder);
    LogLines(logger, "lost", 30);  // the roll comes among these
    const auto failures = [&] {
        size_t count = 0;
        for (const std::string& line : said)
            count += line.find("[CRITICAL] The log file " + folder + "/server_log.txt cannot be opened") == 12;
        return count;
    };
    EXPECT_EQ(failures(), 1u);

    std::filesystem::create_directory(folder);
    int next = 0;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            logger.Log(0, 1, "after %d", next++);
            return FileUtil::FileExists(folder + "/server_log.txt");
        },
        std::chrono::seconds(5)));
    logger.Log(0, 1, "the end");
    const std::string text = ReadFile(folder + "/server_log.txt");
    const size_t notice = text.find(
        "[WARNING] This log's file could not be opened for a while after its lines moved "
        "aside: ");
    ASSERT_EQ(notice, 12u) << text;
    // The roll came with the 20th line ("lost 09"): it and the 20 after it are missing, and the
    // lines logged while waiting, but for the one that opened the file.
    EXPECT_EQ(std::stoi(text.substr(notice + 87)), 21 + next - 1) << text;
    EXPECT_NE(text.find("after " + std::to_string(next - 1) + "\n"), std::string::npos);
    EXPECT_NE(text.find("the end"), std::string::npos);
    EXPECT_EQ(failures(), 1u);
}

// A disk with so many bytes free, shared by the files written through it: a write past them takes
// what fits and then fails, as a full file system's does.
class FullDisk : public LogFile::Io {
public:
    explicit FullDisk(uint64_t bytes) : free(bytes) {}
    ssize_t Write(int fd, const void* data, size_t size, off_t offset) override {
        const uint64_t had = SizeOf(fd);
        const uint64_t start = static_cast<uint64_t>(offset);
        if (start + size > had + free) {
            if (start >= had + free) {
                errno = ENOSPC;
                return -1;
            }
            size = had + free - start;
        }
        const ssize_t wrote = LogFile::Io::Write(fd, data, size, offset);
        if (wrote > 0 && start + wrote > had) free -= start + wrote - had;
        return wrote;
    }
    int Truncate(int fd, off_t size) override {
        const uint64_t had = SizeOf(fd);
        const int result = LogFile::Io::Truncate(fd, size);
        if (result == 0 && had > static_cast<uint64_t>(size)) free += had - size;
        return result;
    }
    uint64_t free;

private:
    static uint64_t SizeOf(int fd) {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
};

// On a full disk the lines that do not fit are counted, none is left cut, the console hears of it
// once, and the file says how many it missed as soon as it can be written again.
TEST_F(LogFilesTest, OnAFullDiskTheLogCountsTheLinesItMissedAndSaysSoOnceItCanWrite) {
    auto disk = std::make_shared<FullDisk>(5 * 51 + 20);  // five lines and part of a sixth
    logger.SetFileIo(disk);
    ASSERT_TRUE(Open());
    LogLines(logger, "full", 40);
    const std::string path = Path("server_log.txt");
    EXPECT_EQ(Numbers(ReadFile(path), "full"), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Size(path), 5 * 51u) << "no cut line";
    const auto saidOnConsole = [&] {
        size_t count = 0;
        for (const std::string& line : said)
            count += line.find("[CRITICAL] The log file " + path + " cannot be written (No space left on device)") == 12;
        return count;
    };
    EXPECT_EQ(saidOnConsole(), 1u);

    disk->free = 1 << 20;
    logger.Log(0, 1, "[CRITICAL] The shutdown save failed: no room");
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("[WARNING] This log's file could not be written for a while: 35 lines before this one are "
                        "missing (No space left on device)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("[CRITICAL] The shutdown save failed: no room\n"), text.size() - 45) << text;
    EXPECT_EQ(saidOnConsole(), 1u);
}

// Restarts on a full disk: a session that could write nothing takes no session's place, so the
// last one that wrote, with its failure, stays as the previous session.
TEST_F(LogFilesTest, RestartsOnAFullDiskKeepTheLastSessionThatWrote) {
    auto disk = std::make_shared<FullDisk>(1 << 20);
    logger.SetFileIo(disk);
    ASSERT_TRUE(Open());
    LogLines(logger, "alpha", 3);
    logger.Log(0, 1, "[CRITICAL] The shutdown save failed: no room");
    disk->free = 0;
    LogLines(logger, "lost", 3);
    const std::string alpha = Session(Path("server_log.txt"));
    ASSERT_NE(alpha.find("The shutdown save failed"), std::string::npos);
    for (int restart = 1; restart <= 2; ++restart) {
        ASSERT_TRUE(Open());
        LogLines(logger, "beta", 3);
        EXPECT_EQ(Session(Path("server_log.previous.txt")), alpha) << "restart " << restart;
    }
    // Once the disk has room, the next restart keeps the session that wrote.
    disk->free = 1 << 20;
    LogLines(logger, "gamma", 1);
    ASSERT_TRUE(Open());
    const std::string previous = Session(Path("server_log.previous.txt"));
    EXPECT_NE(previous.find("gamma 00"), std::string::npos) << previous;
    EXPECT_NE(previous.find("[WARNING] This log's file could not be written for a while: 3 lines"), std::string::npos);
}

// Every descriptor of the log's files is closed on exec, those opened after a roll as well.
TEST_F(LogFilesTest, NoStartedProgramInheritsTheLogsFiles) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(logger.OpenSecondaryFile(Path("mylogs_server_log")));
    const auto descriptors = [&] {
        std::vector<int> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(dir.Path(), 0) == 0) found.push_back(std::stoi(entry.path().filename()));
        }
        return found;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "opened" : "rolled");
        const std::vector<int> open = descriptors();
        EXPECT_EQ(open.size(), 2u);
        for (int fd : open) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
        LogLines(logger, "line", 30);
    }
}

}  // namespace
