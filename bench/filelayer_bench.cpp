// Whole-file loads through the file layer: four reader threads against one. Every call into a
// file system runs under the layer's one lock, so the ratio shows what that lock costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/orvufile.h"

namespace {

constexpr int kFilesPerThread = 4;
constexpr size_t kFileSize = 1 << 20;

// A data folder of 1 MB files mounted as "DEV"; made once per process.
class DataFolder {
public:
    DataFolder() {
        std::string content(kFileSize, 'x');
        for (int i = 0; i < 4 * kFilesPerThread; ++i) {
            FILE* f = std::fopen(mRoot.Sub(Name(i)).c_str(), "wb");
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        if (::chdir(mRoot.Path().c_str()) != 0) std::abort();
        OrvuFile::Initialize(OrvuFile::Settings{});
        OrvuFile::Mount(new WorkshopFileSystem, "DEV", false);
    }
    ~DataFolder() { OrvuFile::Shutdown(); }
    static std::string Name(int i) { return "file" + std::to_string(i) + ".bin"; }

private:
    benchsupport::TempDir mRoot{"glr-bench"};
};

DataFolder& Folder() {
    static DataFolder folder;
    return folder;
}

void BM_LoadOneMegabyte(benchmark::State& state) {
    Folder();
    // Each thread loads its own files, so no load is answered by sharing an open handle.
    const int first = state.thread_index() * kFilesPerThread;
    int next = 0;
    for (auto _ : state) {
        std::string name = DataFolder::Name(first + next);
        next = (next + 1) % kFilesPerThread;
        FileHandle* handle = OrvuFile::Open(name.c_str(), kFileModeBinary);
        benchmark::DoNotOptimize(OrvuFile::GetData(handle));
        if (OrvuFile::GetSize(handle) != kFileSize) state.SkipWithError("short load");
        OrvuFile::Close(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_LoadOneMegabyte)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
