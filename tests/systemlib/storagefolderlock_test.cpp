// The hold of a game on its storage folder: one holder at a time, free again once let go or
// gone, and a place where no lock can be taken tells the game to go on without one.
#include <gtest/gtest.h>

#include <memory>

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

TEST(StorageFolderLock, NoFolderThereMeansNoLock) {
    testsupport::TempDir root;
    root.Write("Cluster_1/Master.zip", "an archive in the shard's place");
    StorageFolderLock lock;
    EXPECT_EQ(lock.Take(root.Sub("Cluster_1/Master/")), Result::kUnavailable);
    EXPECT_EQ(lock.Take(root.Sub("Cluster_1/Master.zip")), Result::kUnavailable);
    EXPECT_FALSE(lock.Held());
}

}  // namespace
