/*
 * Drives the tagged allocator with ordinary requests, bad tags and a raw allocator that refuses
 * every request. That refusing allocator is process-wide state, so one test puts it behind a scope
 * guard, while the death test installs it only in a child process and then examines the exit code,
 * error output and log file.
 */
#include "systemlib/memorymanager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_support.h"

using testsupport::AssertCounter;
using testsupport::LogCapture;

namespace {

void* RefuseEverything(size_t) { return nullptr; }

// The destructor ends the override by passing null, so the refusal lasts no longer than the test
// that asked for it.
struct RawAllocatorGuard {
    explicit RawAllocatorGuard(MemoryManager::RawAllocator allocator) { MemoryManager::SetRawAllocator(allocator); }
    ~RawAllocatorGuard() { MemoryManager::SetRawAllocator(nullptr); }
};

TEST(MemoryManager, AllocatesFreesAndChecksTags) {
    LogCapture capture;
    AssertCounter asserts;
    char* block = static_cast<char*>(MemAlloc(64));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 64);
    MemFree(block);
    MemFree(nullptr);
    MemFreeHeap(7, nullptr);
    EXPECT_EQ(asserts.Count(), 0u);

    // Bad tags are reported and the request is still served.
    void* unaligned = MemAllocTagged(16, 0, 0, 11, "test", 0);
    void* badHeap = MemAllocTagged(16, 8, NUM_HEAPS, 11, "test", 0);
    EXPECT_NE(unaligned, nullptr);
    EXPECT_NE(badHeap, nullptr);
    // One report for each bad tag: alignment 0, and heap NUM_HEAPS, which is one past the last
    // valid index.
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(capture.Contains("Assert failure 'alignment > 0'"));
    EXPECT_TRUE(capture.Contains("Assert failure 'heap < NUM_HEAPS'"));
    MemFreeHeap(0, unaligned);
    MemFree(badHeap);

    for (int heap = 0; heap < NUM_HEAPS; ++heap) EXPECT_FALSE(MemoryManager::ValidateHeap(heap));
}

TEST(MemoryManager, ZeroBytesNeverRunOutOfMemory) {
    RawAllocatorGuard refuse(&RefuseEverything);
    EXPECT_EQ(MemAlloc(0), nullptr);  // the process goes on
}

void AllocateWithMemAlloc() { MemAlloc(100); }
void AllocateWithNew() {
    // The volatile pointer keeps the compiler from dropping an allocation whose result is
    // otherwise unused.
    char* volatile block = new char[12345];
    block[0] = 1;
}

// MemAlloc and the C++ operators take the same road: the report, then the end.
TEST(MemoryManagerDeathTest, OutOfMemoryEndsWithAFailureCode) {
    struct Case {
        const char* name;
        void (*allocate)();
        const char* requested;
    } cases[] = {
        {"MemAlloc", &AllocateWithMemAlloc, "Out of memory. Bytes requested: 100\n"},
        {"new", &AllocateWithNew, "Out of memory. Bytes requested: 12345\n"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::string logName = dir.Sub("client_log");
        // The block runs in a child process, so the logger and allocator set there do not reach
        // the parent. If the allocation returned, the child would not exit with the expected code
        // and the check would fail.
        EXPECT_EXIT(
            {
                Logger logger;
                logger.SetStdoutEnabled(false);
                SetLogger(&logger);
                logger.OpenFile(logName.c_str());
                MemoryManager::SetRawAllocator(&RefuseEverything);
                c.allocate();
            },
            testing::ExitedWithCode(MemoryManager::kOutOfMemoryExitCode),
            "Out Of Memory: Gloamreach has run out of memory and must shut down.\nIf you have mods installed")
            << c.name;
        // The logger adds the extension to the name it was given.
        const std::string log = testsupport::ReadFile(logName + ".txt");
        EXPECT_NE(log.find(c.requested), std::string::npos) << c.name << log;
        EXPECT_NE(log.find("System Memory:\n\tMemory Load: "), std::string::npos) << c.name << log;
        EXPECT_NE(log.find("Process Memory:\n\tPeak Working Set Size: "), std::string::npos) << c.name << log;
    }
}

}  // namespace
