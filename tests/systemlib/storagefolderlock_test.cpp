// The hold of a game on its storage folder: one holder at a time, free again once let go or
// gone, a newcomer that waits for a holder that is ending and not for one that runs, a shard kept
// as its archive held as its folder would be, and a place where no lock can be taken tells the
// game to go on without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "systemlib/storagefolderlock.h"

namespace {

using Result = StorageFolderLock::Result;

TEST(StorageFolderLock, OneGameHoldsTheFolderUntilItLetsGo) {
    testsupport::TempDir root;
    root.Write("Gloamreach/client_log.txt", "a line\n");
    const std::string folder = root.Sub("Gloamreach/");
    StorageFolderLock first;
    auto second = std::make_unique<StorageFolderLock>();
    ASSERT_EQ(first.Take(folder), Result::kHeld);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(second->Take(folder), Result::kInUse);
    EXPECT_FALSE(second->Held());
    // Another folder, even one inside the held one, is free.
    root.Write("Gloamreach/Cluster_1/Master/server.ini", "");
    StorageFolderLock shard;
    EXPECT_EQ(shard.Take(root.Sub("Gloamreach/Cluster_1/Master/")), Result::kHeld);

    first.Release();
    EXPECT_EQ(second->Take(folder), Result::kHeld);
    EXPECT_EQ(first.Take(folder), Result::kInUse);
    // A holder that goes lets go with it.
    second.reset();
    EXPECT_EQ(first.Take(folder), Result::kHeld);
    EXPECT_EQ(testsupport::ReadFile(folder + "client_log.txt"), "a line\n");
}

constexpr int kNever = -1;

struct WaitCase {
    const char* name;
    int endsAfterMs;    // when the holder begins to end (0: before the newcomer comes)
    int letsGoAfterMs;  // when it lets go of the folder
    int graceMs;
    int boundMs;
    Result expected;
    bool toldWaiting;
};

TEST(StorageFolderLock, ANewcomerWaitsForAGameThatIsEndingAndNotForOneThatRuns) {
    const WaitCase cases[] = {
        {"a game that goes on running", kNever, kNever, 200, 5000, Result::kInUse, false},
        {"a game that is ending and lets go", 0, 300, 200, 5000, Result::kHeld, true},
        {"a game that takes longer to end than the bound", 0, kNever, 200, 300, Result::kEnding, true},
        {"a stop that reaches the running game within the grace", 150, 400, 3000, 5000, Result::kHeld, true},
        {"no wait asked for", 0, kNever, 0, 0, Result::kEnding, false},
    };
    // A folder, and a shard kept as its archive, which has no folder of its own.
    const struct {
        const char* kind;
        const char* file;  // what lies in or for the folder, which no lock may change
        const char* folder;
    } kinds[] = {{"a folder", "Gloamreach/client_log.txt", "Gloamreach/"},
                 {"a shard kept as its archive", "Cluster_1/Master.zip", "Cluster_1/Master/"}};
    for (const auto& kind : kinds) {
        for (const WaitCase& c : cases) {
            SCOPED_TRACE(std::string(kind.kind) + ": " + c.name);
            testsupport::TempDir root;
            const std::string file = root.Write(kind.file, "a line\n");
            const std::string folder = root.Sub(kind.folder);
            StorageFolderLock holder;
            ASSERT_EQ(holder.Take(folder), Result::kHeld);
            if (c.endsAfterMs == 0) holder.MarkEnding();
            // Ending keeps the folder.
            EXPECT_TRUE(holder.Held());
            std::thread old([&] {
                const auto start = std::chrono::steady_clock::now();
                if (c.endsAfterMs > 0) {
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(c.endsAfterMs));
                    holder.MarkEnding();
                }
                if (c.letsGoAfterMs != kNever) {
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(c.letsGoAfterMs));
                    holder.Release();
                }
            });
            int told = 0;
            StorageFolderLock newcomer;
            StorageFolderLock::Wait wait;
            wait.runningGrace = std::chrono::milliseconds(c.graceMs);
            wait.endingBound = std::chrono::milliseconds(c.boundMs);
            wait.onWaiting = [&] { ++told; };
            const Result result = newcomer.Take(folder, wait);
            old.join();
            EXPECT_EQ(result, c.expected);
            EXPECT_EQ(told, c.toldWaiting ? 1 : 0);
            EXPECT_EQ(newcomer.Held(), result == Result::kHeld);
            // The newcomer that got in runs in its turn.
            StorageFolderLock third;
            if (result == Result::kHeld) {
                EXPECT_EQ(third.Take(folder), Result::kInUse);
            }
            EXPECT_EQ(testsupport::ReadFile(file), "a line\n");
        }
    }
}

std::vector<std::string> FolderListing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A shard kept as its archive is held by one game at a time, as a shard's folder is, without the
// other shards of its cluster and without a file made for it.
TEST(StorageFolderLock, AShardKeptAsItsArchiveIsHeldAloneAndNoFileIsMadeForIt) {
    testsupport::TempDir root;
    const std::string master = root.Write("Cluster_1/Master.zip", "the master's archive");
    root.Write("Cluster_1/Caves.zip", "the caves' archive");
    root.Write("Cluster_1/Forest/server.ini", "");
    const std::vector<std::string> before = FolderListing(root.Sub("Cluster_1"));
    StorageFolderLock first, second, caves, forest;
    ASSERT_EQ(first.Take(root.Sub("Cluster_1/Master/")), Result::kHeld);
    EXPECT_EQ(second.Take(root.Sub("Cluster_1/Master/")), Result::kInUse);
    EXPECT_EQ(caves.Take(root.Sub("Cluster_1/Caves/")), Result::kHeld);
    EXPECT_EQ(forest.Take(root.Sub("Cluster_1/Forest/")), Result::kHeld);
    // The writes of its game replace the archive: the hold stays with the shard.
    std::filesystem::rename(master, root.Sub("Cluster_1/Master.zip.old"));
    root.Write("Cluster_1/Master.zip", "the master's archive, saved again");
    EXPECT_EQ(second.Take(root.Sub("Cluster_1/Master/")), Result::kInUse);
    std::filesystem::rename(root.Sub("Cluster_1/Master.zip.old"), master);
    EXPECT_EQ(FolderListing(root.Sub("Cluster_1")), before);

    first.Release();
    EXPECT_EQ(second.Take(root.Sub("Cluster_1/Master/")), Result::kHeld);
    EXPECT_EQ(first.Take(root.Sub("Cluster_1/Master/")), Result::kInUse);
    EXPECT_EQ(testsupport::ReadFile(master), "the master's archive");
}

TEST(StorageFolderLock, NoFolderThereMeansNoLock) {
    testsupport::TempDir root;
    root.Write("Cluster_1/Master.zip", "an archive in the shard's place");
    StorageFolderLock lock;
    EXPECT_EQ(lock.Take(root.Sub("Cluster_1/Caves/")), Result::kUnavailable);
    EXPECT_EQ(lock.Take(root.Sub("Cluster_1/Master.zip")), Result::kUnavailable);
    EXPECT_EQ(lock.Take(root.Sub("Cluster_2/Master/")), Result::kUnavailable);
    EXPECT_FALSE(lock.Held());
}

}  // namespace
