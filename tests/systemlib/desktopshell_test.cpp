// The desktop's folder dialog and file browser: their programs when there is a display, nothing
// (a cancel) otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/test_support.h"
#include "systemlib/desktopshell.h"
#include "systemlib/fileutil.h"

namespace {

// Sets (or, with nullopt, removes) an environment variable while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : mName(name) {
        if (const char* old = std::getenv(name)) mOld = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (mOld) {
            ::setenv(mName, mOld->c_str(), 1);
        } else {
            ::unsetenv(mName);
        }
    }

private:
    const char* mName;
    std::optional<std::string> mOld;
};

class DesktopShellTest : public ::testing::Test {
protected:
    // A stand-in dialog program: records its arguments, prints `answer` and exits with `code`.
    void FakeDialog(const std::string& program, const std::string& answer, int code) {
        std::string path = bin.Write(program,
                                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"$0.args\"\n"
                                     "printf '%s\\n' '" +
                                         answer + "'\nexit " + std::to_string(code) + "\n");
        ::chmod(path.c_str(), 0755);
    }
    std::string Arguments(const std::string& program) { return testsupport::ReadFile(bin.Sub(program + ".args")); }
    // The arguments of a program that runs on its own, once it wrote them (at most 5 s).
    std::string AwaitArguments(const std::string& program) {
        for (int i = 0; i < 500 && Arguments(program).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Arguments(program);
    }

    testsupport::TempDir bin;
    ScopedEnv path{"PATH", bin.Path()};
    ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
};

TEST_F(DesktopShellTest, HeadlessProcessesNeverShowADialog) {
    ScopedEnv display("DISPLAY", std::nullopt);
    FakeDialog("zenity", "/home/user/worlds", 0);
    EXPECT_EQ(ChooseFolder("Pick", ""), "");
    EXPECT_EQ(Arguments("zenity"), "");
    FakeDialog("xdg-open", "", 0);
    EXPECT_FALSE(OpenInFileBrowser("/tmp"));
}

TEST_F(DesktopShellTest, ZenityAnswersWithTheTitleKeptAsOneArgument) {
    ScopedEnv display("DISPLAY", ":0");
    FakeDialog("zenity", "/home/user/my worlds", 0);
    FakeDialog("kdialog", "/never", 0);
    EXPECT_EQ(ChooseFolder("Pick a folder; rm -rf ~ \"$(x)\"", "ignored"), "/home/user/my worlds");
    EXPECT_EQ(Arguments("zenity"), "--file-selection|--directory|--title=Pick a folder; rm -rf ~ \"$(x)\"|");
    EXPECT_EQ(Arguments("kdialog"), "");
}

TEST_F(DesktopShellTest, CancelGivesTheEmptyTextAndKdialogServesWithoutZenity) {
    ScopedEnv display("DISPLAY", ":0");
    FakeDialog("zenity", "", 1);
    EXPECT_EQ(ChooseFolder("Pick", ""), "");

    std::remove(bin.Sub("zenity").c_str());
    FakeDialog("kdialog", "/data/mods", 0);
    EXPECT_EQ(ChooseFolder("Pick", ""), "/data/mods");
    EXPECT_EQ(Arguments("kdialog"), "--title|Pick|--getexistingdirectory|");
}

TEST_F(DesktopShellTest, NoDialogProgramCountsAsACancel) {
    ScopedEnv display("DISPLAY", ":0");
    testsupport::LogCapture log;
    EXPECT_EQ(ChooseFolder("Pick", ""), "");
    EXPECT_TRUE(log.Contains("No folder dialog program"));
}

TEST_F(DesktopShellTest, FoldersOpenThroughXdgOpenWithTheirDiskPath) {
    ScopedEnv display("DISPLAY", ":0");
    testsupport::TempDir docs;
    ScopedEnv documents("XDG_DOCUMENTS_DIR", docs.Path());
    FakeDialog("xdg-open", "", 0);
    EXPECT_TRUE(OpenInFileBrowser("APP:Orvu//Gloamreach/Cluster_3"));
    EXPECT_EQ(AwaitArguments("xdg-open"), docs.Path() + "/Orvu//Gloamreach/Cluster_3|");

    std::remove(bin.Sub("xdg-open").c_str());
    testsupport::LogCapture log;
    EXPECT_FALSE(OpenInFileBrowser("/tmp"));
    EXPECT_TRUE(log.Contains("xdg-open is not available"));
}

// The desktop's programs may outlive the request by far: one started while a save is being written
// must hold neither the save's locked temporary file (the next save would take it for a live
// writer's) nor any other file, even one a library opened without close-on-exec. Each stand-in
// names the files it holds open: the dialog as its answer, the browser in its ".args" file.
TEST_F(DesktopShellTest, ProgramsStartedWhileASaveIsOpenHoldNoFileOfOurs) {
    ScopedEnv display("DISPLAY", ":0");
    const std::string listing = "for fd in /proc/$$/fd/*; do printf '%s ' \"$(/usr/bin/readlink \"$fd\")\"; done";
    const std::string dialog = bin.Write("zenity", "#!/bin/sh\n" + listing + "\n");
    const std::string browser =
        bin.Write("xdg-open", "#!/bin/sh\n" + listing + " > \"$0.part\"\n/bin/mv \"$0.part\" \"$0.args\"\n");
    for (const std::string& program : {dialog, browser}) ::chmod(program.c_str(), 0755);
    testsupport::TempDir saves;
    FileUtil::AtomicFileWriter save;
    ASSERT_TRUE(save.Open(saves.Sub("snapshot")));
    const int other = ::open(saves.Sub("other").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(other, 0);

    const std::string dialogFiles = ChooseFolder("Pick", "");
    ASSERT_TRUE(OpenInFileBrowser("/tmp"));
    const std::string browserFiles = AwaitArguments("xdg-open");
    ::close(other);
    for (const std::string& files : {dialogFiles, browserFiles}) {
        EXPECT_NE(files.find("/dev/null"), std::string::npos) << files;  // the listing ran
        EXPECT_EQ(files.find(saves.Path()), std::string::npos) << files;
    }
}

}  // namespace
