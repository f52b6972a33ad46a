/*
 * Checks how zip archives behave once they are mounted as file systems beside the plain data
 * folder. Each test writes its archives into the data folder, mounts them in front under the name
 * "DEV" and then reads members back through OrvuFile, as whole files or as streams. An archive has
 * to be on disk before it is mounted. The caller deletes a ZipFileSystem whose mount failed, while
 * a mounted one is left to OrvuFile and at most disabled.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/file_layer_fixture.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "systemlib/filesystem/zipfilesystem.h"
#include "systemlib/orvufile.h"

using testsupport::AssertCounter;
using testsupport::Data;
using testsupport::Load;
using testzip::Member;

namespace {

class ZipFileSystemTest : public testsupport::FileLayerTest {
protected:
    // Writes the archive into the data folder and mounts it at the front as "DEV=<relative>".
    ZipFileSystem* MountBundle(const std::string& relative, const std::vector<Member>& members) {
        testzip::WriteArchive(Sub("data/" + relative), members);
        auto* zip = new ZipFileSystem;
        if (!OrvuFile::Mount(zip, ("DEV=" + relative).c_str(), true)) {
            // A failed mount does not take the object over, so it is freed here and the caller
            // sees only null.
            delete zip;
            return nullptr;
        }
        return zip;
    }
};

TEST_F(ZipFileSystemTest, BundleInFrontOfTheDataFolderWins) {
    // The same path holds different text in the folder and in the archive, so the text that comes
    // back tells which of them served it.
    WriteData("scripts/main.lua", "from folder");
    WriteData("scripts/folder_only.lua", "folder only");
    WriteData("databundles/.keep", "");
    ZipFileSystem* bundle = MountBundle("databundles/scripts.zip", {{"scripts/main.lua", "from zip"},
                                                                    {"scripts/zip_only.lua", "zip only"},
                                                                    {"dup.lua", "first"},
                                                                    {"dup.lua", "second"}});
    ASSERT_NE(bundle, nullptr);
    EXPECT_STREQ(bundle->GetNameText(), "DEV");

    uint32_t status = 0;
    const struct {
        const char* path;
        const char* expect;
        uint32_t status;
    } cases[] = {{"scripts/main.lua", "from zip", kFileStatusReady},
                 {"scripts/zip_only.lua", "zip only", kFileStatusReady},
                 {"scripts/folder_only.lua", "folder only", kFileStatusReady},
                 {"dup.lua", "first", kFileStatusReady},  // the lower entry of a name stored twice
                 {"Scripts/zip_only.lua", "", kFileStatusNotFound}};
    // The last row differs from a stored name only in the case of one letter, and that is enough
    // for it not to be found.
    for (const auto& c : cases) {
        EXPECT_EQ(Load(c.path, kFileModeBinary, &status), c.expect) << c.path;
        EXPECT_EQ(status, c.status) << c.path;
    }

    // Zip loads are not shared: every open inflates again.
    FileHandle* a = OrvuFile::Open("scripts/main.lua", kFileModeBinary);
    FileHandle* b = OrvuFile::Open("scripts/main.lua", kFileModeBinary);
    // Compared while both handles are open; after a close, an equal address would prove nothing.
    EXPECT_NE(a, b);
    EXPECT_EQ(OrvuFile::GetData(a)[OrvuFile::GetSize(a)], 0);  // always terminated
    OrvuFile::Close(a);
    OrvuFile::Close(b);

    // A disabled archive stays mounted but is passed over, so the same path now reaches the
    // folder's copy.
    OrvuFile::SetFileSystemEnabled(bundle, false);
    EXPECT_EQ(Load("scripts/main.lua"), "from folder");

    auto* missing = new ZipFileSystem;
    EXPECT_EQ(OrvuFile::Mount(missing, "DEV=databundles/none.zip", true), nullptr);
    delete missing;
    ZipFileSystem plain;
    // Without "=" and a path after the name there is no archive to open, so Init refuses.
    EXPECT_FALSE(plain.Init("DEV"));
}

TEST_F(ZipFileSystemTest, MembersStreamButDoNotSeek) {
    WriteData("bundles/.keep", "");
    ASSERT_NE(MountBundle("bundles/b.zip", {{"text/lines.txt", "one\r\ntwo\nthree"},
                                            {"sound/music_main.fsb", "bank"},
                                            {"music/track.lua", "track"}}),
              nullptr);
    AssertCounter asserts;
    FileHandle* stream = OrvuFile::OpenStreamOn("text/lines.txt", kFileModeBinary, "DEV");
    ASSERT_EQ(OrvuFile::WaitForFile(stream), kFileStatusReady);
    // 5 bytes for "one\r\n", 4 for "two\n" and 5 for "three".
    EXPECT_EQ(OrvuFile::GetSize(stream), 14u);
    char buffer[32];
    ASSERT_NE(OrvuFile::Gets(stream, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "one\n");          // the carriage return is dropped ...
    EXPECT_EQ(OrvuFile::Tell(stream), 5u);  // ... and counted
    // The seek has no effect: the next three bytes are "two" from offset 5, not "one" from the
    // start.
    OrvuFile::Seek(stream, 0);
    OrvuFile::Read(stream, 3, buffer);
    EXPECT_EQ(std::string(buffer, OrvuFile::GetLastReadCount(stream)), "two");  // reads go on
    ASSERT_NE(OrvuFile::Gets(stream, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "\n");
    // A buffer of 3 takes two characters and the terminator, which leaves "ree" for the read
    // below.
    ASSERT_NE(OrvuFile::Gets(stream, buffer, 3), nullptr);
    EXPECT_STREQ(buffer, "th");
    OrvuFile::Read(stream, sizeof buffer, buffer);
    EXPECT_EQ(std::string(buffer, OrvuFile::GetLastReadCount(stream)), "ree");
    EXPECT_EQ(OrvuFile::Gets(stream, buffer, sizeof buffer), nullptr);
    OrvuFile::Close(stream);

    // Music banks and everything else close with their handles.
    for (const char* path : {"sound/music_main.fsb", "music/track.lua"}) {
        FileHandle* member = OrvuFile::OpenStreamOn(path, kFileModeBinary, "DEV");
        EXPECT_EQ(OrvuFile::WaitForFile(member), kFileStatusReady) << path;
        // Reads 2 of the member's 4 or 5 bytes, so the close comes in mid-member.
        OrvuFile::Read(member, 2, buffer);
        EXPECT_EQ(OrvuFile::Close(member), 0u);
    }
    // Checked before the write attempt below, so nothing that attempt raises is counted.
    EXPECT_EQ(asserts.Count(), 0u);

    // Streams may not be written, and whole files are not written into an archive.
    FileHandle* out = OrvuFile::OpenWriteStreamOn("x.txt", kFileModeBinary, "DEV");
    OrvuFile::Close(out);  // made by the data folder at the back, not the archive
    EXPECT_EQ(testsupport::ReadFile(Sub("data/x.txt")), "");
}

// Damaged archives and members fail their mount or their load, nothing more.
TEST_F(ZipFileSystemTest, CorruptAndTruncatedArchivesFailCleanly) {
    // Longer than the 512-byte block used below: streaming it whole takes seven full blocks and
    // one of 416 bytes.
    const std::string content(4000, 'z');
    const std::string good = testzip::ArchiveBytes({{"a.txt", content}, {"b.txt", "bee"}});
    WriteData("scripts/a.txt", "folder copy");
    std::filesystem::create_directories(Sub("data/damaged"));

    std::vector<std::string> variants = testzip::DamagedCopies(good, 11, 5);
    std::string overstated = good;
    // Declares 100 bytes more than the member really holds.
    testzip::PatchDeclaredSize(overstated, "a.txt", 4100);
    variants.push_back(overstated);
    std::string huge = good;
    // 16 below 2^32, so adding even a little to this size in 32 bits would wrap round to a tiny
    // one.
    testzip::PatchDeclaredSize(huge, "a.txt", 0xFFFFFFF0u);
    variants.push_back(huge);

    AssertCounter asserts;
    int mounted = 0;
    for (size_t i = 0; i < variants.size(); ++i) {
        std::string name = "damaged/v" + std::to_string(i) + ".zip";
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the mount reads them.
        std::ofstream(Sub("data/" + name), std::ios::binary) << variants[i];
        auto* zip = new ZipFileSystem;
        // Refusing a damaged archive outright is a valid result; only the variants that do mount
        // go on to the member checks.
        if (!OrvuFile::Mount(zip, ("DEV=" + name).c_str(), true)) {
            delete zip;
            continue;
        }
        ++mounted;
        for (const char* path : {"a.txt", "b.txt"}) {
            uint32_t status = 0;
            std::string data = Load(path, kFileModeBinary, &status);
            // Whatever is served is the real content; a damaged member is simply not found.
            if (status == kFileStatusReady) {
                EXPECT_EQ(data, std::string(path) == "a.txt" ? content : "bee") << name;
            } else {
                EXPECT_EQ(status, kFileStatusNotFound) << name;
            }
            FileHandle* stream = OrvuFile::OpenStreamOn(path, kFileModeBinary, "DEV");
            char block[512];
            // The first read comes before any look at the status, so streams that failed to open
            // are read too. The loop ends on a status other than ready or on an empty read, and
            // the content is not compared here.
            do {
                OrvuFile::Read(stream, sizeof block, block);
            } while (OrvuFile::WaitForFile(stream) == kFileStatusReady && OrvuFile::GetLastReadCount(stream) > 0);
            OrvuFile::Close(stream);
        }
        // Otherwise a member that the next variant cannot offer might be served by this one, still
        // mounted behind it.
        OrvuFile::SetFileSystemEnabled(zip, false);
    }
    // If every variant were refused, the checks in the loop would never have run and the test
    // would pass without proving anything.
    EXPECT_GT(mounted, 0);
    EXPECT_EQ(asserts.Count(), 0u);
}

}  // namespace
