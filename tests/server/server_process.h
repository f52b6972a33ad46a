#pragma once
// The dedicated server as a child process of a test: a pipe as its standard input, its output in
// a file of the storage root, its log read back from the shard folder, bounded waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace servertest {

constexpr auto kBound = std::chrono::seconds(240);

// A seed whose world the sample lays out quickly. With the clock's seed the time to the world,
// and to a stop (which waits for a generation under way), varies more than tenfold between runs.
constexpr const char* kSampleWorldSettings = "Gloamreach/Cluster_1/Master/save/multiplayer_settings";
constexpr const char* kSampleWorldSeed = "world_seed = 3\n";

inline bool WaitUntil(const std::function<bool()>& done) { return testsupport::WaitUntil(done, kBound); }

// A UDP port nobody holds right now on loopback, for a master's link.
inline unsigned short FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The server with a pipe as its standard input and its output in a file of the storage root
// (outputName: one for each of the servers a test runs on one root). environment: entries
// ("NAME=value") added to this process's; program: the server's path (a test may run a copy beside
// a data folder of its own). The build's server gets kSampleWorldSeed unless the root holds
// settings of its own or keeps its shard as an archive (which then holds the shard's settings).
class ServerProcess {
public:
    ServerProcess(const testsupport::TempDir& root, std::vector<std::string> arguments,
                  const std::string& environmentEntry = std::string(), const std::string& program = GLR_SERVER_PATH)
        : ServerProcess(
              root, std::move(arguments),
              environmentEntry.empty() ? std::vector<std::string>{} : std::vector<std::string>{environmentEntry},
              program) {}
    ServerProcess(const testsupport::TempDir& root, std::vector<std::string> arguments,
                  const std::vector<std::string>& environment, const std::string& program = GLR_SERVER_PATH,
                  const std::string& outputName = "output.txt")
        : mRoot(root), mOutputName(outputName) {
        const bool archived = std::filesystem::exists(root.Sub("Gloamreach/Cluster_1/Master.zip"));
        if (program == GLR_SERVER_PATH && !archived && !std::filesystem::exists(root.Sub(kSampleWorldSettings)))
            root.Write(kSampleWorldSettings, kSampleWorldSeed);
        // Tests run side by side: unless the shard's settings name a port, the system picks a free
        // one, as the sample ends on a port another server holds.
        if (!archived && !std::filesystem::exists(root.Sub("Gloamreach/Cluster_1/Master/server.ini")))
            arguments.push_back("-cloudserver_os_bind_port");
        arguments.insert(arguments.begin(), {program, "-persistent_storage_root", root.Path()});
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const std::string output = root.Sub(mOutputName);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) entries.push_back(*entry);
        entries.insert(entries.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        mInput = fds[1];
    }
    ~ServerProcess() {
        if (mInput >= 0) ::close(mInput);
        if (mPid > 0 && !mExited) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }

    void WriteLine(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(mInput, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void Signal(int signal) { ::kill(mPid, signal); }
    bool Exited() {
        if (mExited) return true;
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) != mPid) return false;
        mExited = true;
        mCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    int ExitCode() const { return mCode; }
    pid_t Pid() const { return mPid; }
    std::string Log() const { return testsupport::ReadFile(mRoot.Sub("Gloamreach/Cluster_1/Master/server_log.txt")); }
    std::string Output() const { return testsupport::ReadFile(mRoot.Sub(mOutputName)); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    bool OutputHas(const std::string& text) const { return Output().find(text) != std::string::npos; }

private:
    const testsupport::TempDir& mRoot;
    std::string mOutputName;
    pid_t mPid = -1;
    int mInput = -1;
    bool mExited = false;
    int mCode = -1;
};

// A port of the range an offline server hosts in (10998 to 11018) that nobody holds, held by the
// socket in holder until the caller closes it; 0 when every one is taken. The look starts at a
// place of the process's own, so that tests running side by side seldom want the same one.
inline unsigned short HoldFreeLanPort(int& holder) {
    constexpr unsigned short kFirst = 10998, kCount = 21;
    holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (unsigned short i = 0; i < kCount; ++i) {
        const auto candidate = static_cast<unsigned short>(kFirst + (::getpid() + i) % kCount);
        address.sin_port = htons(candidate);
        if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return candidate;
    }
    return 0;
}

// The game port the server's log names (0 before it hosts).
inline unsigned short HostedPort(const ServerProcess& server) {
    std::smatch match;
    const std::string log = server.Log();
    static const std::regex line("Lan Server Started on port: ([0-9]+)");
    return std::regex_search(log, match, line) ? static_cast<unsigned short>(std::stoul(match[1])) : 0;
}

// Waits until the server's world is ready; its game port, or 0 when it ended first.
inline unsigned short ReadyPort(ServerProcess& server) {
    if (!WaitUntil([&] { return server.LogHas("the world is ready") || server.Exited(); }) || server.Exited()) return 0;
    return HostedPort(server);
}

}  // namespace servertest
