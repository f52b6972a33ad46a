// The share of one core an idle dedicated server takes: the server program on the sample world
// with nobody joined, its CPU time over a few seconds of wall time once it hosts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

// Starts the server program as a child process in a temporary storage root, waits for its log to
// report the start, then divides the CPU time it uses by the wall time that passes. The benchmark
// prepares the folders, arguments and environment, polls with LogHas, and takes two CpuSeconds
// readings around a sleep before it stops and reaps the child. Both readings have to precede the
// reaping, because /proc drops a process once it has been waited for.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// User plus system time of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which sits in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // The remaining text begins at field 3; 14 is user and 15 is system time, both in clock ticks.
    // At 100 ticks a second, 250 and 50 give 300 / 100 = 3.0 seconds.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A log that does not exist yet reads as empty and gives false, so polling can begin right after
// the spawn.
bool LogHas(const std::string& path, const std::string& text) {
    std::ifstream log(path);
    std::string content((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

void BM_IdleServerCpuShare(benchmark::State& state) {
    for (auto _ : state) {
        benchsupport::TempDir root("glr-idle");
        fs::create_directories(root.Sub("Gloamreach"));
        fs::create_directories(root.Sub("store_registry"));
        fs::copy(GLR_SOURCE_DIR "/scripts/sample_cluster/Cluster_1", root.Sub("Gloamreach/Cluster_1"),
                 fs::copy_options::recursive);
        std::ofstream(root.Sub("store_gameserver.ini"))
            << "[GAMESERVER]\nregistry = " << root.Sub("store_registry") << "\n";
        std::vector<std::string> arguments{
            GLR_SERVER_PATH, "-persistent_storage_root", root.Path(), "-offline", "-bind_ip", "127.0.0.1"};
        // argv, and envp below, point into strings owned by these vectors, which must stay
        // unchanged until the spawn.
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Placed ahead of the inherited entries, so a lookup that takes the first match finds this
        // value even if the parent set the same name.
        std::vector<std::string> entries{"GLR_STORE_GAMESERVER_SETTINGS=" + root.Sub("store_gameserver.ini")};
        for (char** entry = environ; *entry; ++entry) entries.push_back(*entry);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Actions run in the order added: descriptor 1 must already be /dev/null when 2 becomes
        // its copy.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, GLR_SERVER_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            state.SkipWithError("the server program did not start");
            return;
        }

        const std::string log = root.Sub("Gloamreach/Cluster_1/Master/server_log.txt");
        const Clock::time_point bound = Clock::now() + std::chrono::seconds(60);
        while (!LogHas(log, "Server Started on port") && Clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The world settles after its first frames; the measure starts a moment later.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpuBefore = CpuSeconds(pid);
        const Clock::time_point wallBefore = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double cpu = CpuSeconds(pid) - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);

        state.SetIterationTime(wall);
        // 0.1 s of CPU over 5 s gives 2 percent; one tick of 0.01 s moves the result by 0.2.
        state.counters["cpu_share_pct"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_IdleServerCpuShare)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();

}  // namespace
