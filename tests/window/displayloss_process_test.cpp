// The client program on an X server the test starts itself, when that display fails under it: the
// server goes away, the client's window is destroyed from outside, the server stops answering while
// the client is asked to stop, or there is no window at start-up (no display, a display that is not
// there, EGL refusing it). Each time the client ends by itself, soon, with a failure status and one
// line that says why. The server's screen is smaller than the window the settings ask for: every
// window that opens fits it, and the window's lines of its start stand once each in the client's
// log and on its console.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "../gloamreach/installed_client.h"
#include "client_environment.h"
#include "support/own_xserver.h"
#include "support/quiet_globals.h"
#include "support/test_support.h"
#include "systemlib/childprocess.h"

// Last: its macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A client that fails ends within seconds; the bound only keeps a hang from holding the suite.
constexpr auto kEndBound = 60s;
constexpr auto kStartBound = 240s;

// The top-level window of the given name on the display; 0 when there is none.
Window FindWindow(Display* display, const char* name) {
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title && std::strcmp(title, name) == 0) found = children[i];
        if (title) XFree(title);
    }
    if (children) XFree(children);
    return found;
}

// Whether the process's render thread waits in a system call other than a futex: on the X
// connection, for a server that has stopped, and not on the next command.
bool RenderThreadWaitsOnX(pid_t pid) {
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (testsupport::ReadFile((task.path() / "comm").string()) != "RenderThread\n") continue;
        const std::string call = testsupport::ReadFile((task.path() / "syscall").string());
        constexpr int kFutex = 202;
        return !call.empty() && call != "running\n" && std::atoi(call.c_str()) != kFutex;
    }
    return false;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The lines of the window's start (its request, the EGL config count and table) that stand more than
// once in the text, whatever their time prefix; and how many of them there are in all.
std::vector<std::string> RepeatedWindowLines(const std::string& text, size_t& total) {
    static const std::regex prefix(R"(^\[\d\d:\d\d:\d\d\]: )");
    static const std::regex window(R"(^(CreateWindow: |CreateEGLContext: |   [ \d]{3}: \d))");
    std::map<std::string, int> seen;
    std::vector<std::string> repeated;
    total = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = std::regex_replace(text.substr(start, end - start), prefix, "");
        start = end + 1;
        if (!std::regex_search(line, window)) continue;
        ++total;
        if (++seen[line] == 2) repeated.push_back(line);
    }
    return repeated;
}

class ClientDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.Name().empty());
        std::ofstream(installed.root / "data" / "scripts" / "main.lua") << testsupport::kQuietGlobals;
        environment.Set("DISPLAY", server.Name());
    }

    void Start() {
        client = std::make_unique<ChildProcess>(
            installed.program.string(),
            std::vector<std::string>{"-persistent_storage_root", (installed.root / "storage").string()},
            std::string());
        ASSERT_TRUE(client->Start(std::string(), std::string()));
    }
    // Started, playing, and its window up on the test's display, all of it on the screen (the
    // settings' 1280 x 720 does not fit there); a client whose start failed fails the test at once,
    // with its log. Tests call it through ASSERT_NO_FATAL_FAILURE.
    void StartPlaying() {
        Start();
        const auto started = [&] {
            const std::string log = Log();
            return log.find("Reset() returning") != std::string::npos ||
                   log.find("Error during initialization") != std::string::npos || client->HasExited();
        };
        ASSERT_TRUE(testsupport::WaitUntil(started, kStartBound)) << Log();
        ASSERT_EQ(Log().find("Error during initialization"), std::string::npos) << Log();
        ASSERT_FALSE(client->HasExited()) << Log();
        observer = XOpenDisplay(server.Name().c_str());
        ASSERT_NE(observer, nullptr);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return (window = FindWindow(observer, "Gloamreach")) != 0; }, 30s))
            << Log();
        XWindowAttributes shown{};
        ASSERT_TRUE(XGetWindowAttributes(observer, window, &shown));
        int x = -1, y = -1;
        Window child = 0;
        XTranslateCoordinates(observer, window, DefaultRootWindow(observer), 0, 0, &x, &y, &child);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_LE(x + shown.width, kScreenWidth) << shown.width;
        EXPECT_LE(y + shown.height, kScreenHeight) << shown.height;
    }
    // Its exit status once it ended by itself within the bound; -1000 when it did not.
    int Ended() {
        if (!testsupport::WaitUntil([&] { return client->HasExited(); }, kEndBound)) return -1000;
        int code = -1000;
        client->GetExitCode(code);
        return code;
    }
    std::string Log() const { return testsupport::ReadFile((installed.root / "storage" / "Gloamreach" / "client_log.txt").string()); }

    static constexpr int kScreenWidth = 1024, kScreenHeight = 600;

    void TearDown() override {
        if (observer) XCloseDisplay(observer);
        if (client && !client->HasExited()) client->Kill();
    }

    const clienttest::InstalledClient installed{"client_display_" +
                                                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    windowtest::ClientEnvironment environment{installed.root};
    testsupport::OwnXServer server{"1024x600x24"};
    std::unique_ptr<ChildProcess> client;
    Display* observer = nullptr;
    Window window = 0;
};

TEST_F(ClientDisplayTest, AServerThatGoesAwayEndsTheClientWithOneLine) {
    // The client ends there at once, its threads still running, by design.
    environment.Append("TSAN_OPTIONS", "report_thread_leaks=0");
    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    XCloseDisplay(observer);
    observer = nullptr;
    server.Kill();
    EXPECT_EQ(Ended(), 1) << Log();
    const std::string log = Log();
    EXPECT_EQ(Count(log, "[Display] Lost the connection to X display " + server.Name()), 1u) << log;
    EXPECT_EQ(Count(log, "[Display]"), 1u) << log;
}

TEST_F(ClientDisplayTest, AWindowDestroyedFromOutsideEndsTheClientThroughItsShutdown) {
    // What the client prints on its console, from its start to its end.
    ::testing::internal::CaptureStdout();
    StartPlaying();
    if (!HasFatalFailure()) {
        XDestroyWindow(observer, window);
        XSync(observer, False);
    }
    const int code = HasFatalFailure() ? -1 : Ended();
    const std::string console = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(code, 1) << Log();
    const std::string log = Log();
    for (const std::string* text : {&log, &console}) {
        size_t total = 0;
        EXPECT_EQ(RepeatedWindowLines(*text, total), std::vector<std::string>{}) << *text;
        EXPECT_GT(total, 2u) << *text;
    }
    EXPECT_EQ(Count(log, "[Display] X error on display " + server.Name() + ": BadWindow"), 1u) << log;
    EXPECT_EQ(Count(log, "[Display]"), 1u) << log;
    EXPECT_NE(log.find("Shutting down"), std::string::npos) << log;
    // The settings were saved whole.
    EXPECT_NE(testsupport::ReadFile((installed.root / "storage" / "Gloamreach" / "client.ini").string())
                  .find("use_threaded_renderer"),
              std::string::npos);
}

// The server stops answering: the render thread waits in its frame for good.
TEST_F(ClientDisplayTest, AStopEndsAClientWhoseRenderThreadIsStuck) {
    // The client ends there at once, its threads still running, by design.
    environment.Append("TSAN_OPTIONS", "report_thread_leaks=0");
    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    XCloseDisplay(observer);
    observer = nullptr;
    server.Signal(SIGSTOP);
    const auto pid = static_cast<pid_t>(client->GetProcessID());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return RenderThreadWaitsOnX(pid); }, 30s));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const int code = Ended();
    server.Signal(SIGCONT);
    EXPECT_EQ(code, 1) << Log();
    EXPECT_EQ(Count(Log(), "The render thread has been stuck in one command for "), 1u) << Log();
}

// A window that cannot open ends the start with one line of what failed (the step and EGL's or the
// video layer's error), never by running without a window on a display the client was given.
TEST_F(ClientDisplayTest, AWindowThatCannotOpenEndsTheStartWithItsCauseAndAClearShutdown) {
    const struct Case {
        const char* what;
        const char* variable;
        std::optional<std::string> value;  // none: unset
        std::string line;
    } cases[] = {
        // Not even asked for a window without a display: the client says so rather than running
        // on unseen.
        {"no display", "DISPLAY", std::nullopt,
         "ERROR: The window could not open: there is no display (DISPLAY is not set)"},
        // No EGL driver to be found: EGL has no display for the X server.
        {"EGL refuses", "__EGL_VENDOR_LIBRARY_FILENAMES", (installed.root / "none.json").string(),
         "ERROR: The window could not open: CreateEGLContext failed - Could not get display (EGL : "},
        {"no X server on the display", "DISPLAY", ":65000",
         "ERROR: The window could not open: SDL's video could not start on X display :65000 ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        windowtest::ClientEnvironment variables{installed.root};
        variables.Set(c.variable, c.value);
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_EQ(Ended(), 1) << Log();
        const std::string log = Log();
        EXPECT_NE(log.find("Error during initialization"), std::string::npos) << log;
        EXPECT_EQ(Count(log, c.line), 1u) << log;
        EXPECT_EQ(log.find("Unsupported resolution"), std::string::npos) << log;
        EXPECT_EQ(log.find("Assert failure"), std::string::npos) << log;
    }
}

}  // namespace
