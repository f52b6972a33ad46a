/*
 * Follows log lines from the level and channel filter to the file and the line sink, then covers
 * reading recent lines back, rotating old log files and reporting failed checks. Tests that log
 * directly use their own Logger with stdout off and read the result from the sink or the file. The
 * tests for recent lines open a file only to give the logger its path, close it, and replace the
 * content with known text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "support/flavour_scope.h"
#include "support/test_support.h"
#include "systemlib/assert.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"

using testsupport::LogCapture;
using testsupport::TempDir;

namespace {

struct FilterCase {
    int level;
    uint32_t channels;
    int consoleLevel;
    int fileLevel;
    uint32_t mask;
    bool toConsole;
    bool toFile;
};

TEST(Logger, LevelAndChannelFiltering) {
    // A line needs at least one channel bit inside the mask and a level no lower than that of the
    // destination; an equal level passes, as in the second row. Channel 16 alone is held back by
    // the client's mask, while 16 | 4 gets through.
    const FilterCase cases[] = {
        {1, 1, 2, 0, 0xFFFFFFFF, false, true},  // below the console level: file only
        {2, 1, 2, 0, 0xFFFFFFFF, true, true},
        {0, 1, 1, 1, 0xFFFFFFFF, false, false},  // below both levels
        {0, 16, 0, 0, kClientLogChannelMask, false, false},
        {0, 2, 0, 0, kClientLogChannelMask, false, false},
        {0, 16 | 4, 0, 0, kClientLogChannelMask, true, true},  // one shared bit is enough
        {0, 1, 0, 3, 0xFFFFFFFF, true, false},
    };
    for (const FilterCase& c : cases) {
        TempDir dir;
        Logger logger;
        logger.SetStdoutEnabled(false);
        int sunk = 0;
        logger.SetLineSink([&](int, uint32_t, const char*) { ++sunk; });
        // The logger adds ".txt" itself, which is why log.txt is read below.
        ASSERT_TRUE(logger.OpenFile((dir.Path() + "/log").c_str()));
        logger.SetConsoleLevel(c.consoleLevel);
        logger.SetFileLevel(c.fileLevel);
        logger.SetChannelMask(c.mask);
        logger.Log(c.level, c.channels, "line %d", 7);
        // Read while the logger still has the file open, so the line must have reached the file by
        // the time Log returns.
        std::string file = testsupport::ReadFile(dir.Path() + "/log.txt");
        SCOPED_TRACE(testing::Message() << "level " << c.level << " channels " << c.channels);
        EXPECT_EQ(file.find("line 7") != std::string::npos, c.toFile);
        // The sink gets a line that either destination accepts. The last row shows this for the
        // console alone, since its file level of 3 keeps the line out of the file.
        EXPECT_EQ(sunk != 0, c.toConsole || c.toFile);
    }
}

TEST(Logger, PrefixCountsHoursModulo24) {
    Logger logger;
    logger.SetStdoutEnabled(false);
    std::string seen;
    logger.SetLineSink([&](int, uint32_t, const char* line) { seen = line; });
    // 25 hours ago, and 25 modulo 24 is 1, so the prefix starts at 01:00:00.
    logger.SetStartTime(std::time(nullptr) - 25 * 3600);
    logger.Log(0, 1, "hello");
    // A second may tick between setting the start and logging.
    EXPECT_TRUE(seen == "[01:00:00]: hello" || seen == "[01:00:01]: hello") << seen;
}

TEST(Logger, LongMessagesAreCut) {
    Logger logger;
    logger.SetStdoutEnabled(false);
    std::string seen;
    logger.SetLineSink([&](int, uint32_t, const char* line) { seen = line; });
    std::string big(10000, 'x');
    logger.Log(0, 1, "%s", big.c_str());
    // The time prefix counts towards the limit, and one byte of the buffer goes to the terminating
    // zero.
    EXPECT_EQ(seen.size(), Logger::kLineBufferSize - 1);
}

TEST(Logger, CollectRecentLinesKeepsCriticalLines) {
    TempDir dir;
    Logger logger;
    logger.SetStdoutEnabled(false);
    ASSERT_TRUE(logger.OpenFile((dir.Path() + "/client_log").c_str()));
    // Closed so that the text written below is the whole file; the logger still knows the path it
    // has to read.
    logger.CloseFile();
    std::string text;
    // Both critical lines lie outside the last ten, 90 to 99, so they can only come back by being
    // kept on purpose.
    for (int i = 0; i < 100; ++i) {
        if (i == 5 || i == 50)
            text += "[CRITICAL] line " + std::to_string(i) + "\n";
        else
            text += "line " + std::to_string(i) + "\n";
    }
    dir.Write("client_log.txt", text);

    std::vector<std::string> lines;
    logger.CollectRecentLines(lines, 10, false);
    // Two critical lines come on top of the limit of 10, and they stand before the recent ones.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "[CRITICAL] line 5");
    EXPECT_EQ(lines[1], "[CRITICAL] line 50");
    EXPECT_EQ(lines[2], "line 90");
    EXPECT_EQ(lines[11], "line 99");
    EXPECT_EQ(logger.GetRecentLog(2, false).substr(0, 18), "[CRITICAL] line 5\n");
}

TEST(Logger, CollectRecentLinesStripsTheLastScriptTrace) {
    TempDir dir;
    Logger logger;
    logger.SetStdoutEnabled(false);
    ASSERT_TRUE(logger.OpenFile((dir.Path() + "/client_log").c_str()));
    logger.CloseFile();

    // The error message just before the traceback header is stripped too, along with everything
    // after it, so "after" is lost and only a and b remain.
    dir.Write("client_log.txt", "a\nb\n[string \"x\"]:1: boom\nLUA ERROR stack traceback:\n  x.lua:1 in f\nafter\n");
    std::vector<std::string> lines;
    logger.CollectRecentLines(lines, 10, true);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));

    // Without a traceback everything is stripped, and only critical lines survive the cut.
    dir.Write("client_log.txt", "[CRITICAL] one\nx\ny\n");
    // The vector still holds a and b from the call above, so an empty result also shows that it is
    // cleared first.
    logger.CollectRecentLines(lines, 10, true);
    EXPECT_TRUE(lines.empty());
}

TEST(Logger, BackupKeepsMaxCountMinusOneOldCopies) {
    TempDir dir;
    std::string folder = dir.Path() + "/";
    dir.Write("client_log.txt", "current");
    for (int i = 1; i <= 5; ++i)
        dir.Write("backup/client_log/client_log_2020-01-0" + std::to_string(i) + ".txt", "old");

    // A limit of 3 counts the copy being made, so two of the five old ones stay: 04 and 05, the
    // latest by name.
    BackupLogFile(folder.c_str(), "client_log", 3);

    std::vector<std::string> names;
    FileUtil::ListDirectory(folder + "backup/client_log", names, FileUtil::kEntryFile, false);
    // Sorted so that the indexes do not depend on the listing order; dates in year-month-day form
    // sort by age.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "client_log_2020-01-04.txt");
    EXPECT_EQ(names[1], "client_log_2020-01-05.txt");
    // The new name depends on the current date, so only its content is checked.
    EXPECT_EQ(testsupport::ReadFile(folder + "backup/client_log/" + names[2]), "current");
}

TEST(Logger, UnopenableFileStillLogsAndBackupWithoutSourceKeepsOldCopies) {
    TempDir dir;
    Logger logger;
    logger.SetStdoutEnabled(false);
    int sunk = 0;
    logger.SetLineSink([&](int, uint32_t, const char*) { ++sunk; });
    // The parent folder does not exist and is not created, so opening fails; the line logged next
    // must still reach the sink.
    EXPECT_FALSE(logger.OpenFile((dir.Path() + "/missing/folder/log").c_str()));
    EXPECT_FALSE(logger.HasFile());
    logger.Log(0, 1, "still here");
    EXPECT_EQ(sunk, 1);

    std::string folder = dir.Path() + "/";
    dir.Write("backup/client_log/client_log_2020-01-01.txt", "old");
    BackupLogFile(folder.c_str(), "client_log", 0);  // no source; a count of 0 deletes nothing
    std::vector<std::string> names;
    FileUtil::ListDirectory(folder + "backup/client_log", names, FileUtil::kEntryFile, false);
    EXPECT_EQ(names, (std::vector<std::string>{"client_log_2020-01-01.txt"}));
}

// The client reports a failed check and goes on; the dedicated server, built without the
// client's checks, keeps it out of its log (it is still counted, for the tests).
TEST(Assert, TheClientReportsAndContinuesTheServerDoesNotReport) {
    for (const ProcessFlavour flavour : {ProcessFlavour::Client, ProcessFlavour::DedicatedServer}) {
        const bool client = flavour == ProcessFlavour::Client;
        SCOPED_TRACE(client ? "client" : "server");
        // Set before the checks run, and local to the pass, as are the log capture and the
        // counter, so the second pass again counts 2 and not 4.
        testsupport::FlavourScope scope(flavour);
        LogCapture capture;
        testsupport::AssertCounter asserts;
        int value = 1;
        // The value is 1, so both checks fail, and reaching the second shows that the first did
        // not stop the program. One is reported by its expression, the other by the given text.
        ORVU_ASSERT(value == 2);
        ORVU_ASSERT_TEXT(value == 3, "a fixed text");
        EXPECT_EQ(asserts.Count(), 2u);
        EXPECT_EQ(capture.Contains("Assert failure 'value == 2' at "), client);
        EXPECT_EQ(capture.Contains("Assert failure 'a fixed text' at "), client);
    }
}

}  // namespace
