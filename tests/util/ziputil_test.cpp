/*
 * Tests zip reading and writing: the memory cursor with minizip's callback signatures, archives
 * written by ZipWriter and read back by member name, members whose declared size or data is wrong,
 * and exact name lookup in libzip archives. Archives from OpenMemoryArchive are minizip handles
 * and end with unzClose. Those from OpenZipArchive are libzip handles and end with zip_discard,
 * which drops them without writing changes. The two kinds of handle cannot be exchanged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/zip_builder.h"
#include "util/zip/ziphash.h"
#include "util/ziputil.h"

using testsupport::TempDir;
using testzip::Member;

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ZipMemoryIO, CursorReadsAndSeeksInsideTheBlock) {
    // 29 characters and the terminator fill the 30 bytes, so the last byte read is zero.
    // Comparisons need an explicit length for that reason.
    const char block[30] = "0123456789abcdefghijklmnopqrs";
    ZipMemoryRange range{block, 30};
    // The cursor opens for reading only: a mode with the write bit gives null, even when the read
    // bit is set as well.
    EXPECT_EQ(ZipMemoryIO::Open(nullptr, &range, ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_CREATE), nullptr);
    EXPECT_EQ(ZipMemoryIO::Open(nullptr, &range, ZLIB_FILEFUNC_MODE_READWRITEFILTER), nullptr);
    voidpf cursor = ZipMemoryIO::Open(nullptr, &range, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    ASSERT_NE(cursor, nullptr);

    char out[20];
    EXPECT_EQ(ZipMemoryIO::Seek(nullptr, cursor, 20, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(ZipMemoryIO::Read(nullptr, cursor, out, 20), 10u);  // 10 left
    EXPECT_EQ(std::string(out, 10), std::string(block + 20, 10));
    EXPECT_EQ(ZipMemoryIO::Tell(nullptr, cursor), 30u);
    EXPECT_EQ(ZipMemoryIO::Read(nullptr, cursor, out, 20), 0u);

    EXPECT_EQ(ZipMemoryIO::Seek(nullptr, cursor, 0, ZLIB_FILEFUNC_SEEK_END), 0);
    EXPECT_EQ(ZipMemoryIO::Tell(nullptr, cursor), 30u);
    // 30 - 4 gives 26. An offset of 31 from the end would lie before the block, and 26 + 5 would
    // lie one past its end. Position 30 itself is allowed, and reads there return 0.
    EXPECT_EQ(ZipMemoryIO::Seek(nullptr, cursor, 4, ZLIB_FILEFUNC_SEEK_END), 0);  // counted backwards
    EXPECT_EQ(ZipMemoryIO::Tell(nullptr, cursor), 26u);
    EXPECT_EQ(ZipMemoryIO::Seek(nullptr, cursor, 31, ZLIB_FILEFUNC_SEEK_END), ZipMemoryIO::kSeekOutOfRange);
    EXPECT_EQ(ZipMemoryIO::Seek(nullptr, cursor, 5, ZLIB_FILEFUNC_SEEK_CUR), ZipMemoryIO::kSeekOutOfRange);
    EXPECT_EQ(ZipMemoryIO::Seek(nullptr, cursor, 31, ZLIB_FILEFUNC_SEEK_SET), ZipMemoryIO::kSeekOutOfRange);
    EXPECT_EQ(ZipMemoryIO::Tell(nullptr, cursor), 26u);  // failures leave the cursor
    EXPECT_EQ(ZipMemoryIO::Seek(nullptr, cursor, 0, 7), ZipMemoryIO::kSeekBadOrigin);
    EXPECT_EQ(ZipMemoryIO::Write(nullptr, cursor, out, 5), 5u);
    EXPECT_EQ(ZipMemoryIO::Close(nullptr, cursor), 0);
}

TEST(ZipUtil, WrittenArchivesReadBackFromMemory) {
    TempDir dir;
    dir.Write("source.txt", "file contents");
    const std::string plain(300, 'p');
    ZipWriter writer;
    ASSERT_TRUE(writer.Open(dir.Sub("out.zip")));
    EXPECT_TRUE(writer.AddFile(dir.Sub("source.txt"), "docs/source.txt", true, true));
    // A missing source file fails this call only; the members added afterwards and Close still
    // succeed.
    EXPECT_FALSE(writer.AddFile(dir.Sub("missing.txt"), "missing.txt", false, true));
    EXPECT_TRUE(writer.AddBuffer(plain.data(), "plain.bin", static_cast<uint32_t>(plain.size()), false));
    EXPECT_TRUE(writer.AddBuffer("", "empty", 0, true));
    EXPECT_TRUE(writer.Close());

    std::string bytes = testsupport::ReadFile(dir.Sub("out.zip"));
    EXPECT_NE(bytes.find(plain), std::string::npos);  // level 0 keeps the bytes as they are

    unzFile archive = OpenMemoryArchive(bytes.data(), bytes.size());
    ASSERT_NE(archive, nullptr);
    // The vector starts filled and is reused, so each read has to replace the old content. The
    // empty member shows this best, as it must leave nothing of the 300 bytes before it.
    std::vector<uint8_t> data{1, 2, 3};
    EXPECT_TRUE(ReadUnzipEntry(archive, "docs/source.txt", data));
    EXPECT_EQ(Text(data), "file contents");
    EXPECT_TRUE(ReadUnzipEntry(archive, "plain.bin", data));
    EXPECT_EQ(Text(data), plain);
    EXPECT_TRUE(ReadUnzipEntry(archive, "empty", data));
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(ReadUnzipEntry(archive, "Docs/Source.txt", data));  // letter case counts
    EXPECT_FALSE(ReadUnzipEntry(archive, "missing.txt", data));
    unzClose(archive);
    // Ten bytes cannot hold even the end record of a zip archive, which takes at least 22.
    EXPECT_EQ(OpenMemoryArchive(bytes.data(), 10), nullptr);
}

// A member must deliver exactly what it declares: no zero padding for a short member, no silent
// cut of a long one, and a checksum that holds.
TEST(ZipUtil, MembersThatDoNotMatchTheirDeclarationFail) {
    const std::string content(1000, 'a');
    struct Case {
        const char* what;
        uint32_t declared;  // 0: unchanged
        bool corruptData;
    } cases[] = {{"declares more than it holds", 1010, false},
                 {"declares less than it holds", 990, false},
                 {"declares an impossible size", 0x7FFFFFFF, false},
                 {"damaged data", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = testzip::ArchiveBytes({{"a.txt", content}, {"ok.txt", "fine"}});
        if (c.declared) testzip::PatchDeclaredSize(bytes, "a.txt", c.declared);
        // Flips four bits of one byte in the member's data and leaves the headers alone, so the
        // failure has to come from the data itself.
        if (c.corruptData) bytes[testzip::DataOffset(bytes, "a.txt") + 3] ^= 0x55;
        unzFile archive = OpenMemoryArchive(bytes.data(), bytes.size());
        ASSERT_NE(archive, nullptr);
        std::vector<uint8_t> data;
        EXPECT_FALSE(ReadUnzipEntry(archive, "a.txt", data));
        // No partial content may remain after a failure. The next read also shows that one bad
        // member does not block the others in the same open archive.
        EXPECT_TRUE(data.empty());
        EXPECT_TRUE(ReadUnzipEntry(archive, "ok.txt", data));
        unzClose(archive);
    }
}

TEST(ZipNameIndex, LookupsAreExactAndLeaveNoError) {
    TempDir dir;
    // The index is the position in this list, counted from 0 and including the directory entry.
    // "dup.lua" stands at 3 and 5, and the lookup returns the first.
    testzip::WriteArchive(dir.Sub("dup.zip"), {{"scripts/", ""},
                                               {"scripts/main.lua", "main"},
                                               {"a.lua", "a"},
                                               {"dup.lua", "first"},
                                               {"b.lua", "b"},
                                               {"dup.lua", "second"}});
    // Starts at -1 so that a successful open is seen to write ZIP_ER_OK.
    int error = -1;
    zip_t* archive = OpenZipArchive(dir.Sub("dup.zip"), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(error, ZIP_ER_OK);

    const struct {
        const char* name;
        zip_int64_t index;
    } cases[] = {{"dup.lua", 3},   {"scripts/main.lua", 1}, {"Scripts/main.lua", -1},
                 {"main.lua", -1}, {"scripts/", 0},         {"scripts", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(ZipNameIndex::Lookup(archive, c.name), c.index) << c.name;
        // libzip's own name search records an error on a miss. Lookup must leave none behind, or a
        // later check of the archive would report a failure that did not happen.
        EXPECT_EQ(zip_error_code_zip(zip_get_error(archive)), ZIP_ER_OK) << c.name;
    }
    zip_discard(archive);

    testsupport::AssertCounter asserts;
    EXPECT_EQ(ZipNameIndex::Lookup(nullptr, "x"), ZipNameIndex::kMissing);
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(ZipNameIndex, ArchivesOpenByStoragePath) {
    TempDir docs;
    const char* old = std::getenv("XDG_DOCUMENTS_DIR");
    // Copied before setenv, which may invalidate the text that getenv returned; the old pointer
    // serves later only to tell whether the variable was set.
    std::string previous = old ? old : "";
    ::setenv("XDG_DOCUMENTS_DIR", docs.Path().c_str(), 1);
    docs.Write("Orvu/other.txt", "");
    testzip::WriteArchive(docs.Sub("Orvu/save.zip"), {{"x", "y"}});
    int error = 0;
    // The "APP:" path resolves below the documents directory set above, so it names the archive
    // just written.
    zip_t* archive = OpenZipArchive("APP:Orvu/save.zip", 0, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ZipNameIndex::Lookup(archive, "x"), 0);
    zip_discard(archive);
    // Without the create flag, a missing archive is an error and no new one is started.
    EXPECT_EQ(OpenZipArchive("APP:Orvu/missing.zip", 0, &error), nullptr);
    EXPECT_EQ(error, ZIP_ER_NOENT);
    EXPECT_FALSE(ZipErrorText(error, 0).empty());
    // A variable that was not set is removed again, since an empty value is not the same as none.
    if (old) {
        ::setenv("XDG_DOCUMENTS_DIR", previous.c_str(), 1);
    } else {
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }
}

}  // namespace
