#include "systemlib/memorymanager.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/memorystatus.h"
#include "systemlib/messagebox.h"
#include "systemlib/thread.h"

namespace {
std::atomic<MemoryManager::RawAllocator> gRawAllocator{nullptr};
std::atomic<bool> gOutOfMemoryReported{false};

struct HeapState {
    std::mutex lock;
    bool started = false;
    std::vector<MemoryManager::SmallBlockClass> smallBlocks;
};

HeapState& Heaps() {
    static HeapState state;
    return state;
}
}  // namespace

void* MemAlloc(uint64_t size) {
    return MemAllocHeap(0, size, MemoryManager::kDefaultAlignment, false, MemoryManager::kDefaultCategory, nullptr, 0);
}

void* MemAllocTagged(uint64_t size, uint32_t alignment, int heap, int category, const char* name, int flags) {
    return MemAllocHeap(heap, size, alignment, false, category, name, flags);
}

void* MemAllocHeap(int heap, uint64_t size, uint32_t alignment, bool fromTop, int category, const char* name,
                   int flags) {
    ORVU_ASSERT(alignment > 0);
    ORVU_ASSERT(heap < NUM_HEAPS);
    MemoryManager::RawAllocator allocator = gRawAllocator.load(std::memory_order_relaxed);
    static_assert(sizeof(size_t) == sizeof(uint64_t), "every size must reach the C runtime unchanged");
    void* pointer = allocator ? allocator(size) : std::malloc(size);
    if (!pointer && size != 0) MemoryManager::ReportOutOfMemory(size);
    return pointer;
}

void MemFree(void* pointer) { MemFreeHeap(0, pointer); }

void MemFreeHeap(int mode, void* pointer) {
    if (pointer) std::free(pointer);
}

namespace MemoryManager {

bool SetSmallBlockConfig(uint32_t count, const SmallBlockClass* classes) {
    HeapState& heaps = Heaps();
    {
        std::lock_guard<std::mutex> guard(heaps.lock);
        if (!heaps.started) {
            heaps.smallBlocks.assign(classes, classes + (classes ? count : 0));
            heaps.started = true;
            return true;
        }
    }
    ORVU_BREAK_AT_MSG("SetSmallBlockConfig after the memory manager started");
    return false;
}

std::vector<SmallBlockClass> GetSmallBlockConfig() {
    HeapState& heaps = Heaps();
    std::lock_guard<std::mutex> guard(heaps.lock);
    return heaps.smallBlocks;
}

bool ValidateHeap(int heap) { return false; }

void Shutdown() {
    HeapState& heaps = Heaps();
    std::lock_guard<std::mutex> guard(heaps.lock);
    heaps.started = false;
    heaps.smallBlocks.clear();
}

void SetRawAllocator(RawAllocator allocator) { gRawAllocator.store(allocator); }

void ReportOutOfMemory(uint64_t requestedSize) {
    // The report itself allocates (log lines, the memory report). When that fails too on the
    // reporting thread, end at once rather than wait for ourselves.
    thread_local bool reporting = false;
    if (reporting) std::_Exit(kOutOfMemoryExitCode);
    reporting = true;
    if (gOutOfMemoryReported.exchange(true)) {
        // Another thread is reporting and will end the process.
        for (;;) Thread::Sleep(1000);
    }
    // A test's refusing allocator must not stop the report from being written.
    gRawAllocator.store(nullptr);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Out of memory. Bytes requested: %" PRIu64, requestedSize);
    LogMemoryStatus(false);
    ShowMessageBox(kOutOfMemoryText, kOutOfMemoryCaption);
    // Static destructors could need memory that is not there: end at once.
    std::_Exit(kOutOfMemoryExitCode);
}

}  // namespace MemoryManager

// The C++ allocation operators of every program that links the engine take the same road, so a
// failing new is reported and ends the process like a failing MemAlloc. The over-aligned forms
// stay the C++ runtime's (no engine type asks for more than the C runtime's alignment).
void* operator new(std::size_t size) { return MemAlloc(size ? size : 1); }
void* operator new[](std::size_t size) { return MemAlloc(size ? size : 1); }
// The engine has no use for a null from new: running out ends the process either way.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return MemAlloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return MemAlloc(size ? size : 1); }
void operator delete(void* pointer) noexcept { MemFree(pointer); }
void operator delete[](void* pointer) noexcept { MemFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { MemFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { MemFree(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { MemFree(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { MemFree(pointer); }
