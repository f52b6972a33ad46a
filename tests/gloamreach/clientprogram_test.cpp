// The client program itself, run on the bundled sample: a console close event mid-run ends it in
// order, and the handler's answers to a first and a later event.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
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

}  // namespace
