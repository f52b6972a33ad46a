// One frame of the dedicated server (ServerApplication::Frame) on an empty world: a data folder
// whose scripts do nothing per tick, offline, bound to loopback. The frame is the game's update
// (network, shards, simulation, services), the web client, the signals and the platform's
// callbacks; nothing is drawn.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "server/serverapplication.h"
#include "server/servervariants.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"

namespace {

void BM_ServerFrame(benchmark::State& state) {
    benchsupport::TempDir root("serverframe");
    std::filesystem::create_directories(root.Sub("data/scripts"));
    std::filesystem::copy_file(GLR_SOURCE_DIR "/tests/data/emptyworld/scripts/main.lua",
                               root.Sub("data/scripts/main.lua"));
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) std::abort();

    SetProcessFlavour(ProcessFlavour::DedicatedServer);
    RegisterServerVariants();
    std::vector<std::string> arguments = {"gloamreach_dedicated_server_nullrenderer_x64",
                                          "-persistent_storage_root",
                                          root.Sub("storage"),
                                          "-offline",
                                          "-bind_ip",
                                          "127.0.0.1"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    {
        ServerApplication application;
        application.SetDataFolder(root.Sub("data"));
        application.SetConsoleInputEnabled(false);
        if (application.Initialize(static_cast<int>(arguments.size()), argv.data()) != 0) std::abort();
        if (Logger* log = GetLogger()) log->SetStdoutEnabled(false);
        for (auto _ : state) benchmark::DoNotOptimize(application.Frame(1.0f / 60.0f));
        application.Shutdown();
    }
    PersistentStorage::ResetState();
    if (::chdir(cwd) != 0) std::abort();
}
BENCHMARK(BM_ServerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
