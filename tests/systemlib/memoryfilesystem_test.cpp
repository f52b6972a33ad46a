/*
 * Mounts a file system that holds whole files in memory, then checks it both through OrvuFile and
 * by direct calls. Files enter singly or as an archive, whose files form one numbered group and
 * are dropped together. For whole-file opens the memory copy wins over the one in the folder, and
 * the first copy of a name wins over later ones. An archive that fails to load adds nothing, and a
 * handle opened earlier stays readable after its group is gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_layer_fixture.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "systemlib/filesystem/memoryfilesystem.h"
#include "systemlib/orvufile.h"

using testsupport::AssertCounter;
using testsupport::Data;
using testsupport::Load;
using testzip::Member;

namespace {

class MemoryFileSystemTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        memory = new MemoryFileSystem;
        ASSERT_EQ(OrvuFile::Mount(memory, "DEV=DROSK", true), memory);
    }

    // Gives the number of the archive's new group, or FileSystem::kInvalidGroup when the archive
    // is refused.
    uint32_t Preload(const std::string& archive) {
        return memory->PreloadArchive(static_cast<uint32_t>(archive.size()), archive.data());
    }

    MemoryFileSystem* memory = nullptr;
};

TEST_F(MemoryFileSystemTest, PreloadedFilesAnswerWholeFileOpensFirst) {
    WriteData("scripts/main.lua", "from folder");
    EXPECT_STREQ(memory->GetNameText(), "DEV=DROSK");
    EXPECT_TRUE(memory->PreloadFile("scripts/main.lua", "from memory", 11));
    EXPECT_TRUE(memory->IsPreloaded("SCRIPTS/MAIN.LUA"));

    EXPECT_EQ(Load("scripts/main.lua"), "from memory");
    EXPECT_EQ(Load("Scripts/Main.lua"), "from memory");

    // Stream opens on "DEV" never reach the memory files.
    FileHandle* stream = OrvuFile::OpenStreamOn("scripts/main.lua", kFileModeBinary, "DEV");
    char buffer[16] = {};
    // Asks for 16 bytes and gets the 11 there are, so the string is cut by the count of the last
    // read.
    OrvuFile::Read(stream, sizeof buffer, buffer);
    EXPECT_EQ(std::string(buffer, OrvuFile::GetLastReadCount(stream)), "from folder");
    OrvuFile::Close(stream);

    testing::internal::CaptureStdout();
    // Preloading a name again, even in another case, succeeds but keeps the first contents; only
    // the printed line tells.
    EXPECT_TRUE(memory->PreloadFile("scripts/MAIN.lua", "second", 6));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Already preloaded scripts/MAIN.lua, returning\n");
    EXPECT_EQ(Load("scripts/main.lua"), "from memory");

    // Names that share a hash are different files.
    ASSERT_EQ(HashStringNoCase("ac0pq.lua"), HashStringNoCase("qan0a.lua"));
    // Lookup has to compare the names too: by hash alone the second file would count as already
    // preloaded, and qan0a.lua would read "first".
    EXPECT_TRUE(memory->PreloadFile("ac0pq.lua", "first", 5));
    EXPECT_TRUE(memory->PreloadFile("qan0a.lua", "second", 6));
    EXPECT_EQ(Load("ac0pq.lua"), "first");
    EXPECT_EQ(Load("qan0a.lua"), "second");
}

TEST_F(MemoryFileSystemTest, StreamsReadFromTheHandlePosition) {
    ASSERT_TRUE(memory->PreloadFile("data.bin", "0123456789", 10));
    FileHandle handle;
    handle.Open("data.bin", kFileModeBinary, kFileKindStream);
    ASSERT_TRUE(memory->OpenStream(&handle));
    char out[8];
    // With 10 bytes of data, asking for 8 at position 8 gives the last 2. A read at the end or
    // past it succeeds with none; in unsigned numbers a plain 10 - 25 would wrap to a huge length.
    const struct {
        uint64_t position;
        uint64_t requested;
        std::string expect;
    } reads[] = {{0, 4, "0123"}, {8, 8, "89"}, {10, 4, ""}, {25, 4, ""}};
    for (const auto& r : reads) {
        handle.mPosition = r.position;
        handle.mRequested = r.requested;
        handle.mBuffer = reinterpret_cast<uint8_t*>(out);
        EXPECT_TRUE(memory->Seek(&handle));
        EXPECT_TRUE(memory->Read(&handle));
        EXPECT_EQ(std::string(out, handle.mLastRead), r.expect);
    }
    memory->Close(&handle);
    handle.Release();

    // Neither call is supported: each raises one assert, and they return 0 and false.
    AssertCounter asserts;
    EXPECT_EQ(memory->Tell(&handle), 0u);
    EXPECT_FALSE(memory->WriteFile(&handle));
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(log.Contains("Break at: "));
}

TEST_F(MemoryFileSystemTest, ArchivesPreloadAndUnloadByGroup) {
    ASSERT_TRUE(memory->PreloadFile("single.lua", "single", 6));
    const uint32_t first = Preload(testzip::ArchiveBytes({{"a.lua", "A1"}, {"b.lua", "B1"}, {"c/d.lua", "D1"}}));
    const uint32_t second = Preload(testzip::ArchiveBytes({{"b.lua", "B2"}, {"e.lua", "E2"}}));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(Load("b.lua"), "B1");  // the first copy stays
    EXPECT_EQ(Load("c/d.lua"), "D1");

    // A handle open on a file outlives the unloading of its group.
    FileHandle* held = OrvuFile::Open("a.lua", kFileModeBinary);
    EXPECT_TRUE(memory->UnloadGroup(first));
    EXPECT_FALSE(memory->UnloadGroup(first));
    // The bytes are read after the unload, so they must stay alive for as long as the handle is
    // open.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(OrvuFile::GetData(held)), 2), "A1");
    OrvuFile::Close(held);
    uint32_t status = 0;
    Load("a.lua", kFileModeBinary, &status);
    EXPECT_EQ(status, kFileStatusNotFound);
    EXPECT_EQ(Load("e.lua"), "E2");

    // Group 0 holds only the files preloaded one by one.
    EXPECT_TRUE(memory->UnloadGroup(MemoryFileSystem::kSingleFileGroup));
    EXPECT_FALSE(memory->IsPreloaded("single.lua"));
    EXPECT_TRUE(memory->IsPreloaded("e.lua"));
}

TEST_F(MemoryFileSystemTest, DamagedArchivesLeaveNothingBehind) {
    const std::string good = testzip::ArchiveBytes({{"x.lua", std::string(3000, 'x')}, {"y.lua", "why"}});
    std::vector<std::string> variants = testzip::DamagedCopies(good, 13, 7);
    std::string overstated = good;
    // The contents are intact here; only the declared size is off, 3001 for the 3000 bytes there
    // are.
    testzip::PatchDeclaredSize(overstated, "x.lua", 3001);
    variants.push_back(overstated);

    AssertCounter asserts;
    int failures = 0;
    for (const std::string& bytes : variants) {
        uint32_t group = Preload(bytes);
        if (group == FileSystem::kInvalidGroup) {
            ++failures;
            // Neither file may stay, even if only one of them was damaged: an archive loads as a
            // whole or not at all.
            EXPECT_FALSE(memory->IsPreloaded("x.lua"));
            EXPECT_FALSE(memory->IsPreloaded("y.lua"));
            continue;
        }
        // Whatever loads is the real content.
        if (memory->IsPreloaded("x.lua")) {
            EXPECT_EQ(Load("x.lua"), std::string(3000, 'x'));
        }
        if (memory->IsPreloaded("y.lua")) {
            EXPECT_EQ(Load("y.lua"), "why");
        }
        // Needed before the next copy: a leftover x.lua would count as already preloaded, and the
        // check would then read the old contents instead of the new.
        memory->UnloadGroup(group);
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(asserts.Count(), static_cast<uint64_t>(failures));  // one break report per failure
}

}  // namespace
