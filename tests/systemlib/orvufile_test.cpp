/*
 * Exercises the file layer on real files: shared whole-file handles, streams, mounts, aliases,
 * workshop redirection and shutdown. A typical test writes files through the fixture, opens them
 * by relative path, waits for or reads the handle, compares the bytes and closes it. Mounts,
 * aliases, open handles and the store interface belong to the layer rather than to a test, so
 * tests that change aliases or the store interface put them back. Failures show up as a handle's
 * status or as captured log text, since even a missing file yields a handle that has to be closed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/disk_faults.h"
#include "support/file_layer_fixture.h"
#include "support/test_support.h"
#include "support/ugc_stub.h"
#include "systemlib/assert.h"
#include "systemlib/filesystem/localfilesystem.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/mutex.h"
#include "systemlib/orvufile.h"
#include "systemlib/storeplatform.h"

using testsupport::AssertCounter;
using testsupport::Data;
using testsupport::FileLayerTest;
using testsupport::Load;
using testsupport::LogCapture;
using testsupport::ReadFile;

namespace {

using OrvuFileTest = FileLayerTest;

TEST_F(OrvuFileTest, WholeFileOpensShareOnlyTheSameFileAndMode) {
    WriteData("scripts/main.lua", "print('data')");
    WriteData("a.lua", "lower");
    WriteData("A.lua", "upper");
    // Two paths with one case-insensitive hash.
    WriteData("ac0pq.lua", "first");
    WriteData("qan0a.lua", "second");
    // Checked first because the neighbour cases below prove nothing about hash collisions unless
    // the two names really collide.
    ASSERT_EQ(HashStringNoCase("ac0pq.lua"), HashStringNoCase("qan0a.lua"));

    FileHandle* first = OrvuFile::Open("scripts/main.lua", kFileModeBinary);
    FileHandle* second = OrvuFile::Open("scripts/main.lua", kFileModeBinary);
    EXPECT_EQ(first, second);
    EXPECT_EQ(OrvuFile::WaitForFile(first), kFileStatusReady);
    EXPECT_EQ(OrvuFile::GetSize(first), 13u);

    FileHandle* text = OrvuFile::Open("scripts/main.lua", kFileModeText);
    EXPECT_NE(text, first);
    // Index 13 lies just past the 13 bytes of the file, which is why GetSize must not be taken as
    // the length of the buffer in text mode.
    EXPECT_EQ(OrvuFile::GetData(text)[13], 0);  // text loads end with one zero byte
    EXPECT_EQ(OrvuFile::Close(text), 0u);

    // Close returns the references still left: two opens shared this handle, so the first close
    // gives 1 and the last gives 0.
    EXPECT_EQ(OrvuFile::Close(first), 1u);
    EXPECT_EQ(Data(second), "print('data')");  // still valid for the other reference
    EXPECT_EQ(OrvuFile::Close(second), 0u);

    const struct {
        const char* openFirst;
        const char* openSecond;
        const char* expectSecond;
    } neighbours[] = {{"a.lua", "A.lua", "upper"}, {"ac0pq.lua", "qan0a.lua", "second"}};
    // The first file stays open while the second is opened. A lookup that compared only the
    // case-insensitive hash would hand back the held handle, and the text would be "lower" or
    // "first" instead of the expected one.
    for (const auto& c : neighbours) {
        FileHandle* held = OrvuFile::Open(c.openFirst, kFileModeBinary);
        FileHandle* other = OrvuFile::Open(c.openSecond, kFileModeBinary);
        EXPECT_NE(held, other) << c.openSecond;
        EXPECT_EQ(Data(other), c.expectSecond);
        OrvuFile::Close(other);
        OrvuFile::Close(held);
    }
}

// A controller holding the file-system lock keeps every other thread's file operation waiting,
// while it still reads files itself.
TEST_F(OrvuFileTest, TheFileSystemLockHoldsOtherThreadsFiles) {
    WriteData("held.lua", "held");
    Mutex& lock = OrvuFile::GetFileSystemLock();
    // TryLock with a wait of 0 must succeed at once, before the reader thread exists, so that the
    // reader is certain to find the lock taken.
    ASSERT_TRUE(lock.TryLock(0));
    std::atomic<bool> loaded{false};
    std::thread reader([&] {
        EXPECT_EQ(Load("held.lua"), "held");
        loaded = true;
    });
    // This thread already owns the lock and the load takes it again, so the mutex has to be
    // re-entrant; otherwise the test would hang here.
    EXPECT_EQ(Load("held.lua"), "held");
    // The pause gives the reader time to reach the lock. A slow reader can only make the next
    // check pass, so timing cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(loaded);
    lock.Unlock();
    reader.join();
    EXPECT_TRUE(loaded);
}

TEST_F(OrvuFileTest, MissingFilesAndNullHandles) {
    AssertCounter asserts;
    FileHandle* missing = OrvuFile::Open("nowhere.lua", kFileModeBinary);
    // Failure to find a file is told by the status and not by a null handle, so callers have to
    // close this handle like any other.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(OrvuFile::WaitForFile(missing), kFileStatusNotFound);
    EXPECT_EQ(OrvuFile::GetData(missing), nullptr);
    EXPECT_EQ(OrvuFile::GetSize(missing), 0u);
    EXPECT_EQ(OrvuFile::Close(missing), 0u);

    // A folder is not a file.
    WriteData("folder/x", "");
    EXPECT_EQ(OrvuFile::WaitForFile(missing = OrvuFile::Open("folder", kFileModeBinary)), kFileStatusNotFound);
    OrvuFile::Close(missing);
    FileHandle* stream = OrvuFile::OpenStreamOn("nowhere.lua", kFileModeBinary, "DEV");
    EXPECT_EQ(OrvuFile::WaitForFile(stream), kFileStatusNotFound);
    char line[16];
    EXPECT_EQ(OrvuFile::Gets(stream, line, sizeof line), nullptr);
    // Reading from a stream that never opened must neither assert nor change its status, which is
    // checked again on the next line.
    OrvuFile::Read(stream, sizeof line, line);
    EXPECT_EQ(OrvuFile::WaitForFile(stream), kFileStatusNotFound);
    OrvuFile::Close(stream);
    EXPECT_EQ(asserts.Count(), 0u);

    // The all-ones value keeps a null handle apart from 0, which means that the last reference has
    // gone.
    EXPECT_EQ(OrvuFile::Close(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(OrvuFile::WaitForFile(nullptr), kFileStatusNullHandle);
    EXPECT_EQ(OrvuFile::Tell(nullptr), 0u);
    OrvuFile::Seek(nullptr, 3);
    EXPECT_EQ(OrvuFile::GetData(nullptr), nullptr);
    EXPECT_EQ(OrvuFile::GetSize(nullptr), 0u);
    // Six calls above were given null but only two of them assert; the others have to cope
    // quietly, so a new assert in one of them breaks this count.
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(log.Contains("Assert failure 'NULL != GetFileHandle(handle)'"));
}

TEST_F(OrvuFileTest, FrontBackAndDisabledMounts) {
    WriteData("scripts/main.lua", "data");
    WriteData("only_data.lua", "d");
    Write("patch/scripts/main.lua", "patch");

    auto* patch = new LocalFileSystem;
    // A successful mount hands back the same pointer and takes ownership, so nothing here deletes
    // it. The last argument places it ahead of the data folder, as the first case below shows.
    ASSERT_EQ(OrvuFile::Mount(patch, ("DEV=" + Sub("patch")).c_str(), true), patch);
    EXPECT_STREQ(patch->GetNameText(), "DEV");
    // The root is stored with a trailing slash that the mount spec did not have, so paths can be
    // appended directly.
    EXPECT_EQ(patch->GetRootFolder(), Sub("patch") + "/");

    const struct {
        bool patchEnabled;
        const char* path;
        const char* expect;
    } cases[] = {
        {true, "scripts/main.lua", "patch"}, {true, "only_data.lua", "d"}, {false, "scripts/main.lua", "data"}};
    // With the patch enabled, a path found in both folders comes from the patch, and one it lacks
    // falls through to the data folder. With the patch disabled it is skipped. Each case is
    // checked through a whole-file load and through a stream, since both must search the mounts in
    // the same order.
    for (const auto& c : cases) {
        OrvuFile::SetFileSystemEnabled(patch, c.patchEnabled);
        EXPECT_EQ(Load(c.path), c.expect) << c.path;
        FileHandle* stream = OrvuFile::OpenStreamOn(c.path, kFileModeBinary, "DEV");
        std::string got(OrvuFile::GetSize(stream), '\0');
        OrvuFile::Read(stream, static_cast<uint32_t>(got.size()), got.data());
        EXPECT_EQ(got, c.expect) << c.path;
        OrvuFile::Close(stream);
    }

    // Write streams go to the back file system, whatever is in front and whether it is enabled.
    OrvuFile::SetFileSystemEnabled(patch, true);
    OrvuFile::SetFileSystemEnabled(dataFs, false);
    FileHandle* out = OrvuFile::OpenWriteStreamOn("scripts/main.lua", kFileModeBinary, "DEV");
    ASSERT_EQ(OrvuFile::WaitForFile(out), kFileStatusReady);
    OrvuFile::Write(out, 7, "written");
    // After a write the same counter holds the bytes written.
    EXPECT_EQ(OrvuFile::GetLastReadCount(out), 7u);
    EXPECT_EQ(OrvuFile::Close(out), 0u);
    EXPECT_EQ(ReadFile(Sub("data/scripts/main.lua")), "written");
    EXPECT_EQ(ReadFile(Sub("patch/scripts/main.lua")), "patch");
    // The patch folder is enabled again here but has no such file, so nothing can serve the load.
    EXPECT_EQ(Load("only_data.lua").size(), 0u);  // the data folder is disabled for reads

    // A spec the file system cannot use leaves the caller owning it.
    WorkshopFileSystem refused;
    // This object lives on the stack, so a refused mount that was still kept would leave the layer
    // holding a pointer to a destroyed object.
    EXPECT_EQ(OrvuFile::Mount(&refused, "DEV=somewhere", true), nullptr);
}

TEST_F(OrvuFileTest, StreamsReadLinesAndBlocks) {
    WriteData("lines.txt", "first\r\nsecond\nthird");
    FileHandle* stream = OrvuFile::OpenStreamOn("lines.txt", kFileModeText, "DEV");
    ASSERT_EQ(OrvuFile::WaitForFile(stream), kFileStatusReady);
    // 19 is 7 for "first\r\n", 7 for "second\n" and 5 for "third". The position after two lines is
    // therefore 14, which is also where the block read below starts.
    EXPECT_EQ(OrvuFile::GetSize(stream), 19u);
    char line[64];
    ASSERT_NE(OrvuFile::Gets(stream, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "first\r\n");  // no line-end translation on this platform
    ASSERT_NE(OrvuFile::Gets(stream, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "second\n");
    EXPECT_EQ(OrvuFile::Tell(stream), 14u);
    OrvuFile::Seek(stream, 0);
    ASSERT_NE(OrvuFile::Gets(stream, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "first\r\n");
    // The count after Gets is the length of the line with its line end, without the terminator: 5
    // letters plus "\r\n" make 7.
    EXPECT_EQ(OrvuFile::GetLastReadCount(stream), 7u);

    char block[8];
    OrvuFile::Seek(stream, 14);
    OrvuFile::Read(stream, sizeof block, block);
    // Asking for 8 bytes with 5 left is not an error: the status stays ready and only the count
    // tells of the short read. The next read at the end gives 0, and Gets gives null.
    EXPECT_EQ(OrvuFile::WaitForFile(stream), kFileStatusReady);
    // Read adds no terminator to the block, so the string has to be built from the count.
    EXPECT_EQ(std::string(block, OrvuFile::GetLastReadCount(stream)), "third");
    EXPECT_EQ(OrvuFile::Tell(stream), 19u);
    OrvuFile::Read(stream, sizeof block, block);
    EXPECT_EQ(OrvuFile::GetLastReadCount(stream), 0u);
    EXPECT_EQ(OrvuFile::Gets(stream, line, sizeof line), nullptr);
    OrvuFile::Close(stream);

    // Whole text files keep their bytes and get a terminator; empty files load as ready.
    uint32_t status = 0;
    EXPECT_EQ(Load("lines.txt", kFileModeText, &status), "first\r\nsecond\nthird");
    EXPECT_EQ(status, kFileStatusReady);
    WriteData("empty.txt", "");
    FileHandle* empty = OrvuFile::Open("empty.txt", kFileModeBinary);
    EXPECT_EQ(OrvuFile::WaitForFile(empty), kFileStatusReady);
    EXPECT_EQ(OrvuFile::GetSize(empty), 0u);
    // A non-null pointer with size 0 tells an empty file from a missing one, whose data pointer is
    // null.
    EXPECT_NE(OrvuFile::GetData(empty), nullptr);
    OrvuFile::Close(empty);
}

TEST_F(OrvuFileTest, AliasesApplyToStreamOpensOnly) {
    WriteData("a.lua", "A");
    WriteData("b.lua", "B");
    // The buffer starts zeroed and at most one byte is read, so the text is terminated, and a
    // stream that failed to open comes back as an empty string.
    auto streamText = [](const char* path) {
        FileHandle* s = OrvuFile::OpenStreamOn(path, kFileModeBinary, "DEV");
        char buffer[4] = {};
        OrvuFile::Read(s, 1, buffer);
        OrvuFile::Close(s);
        return std::string(buffer);
    };
    OrvuFile::SetFileSystemAlias("a.lua", "b.lua");
    // This alias differs from the first only in letter case and must not displace it: the stream
    // below still reads b.lua, not missing.lua.
    OrvuFile::SetFileSystemAlias("A.LUA", "missing.lua");
    EXPECT_EQ(streamText("a.lua"), "B");
    EXPECT_EQ(Load("a.lua"), "A");
    OrvuFile::ClearFileSystemAliases();
    EXPECT_EQ(streamText("a.lua"), "A");
}

TEST_F(OrvuFileTest, WriteStreamsReplaceFilesOnlyWhenComplete) {
    WriteData("save.txt", "previous");
    FileHandle* out = OrvuFile::OpenWriteStreamOn("save.txt", kFileModeText, "DEV");
    // A write stream starts empty even though the file it will replace holds 8 bytes.
    EXPECT_EQ(OrvuFile::GetSize(out), 0u);
    OrvuFile::Write(out, 3, "abc");
    // Going back to offset 1 overwrites one byte without cutting off the rest, so "abc" becomes
    // "aXc" and keeps its length of 3.
    OrvuFile::Seek(out, 1);
    OrvuFile::Write(out, 1, "X");
    EXPECT_EQ(ReadFile(Sub("data/save.txt")), "previous");  // in place only once closed
    OrvuFile::Close(out);
    EXPECT_EQ(ReadFile(Sub("data/save.txt")), "aXc");

    std::string big(256 * 1024, 'y');
    {
        LogCapture quiet;
        // The 262144-byte write cannot fit under the 4096-byte limit. Close runs while the limit
        // is still in force, so the failure must be noticed by then and the old contents kept.
        testdisk::FileSizeLimit limit(4096);
        out = OrvuFile::OpenWriteStreamOn("save.txt", kFileModeBinary, "DEV");
        OrvuFile::Write(out, static_cast<uint32_t>(big.size()), big.data());
        OrvuFile::Close(out);
        EXPECT_TRUE(quiet.Contains("Could not write"));
    }
    EXPECT_EQ(ReadFile(Sub("data/save.txt")), "aXc");

    // A whole-buffer write creates the folders it needs.
    FileHandle handle;
    handle.Open("new/folder/file.bin", kFileModeBinary, kFileKindWholeFile);
    handle.mBuffer = reinterpret_cast<uint8_t*>(big.data());
    // The size on the handle bounds the write, so only 10 bytes of the much larger buffer reach
    // the file.
    handle.mSize = 10;
    EXPECT_TRUE(dataFs->WriteFile(&handle));
    EXPECT_EQ(handle.GetStatus(), kFileStatusReady);
    EXPECT_EQ(ReadFile(Sub("data/new/folder/file.bin")), big.substr(0, 10));
    handle.SetPath("plain.bin");
    EXPECT_TRUE(dataFs->WriteFile(&handle));
    EXPECT_EQ(ReadFile(Sub("data/plain.bin")), big.substr(0, 10));
    // The buffer belongs to the string big, so the handle has to let go of it before Release;
    // otherwise it could free memory it does not own.
    handle.mBuffer = nullptr;
    handle.Release();
}

TEST_F(OrvuFileTest, LayerLifecycleAndReports) {
    AssertCounter asserts;
    OrvuFile::Settings other;
    other.handleBlockCount = 1;
    EXPECT_TRUE(OrvuFile::Initialize(other));  // keeps the first pool and mounts
    WriteData("x.lua", "x");
    EXPECT_EQ(Load("x.lua"), "x");

    FileHandle* stream = OrvuFile::OpenStreamOn("x.lua", kFileModeBinary, "ELSEWHERE");
    EXPECT_EQ(asserts.Count(), 1u);  // reported, then the open goes on with that name
    EXPECT_EQ(OrvuFile::WaitForFile(stream), kFileStatusNotFound);
    OrvuFile::Close(stream);

    EXPECT_EQ(dataFs->PreloadArchive(0, nullptr), FileSystem::kInvalidGroup);
    EXPECT_TRUE(log.Contains("- Unsupported"));

    // Shutting down with a handle still open reports it and returns it to the pool.
    FileHandle* left = OrvuFile::Open("x.lua", kFileModeBinary);
    // Waiting first means Shutdown meets a finished load, so the report is about the open handle
    // alone. The pointer must not be used once Shutdown has returned it to the pool.
    ASSERT_EQ(OrvuFile::WaitForFile(left), kFileStatusReady);
    OrvuFile::Shutdown();
    EXPECT_TRUE(log.Contains("Assert failure '0 == sOpenHandles->size()'"));
    EXPECT_FALSE(OrvuFile::IsInitialized());
    // A second call finds the layer already down and has to return without touching what the first
    // one released.
    OrvuFile::Shutdown();
}

TEST_F(OrvuFileTest, FourReadersShareTheLayer) {
    constexpr int kFiles = 8;
    // Each file has its own letter and its own length, from 1000 to 1259 bytes, so data or a size
    // taken from the wrong file counts as a mismatch.
    for (int i = 0; i < kFiles; ++i) WriteData("f" + std::to_string(i), std::string(1000 + i * 37, char('a' + i)));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([t, &mismatches] {
            // 97 divides none of the file lengths, so every stream ends on a short read. For f0
            // that is ten blocks of 97, one of 30, then the 0 that ends the loop.
            char block[97];
            for (int round = 0; round < 200; ++round) {
                // The offset starts the threads on different files, f0 to f3 in round 0, while
                // over the rounds all of them go through the same eight, so opens of one file can
                // overlap.
                int i = (round + t) % kFiles;
                std::string path = "f" + std::to_string(i);
                std::string expect(1000 + i * 37, char('a' + i));
                if (Load(path.c_str()) != expect) ++mismatches;
                FileHandle* stream = OrvuFile::OpenStreamOn(path.c_str(), kFileModeBinary, "DEV");
                size_t total = 0;
                do {
                    OrvuFile::Read(stream, sizeof block, block);
                    total += OrvuFile::GetLastReadCount(stream);
                } while (OrvuFile::GetLastReadCount(stream) > 0);
                if (total != expect.size()) ++mismatches;
                OrvuFile::Close(stream);
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// A store stand-in that counts what it is asked.
class FakeUGC : public testsupport::StubStoreUGC {
public:
    // The ids stand for the cases tested below: 123 is usable, 7 is a legacy item, 8 is still
    // downloading, 9 is installed without a folder, and other ids are unknown.
    uint32_t GetItemState(uint64_t id) override {
        ++stateQueries;
        return id == 123 ? kStoreItemStateSubscribed | kStoreItemStateInstalled
               : id == 7 ? kStoreItemStateSubscribed | kStoreItemStateInstalled | kStoreItemStateLegacyItem
               : id == 8 ? kStoreItemStateSubscribed | kStoreItemStateDownloading
               : id == 9 ? kStoreItemStateInstalled
                         : kStoreItemStateNone;
    }
    // Item 9 fails here although its state says installed, which gives the case where the store
    // cannot name the folder.
    bool GetItemInstallInfo(uint64_t id, uint64_t*, char* folder, uint32_t size, uint32_t*) override {
        if (id != 123) return false;
        std::snprintf(folder, size, "%s", installFolder.c_str());
        return true;
    }
    std::string installFolder;
    int stateQueries = 0;
};

TEST_F(OrvuFileTest, WorkshopPathsRedirectToTheStoreFolder) {
    FakeUGC ugc;
    ugc.installFolder = Sub("store/123");
    Write("store/123/modmain.lua", "from store");
    Write("store/123/scripts/x.lua", "store x");
    // This file is where store/123/../../secret.txt leads, so a redirect that let the path climb
    // would load it and not merely miss.
    Write("secret.txt", "outside");
    SetStoreUGC(&ugc);

    EXPECT_EQ(Load("../mods/workshop-123/modmain.lua"), "from store");
    EXPECT_EQ(Load("../mods/workshop-123/scripts/x.lua"), "store x");
    EXPECT_EQ(ugc.stateQueries, 1);  // the folder is remembered

    const char* unresolved[] = {
        "../mods/workshop-7/modmain.lua",         // legacy item
        "../mods/workshop-8/modmain.lua",         // subscribed, not installed
        "../mods/workshop-9/modmain.lua",         // installed, but the store cannot name the folder
        "../mods/workshop-abc/x.lua",             // no id
        "../mods/workshop-18446744073709551739/modmain.lua",  // 2^64 + 123: no id, not item 123
        "../mods/workshop-123",                   // no folder part
        "../mods/workshop-123/../../secret.txt",  // climbs out of the item's folder
    };
    for (const char* path : unresolved) {
        uint32_t status = 0;
        Load(path, kFileModeBinary, &status);
        EXPECT_EQ(status, kFileStatusNotFound) << path;
    }
    // State 4 is what the fake reports for item 9, installed and nothing else; the failed folder
    // lookup has to be logged with it.
    EXPECT_TRUE(log.Contains("state: 4 success: false, nPublishedFileID: 9"));

    // A mod folder beside the data folder wins, and the store is not asked.
    Write("mods/workshop-123/modmain.lua", "local copy");
    ugc.stateQueries = 0;
    EXPECT_EQ(Load("../mods/workshop-123/modmain.lua"), "local copy");
    Write("mods/workshop-55/modmain.lua", "local 55");
    EXPECT_EQ(Load("../mods/workshop-55/modmain.lua"), "local 55");
    EXPECT_EQ(ugc.stateQueries, 0);

    // Streams redirect the same way; write streams are redirected before they are made.
    std::filesystem::remove_all(Sub("mods/workshop-123"));
    FileHandle* stream = OrvuFile::OpenStreamOn("../mods/workshop-123/modmain.lua", kFileModeBinary, "DEV");
    EXPECT_EQ(OrvuFile::WaitForFile(stream), kFileStatusReady);
    // The handle carries the redirected path, not the one the caller asked for.
    EXPECT_EQ(std::string(stream->mPath), Sub("store/123/modmain.lua"));
    OrvuFile::Close(stream);
    FileHandle* out = OrvuFile::OpenWriteStreamOn("../mods/workshop-123/written.txt", kFileModeBinary, "DEV");
    OrvuFile::Write(out, 2, "ok");
    OrvuFile::Close(out);
    EXPECT_EQ(ReadFile(Sub("store/123/written.txt")), "ok");
    // The fake is a local object, so the global pointer to it has to be cleared before the test
    // returns.
    SetStoreUGC(nullptr);
}

}  // namespace
