// A client started on the storage folder of a game that runs: on the test's X server it shows why
// it ends in the system's box as well as on its console, the box holds it until it is dismissed,
// and a stop takes the box down; a client without a display (headless as its variable asks, or
// with no display named) says it on its console alone and ends at once, never blocking on a box.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_environment.h"
#include "process_tree.h"
#include "support/test_support.h"
#include "systemlib/childprocess.h"
#include "systemlib/storagefolderlock.h"

// Last: its macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

constexpr char kReason[] = "is in use by another game: this one ends without touching its files";

// SDL's box writes with the X server's core fonts, and the test's server has only its built-in one,
// which the box does not take (a desktop's server has more): the server gets a scalable font of
// the system's. False when there is none, or the server does not take it.
bool GiveTheServerAFont(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path font;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator("/usr/share/fonts", error))
        if (entry.path().extension() == ".ttf") {
            font = entry.path();
            break;
        }
    if (font.empty()) return false;
    fs::create_directories(folder);
    fs::create_symlink(font, folder / "box.ttf", error);
    // The same font for both character sets a UTF-8 locale's box asks for.
    std::ofstream(folder / "fonts.dir") << "2\nbox.ttf -misc-box-medium-r-normal--0-0-0-0-p-0-iso10646-1\n"
                                           "box.ttf -misc-box-medium-r-normal--0-0-0-0-p-0-iso8859-1\n";
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int count = 0;
    char** before = XGetFontPath(display, &count);
    std::vector<std::string> path = {folder.string()};
    for (int i = 0; i < count; ++i) path.push_back(before[i]);
    XFreeFontPath(before);
    std::vector<char*> elements;
    for (std::string& element : path) elements.push_back(element.data());
    XSetFontPath(display, elements.data(), static_cast<int>(elements.size()));
    char** found = XListFonts(display, "-*-*-medium-r-normal--*-120-*-*-*-*-*-*", 1, &count);
    XFreeFontNames(found);
    XCloseDisplay(display);
    return count > 0;
}

struct RefusalCase {
    const char* name;
    bool headless;
    bool display;
    bool box;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

class RefusedClientTest : public ::testing::TestWithParam<RefusalCase> {
protected:
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_P(RefusedClientTest, TheReasonReachesTheBoxOnlyWhereThereIsADisplay) {
    const RefusalCase& refusal = GetParam();
    testsupport::TempDir root;
    const std::string log = root.Write("storage/Gloamreach/client_log.txt", "[00:00:01]: the running game's line\n");
    StorageFolderLock running;
    ASSERT_EQ(running.Take(root.Sub("storage/Gloamreach/")), StorageFolderLock::Result::kHeld);

    if (refusal.box) {
        ASSERT_TRUE(GiveTheServerAFont(root.Sub("fonts")));
    }
    windowtest::ClientEnvironment environment(root.Path());
    environment.Set("GLR_CLIENT_HEADLESS", refusal.headless ? std::optional<std::string>("1") : std::nullopt);
    if (!refusal.display) environment.Set("DISPLAY", std::nullopt);
    const std::string output = root.Sub("output.txt");
    ChildProcess client("/bin/sh",
                        {"-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh", output, GLR_CLIENT_PATH,
                         "-persistent_storage_root", root.Sub("storage")},
                        std::string());
    ASSERT_TRUE(client.Start(std::string(), std::string()));
    const auto pid = static_cast<pid_t>(client.GetProcessID());

    std::set<pid_t> boxes;
    const bool settled = testsupport::WaitUntil(
        [&] {
            for (pid_t child : windowtest::Descendants(pid))
                if (windowtest::IsBox(child)) boxes.insert(child);
            return !boxes.empty() || client.HasExited();
        },
        120s);
    ASSERT_TRUE(settled);
    const std::string said = windowtest::ReadText(output);
    EXPECT_NE(said.find(kReason), std::string::npos) << said;
    if (refusal.box) {
        ASSERT_FALSE(boxes.empty()) << said;
        bool shown = false;
        for (pid_t box : boxes) shown = shown || windowtest::CommandLine(box).find(kReason) != std::string::npos;
        EXPECT_TRUE(shown);
        // The box stays up and holds the client until it is dismissed, or the client is stopped.
        std::this_thread::sleep_for(1s);
        for (pid_t box : boxes) EXPECT_FALSE(windowtest::IsGone(box)) << box;
        EXPECT_FALSE(client.HasExited());
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.HasExited(); }, 60s));
    int code = -1;
    ASSERT_TRUE(client.GetExitCode(code));
    EXPECT_EQ(code, 1);
    for (pid_t box : boxes) EXPECT_TRUE(testsupport::WaitUntil([&] { return windowtest::IsGone(box); }, 30s)) << box;
    EXPECT_EQ(testsupport::ReadFile(log), "[00:00:01]: the running game's line\n");
}

INSTANTIATE_TEST_SUITE_P(Displays, RefusedClientTest,
                         ::testing::Values(RefusalCase{"OnADisplay", false, true, true},
                                           RefusalCase{"Headless", true, true, false},
                                           RefusalCase{"WithoutADisplay", false, false, false}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
