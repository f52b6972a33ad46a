#include <gtest/gtest.h>

#include "platform/store/localugc.h"
#include "support/file_layer_fixture.h"
#include "systemlib/orvufile.h"

namespace {

using LocalStoreUGCTest = testsupport::FileLayerTest;

TEST_F(LocalStoreUGCTest, InstalledItemFoldersServeWorkshopPaths) {
    LocalStoreUGC ugc(Sub("content") + "/");
    Write("content/42/modmain.lua", "installed 42");
    EXPECT_EQ(ugc.GetItemState(42), kStoreItemStateSubscribed | kStoreItemStateInstalled);
    EXPECT_EQ(ugc.GetItemState(43), kStoreItemStateNone);
    char folder[8];
    EXPECT_FALSE(ugc.GetItemInstallInfo(42, nullptr, folder, sizeof folder, nullptr));  // does not fit

    SetStoreUGC(&ugc);
    FileHandle* handle = OrvuFile::Open("../mods/workshop-42/modmain.lua", kFileModeBinary);
    ASSERT_EQ(OrvuFile::WaitForFile(handle), kFileStatusReady);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(OrvuFile::GetData(handle)), OrvuFile::GetSize(handle)),
              "installed 42");
    OrvuFile::Close(handle);
    handle = OrvuFile::Open("../mods/workshop-43/modmain.lua", kFileModeBinary);
    EXPECT_EQ(OrvuFile::WaitForFile(handle), kFileStatusNotFound);
    OrvuFile::Close(handle);
    SetStoreUGC(nullptr);
}

}  // namespace
