// The client program itself, run on the bundled sample: a console close event mid-run ends it in
// order, the handler's answers to a first and a later event, and a second game started on the
// storage folder of a running one.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "gloamreach/consolecontrol.h"
#include "support/test_support.h"
#include "systemlib/childprocess.h"

namespace {

constexpr auto kBound = std::chrono::seconds(240);

bool WaitUntil(const std::function<bool()>& done) { return testsupport::WaitUntil(done, kBound); }

TEST(ConsoleControl, TheFirstEventAsksForAStopAndALaterOneIsLeftToTheSystem) {
    SetConsoleControlState(kConsoleRunning);
    EXPECT_TRUE(OnConsoleControlEvent());
    EXPECT_EQ(GetConsoleControlState(), kConsoleStopRequested);
    EXPECT_FALSE(OnConsoleControlEvent());
    SetConsoleControlState(kConsoleShutdownFinished);
    EXPECT_FALSE(OnConsoleControlEvent());
    SetConsoleControlState(kConsoleRunning);
}

TEST(ClientProgram, AnInterruptMidRunShutsDownInOrder) {
    testsupport::TempDir storage;
    ChildProcess client(GLR_CLIENT_PATH, {"-persistent_storage_root", storage.Path()}, std::string());
    // Headless, as its variable asks: the test gives it no display.
    ::setenv("GLR_CLIENT_HEADLESS", "1", 1);
    const bool started = client.Start(std::string(), std::string());
    ::unsetenv("GLR_CLIENT_HEADLESS");
    ASSERT_TRUE(started);
    const std::string log = storage.Sub("Gloamreach/client_log.txt");
    auto logText = [&] { return testsupport::ReadFile(log); };
    ASSERT_TRUE(WaitUntil([&] { return logText().find("Reset() returning") != std::string::npos; }));

    ASSERT_EQ(::kill(static_cast<pid_t>(client.GetProcessID()), SIGINT), 0);
    ASSERT_TRUE(WaitUntil([&] { return client.HasExited(); }));
    int code = -1;
    ASSERT_TRUE(client.GetExitCode(code));
    EXPECT_EQ(code, 0);

    const std::string text = logText();
    const size_t running = text.find("Reset() returning");
    const size_t closing = text.find("Shutting down");
    ASSERT_NE(closing, std::string::npos);
    EXPECT_LT(running, closing);
    // Ended by the interrupt, well before the sample's own end.
    EXPECT_EQ(text.find("the camp's record now counts"), std::string::npos);
}

// The client, headless, on the storage root; what it prints goes to the output file.
std::unique_ptr<ChildProcess> StartClient(const testsupport::TempDir& storage, const std::string& output) {
    auto client = std::make_unique<ChildProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh", output, GLR_CLIENT_PATH,
                                 "-persistent_storage_root", storage.Path()},
        std::string());
    ::setenv("GLR_CLIENT_HEADLESS", "1", 1);
    const bool started = client->Start(std::string(), std::string());
    ::unsetenv("GLR_CLIENT_HEADLESS");
    EXPECT_TRUE(started);
    return client;
}

// The file's identity on disk, 0 when there is none: a file moved aside and made anew has another.
ino_t FileIdentity(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

int StopClient(ChildProcess& client) {
    EXPECT_EQ(::kill(static_cast<pid_t>(client.GetProcessID()), SIGINT), 0);
    EXPECT_TRUE(WaitUntil([&] { return client.HasExited(); }));
    int code = -1;
    client.GetExitCode(code);
    return code;
}

// A second game on the folder of a running one ends at once and says why; the first game's live
// log and chat log stay where they are and get every line to its last, and the next game on the
// folder keeps the first one's session as the previous one.
TEST(ClientProgram, ASecondGameOnARunningGamesStorageFolderLeavesItsLogsAlone) {
    testsupport::TempDir storage, outputs;
    const std::string log = storage.Sub("Gloamreach/client_log.txt");
    const std::string chat = storage.Sub("Gloamreach/client_chat_log.txt");
    const auto running = [&] { return testsupport::ReadFile(log).find("Reset() returning") != std::string::npos; };

    const std::unique_ptr<ChildProcess> first = StartClient(storage, outputs.Sub("first.txt"));
    ASSERT_TRUE(WaitUntil(running));
    const ino_t logIdentity = FileIdentity(log), chatIdentity = FileIdentity(chat);
    ASSERT_NE(logIdentity, 0u);
    ASSERT_NE(chatIdentity, 0u);
    {
        const std::unique_ptr<ChildProcess> second = StartClient(storage, outputs.Sub("second.txt"));
        // It ends before it starts anything: well within the bound of a start.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return second->HasExited(); }, std::chrono::seconds(60)));
        int code = -1;
        ASSERT_TRUE(second->GetExitCode(code));
        EXPECT_EQ(code, 1);
        const std::string said = testsupport::ReadFile(outputs.Sub("second.txt"));
        EXPECT_NE(said.find("is in use by another game: this one ends without touching its files"), std::string::npos)
            << said;
    }
    EXPECT_EQ(FileIdentity(log), logIdentity);
    EXPECT_EQ(FileIdentity(chat), chatIdentity);
    EXPECT_FALSE(std::filesystem::exists(storage.Sub("Gloamreach/client_log.previous.txt")));

    EXPECT_EQ(StopClient(*first), 0);
    const std::string firstLog = testsupport::ReadFile(log);
    const std::string firstChat = testsupport::ReadFile(chat);
    EXPECT_NE(firstLog.find("Starting Up"), std::string::npos);
    EXPECT_NE(firstLog.find("Shutting down"), std::string::npos) << firstLog;

    const std::string previous = storage.Sub("Gloamreach/client_log.previous.txt");
    const std::unique_ptr<ChildProcess> next = StartClient(storage, outputs.Sub("next.txt"));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(previous) && running(); }));
    EXPECT_EQ(StopClient(*next), 0);
    EXPECT_EQ(testsupport::ReadFile(previous), firstLog);
    EXPECT_EQ(testsupport::ReadFile(storage.Sub("Gloamreach/client_chat_log.previous.txt")), firstChat);
}

}  // namespace
