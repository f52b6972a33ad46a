#pragma once
// What the benchmark programs share.
#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/logger.h"
#include "systemlib/memorymanager.h"
#include "systemlib/orvufile.h"

namespace benchsupport {

// The sample's stone as script text: make_step(transform, stone) returns the stone's own step
// (read the position, advance the stone's clock t, nudge x by 0.001 * sin(t)).
inline constexpr const char* kStoneStepScript = R"lua(
local function make_step(transform, stone)
    return function(dt)
        local x, y, z = transform:GetWorldPosition()
        stone.t = stone.t + dt
        transform:SetPosition(x + 0.001 * math.sin(stone.t), y, z)
    end
end
)lua";

// A fresh folder under the system's temporary folder, removed with everything in it. A program
// that cannot make one has nothing to measure, so it stops there.
class TempDir {
public:
    explicit TempDir(const char* prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) std::abort();
        mPath = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }
    // Path() + "/" + relative
    std::string Sub(const std::string& relative) const { return mPath + "/" + relative; }

private:
    std::string mPath;
};

// A data folder holding one main script, the working folder and the file layer's DEV while it
// lives, with a silent logger.
class ScriptDataFolder {
public:
    explicit ScriptDataFolder(const std::string& mainScript) {
        std::filesystem::create_directories(mFolder.Sub("scripts"));
        std::ofstream(mFolder.Sub("scripts/main.lua")) << mainScript;
        char cwd[4096];
        mPrevious = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
        if (chdir(mFolder.Path().c_str()) != 0) std::abort();
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        OrvuFile::Initialize(OrvuFile::Settings{});
        auto dataFs = std::make_unique<WorkshopFileSystem>();
        if (!OrvuFile::Mount(dataFs.get(), "DEV", false)) std::abort();
        dataFs.release();
    }
    ~ScriptDataFolder() {
        OrvuFile::Shutdown();
        SetLogger(nullptr);
        if (chdir(mPrevious.c_str()) != 0) std::abort();
    }
    ScriptDataFolder(const ScriptDataFolder&) = delete;
    ScriptDataFolder& operator=(const ScriptDataFolder&) = delete;

private:
    TempDir mFolder{"glr-scriptdata"};
    std::string mPrevious;
    Logger mLogger;
};

// Counts the engine's allocations between Start and Stop: every engine allocation, operator new's
// included, goes through the memory manager's raw allocator, which this replaces while it lives.
class AllocationCounter {
public:
    AllocationCounter() { MemoryManager::SetRawAllocator(&CountingMalloc); }
    ~AllocationCounter() { MemoryManager::SetRawAllocator(nullptr); }
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    void Start() {
        sAllocations = 0;
        sCounting = true;
    }
    uint64_t Stop() {
        sCounting = false;
        return sAllocations.load();
    }

private:
    static void* CountingMalloc(size_t size) {
        if (sCounting.load(std::memory_order_relaxed)) sAllocations.fetch_add(1, std::memory_order_relaxed);
        return std::malloc(size);
    }
    static inline std::atomic<bool> sCounting{false};
    static inline std::atomic<uint64_t> sAllocations{0};
};

// The allocations per iteration as a counter; an iteration that allocated fails the benchmark.
inline void ReportAllocationsPerFrame(benchmark::State& state, uint64_t allocations) {
    state.counters["allocations_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    if (allocations != 0) state.SkipWithError("the frame allocated");
}

}  // namespace benchsupport
