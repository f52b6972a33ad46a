// Whole-file loads of small members from a mounted bundle: each one is a name lookup, an inflate
// and a checksum under the file layer's lock.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/filesystem/zipfilesystem.h"
#include "systemlib/orvufile.h"
#include "util/ziputil.h"

namespace {

// Times opening, waiting for and closing 1000 small Lua members, one after another, through
// OrvuFile. The first call to TheBundle writes a zip into a temporary folder, makes that folder
// the working directory and mounts both; the benchmark then walks the prepared names, so
// generation stays outside the timed loop. The mounts and the working directory are process-wide
// state.
constexpr int kMembers = 1000;

std::string MemberName(int i) { return "scripts/prefabs/member" + std::to_string(i) + ".lua"; }

// A data folder holding bundles/small.zip, mounted in front of the folder; made once per process.
class Bundle {
public:
    // The order matters: the zip is closed before it is mounted, and the working directory is
    // changed before the mount, whose bundle path is relative.
    Bundle() {
        std::filesystem::create_directories(mRoot.Sub("bundles"));
        ZipWriter writer;
        writer.Open(mRoot.Sub("bundles/small.zip"));
        for (int i = 0; i < kMembers; ++i) {
            std::string body = "local member = " + std::to_string(i) +
                               "\nreturn { name = \"member\", size = " + std::to_string(i * 7) +
                               " }\n-- padding padding padding padding padding\n";
            writer.AddBuffer(body.data(), MemberName(i), static_cast<uint32_t>(body.size()), true);
        }
        writer.Close();
        if (::chdir(mRoot.Path().c_str()) != 0) std::abort();
        OrvuFile::Initialize(OrvuFile::Settings{});
        OrvuFile::Mount(new WorkshopFileSystem, "DEV", false);
        OrvuFile::Mount(new ZipFileSystem, "DEV=bundles/small.zip", true);
        for (int i = 0; i < kMembers; ++i) mNames.push_back(MemberName(i));
    }
    // A destructor's body runs before the members are destroyed, so the file layer shuts down
    // while mRoot still exists.
    ~Bundle() { OrvuFile::Shutdown(); }
    const std::vector<std::string>& Names() const { return mNames; }

private:
    benchsupport::TempDir mRoot{"glr-bench"};
    std::vector<std::string> mNames;
};

const Bundle& TheBundle() {
    static Bundle bundle;
    return bundle;
}

void BM_ReadThousandSmallMembers(benchmark::State& state) {
    const Bundle& bundle = TheBundle();
    for (auto _ : state) {
        for (const std::string& name : bundle.Names()) {
            FileHandle* handle = OrvuFile::Open(name.c_str(), kFileModeBinary);
            if (OrvuFile::WaitForFile(handle) != kFileStatusReady) state.SkipWithError("member not loaded");
            benchmark::DoNotOptimize(OrvuFile::GetData(handle));
            OrvuFile::Close(handle);
        }
    }
    // Counts members, not passes: 5 iterations report 5000 items, so the rate reads as members per
    // second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMembers);
}
BENCHMARK(BM_ReadThousandSmallMembers)->Unit(benchmark::kMillisecond);

}  // namespace
