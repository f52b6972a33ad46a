// The dedicated server's resident size while its scripts load and unload one prefab set, once a
// frame: a set of four prefabs, each with an animation archive, offline, bound to loopback. The
// figure to hold: after 1,000 reloads the resident size lies within 5 % of what it was after the
// first 10 (the counters "rss_after_10_kb", "rss_after_all_kb" and "growth_percent").
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/bench_support.h"
#include "bench/server_bench_support.h"
#include "tools/animarchive/animarchive.h"

namespace {

constexpr int kPrefabs = 4;
constexpr int kFirstReloads = 10;

// The process's resident size in kilobytes, from /proc.
double ResidentKilobytes() {
    long pages = 0, resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(file);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

void BM_ServerPrefabReloads(benchmark::State& state) {
    benchsupport::TempDir root("prefabreload");
    std::filesystem::create_directories(root.Sub("data/scripts"));
    std::filesystem::create_directories(root.Sub("data/anim"));
    std::string script;
    {
        std::ifstream empty(GLR_SOURCE_DIR "/tests/data/emptyworld/scripts/main.lua");
        script.assign(std::istreambuf_iterator<char>(empty), std::istreambuf_iterator<char>());
    }
    script += "local set = {}\nfunction Start()\n";
    for (int i = 0; i < kPrefabs; ++i) {
        const std::string name = "figure" + std::to_string(i);
        script += "    RurIze:RegisterPrefab(\"" + name + "\", { { type = \"ANIM\", file = \"anim/" + name +
                  ".zip\" } }, {})\n    set[#set + 1] = \"" + name + "\"\n";
        if (!animarchive::WriteZip(root.Sub("data/anim/" + name + ".zip"),
                                   animarchive::ArchiveMembers(animarchive::SampleArchive(4, 5, 2))))
            std::abort();
    }
    script += "end\nfunction WallUpdate(dt)\n    RurIze:LoadPrefabs(set)\n    RurIze:UnloadPrefabs(set)\nend\n";
    std::ofstream(root.Sub("data/scripts/main.lua")) << script;

    benchsupport::BenchServer server(root);
    double afterFirst = 0.0;
    int reloads = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(server.Application().Frame(1.0f / 60.0f));
        if (++reloads == kFirstReloads) afterFirst = ResidentKilobytes();
    }
    const double afterAll = ResidentKilobytes();
    state.counters["rss_after_10_kb"] = afterFirst;
    state.counters["rss_after_all_kb"] = afterAll;
    state.counters["growth_percent"] = afterFirst > 0.0 ? (afterAll - afterFirst) * 100.0 / afterFirst : 0.0;
}
BENCHMARK(BM_ServerPrefabReloads)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
