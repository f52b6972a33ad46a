#pragma once
// Named, nested timing zones of every thread, written as trace-event JSON that a trace viewer
// opens: "profile.json" in the user storage root, then "profile_001.json", "profile_002.json"...
// when a long recording rolls over. While nothing is recorded a zone costs one flag test.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class Profiler {
public:
    // A recording rolls over into a continuation file once more zones than this were opened.
    static constexpr int kZonesPerFile = 15360;
    // The speed index is the time (ms) the calling thread needs to count this far.
    static constexpr uint32_t kSpeedIndexCount = 0x200000;
    // Longer metadata values are written as their compressed-string text.
    static constexpr size_t kMetaDataValueLimit = 10000;

    // Texts alternating key and value, written into the first file of a recording.
    using MetaDataFunction = std::vector<std::string> (*)(void* context);

    // Not recording; measures and logs the speed index.
    Profiler();
    // A recording profiler stops and writes its file.
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // Opens a zone on the calling thread. The name is copied; the source file must be a fixed
    // text (only its base name is kept).
    void Push(const char* name, const char* sourceFile, int sourceLine) {
        if (mRecording.load(std::memory_order_relaxed)) PushRecorded(name, sourceFile, sourceLine);
    }
    // Closes the calling thread's innermost zone; nothing when it has none.
    void Pop() {
        if (mRecording.load(std::memory_order_relaxed)) PopRecorded();
    }
    // Starts a recording, or stops the current one and writes its file.
    void Toggle();

    bool IsRecording() const { return mRecording.load(std::memory_order_acquire); }
    int GetFileIndex() const { return mFileIndex.load(std::memory_order_acquire); }
    // Measures the speed index again (milliseconds).
    float GetSpeedIndex();
    // The speed index measured when the profiler was made.
    float GetStartSpeedIndex() const { return mStartSpeedIndex; }

    // The process-wide source of metadata; a null function removes it.
    static void SetMetaDataProvider(MetaDataFunction function, void* context);

private:
    void PushRecorded(const char* name, const char* sourceFile, int sourceLine);
    void PopRecorded();
    int64_t Now() const;
    // Both under the profiler lock.
    void StartRecording(bool continuation);
    void StopAndWrite();

    std::atomic<bool> mRecording{false};
    std::atomic<int> mZoneCount{0};
    std::atomic<int64_t> mStart{0};
    std::atomic<uint32_t> mOwnerThread{0};
    std::atomic<int> mFileIndex{0};
    float mStartSpeedIndex = 0.0f;
};

namespace profiler_detail {
inline std::atomic<Profiler*> gProcessProfiler{nullptr};
}  // namespace profiler_detail

// The process's profiler (made by the application); null when there is none. Inline: zones in
// hot loops (one per listed server, say) cost a load and a test while no profiler is made.
inline Profiler* GetProfiler() { return profiler_detail::gProcessProfiler.load(std::memory_order_acquire); }
inline void SetProfiler(Profiler* profiler) {
    profiler_detail::gProcessProfiler.store(profiler, std::memory_order_release);
}

// A zone on the process's profiler for the lifetime of the object.
class ProfileScope {
public:
    ProfileScope(const char* name, const char* sourceFile, int sourceLine) : mProfiler(GetProfiler()) {
        if (mProfiler) mProfiler->Push(name, sourceFile, sourceLine);
    }
    ~ProfileScope() {
        if (mProfiler) mProfiler->Pop();
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    Profiler* mProfiler;
};
