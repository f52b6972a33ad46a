/*
 * Starts programs with posix_spawn, stops them, and collects their exit status. ChildProcess
 * drives one child: Start fills the process handle, Terminate or Kill makes it end, and HasExited
 * or WaitForExit reaps it, which clears the running flag and closes the process descriptor. The
 * helpers at the top only observe an end without reaping, so the status stays available for
 * waitpid. ProcessWatch follows a process that need not be a child. Both use a process descriptor
 * when the kernel gives one and fall back to the bare id otherwise.
 */
#include "systemlib/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "systemlib/fileutil.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/logger.h"

extern char** environ;

namespace {

// SIGKILL cannot be refused; this only bounds a process stuck in the kernel.
constexpr std::chrono::milliseconds kKillWait{5000};
constexpr std::chrono::milliseconds kFallbackPollInterval{2};

// A result of -1 is not treated as a failure by itself: the callers then work with the plain
// process id.
int OpenProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return fd >= 0 ? fd : -1;
#else
    (void)pid;
    return -1;
#endif
}

bool SendProcessSignal(const ProcessHandle& process, int signalNumber) {
#ifdef SYS_pidfd_send_signal
    // Once the process has been reaped this fails with ESRCH, whereas kill could hit a newcomer
    // that got the same id.
    if (process.pidfd >= 0) return syscall(SYS_pidfd_send_signal, process.pidfd, signalNumber, nullptr, 0) == 0;
#endif
    return kill(process.pid, signalNumber) == 0;
}

// Ended (a zombie counts) without reaping it: the owner still reads the exit status.
bool ProcessHasEnded(const ProcessHandle& process) {
    // The descriptor turns readable when the process ends; the zero timeout makes poll answer at
    // once.
    if (process.pidfd >= 0) {
        pollfd entry{process.pidfd, POLLIN, 0};
        return poll(&entry, 1, 0) > 0;
    }
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 for a child that still runs, so the zeroed si_pid is
    // what tells the two cases apart.
    if (waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    // Not our child: all we can ask is whether the id still exists.
    return errno == ECHILD && kill(process.pid, 0) != 0 && errno == ESRCH;
}

bool WaitForProcessEnd(const ProcessHandle& process, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // One fixed deadline on the steady clock keeps interrupted waits from stretching the total
    // time. The end is tested before the deadline, so a timeout of 0 still gets one check.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (ProcessHasEnded(process)) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A remainder below one millisecond truncates to 0 and counts as a time-out. A negative
        // count must not reach poll, which would take it as waiting without limit.
        if (left.count() <= 0) return false;
        if (process.pidfd >= 0) {
            pollfd entry{process.pidfd, POLLIN, 0};
            poll(&entry, 1, static_cast<int>(left.count()));  // EINTR or time-out: checked again above
        } else {
            // There is nothing to block on without a descriptor, so the state is sampled every 2
            // ms, or sooner when less time is left.
            std::this_thread::sleep_for(std::min(left, kFallbackPollInterval));
        }
    }
}

void LogChildError(const char* call, int error) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s Error: %s\n", call, std::strerror(error));
}

bool StartsWith(const char* text, const std::string& prefix) {
    return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

pid_t SpawnFromPath(const std::vector<std::string>& arguments, int outputFd) {
    if (arguments.empty()) return -1;
    std::vector<char*> argv;
    // The pointers borrow from arguments, which stays alive until the spawn has returned.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they were added, so the copy must be made before descriptors
    // from 3 up are closed. The copy has no close-on-exec flag, so even a pipe end opened with
    // O_CLOEXEC reaches the program as its output.
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    // Whatever else is open here stays here, also what a library opened without close-on-exec: a
    // program that outlives us must not hold a save's locked temporary file, a socket or a log.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// With the default grace this can block for about 10 seconds: 5 after SIGTERM and 5 more after
// SIGKILL.
bool SafeTerminateProcess(const ProcessHandle& process, std::chrono::milliseconds grace) {
    if (!process.IsValid() || ProcessHasEnded(process)) {
        errno = ESRCH;
        return false;
    }
    if (!SendProcessSignal(process, SIGTERM)) return false;
    if (WaitForProcessEnd(process, grace)) return true;
    // It refused to end: it no longer gets a say.
    if (!SendProcessSignal(process, SIGKILL)) return errno == ESRCH;  // reaped meanwhile by someone: it ended
    if (WaitForProcessEnd(process, kKillWait)) return true;
    errno = ETIMEDOUT;
    return false;
}

uint32_t StringToULong(const char* text) {
    if (!text) return 0;
    const char* end = text + std::strlen(text);
    uint32_t value = 0;
    // from_chars accepts no sign, leading space or overflow, so "42" gives 42 while "42x", "-1"
    // and "4294967296" give 0, which callers cannot tell from a real "0".
    auto [stop, error] = std::from_chars(text, end, value, 10);
    if (error != std::errc() || stop != end || stop == text) return 0;
    return value;
}

std::string ProcessIdToString(uint32_t id) { return std::to_string(id); }

uint32_t GetCurrentProcessID() { return static_cast<uint32_t>(getpid()); }

ChildProcess::ChildProcess(std::string executablePath, std::vector<std::string> arguments, std::string workingFolder)
    : mExecutablePath(std::move(executablePath)),
      mArguments(std::move(arguments)),
      mWorkingFolder(std::move(workingFolder)) {}

ChildProcess::~ChildProcess() {
    if (mRunning) {
        // With a stop signal name this only sends the signal; without one it can block through the
        // grace period.
        Terminate(false);
        if (!HasExited()) {
            // The stop was asked for; whoever ends last, the exit status is collected.
            ProcessHandle orphan = mProcess;
            std::thread([orphan] {
                pthread_setname_np(pthread_self(), "ChildReaper");
                int status = 0;
                while (waitpid(orphan.pid, &status, 0) == -1 && errno == EINTR) {}
                if (orphan.pidfd >= 0) close(orphan.pidfd);
            }).detach();
            // The thread now owns the descriptor; with the handle cleared, ReleaseHandle below has
            // nothing to close a second time.
            mProcess = {};
            mRunning = false;
        }
    }
    ReleaseHandle();
}

bool ChildProcess::Start(const std::string& stopSignalName, const std::string& noSaveStopSignalName) {
    if (mRunning) return false;
    ReleaseHandle();

    // The program path is taken from the caller's folder even when the child starts elsewhere.
    std::string program = FileUtil::ToDiskPath(mExecutablePath);
    const std::string folder = mWorkingFolder.empty() ? std::string() : FileUtil::ToDiskPath(mWorkingFolder);
    // A relative program path would be looked up after the change of folder, so it is made
    // absolute first: "bin/tool" started from /srv becomes "/srv/bin/tool".
    if (!folder.empty() && !program.empty() && program[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd))) program = std::string(cwd) + "/" + program;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(mExecutablePath.c_str()));
    for (std::string& argument : mArguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The "=" keeps variables whose names merely begin with the session variable's name. An
    // inherited session entry is dropped, so the child sees this process's session or none.
    const std::string sessionKey = std::string(IPCManager::kSessionVariable) + "=";
    std::string sessionEntry;
    if (IPCManager* ipc = GetIPCManager()) sessionEntry = ipc->GetSessionEnvironmentEntry();
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!StartsWith(*entry, sessionKey)) envp.push_back(*entry);
    // envp only points into sessionEntry, so the string must stay alive and unchanged until the
    // spawn.
    if (!sessionEntry.empty()) envp.push_back(sessionEntry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (mNullInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // The child starts with no blocked signals and default handling, whatever this process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number = 1; number < SIGRTMIN; ++number)
        if (number != SIGKILL && number != SIGSTOP) sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so the returned value is what
    // gets logged.
    int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        LogChildError("posix_spawn", error);
        return false;
    }

    // A child that has ended but is not yet reaped keeps its id, so the descriptor opened here
    // still names this child.
    mProcess = {pid, OpenProcessDescriptor(pid)};
    mStopSignalName = stopSignalName;
    mNoSaveStopSignalName = noSaveStopSignalName;
    mHasExitCode = false;
    mRunning = true;
    return true;
}

bool ChildProcess::HasExited() {
    if (!mRunning) return true;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(mProcess.pid, &status, WNOHANG);
    } while (result == -1 && errno == EINTR);
    // Zero means that the child exists and has not changed state; the status is not filled in.
    if (result == 0) return false;
    if (result == mProcess.pid) {
        RecordExit(status);
        return true;
    }
    if (errno == ECHILD) {
        // Collected by someone else (SIGCHLD ignored): gone, with no exit status to read.
        mRunning = false;
        ReleaseHandle();
        return true;
    }
    return false;
}

void ChildProcess::WaitForExit() {
    if (!mRunning) return;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(mProcess.pid, &status, 0);
    } while (result == -1 && errno == EINTR);
    if (result == mProcess.pid) {
        RecordExit(status);
    } else {
        // No status could be read, so the child counts as ended while mHasExitCode stays false.
        mRunning = false;
        ReleaseHandle();
    }
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
    if (!mRunning) return true;
    if (!WaitForProcessEnd(mProcess, limit)) return false;
    // The end was already seen, so this call only reaps the child and records its status.
    WaitForExit();
    return true;
}

bool ChildProcess::Kill() {
    if (!mRunning) return true;
    // ESRCH means that the process is gone already; the wait below then just settles the
    // bookkeeping.
    if (!SendProcessSignal(mProcess, SIGKILL) && errno != ESRCH) return false;
    return WaitForExit(kKillWait);
}

// With a stop signal name, true only means that the signal was sent, and the child may still run.
// Without one, true means that it has ended, but mRunning stays set until HasExited or WaitForExit
// reaps it. A child that ended unnoticed gives false with ESRCH on that second path.
bool ChildProcess::Terminate(bool noSave) {
    if (!mRunning) return true;
    const std::string& name = noSave ? mNoSaveStopSignalName : mStopSignalName;
    if (!name.empty()) {
        IPCManager* ipc = GetIPCManager();
        IPCSignal signal = ipc ? ipc->GetSignal(name) : nullptr;
        if (signal) return ipc->SendSignal(signal);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Specified KillSignalName does not exist and cannot be created");
        return false;
    }
    if (!SafeTerminateProcess(mProcess, mTerminateGrace)) {
        LogChildError("SafeTerminateProcess", errno);
        return false;
    }
    return true;
}

bool ChildProcess::GetExitCode(int& code) const {
    if (!mHasExitCode) return false;
    code = mExitCode;
    return true;
}

void ChildProcess::RecordExit(int status) {
    if (WIFEXITED(status)) {
        mExitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child ended by SIGKILL (9) gives 137, the same value as one that exits with code 137
        // itself.
        mExitCode = 128 + WTERMSIG(status);
    } else {
        mExitCode = -1;
    }
    mHasExitCode = true;
    mRunning = false;
    ReleaseHandle();
}

// Clearing the handle makes a repeated call harmless: it finds -1 and closes nothing.
void ChildProcess::ReleaseHandle() {
    if (mProcess.pidfd >= 0) close(mProcess.pidfd);
    mProcess = {};
}

ProcessWatch::~ProcessWatch() {
    if (mPidfd >= 0) close(mPidfd);
}

bool ProcessWatch::Open(uint32_t pid) {
    if (mPidfd >= 0) close(mPidfd);
    mPidfd = -1;
    mPid = -1;
    // pid_t is signed, and kill reads 0 and negative ids as process groups, so such values must
    // not get through.
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
    const pid_t target = static_cast<pid_t>(pid);
    mPidfd = OpenProcessDescriptor(target);
    // Signal 0 only probes. A failure such as EPERM still proves that the process exists, so ESRCH
    // alone counts as missing.
    if (mPidfd < 0 && kill(target, 0) != 0 && errno == ESRCH) return false;
    mWasParent = getppid() == target;
    mPid = target;
    return true;
}

bool ProcessWatch::HasEnded() {
    if (mPid <= 0) return false;
    if (mPidfd >= 0) {
        pollfd entry{mPidfd, POLLIN, 0};
        return poll(&entry, 1, 0) > 0;
    }
    // Without a descriptor the id could be reused; a parent that went away shows as a new parent.
    if (mWasParent) return getppid() != mPid;
    return kill(mPid, 0) != 0 && errno == ESRCH;
}
