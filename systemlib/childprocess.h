#pragma once
// Starting, watching and stopping another program. The program gets its arguments as a vector
// (no shell, no quoting), the caller's environment plus the signal session of this process's
// IPCManager, and no descriptors beyond standard input, output and error.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A process we can signal and wait for: its id and, where the kernel offers one, a process
// descriptor that keeps naming the same process even after the id is reused.
struct ProcessHandle {
    pid_t pid = -1;
    int pidfd = -1;
    bool IsValid() const { return pid > 0; }
};

// How long a process gets to end after SIGTERM before it is killed.
inline constexpr std::chrono::milliseconds kDefaultTerminateGrace{5000};

class ChildProcess {
public:
    ChildProcess(std::string executablePath, std::vector<std::string> arguments, std::string workingFolder);
    // Asks a running process to stop (its normal stop); when it has not ended yet, it is
    // reaped in the background once it does, so no zombie is left behind.
    virtual ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::string& stopSignalName, const std::string& noSaveStopSignalName);
    bool HasExited();
    void WaitForExit();
    // Waits at most the limit; true once the process has ended (and was reaped).
    bool WaitForExit(std::chrono::milliseconds limit);
    // Ends the process with SIGKILL and reaps it; true once it has ended.
    bool Kill();
    bool Terminate(bool noSave);

    bool IsRunning() const { return mRunning; }
    ProcessHandle GetHandle() const { return mProcess; }
    uint32_t GetProcessID() const { return mProcess.pid > 0 ? static_cast<uint32_t>(mProcess.pid) : 0; }
    // Once the end was observed: the exit code, or 128 + the signal number for a process that
    // a signal ended. False while no end was observed.
    bool GetExitCode(int& code) const;

    // The child reads the null device instead of this process's standard input.
    void SetNullInput(bool nullInput) { mNullInput = nullInput; }

    // The time SafeTerminateProcess leaves between SIGTERM and SIGKILL.
    void SetTerminateGrace(std::chrono::milliseconds grace) { mTerminateGrace = grace; }

    const std::string& GetExecutablePath() const { return mExecutablePath; }
    const std::vector<std::string>& GetArguments() const { return mArguments; }
    const std::string& GetWorkingFolder() const { return mWorkingFolder; }

private:
    void RecordExit(int status);
    void ReleaseHandle();

    std::string mExecutablePath;
    std::vector<std::string> mArguments;
    std::string mWorkingFolder;
    std::string mStopSignalName;
    std::string mNoSaveStopSignalName;
    ProcessHandle mProcess;
    std::chrono::milliseconds mTerminateGrace = kDefaultTerminateGrace;
    int mExitCode = 0;
    bool mHasExitCode = false;
    bool mRunning = false;
    bool mNullInput = false;
};

// Starts a program found on PATH from its argument vector (never through a shell) with this
// process's environment, and returns its id (-1 when it cannot start). It inherits none of this
// process's descriptors but the standard ones: input reads the null device, output goes to
// outputFd when one is given (else where this process's goes), errors where this process's go.
// The caller reaps it.
pid_t SpawnFromPath(const std::vector<std::string>& arguments, int outputFd = -1);

// Ends a running process: SIGTERM, then SIGKILL when it has not ended after the grace period.
// True once it has ended (it is not reaped: its parent still reads the exit status). False
// with errno ESRCH when it had already ended, or the error of the failing call.
bool SafeTerminateProcess(const ProcessHandle& process, std::chrono::milliseconds grace = kDefaultTerminateGrace);

// A decimal text as a process id or count; 0 when the whole text is not a number that fits.
uint32_t StringToULong(const char* text);
std::string ProcessIdToString(uint32_t id);
uint32_t GetCurrentProcessID();

// Follows another process (the parent named by "-monitor_parent_process") and tells when it
// has gone, so an orphaned server ends by itself.
class ProcessWatch {
public:
    ProcessWatch() = default;
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // False when no such process exists.
    bool Open(uint32_t pid);
    bool IsOpen() const { return mPid > 0; }
    // True once the watched process has ended; false while it runs or when nothing is watched.
    bool HasEnded();

private:
    pid_t mPid = -1;
    int mPidfd = -1;
    bool mWasParent = false;
};
