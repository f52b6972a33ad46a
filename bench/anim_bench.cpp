// Animation data: how fast archives load from memory (inflate, checks and records), and what a
// look-up of an animation by bank, name and facing costs with 1,000 banks loaded.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "animlib/animmanager.h"
#include "bench/bench_support.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/fileutil.h"
#include "systemlib/orvufile.h"
#include "tools/animarchive/animarchive.h"
#include "util/hashedstring.h"

namespace {

// Two benchmarks run over archives generated in the process. Each fixture starts from a sample
// spec, swaps in its own contents, and goes through ArchiveMembers and WriteZip into a temporary
// folder. The load benchmark reads that zip back into memory and parses the same bytes on every
// pass, so no disk access is timed. The look-up benchmark loads its zip through an AnimManager and
// then queries only that manager. Both fixtures are function-local statics, built once before the
// timed loop and kept for later calls of the same benchmark.
struct Archive {
    std::vector<uint8_t> bytes;
    size_t descriptionBytes = 0;  // anim.bin and build.bin as they are inflated
};

// An archive of a character: 60 animations of 24 frames of 12 elements, over a build of 40
// symbols of 8 frames each.
Archive CharacterArchive() {
    animarchive::ArchiveSpec spec = animarchive::SampleArchive(4, 5, 1);
    animarchive::AnimSpec& anim = *spec.anim;
    anim.animations.clear();
    for (int a = 0; a < 60; ++a) {
        animarchive::AnimationSpec animation;
        animation.name = "anim" + std::to_string(a);
        animation.bank = HashStringNoCase("character");
        animation.frames.resize(24);
        for (animarchive::FrameSpec& frame : animation.frames) {
            frame.w = frame.h = 100.0f;
            frame.elements.resize(12);
            for (size_t e = 0; e < frame.elements.size(); ++e) {
                // Elements use symbol0 to symbol11, all of which exist among the build's symbol0
                // to symbol39 and are hashed the same way, so no element names a missing symbol.
                frame.elements[e].symbol = HashStringNoCase("symbol" + std::to_string(e));
                frame.elements[e].matrix[4] = static_cast<float>(e) * 3.5f;
            }
        }
        anim.animations.push_back(animation);
    }
    animarchive::BuildSpec& build = *spec.build;
    // Symbols and vertices are cleared together because frames index into the shared vertex list
    // through firstVertex.
    build.symbols.clear();
    build.vertices.clear();
    for (int s = 0; s < 40; ++s) {
        animarchive::SymbolSpec symbol;
        symbol.hash = HashStringNoCase("symbol" + std::to_string(s));
        for (uint32_t f = 0; f < 8; ++f) {
            animarchive::BuildFrameSpec frame;
            frame.frameNumber = f;
            // Read before this frame's six vertices are appended, so it is the index of the first
            // of them: symbol 2, frame 3 starts at (2 * 8 + 3) * 6 = 114.
            frame.firstVertex = static_cast<uint32_t>(build.vertices.size());
            frame.vertexCount = 6;
            for (int v = 0; v < 6; ++v) build.vertices.push_back({float(v), float(f), 0.0f, 0.5f, 0.5f, 0.0f});
            symbol.frames.push_back(frame);
        }
        build.symbols.push_back(symbol);
    }
    Archive archive;
    const std::vector<animarchive::Member> members = animarchive::ArchiveMembers(spec);
    for (const animarchive::Member& m : members) archive.descriptionBytes += m.bytes.size();
    benchsupport::TempDir dir("anim-bench");
    animarchive::WriteZip(dir.Sub("character.zip"), members);
    FileUtil::ReadWholeFile(dir.Sub("character.zip"), archive.bytes);
    return archive;
}

void BM_ArchiveLoad(benchmark::State& state) {
    static const Archive archive = CharacterArchive();
    for (auto _ : state) {
        // A new AnimationFile each pass keeps loads independent; its destruction falls inside the
        // timed loop too.
        AnimationFile file;
        bool loaded = file.LoadArchive(archive.bytes.data(), static_cast<uint32_t>(archive.bytes.size()), nullptr,
                                       nullptr, "anim/character.zip", false);
        benchmark::DoNotOptimize(loaded);
    }
    // Counted as the bytes the descriptions and atlases inflate to.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(archive.descriptionBytes));
}
BENCHMARK(BM_ArchiveLoad);

// 1,000 banks of 20 animations each, every animation for all facings.
class Banks {
public:
    Banks() {
        animarchive::ArchiveSpec spec = animarchive::SampleArchive(4, 5, 1);
        // Without a build or atlases the archive holds animations only, which is all the look-up
        // needs.
        spec.build.reset();
        spec.atlases.clear();
        std::vector<animarchive::AnimationSpec>& animations = spec.anim->animations;
        animations.clear();
        for (int b = 0; b < kBanks; ++b)
            for (int a = 0; a < kAnimations; ++a) {
                // The same 20 names recur in every bank, so a name alone is ambiguous and the bank
                // has to take part in the look-up.
                animarchive::AnimationSpec animation;
                animation.name = "anim" + std::to_string(a);
                animation.bank = HashStringNoCase("bank" + std::to_string(b));
                animation.frames.resize(1);
                animations.push_back(animation);
            }
        // Loaded through the manager from a data folder of its own.
        std::filesystem::create_directories(mDir.Sub("data"));
        animarchive::WriteZip(mDir.Sub("data/banks.zip"), animarchive::ArchiveMembers(spec));
        // The archive is requested below as plain banks.zip, so the working folder must be the one
        // holding it before Load runs. It is not changed back.
        if (::chdir(mDir.Sub("data").c_str()) != 0) std::abort();
        OrvuFile::Initialize(OrvuFile::Settings{});
        OrvuFile::Mount(new WorkshopFileSystem, "DEV", false);
        // Stops here, since an empty manager would leave only failed look-ups to time.
        if (mAnims.Load("banks.zip", true, false) == INVALID_RESOURCE_HANDLE) std::abort();
        // Hashed in advance so that the timed loop builds no strings.
        for (int b = 0; b < kBanks; ++b) mBankNames.push_back(HashedString("bank" + std::to_string(b)));
        for (int a = 0; a < kAnimations; ++a) mAnimNames.push_back(HashedString("anim" + std::to_string(a)));
    }

    static constexpr int kBanks = 1000;
    static constexpr int kAnimations = 20;
    // Declared before mAnims, so the folder is created first and removed only after the manager is
    // gone.
    benchsupport::TempDir mDir{"anim-bench"};
    AnimManager mAnims{nullptr};
    std::vector<HashedString> mBankNames, mAnimNames;
};

void BM_FindAnimation(benchmark::State& state) {
    static Banks banks;
    uint32_t i = 0;
    for (auto _ : state) {
        // Unsigned arithmetic wraps, giving a cheap repeatable sequence that spreads the look-ups.
        // Bank, name and facing take different bits: the first value, 12345, gives bank 48, name 0
        // and facing 1. The low three bits step through all eight facings in every eight passes.
        i = i * 1103515245u + 12345u;
        const Animation* found =
            banks.mAnims.FindAnimation(banks.mBankNames[(i >> 8) % Banks::kBanks],
                                       banks.mAnimNames[(i >> 20) % Banks::kAnimations], static_cast<int>(i & 7));
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindAnimation);

}  // namespace
