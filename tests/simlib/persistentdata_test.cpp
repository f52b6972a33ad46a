// Persistent-data strings: the exact header, both body forms, the readers' rules, and which
// files a script may load by path.
#include "simlib/persistentdata.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "util/compressedstring.h"

namespace {

TEST(PersistentDataTest, HeaderIsExactlyElevenCharacters) {
    EXPECT_EQ(EncodePersistentData("abc", false), std::string("ORVU     1 abc"));
    EXPECT_EQ(EncodePersistentData("abc", true), "ORVU     1D" + CompressString("abc"));
    EXPECT_EQ(EncodePersistentData("", false), "ORVU     1 ");
    // Texts end at their first zero byte.
    EXPECT_EQ(EncodePersistentData(std::string("ab\0cd", 5), false), "ORVU     1 ab");
}

TEST(PersistentDataTest, EncodedTextsDecodeToWhatWasGiven) {
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "{x=" + std::to_string(i) + "},";
    for (const std::string& text : {std::string(), std::string("abc"), std::string("ORVU     1 nested"), big}) {
        for (bool compress : {false, true}) {
            std::string encoded = EncodePersistentData(text, compress);
            EXPECT_EQ(DecodePersistentData(encoded), text) << compress;
            EXPECT_EQ(DecodeUserFileData(encoded), text) << compress;
        }
    }
    EXPECT_LT(EncodePersistentData(big, true).size(), big.size() / 2);
}

TEST(PersistentDataTest, ReadersPassTextsWithoutTheHeaderThrough) {
    struct Case {
        std::string text, decoded;
    } cases[] = {
        {"ORVU     1 hi", "hi"},
        {"ORV", "ORV"},
        {"plain text", "plain text"},
        {"orvu     1 hi", "orvu     1 hi"},  // the magic is case-sensitive
        {"ORVU     1", ""},                  // the bare header: no flag, empty body
        {"ORVUxxxxxx hi", "hi"},             // the version digits are not checked
        {"ORVU     1Dnot base64!", ""},      // a broken compressed body decodes to nothing
    };
    testsupport::LogCapture log;
    for (const Case& c : cases) EXPECT_EQ(DecodePersistentData(c.text), c.decoded) << c.text;
}

TEST(PersistentDataTest, UserFilesWithoutTheHeaderAreOneCompressedText) {
    EXPECT_EQ(DecodeUserFileData(CompressString("level data")), "level data");
    testsupport::LogCapture log;
    EXPECT_EQ(DecodeUserFileData("hello"), "");
}

TEST(PersistentDataTest, UserFilePathsStayInsideTheDataAndStorageFolders) {
    const std::string root = "APP:Orvu/";
    struct Case {
        const char* path;
        bool allowed;
    } cases[] = {
        {"scripts/level.txt", true},
        {"../mods/mymod/data.txt", true},
        {"APP:Orvu//Gloamreach/client_save/profile", true},
        {"APP:Orvu/x", true},
        {"../secret.txt", false},
        {"/etc/passwd", false},
        {"APP:Orvu//../../.ssh/id_rsa", false},
        {"APP:Other/x", false},
        {"APP:Orvux/file", false},
        {"C:\\Windows\\win.ini", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUserFilePathAllowed(c.path, root), c.allowed) << c.path;
    // The storage root resolved for the disk is accepted as well.
    const std::string disk = testsupport::TempDir().Path();
    EXPECT_TRUE(IsUserFilePathAllowed(disk + "/Gloamreach/x", disk + "/"));
    EXPECT_FALSE(IsUserFilePathAllowed(disk + "/../x", disk + "/"));
    EXPECT_FALSE(IsUserFilePathAllowed(std::string("ok\0/../../x", 11), root));
}

TEST(PersistentDataTest, LoadUserFileReadsAllowedFilesAndRefusesEscapes) {
    testsupport::TempDir dir;
    const std::string root = dir.Path() + "/";
    dir.Write("Gloamreach/plain", "ORVU     1 plain body");
    dir.Write("Gloamreach/packed", EncodePersistentData("packed body", true));
    dir.Write("Gloamreach/bare", CompressString("bare body"));
    const std::string secret = testsupport::TempDir().Path();  // a folder outside the root

    testsupport::LogCapture log;
    std::string out;
    ASSERT_TRUE(LoadUserFile(root + "/Gloamreach/plain", root, out));
    EXPECT_EQ(out, "plain body");
    ASSERT_TRUE(LoadUserFile(root + "/Gloamreach/packed", root, out));
    EXPECT_EQ(out, "packed body");
    ASSERT_TRUE(LoadUserFile(root + "Gloamreach/bare", root, out));
    EXPECT_EQ(out, "bare body");

    EXPECT_FALSE(LoadUserFile(root + "Gloamreach/missing", root, out));
    EXPECT_FALSE(log.Contains("LoadUserFile: ["));
    out = "stale";
    EXPECT_FALSE(
        LoadUserFile(root + "../" + dir.Path().substr(dir.Path().rfind('/') + 1) + "/Gloamreach/plain", root, out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(LoadUserFile("/etc/hostname", root, out));
    EXPECT_EQ(log.Count("is outside the data and storage folders"), 2u);
}

}  // namespace
