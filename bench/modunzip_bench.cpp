// A workshop mod archive of 2,000 members unpacked with cWorkshopMod::UnzipMod, against writing
// the same members' bytes with plain file writes: the unpacking's own cost (reading, inflating,
// checking every member's name and folders) on top of the writes it cannot avoid.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "systemlib/workshopmod.h"
#include "util/ziputil.h"

namespace {

// Both benchmarks draw on one static archive that holds its members in two forms: name and body
// pairs for the plain writes, and the finished zip's bytes for the unpacking. UnpackInto runs the
// loop they share, preparing the target folder with the clock stopped and then timing a single
// call of the writer it was given. Each benchmark fetches the archive before entering that loop,
// so building it is not timed.
constexpr int kMembers = 2000;
// Integer division by this picks the folder: members 0 to 49 go to part0 and member 1999 to
// part39, 40 folders in all.
constexpr int kMembersPerFolder = 50;

struct ModArchive {
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<uint8_t> bytes;
};

// Scripts of a few kilobytes in folders of fifty, as a mod carries them; made once per process.
const ModArchive& TheArchive() {
    static const ModArchive archive = [] {
        ModArchive made;
        benchsupport::TempDir dir("glr-bench");
        ZipWriter writer;
        if (!writer.Open(dir.Sub("mod.zip"))) std::abort();
        for (int i = 0; i < kMembers; ++i) {
            std::string name = "scripts/part" + std::to_string(i / kMembersPerFolder) + "/member" +
                               std::to_string(i) + ".lua";
            std::string body;
            for (int line = 0; line < 40; ++line)
                body += "local value_" + std::to_string(line) + " = " + std::to_string(i * 31 + line) + " -- tuning\n";
            // Must come before the next line, which moves name and body away.
            writer.AddBuffer(body.data(), name, static_cast<uint32_t>(body.size()), true);
            made.members.emplace_back(std::move(name), std::move(body));
        }
        // Closed before the file is read back, so that the size taken below is that of the
        // finished archive.
        writer.Close();
        std::FILE* file = std::fopen(dir.Sub("mod.zip").c_str(), "rb");
        if (!file) std::abort();
        std::fseek(file, 0, SEEK_END);
        made.bytes.resize(static_cast<size_t>(std::ftell(file)));
        // Without going back to the start, fread would begin at the end of the file, read nothing
        // and abort.
        std::fseek(file, 0, SEEK_SET);
        if (std::fread(made.bytes.data(), 1, made.bytes.size(), file) != made.bytes.size()) std::abort();
        std::fclose(file);
        return made;
    }();
    return archive;
}

// Times write(target) on an empty target folder per iteration.
template <typename Write>
void UnpackInto(benchmark::State& state, Write write) {
    benchsupport::TempDir dir("glr-bench");
    const std::string target = dir.Sub("mod");
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        // Deleting the last iteration's files is not timed. On the first iteration there is no
        // target yet, which remove_all does not treat as an error.
        std::filesystem::remove_all(target, ignored);
        std::filesystem::create_directories(target);
        state.ResumeTiming();
        if (!write(target)) state.SkipWithError("unpacking failed");
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
}

void BM_UnzipModOf2000Members(benchmark::State& state) {
    const ModArchive& archive = TheArchive();
    UnpackInto(state, [&](const std::string& target) {
        return cWorkshopMod::UnzipMod(target, archive.bytes.data(), archive.bytes.size());
    });
}
// Wall time, because waiting for the disk does not count as CPU time.
BENCHMARK(BM_UnzipModOf2000Members)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWritesOf2000Members(benchmark::State& state) {
    const ModArchive& archive = TheArchive();
    UnpackInto(state, [&](const std::string& target) {
        // The folder created last. Members come in folder order, so create_directories runs 40
        // times and not 2,000.
        std::string made;
        for (const auto& [name, body] : archive.members) {
            const std::string path = target + "/" + name;
            const std::string folder = path.substr(0, path.rfind('/'));
            if (folder != made) {
                std::filesystem::create_directories(folder);
                made = folder;
            }
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (!file) return false;
            const bool written = std::fwrite(body.data(), 1, body.size(), file) == body.size();
            // fclose stands first so that the file is closed even after a short write; its own
            // result matters because buffered bytes may only fail to reach the file here.
            if (std::fclose(file) != 0 || !written) return false;
        }
        return true;
    });
}
BENCHMARK(BM_PlainWritesOf2000Members)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
