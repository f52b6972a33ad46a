/*
 * Runs a real helper program through ChildProcess and checks how it is started, stopped and
 * collected. Supervisor plays the parent: it installs a signal manager, records the signals the
 * child raises and lets a test wait for them before acting. Tests tell an ended child still
 * waiting for its parent (a zombie) from one that has been collected, because several expectations
 * depend on who collected it and when. Waiting is done by bounded polling, and Supervisor must
 * exist before the child starts, since it clears old signals.
 */
#include "systemlib/childprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "systemlib/ipcmanager.h"

using testsupport::LogCapture;
using testsupport::TempDir;

namespace {

const char* const kChild = GLR_SIGNAL_CHILD_PATH;
// An upper limit for a loaded machine; a wait returns as soon as its condition holds.
constexpr auto kBound = std::chrono::seconds(20);

bool WaitUntil(const std::function<bool()>& done) { return testsupport::WaitUntil(done, kBound); }

// Gone for good: neither running nor left as a zombie.
bool IsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Ended but not yet collected by its parent.
bool IsZombie(pid_t pid) {
    // WNOWAIT leaves the child to be collected later, so looking does not disturb the object under
    // test. With WNOHANG, waitid also returns 0 when the child is still running; si_pid then stays
    // 0, hence the comparison with pid.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The parent's side of the signal protocol for one child prefix.
class Supervisor {
public:
    explicit Supervisor(const std::string& prefix) : mPrefix(prefix) {
        SetIPCManager(&mIpc);
        mIpc.SetEnabled(true);
        Watch(kSignalStarting);
        Watch(kSignalReady);
        // A stop signal left pending by an earlier run would otherwise be waiting for the next
        // child.
        for (const char* suffix : {kSignalKill, kSignalShutdownNoSave})
            mIpc.ClearPendingSignals(mIpc.GetSignal(prefix + suffix));
    }
    // The manager is a member, so the global pointer has to be withdrawn before it is destroyed.
    // NamedStopNeedsASignalManager also relies on finding none installed.
    ~Supervisor() { SetIPCManager(nullptr); }

    // Polls until the suffix has been received (bounded).
    bool AwaitSignal(const std::string& suffix) {
        // Searches everything received so far, so a signal that came in during an earlier wait is
        // found at once.
        return WaitUntil([&] {
            mIpc.Poll();
            for (const std::string& seen : received)
                if (seen == suffix) return true;
            return false;
        });
    }

    // Suffixes in order of arrival, repeats included.
    std::vector<std::string> received;

private:
    struct Watcher {
        Supervisor* owner;
        std::string suffix;
    };
    static void OnSignal(void* context, IPCSignal) {
        auto* watcher = static_cast<Watcher*>(context);
        watcher->owner->received.push_back(watcher->suffix);
    }
    void Watch(const char* suffix) {
        Watcher& watcher = mWatchers.emplace_back(Watcher{this, suffix});
        IPCSignal signal = mIpc.GetSignal(mPrefix + suffix);
        // Cleared before the handler is registered, so that an old raise is not recorded as coming
        // from the new child.
        mIpc.ClearPendingSignals(signal);
        mIpc.RegisterSignalHandler(signal, {&watcher, &OnSignal});
    }

    IPCManager mIpc;
    std::string mPrefix;
    std::deque<Watcher> mWatchers;  // handlers point into it: it must not move them
};

TEST(ChildProcess, SupervisedChildRaisesItsSignalsAndStopsOnKill) {
    // Both ways of stopping, with and without saving, must end in exit code 0.
    for (bool noSave : {false, true}) {
        Supervisor parent(kMasterSignalPrefix);
        ChildProcess child(
            kChild,
            {"-sigprefix", kMasterSignalPrefix, "-monitor_parent_process", ProcessIdToString(GetCurrentProcessID())},
            "");
        const std::string prefix = kMasterSignalPrefix;
        ASSERT_TRUE(child.Start(prefix + kSignalKill, prefix + kSignalShutdownNoSave));
        const pid_t pid = static_cast<pid_t>(child.GetProcessID());

        ASSERT_TRUE(parent.AwaitSignal(kSignalReady));
        // An exact comparison: a missing, repeated or swapped signal fails here.
        EXPECT_EQ(parent.received, (std::vector<std::string>{kSignalStarting, kSignalReady}));
        EXPECT_FALSE(child.HasExited());

        ASSERT_TRUE(child.Terminate(noSave));
        // Terminate by named signal does not promise that the child has ended on return, so the
        // exit is polled for.
        ASSERT_TRUE(WaitUntil([&] { return child.HasExited(); }));
        int code = -1;
        ASSERT_TRUE(child.GetExitCode(code));
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(child.IsRunning());
        // A zombie would still answer kill(pid, 0), so this also shows that the child has been
        // collected.
        EXPECT_TRUE(IsGone(pid));
    }
}

TEST(ChildProcess, TerminateWithoutSignalsEscalatesToKillAfterTheBound) {
    struct Case {
        bool refuseTerm;
        int expectedCode;
        std::chrono::milliseconds grace;  // long where SIGTERM alone must do: a loaded machine stays green
    };
    // A process ended by a signal is reported as 128 plus its number: 143 for SIGTERM (15), 137
    // for SIGKILL (9). The second child ignores SIGTERM, so the short grace must run out before
    // SIGKILL ends it.
    for (const Case& c : {Case{false, 128 + SIGTERM, std::chrono::milliseconds(10000)},
                          Case{true, 128 + SIGKILL, std::chrono::milliseconds(100)}}) {
        Supervisor parent("GLR_Secondary");
        std::vector<std::string> arguments{"-sigprefix", "GLR_Secondary"};
        if (c.refuseTerm) arguments.push_back("-ignore_sigterm");
        ChildProcess child(kChild, arguments, "");
        child.SetTerminateGrace(c.grace);
        // With empty signal names Terminate has no named signal to raise and works through SIGTERM
        // and SIGKILL.
        ASSERT_TRUE(child.Start("", ""));
        const pid_t pid = static_cast<pid_t>(child.GetProcessID());
        ASSERT_TRUE(parent.AwaitSignal(kSignalStarting));  // its SIGTERM handling is in place

        EXPECT_TRUE(child.Terminate(false));
        EXPECT_TRUE(IsZombie(pid));  // ended when Terminate returns, waiting for its parent
        child.WaitForExit();
        int code = -1;
        ASSERT_TRUE(child.GetExitCode(code));
        EXPECT_EQ(code, c.expectedCode);
        EXPECT_TRUE(IsGone(pid));
    }
}

TEST(ChildProcess, ArgumentsTravelVerbatimAndTheWorkingFolderIsSet) {
    TempDir dir;
    const std::string out = dir.Sub("args.bin");
    // With a quoted command line the second argument would have become "-exit" "7".
    const std::vector<std::string> tricky{"a b", "x\" -exit \"7", "back\\slash\\", "", "'single' $HOME `id`"};
    std::vector<std::string> arguments{"-write_args", out};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    arguments.insert(arguments.end(), {"-exit", "5"});

    ChildProcess child(kChild, arguments, dir.Path());
    ASSERT_TRUE(child.Start("", ""));
    child.WaitForExit();
    int code = -1;
    ASSERT_TRUE(child.GetExitCode(code));
    EXPECT_EQ(code, 5);

    std::vector<std::string> seen;
    std::string written = testsupport::ReadFile(out);
    // The child writes its folder and then its arguments, each ended by a zero byte. Splitting at
    // the zeros keeps empty arguments: "a", 0, 0, "b", 0 gives "a", "" and "b".
    for (size_t start = 0; start < written.size();) {
        size_t end = written.find('\0', start);
        // A last piece without its zero byte means the file was cut short.
        ASSERT_NE(end, std::string::npos);
        seen.push_back(written.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> expected{dir.Path()};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    // The folder may be reported through a resolved link of the temporary folder.
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_EQ(std::filesystem::canonical(seen[0]), std::filesystem::canonical(expected[0]));
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()),
              std::vector<std::string>(expected.begin() + 1, expected.end()));
}

TEST(ChildProcess, StartFailuresAndRestart) {
    LogCapture log;
    ChildProcess missing("/nonexistent/glr_no_such_program", {}, "");
    EXPECT_FALSE(missing.Start("", ""));
    EXPECT_FALSE(missing.IsRunning());
    // An object that never had a process counts as exited.
    EXPECT_TRUE(missing.HasExited());
    EXPECT_TRUE(log.Contains("posix_spawn Error: No such file or directory"));

    ChildProcess child(kChild, {"-max_seconds", "10"}, "");
    child.SetTerminateGrace(std::chrono::milliseconds(500));
    ASSERT_TRUE(child.Start("", ""));
    const uint32_t first = child.GetProcessID();
    // Starting again while the child runs is refused and must leave the running process in place.
    EXPECT_FALSE(child.Start("", ""));
    EXPECT_EQ(child.GetProcessID(), first);
    EXPECT_TRUE(child.Terminate(false));
    child.WaitForExit();
    // Ended objects start again.
    ASSERT_TRUE(child.Start("", ""));
    EXPECT_NE(child.GetProcessID(), first);
    EXPECT_TRUE(child.Terminate(false));
    child.WaitForExit();
}

TEST(ChildProcess, StoppingAnEndedProcessFailsWithoutHarm) {
    LogCapture log;
    ChildProcess child(kChild, {"-exit", "0"}, "");
    ASSERT_TRUE(child.Start("", ""));
    const pid_t pid = static_cast<pid_t>(child.GetProcessID());
    // Waits with IsZombie rather than HasExited, which would collect the child and remove the
    // state this test needs.
    ASSERT_TRUE(WaitUntil([&] { return IsZombie(pid); }));

    // Cleared first, so that ESRCH can only come from the call below.
    errno = 0;
    EXPECT_FALSE(SafeTerminateProcess(child.GetHandle(), std::chrono::milliseconds(10)));
    EXPECT_EQ(errno, ESRCH);
    // The object has not noticed the exit yet, so it tries to stop the process and fails. Once
    // HasExited has looked, the next Terminate finds nothing to stop and succeeds.
    EXPECT_FALSE(child.Terminate(false));
    EXPECT_TRUE(log.Contains("SafeTerminateProcess Error: No such process"));
    EXPECT_TRUE(child.HasExited());
    EXPECT_TRUE(child.Terminate(false));  // not running any more
    EXPECT_FALSE(SafeTerminateProcess(ProcessHandle{}));
}

TEST(ChildProcess, NamedStopNeedsASignalManager) {
    LogCapture log;
    ASSERT_EQ(GetIPCManager(), nullptr);
    ChildProcess child(kChild, {"-max_seconds", "10"}, "");
    ASSERT_TRUE(child.Start("GLR_Master_Kill", "GLR_Master_ShutdownNoSave"));
    // Without a manager the named signal cannot be raised, and Terminate gives up rather than
    // falling back to SIGTERM. The child is still running, which is why stopping it through its
    // handle succeeds below.
    EXPECT_FALSE(child.Terminate(true));
    EXPECT_TRUE(log.Contains("Specified KillSignalName does not exist and cannot be created"));
    EXPECT_TRUE(SafeTerminateProcess(child.GetHandle(), std::chrono::milliseconds(2000)));
    child.WaitForExit();
}

TEST(ChildProcess, DestroyingARunningChildLeavesNoZombie) {
    Supervisor parent("GLR_Master");
    // Kept outside the block, because the process is checked after its object is gone.
    pid_t pid;
    {
        ChildProcess child(kChild, {"-sigprefix", "GLR_Master"}, "");
        ASSERT_TRUE(child.Start("GLR_Master_Kill", "GLR_Master_ShutdownNoSave"));
        pid = static_cast<pid_t>(child.GetProcessID());
        ASSERT_TRUE(parent.AwaitSignal(kSignalReady));
    }
    // IsGone is false for a zombie, so the child must have been both ended and collected.
    EXPECT_TRUE(WaitUntil([&] { return IsGone(pid); }));
}

TEST(ChildProcess, ChildEndsWhenTheProcessItMonitorsEnds) {
    ChildProcess watched(kChild, {"-max_seconds", "10"}, "");
    ASSERT_TRUE(watched.Start("", ""));
    ProcessWatch watch;
    ASSERT_TRUE(watch.Open(watched.GetProcessID()));
    EXPECT_FALSE(watch.HasEnded());

    // The monitored process is a sibling here, not the real parent: the test can end it without
    // ending itself.
    ChildProcess orphan(kChild, {"-monitor_parent_process", ProcessIdToString(watched.GetProcessID())}, "");
    ASSERT_TRUE(orphan.Start("", ""));
    ASSERT_TRUE(SafeTerminateProcess(watched.GetHandle(), std::chrono::milliseconds(2000)));
    // The watch reports the end although the process has not been collected yet.
    EXPECT_TRUE(watch.HasEnded());
    orphan.WaitForExit();
    int code = -1;
    ASSERT_TRUE(orphan.GetExitCode(code));
    // The exit code the helper uses when the process it monitors has ended.
    EXPECT_EQ(code, 3);
    // Collected last: until then the zombie holds its process id, so the id cannot pass to another
    // process while the orphan watches it.
    watched.WaitForExit();

    ProcessWatch none;
    // Process id 0 is refused, and a watch that was never opened reports no end.
    EXPECT_FALSE(none.Open(0));
    EXPECT_FALSE(none.HasEnded());
}

TEST(ChildProcess, StringToULong) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    // 4294967295 is the largest value that fits; one more gives 0 instead of wrapping or being
    // capped. Signs, spaces, trailing letters, empty text and null give 0 too, so a result of 0
    // does not tell a bad text from a real "0".
    for (const Case& c : {Case{"1234", 1234}, Case{"0", 0}, Case{"4294967295", 4294967295u}, Case{"4294967296", 0},
                          Case{"", 0}, Case{"12x", 0}, Case{"-5", 0}, Case{" 7", 0}, Case{nullptr, 0}})
        EXPECT_EQ(StringToULong(c.text), c.value) << (c.text ? c.text : "null");
    EXPECT_EQ(ProcessIdToString(4021), "4021");
    EXPECT_EQ(StringToULong(ProcessIdToString(GetCurrentProcessID()).c_str()), GetCurrentProcessID());
}

}  // namespace
