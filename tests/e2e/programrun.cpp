/*
 * Starts the server or the client as a child process on a temporary root and lets a test steer and
 * watch it. Settings must be written before a run is constructed, since the constructor starts the
 * program at once. From then on control goes in through a named pipe or signals, and results come
 * back by reading the log and output files afresh on each call. The waiting methods share one
 * polling helper, so a program that hangs fails its test after kBound instead of blocking it.
 */
#include "programrun.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace e2e {

bool WaitFor(const std::function<bool()>& done) {
    return testsupport::WaitUntil(
        [&] {
            // The pause sits inside the condition, so a failed check costs at least 50 ms and the
            // log files are not reread in a tight loop.
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        },
        kBound);
}

std::string ShardFolder(const testsupport::TempDir& root) { return root.Sub("Gloamreach/Cluster_1/Master/"); }

std::string SaveFolder(const testsupport::TempDir& root) { return ShardFolder(root) + "save/"; }

void WriteSampleSettings(const testsupport::TempDir& root, const std::string& lines, bool fixedPort) {
    root.Write("Gloamreach/Cluster_1/Master/save/multiplayer_settings",
               std::string("world_seed = ") + kWorldSeed + "\n" + lines);
    // Port 0 leaves the choice to the system, so a test has to read the real port from the
    // server's log.
    if (!fixedPort) root.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
}

void WriteClientSampleSettings(const testsupport::TempDir& root, const std::string& lines) {
    root.Write("Gloamreach/client_save/multiplayer_settings", lines);
}

std::vector<unsigned> SnapshotNumbers(const std::string& sessionFolder) {
    std::vector<unsigned> numbers;
    DIR* folder = ::opendir(sessionFolder.c_str());
    // A folder that cannot be opened gives the same empty list as one without snapshots.
    if (!folder) return numbers;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Snapshot 2 is the file 0000000002; a shorter name or one with an extension is skipped,
        // so stoul only meets digits.
        if (name.size() == 10 && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            numbers.push_back(static_cast<unsigned>(std::stoul(name)));
    }
    ::closedir(folder);
    // readdir promises no order, and callers take back() as the newest snapshot.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string SnapshotName(unsigned number) {
    char name[16];
    std::snprintf(name, sizeof(name), "%010u", number);
    return name;
}

namespace {

// The shell only sets up the descriptors and then becomes the server, so the process that
// ChildProcess signals and kills is the server itself.
constexpr const char* kRedirect = "out=$1; shift; exec \"$@\" <\"$out.in\" >\"$out\" 2>&1";

}  // namespace

ProgramRun::ProgramRun(const testsupport::TempDir& root, const std::string& program, const std::string& logPath,
                       std::vector<std::string> arguments, const std::string& stopSignal,
                       const std::string& noSaveStopSignal)
    : mLogPath(logPath), mOutputPath(root.Sub("output.txt")) {
    // A log left by an earlier run on this root must not answer for this one.
    ::unlink(mLogPath.c_str());
    const std::string& output = mOutputPath;
    // The name must stay the output path plus ".in", because kRedirect builds the same name for
    // the program's input.
    const std::string input = output + ".in";
    ::unlink(input.c_str());
    if (::mkfifo(input.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo " << input;
        return;
    }
    // Held open for reading and writing, so the program's open of its input never waits and its
    // reads end only when this object goes.
    mInput = ::open(input.c_str(), O_RDWR | O_CLOEXEC);
    // After the script, "sh" fills $0 and output becomes $1, which the script shifts away; what is
    // left in "$@" is the program and its arguments.
    std::vector<std::string> shell = {"-c", kRedirect, "sh", output, program, "-persistent_storage_root", root.Path()};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    mProcess = std::make_unique<ChildProcess>("/bin/sh", std::move(shell), std::string());
    mProcess->SetTerminateGrace(std::chrono::duration_cast<std::chrono::milliseconds>(kBound));
    // Without an open pipe the program is not started at all.
    mStarted = mInput >= 0 && mProcess->Start(stopSignal, noSaveStopSignal);
    EXPECT_TRUE(mStarted);
}

ProgramRun::~ProgramRun() {
    // A run still going is killed without a normal stop, so a test that needs the shutdown save
    // calls Stop and WaitForExit first. mProcess is null when the pipe could not be made.
    if (mProcess && !mProcess->HasExited()) {
        ::kill(static_cast<pid_t>(mProcess->GetProcessID()), SIGKILL);
        mProcess->WaitForExit();
    }
    if (mInput >= 0) ::close(mInput);
}

void ProgramRun::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    // This object also holds the pipe's reading end, so writing after the program has ended raises
    // no SIGPIPE.
    EXPECT_EQ(::write(mInput, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void ProgramRun::Stop() { EXPECT_TRUE(mProcess->Terminate(false)); }

void ProgramRun::Kill() {
    if (!mProcess->HasExited()) ::kill(static_cast<pid_t>(mProcess->GetProcessID()), SIGKILL);
}

bool ProgramRun::Exited() { return !mProcess || mProcess->HasExited(); }

int ProgramRun::WaitForExit() {
    // A run without a process counts as exited, so it returns -1 at once rather than after kBound.
    if (!WaitFor([&] { return Exited(); })) return -1;
    int code = -1;
    if (mProcess) mProcess->GetExitCode(code);
    return code;
}

std::string ProgramRun::Log() const { return testsupport::ReadFile(mLogPath); }

std::string ProgramRun::Output() const { return testsupport::ReadFile(mOutputPath); }

bool ProgramRun::WaitForLog(const std::string& text) {
    // The log is read once more after the wait, because the text may have been written between the
    // first look and the exit.
    return WaitFor([&] { return LogHas(text) || Exited(); }) && LogHas(text);
}

std::string ProgramRun::LogLineAfter(const std::string& text) const {
    const std::string log = Log();
    const size_t at = log.rfind(text);
    if (at == std::string::npos) return {};
    const size_t start = at + text.size();
    // With no newline after the text, find gives npos and substr stops at the end of the log, so
    // an unfinished last line is returned as far as it goes.
    return log.substr(start, log.find('\n', start) - start);
}

ServerRun::ServerRun(const testsupport::TempDir& root, std::vector<std::string> arguments,
                     const std::string& stopSignal, const std::string& noSaveStopSignal)
    : ProgramRun(root, GLR_SERVER_PATH, ShardFolder(root) + "server_log.txt", std::move(arguments), stopSignal,
                 noSaveStopSignal) {}

namespace {

// The client program, to run headless: the variable that asks for it is set in this process, whose
// environment the program starts with.
std::string HeadlessClient() {
    ::setenv("GLR_CLIENT_HEADLESS", "1", 1);
    return GLR_CLIENT_PATH;
}

}  // namespace

// HeadlessClient runs while the base's arguments are evaluated, so the variable is set before the
// constructor starts the program.
ClientRun::ClientRun(const testsupport::TempDir& root, std::vector<std::string> arguments)
    : ProgramRun(root, HeadlessClient(), root.Sub("Gloamreach/client_log.txt"), std::move(arguments)) {}

void ExpectCleanScripts(const std::string& log) {
    for (const char* problem : {"LUA ERROR", "Script error", "runtime error", "cannot resume"})
        EXPECT_EQ(log.find(problem), std::string::npos) << problem << "\n" << log;
}

}  // namespace e2e
