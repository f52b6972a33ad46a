// Drosk files: the transform, loading into the in-memory file system, string tables, refusals.
#include "gamelib/droskloader.h"

#include <gtest/gtest.h>

#include "support/file_layer_fixture.h"
#include "systemlib/filesystem/memoryfilesystem.h"

namespace {

// Covers Drosk loading end to end. This helper puts Descramble over a copy of its text, and since
// the transform undoes itself, the tests use the same call to prepare scrambled files that the
// loader then has to turn back. The fixture mounts a MemoryFileSystem, LoadFile fills it from the
// data folder's drosk/ tree, and ReadStrings takes its input from drosk/strings/ and hands back
// text without that mount.
std::string Scrambled(std::string text, std::string_view key) {
    Drosk::Descramble(reinterpret_cast<uint8_t*>(text.data()), text.size(), key);
    return text;
}

TEST(DroskTransformTest, IsItsOwnInverseAndDependsOnTheKey) {
    const std::string plain = "return { name = \"drosk\", values = {1, 2, 3} }";
    const std::string once = Scrambled(plain, "key-one");
    EXPECT_NE(once, plain);
    EXPECT_EQ(Scrambled(once, "key-one"), plain);
    EXPECT_NE(Scrambled(plain, "key-two"), once);
    // The two keys differ in their last character only, so a near miss must not restore the text.
    EXPECT_NE(Scrambled(once, "key-onf"), plain);
    EXPECT_EQ(Scrambled(Scrambled(plain, ""), ""), plain);
}

class DroskLoaderTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        testsupport::FileLayerTest::SetUp();
        drosk = new MemoryFileSystem;
        ASSERT_EQ(OrvuFile::Mount(drosk, "DEV=DROSK", true), drosk);
    }
    MemoryFileSystem* drosk = nullptr;  // owned by the file layer
};

TEST_F(DroskLoaderTest, DescrambledFilesShadowTheDataFolderAndTheFirstLoadStays) {
    WriteData("drosk/images/a.xml", Scrambled("<first/>", "k"));
    WriteData("images/a.xml", "<on disk/>");
    ASSERT_TRUE(Drosk::LoadFile(*drosk, "images/a.xml", "k"));
    EXPECT_EQ(testsupport::Load("images/a.xml"), "<first/>");

    WriteData("drosk/images/a.xml", Scrambled("<second/>", "k"));
    // The scrambled file on disk has changed, but the path is already loaded: the call reports
    // false and the earlier contents stay.
    EXPECT_FALSE(Drosk::LoadFile(*drosk, "images/a.xml", "k"));
    EXPECT_EQ(testsupport::Load("images/a.xml"), "<first/>");
}

TEST_F(DroskLoaderTest, StringTablesComeBackWholeAndEmptyOrMissingFilesLoadNothing) {
    // The length 21 is given because the table holds a NUL: 15 characters, the NUL, 4 for the tail
    // and the literal's own terminator. A reader that stopped at the first NUL would return 15.
    const std::string table = std::string("STRINGS = {\"a\"}\0tail", 21);
    WriteData("drosk/strings/en.lua", Scrambled(table, "lang"));
    std::string text;
    ASSERT_TRUE(Drosk::ReadStrings("en.lua", "lang", text));
    EXPECT_EQ(text, table);

    WriteData("drosk/strings/empty.lua", "");
    EXPECT_FALSE(Drosk::ReadStrings("empty.lua", "lang", text));
    EXPECT_FALSE(Drosk::LoadFile(*drosk, "missing.bin", "k"));
    EXPECT_TRUE(log.Contains("[Warning] Drosk filesize is 0: drosk/strings/empty.lua"));
    // A missing file gives the same zero-size warning as an empty one.
    EXPECT_TRUE(log.Contains("[Warning] Drosk filesize is 0: drosk/missing.bin"));
    EXPECT_FALSE(drosk->IsPreloaded("missing.bin"));
}

TEST_F(DroskLoaderTest, NamesThatLeaveTheirFolderAreRefused) {
    Write("secret.txt", "secret");
    std::string text;
    // From drosk/strings/ two steps up reach the data folder and the third leaves it.
    EXPECT_FALSE(Drosk::ReadStrings("../../../secret.txt", "k", text));
    EXPECT_FALSE(Drosk::LoadFile(*drosk, "../../../secret.txt", "k"));
    EXPECT_FALSE(Drosk::LoadFile(*drosk, "/etc/hostname", "k"));
    EXPECT_FALSE(drosk->IsPreloaded("../../../secret.txt"));
}

}  // namespace
