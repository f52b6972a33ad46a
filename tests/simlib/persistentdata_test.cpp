// Persistent-data strings: the exact header, both body forms, the readers' rules, and which
// files a script may load by path.
#include "simlib/persistentdata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"
#include "util/compressedstring.h"

namespace {

// The header is the four letters, a version padded to six characters and one flag: a space for a
// plain body or D for a compressed one.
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
    // The third text looks like encoded data itself, so decoding must take off one header and no
    // more.
    for (const std::string& text : {std::string(), std::string("abc"), std::string("ORVU     1 nested"), big}) {
        for (bool compress : {false, true}) {
            std::string encoded = EncodePersistentData(text, compress);
            EXPECT_EQ(DecodePersistentData(encoded), text) << compress;
            // With the header present both readers give the same text; they differ only when it is
            // missing.
            EXPECT_EQ(DecodeUserFileData(encoded), text) << compress;
        }
    }
    EXPECT_LT(EncodePersistentData(big, true).size(), big.size() / 2);
}

TEST(PersistentDataTest, ReadersPassTextsWithoutTheHeaderThrough) {
    // The "xxxxxx" row shows that a matching magic is enough: 4 letters, 6 unchecked characters
    // and the flag are dropped, which leaves "hi".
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
    // Without the header this reader takes the text as compressed data, and "hello" does not
    // decode. DecodePersistentData would return such a text unchanged.
    EXPECT_EQ(DecodeUserFileData("hello"), "");
}

TEST(PersistentDataTest, UserFilePathsStayInsideTheDataAndStorageFolders) {
    // The root ends with a slash, so "APP:Orvux/file" does not match it, while a doubled slash
    // after the root is accepted. A path that climbs with ".." passes when it leads into the mods
    // folder beside the data folder.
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
    // The text starts with the root, but the ".." after it leads out again, so comparing the
    // beginning is not enough.
    EXPECT_FALSE(IsUserFilePathAllowed(disk + "/../x", disk + "/"));
    // The length 11 keeps the zero byte and what follows it in the string. C file functions would
    // stop at "ok", so the path checked and the path opened could differ.
    EXPECT_FALSE(IsUserFilePathAllowed(std::string("ok\0/../../x", 11), root));
}

// A data folder as the working folder, with a mods folder beside it, a storage root and a folder
// outside all three.
class UserFileTest : public ::testing::Test {
protected:
    // The test files are written before the working folder changes to data, because relative paths
    // such as "scripts/level.txt" are resolved from there. Among the storage files, plain and
    // packed have the header, and bare is compressed text without one.
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        // The working folder belongs to the whole process, so it is kept here for TearDown to
        // restore. That happens before mDir, a member, is destroyed.
        mOldCwd = cwd;
        mDir.Write("data/scripts/level.txt", "ORVU     1 data body");
        mDir.Write("mods/mymod/level.txt", "ORVU     1 mod body");
        mDir.Write("storage/Gloamreach/plain", "ORVU     1 plain body");
        mDir.Write("storage/Gloamreach/packed", EncodePersistentData("packed body", true));
        mDir.Write("storage/Gloamreach/bare", CompressString("bare body"));
        mDir.Write("outside/secret", "ORVU     1 secret");
        ASSERT_EQ(::chdir(mDir.Sub("data").c_str()), 0);
        mRoot = mDir.Sub("storage/");
    }
    void TearDown() override { ASSERT_EQ(::chdir(mOldCwd.c_str()), 0); }

    testsupport::TempDir mDir;
    std::string mRoot;
    std::string mOldCwd;
};

TEST_F(UserFileTest, LoadsWhatResolvesInsideTheDataModsAndStorageFoldersOnly) {
    const std::string base = mDir.Path();
    // One row climbs above the temporary folder and comes back in by its own name, which is the
    // part of base after the last slash; it still ends in the outside folder. The storage folder
    // itself, without a file below it, is refused too.
    struct Case {
        std::string path;
        const char* loaded;  // null: refused
    } cases[] = {
        {"scripts/level.txt", "data body"},
        {base + "/data/scripts/level.txt", "data body"},
        {"../mods/mymod/level.txt", "mod body"},
        {mRoot + "Gloamreach/plain", "plain body"},
        {mRoot + "/Gloamreach/packed", "packed body"},
        {mRoot + "Gloamreach/bare", "bare body"},
        // Through ".." back inside.
        {"../storage/Gloamreach/plain", "plain body"},
        {base + "/data/../storage/Gloamreach/plain", "plain body"},
        {mRoot + "../storage/./Gloamreach//packed", "packed body"},
        {"scripts/../scripts/level.txt", "data body"},
        {"..\\storage\\Gloamreach\\plain", "plain body"},
        // Through ".." outside, and absolute outside.
        {"../outside/secret", nullptr},
        {mRoot + "../outside/secret", nullptr},
        {base + "/data/../../" + base.substr(base.rfind('/') + 1) + "/outside/secret", nullptr},
        {base + "/outside/secret", nullptr},
        {base + "/storage", nullptr},
        {"/etc/hostname", nullptr},
    };
    testsupport::LogCapture log;
    size_t refused = 0;
    for (const Case& c : cases) {
        // Starting from a non-empty text shows that a refused load empties the output and does not
        // leave the old value.
        std::string out = "stale";
        EXPECT_EQ(LoadUserFile(c.path, mRoot, out), c.loaded != nullptr) << c.path;
        EXPECT_EQ(out, c.loaded ? c.loaded : "") << c.path;
        if (!c.loaded) ++refused;
    }
    // One log line is expected for each refused path, so the total also shows that the accepted
    // ones logged no refusal.
    EXPECT_EQ(log.Count("is outside the data and storage folders"), refused);

    // A missing file inside is not refused, only not read.
    std::string out;
    EXPECT_FALSE(LoadUserFile(mRoot + "Gloamreach/missing", mRoot, out));
    EXPECT_EQ(log.Count("is outside the data and storage folders"), refused);
}

}  // namespace
