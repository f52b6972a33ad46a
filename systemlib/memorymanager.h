#pragma once
// The one allocation pair of the engine, served by the C runtime heap. The tagged arguments are
// checked and otherwise carry no meaning. Running out of memory ends the process. The global
// operator new and delete (memorymanager.cpp) go through the same pair, and a block from
// MemAlloc is a C runtime block, so a library that frees with free() may take it over.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int NUM_HEAPS = 3;

void* MemAlloc(uint64_t size);
void* MemAllocTagged(uint64_t size, uint32_t alignment, int heap, int category, const char* name, int flags);
// Null only for a size of 0 that the C runtime refuses.
void* MemAllocHeap(int heap, uint64_t size, uint32_t alignment, bool fromTop, int category, const char* name,
                   int flags);
void MemFree(void* pointer);
void MemFreeHeap(int mode, void* pointer);

namespace MemoryManager {

constexpr uint32_t kDefaultAlignment = 8;
constexpr int kDefaultCategory = 11;
// The exit code of a process that ran out of memory.
constexpr int kOutOfMemoryExitCode = 3;
inline constexpr const char* kOutOfMemoryCaption = "Out Of Memory";
inline constexpr const char* kOutOfMemoryText =
    "Gloamreach has run out of memory and must shut down.\nIf you have mods installed consider disabling some of "
    "them and trying again.";

// One size class of the small-block heap: blocks of blockSize bytes, blockCount of them.
struct SmallBlockClass {
    uint32_t blockSize = 0;
    uint32_t blockCount = 0;
};

// The size classes the heaps start with. The heaps start with the first configuration given, so
// a second one before Shutdown is reported as misuse and refused (false, the first one stays).
bool SetSmallBlockConfig(uint32_t count, const SmallBlockClass* classes);
std::vector<SmallBlockClass> GetSmallBlockConfig();

// No heap has memory of its own, so none is ever valid.
bool ValidateHeap(int heap);
// The last step of shutdown: the heaps stop and forget their configuration.
void Shutdown();

// Logs the request, the long memory report and the message, and ends the process with
// kOutOfMemoryExitCode. A second thread that runs out meanwhile waits for the end.
[[noreturn]] void ReportOutOfMemory(uint64_t requestedSize);

// Tests replace the C runtime's malloc to reach the out-of-memory path; null restores it. The
// report restores it too, so that its own allocations succeed.
using RawAllocator = void* (*)(size_t size);
void SetRawAllocator(RawAllocator allocator);

}  // namespace MemoryManager
