/*
 * Runs the ini documents against real files in a temporary root: most tests load through an
 * IniFileSet, edit a document in memory, save, and compare the file's text or bytes with what is
 * expected. The set owns several documents with different rules for saving, so a test often edits
 * one and checks that another file stayed as it was. The later tests turn to a single IniFile,
 * first through a save and a fresh load, then purely from string to string, which needs no storage
 * fixture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/disk_faults.h"
#include "support/storage_fixture.h"
#include "support/zip_builder.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/zippedfolder.h"

using testsupport::ReadFile;

namespace {

// Storage in a temporary root, with "<root>/data" as the working folder so that the local
// settings are "<root>/bin/settings.ini".
class IniFileSetTest : public testsupport::StorageTest {
protected:
    // The working folder belongs to the whole process, so the old one is remembered before it is
    // changed. A fatal assertion here keeps the test body from running in the wrong folder.
    void SetUp() override {
        StorageTest::SetUp();
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        mOldCwd = cwd;
        std::filesystem::create_directories(dir.Sub("data"));
        ASSERT_EQ(::chdir(dir.Sub("data").c_str()), 0);
    }
    void TearDown() override {
        // Leaves the temporary root before the base class tears down, so later tests do not
        // inherit a working folder inside it.
        ASSERT_EQ(::chdir(mOldCwd.c_str()), 0);
        StorageTest::TearDown();
    }
    std::string UserFile(const std::string& name) { return User() + name; }

    IniFileSet set;

private:
    std::string mOldCwd;
};

TEST_F(IniFileSetTest, MissingDocumentsStartEmptyAndAreWrittenBySaveAll) {
    // Only the local settings exist at the start; the client and agreements documents have no file
    // yet.
    dir.Write("bin/settings.ini", "[MISC]\nbranch = local\n");
    EXPECT_TRUE(set.LoadAll());
    IniFile* client = set.GetClientIni();
    ASSERT_NE(client, nullptr);
    CSimpleIniA::TNamesDepend sections;
    client->GetAllSections(sections);
    // A missing file gives an empty document, not a null one, so callers can set values straight
    // away.
    EXPECT_TRUE(sections.empty());
    EXPECT_STREQ(set.GetLocalIni()->GetValue("misc", "BRANCH", ""), "local");

    client->SetValue("GRAPHICS", "fullscreen", "true");
    // Changed in memory only, to give SaveAll a difference that it must leave out of the file.
    set.GetLocalIni()->SetValue("MISC", "branch", "changed");
    set.GetAgreementsIni()->SetValue("AGREEMENTS", "eula", "1");
    EXPECT_TRUE(set.SaveAll());
    EXPECT_EQ(ReadFile(UserFile("client.ini")), "[GRAPHICS]\nfullscreen = true\n");
    EXPECT_NE(ReadFile(dir.Path() + "//Agreements/Gloamreach/agreements.ini").find("eula = 1"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.Sub("bin/settings.ini")), "[MISC]\nbranch = local\n");  // never written
    // No cluster setting was made, so saving everything must not leave a cluster file behind.
    EXPECT_FALSE(std::filesystem::exists(User() + "Cluster_1/cluster.ini"));
}

TEST_F(IniFileSetTest, DocumentsReadLikeTheGameExpects) {
    // Two spellings of one section and of one key are mixed on purpose: both sections merge, so
    // "other" is found beside "key". The <<<END lines look like the library's multi-line syntax,
    // which would make the value "line two"; here it has to stay the literal text.
    dir.Write("Gloamreach/client.ini",
              "[Misc]\nKey = first\nkey = last\nlong = <<<END\nline two\nEND\n[misc]\nother = 2\n");
    set.LoadAll();
    IniFile* client = set.GetClientIni();
    EXPECT_STREQ(client->GetValue("MISC", "KEY", ""), "last");  // names ignore letter case; last value wins
    EXPECT_STREQ(client->GetValue("misc", "other", ""), "2");
    EXPECT_STREQ(client->GetValue("misc", "long", ""), "<<<END");  // a value ends at its line end
}

TEST_F(IniFileSetTest, TempDocumentsAndFailedSaves) {
    dir.Write("preset.ini", "[A]\nb = c\n");
    IniFile* temp = set.LoadTemp(dir.Sub("preset.ini"));
    ASSERT_NE(temp, nullptr);
    EXPECT_STREQ(temp->GetValue("A", "b", ""), "c");
    // A successful save also gives up the temporary document, so a second save has nothing to
    // write and fails.
    EXPECT_TRUE(set.SaveTempAs(dir.Sub("copy.ini")));
    EXPECT_FALSE(set.SaveTempAs(dir.Sub("copy2.ini")));  // the first save dropped it
    EXPECT_EQ(ReadFile(dir.Sub("copy.ini")), "[A]\nb = c\n");
    // A missing file still yields a document, so a non-null result does not tell that the file
    // exists. That empty document counts as loaded, which is why the first DropTemp succeeds and
    // the second does not.
    EXPECT_NE(set.LoadTemp(dir.Sub("missing.ini")), nullptr);
    EXPECT_TRUE(set.DropTemp());
    EXPECT_FALSE(set.DropTemp());

    // An interrupted save keeps the previous file.
    set.LoadAll();
    set.GetClientIni()->SetValue("A", "b", "1");
    ASSERT_TRUE(set.SaveClient());
    const std::string saved = ReadFile(UserFile("client.ini"));
    // 20000 characters cannot fit under the limit of 1000 bytes set below, so the write has to
    // fail after the document itself was changed.
    set.GetClientIni()->SetValue("A", "big", std::string(20000, 'x').c_str());
    {
        testdisk::FileSizeLimit limit(1000);
        EXPECT_FALSE(set.SaveClient());
        EXPECT_FALSE(set.SaveAll());  // one failed save is enough to report failure
    }
    // The earlier text must still be complete: neither a cut file nor the new value may have
    // replaced it.
    EXPECT_EQ(ReadFile(UserFile("client.ini")), saved);
}

TEST_F(IniFileSetTest, ClusterAndServerDocumentsInsideAZippedShard) {
    const std::string cluster = User() + "Cluster_1/";
    dir.Write("Gloamreach/Cluster_1/cluster.ini", "[NETWORK]\ncluster_name = Den\n");
    // The shard exists only as Master.zip, with no Master folder beside it, so the server document
    // has to be found inside the archive.
    testzip::WriteArchive(cluster + "Master.zip", {{"server.ini", "[SHARD]\nis_master = true\n"}, {"save/", ""}});
    set.LoadClusterIni();
    set.LoadServerIni();
    ASSERT_NE(set.GetServerIni(), nullptr);
    EXPECT_STREQ(set.GetClusterIni()->GetValue("NETWORK", "cluster_name", ""), "Den");
    EXPECT_STREQ(set.GetServerIni()->GetValue("SHARD", "is_master", ""), "true");

    set.GetServerIni()->SetValue("SHARD", "name", "Forest");
    EXPECT_TRUE(set.SaveServer());
    // Saving writes back into the archive; unpacking it into a folder would leave two copies of
    // the shard.
    EXPECT_FALSE(std::filesystem::exists(cluster + "Master"));
    zip_t* archive = OpenZippedFolder(cluster + "Master.zip");
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadZipEntry(archive, "server.ini", data));
    ReleaseZipArchive(archive);
    // The new key follows the existing one in its section, and the old content is kept.
    EXPECT_EQ(std::string(data.begin(), data.end()), "[SHARD]\nis_master = true\nname = Forest\n");

    // A document that could not be read is never saved over its file.
    std::string bytes = testzip::ArchiveBytes({{"server.ini", std::string(500, ';') + "\n[SHARD]\nx = 1\n"}});
    // Flips one bit in the fifth byte of the entry's data. The archive's directory stays intact,
    // so the entry is still found but its content no longer checks out.
    bytes[testzip::DataOffset(bytes, "server.ini") + 4] ^= 0x40;
    std::ofstream(cluster + "Master.zip", std::ios::binary) << bytes;
    // A fresh set has to read the damaged archive itself, with nothing left over from the load
    // above.
    IniFileSet other;
    other.LoadServerIni();
    ASSERT_NE(other.GetServerIni(), nullptr);
    // The document exists but carries a mark that its file could not be read. Values can still be
    // set in memory, and the mark is what makes the save fail instead of replacing the file with
    // one that holds only x.
    EXPECT_TRUE(other.GetServerIni()->IsUnreadable());
    other.GetServerIni()->SetValue("SHARD", "x", "2");
    EXPECT_FALSE(other.SaveAll());
    EXPECT_EQ(ReadFile(cluster + "Master.zip"), bytes);
    EXPECT_TRUE(log.Contains("could not be read"));
}

// Whatever is set comes back from the file as it was set, or is refused with a log line: no name
// or value can turn into other sections or keys.
TEST_F(IniFileSetTest, EverySettingReadsBackAsSetOrIsRefused) {
    // Refused rows are those whose text would read back differently. A line break would start a
    // new line, so "x\n[EVIL]\nowned = yes" would become a section with a key; outer blanks would
    // be trimmed; "a=b" would split at its first equals sign; a leading ';', '#' or '[' would make
    // the line a comment or a header. "Odd [name" is accepted because only ']' ends a header.
    const struct {
        const char* section;
        const char* key;
        const char* value;
        bool accepted;
    } cases[] = {
        {"MISC", "name", "plain value", true},
        {"MISC", "name", "", true},
        {"MISC", "name", "a = b ; [c] # d", true},
        {"MISC", "name", "<<<END", true},
        {"", "top", "level", true},
        {"Odd [name", "k", "v", true},
        {"MISC", "name", "x\n[EVIL]\nowned = yes", false},
        {"MISC", "name", "x\rowned = yes", false},
        {"MISC", "name", " leading", false},
        {"MISC", "name", "trailing\t", false},
        {"MISC", "a=b", "v", false},
        {"MISC", ";key", "v", false},
        {"MISC", "#key", "v", false},
        {"MISC", "[key", "v", false},
        {"MISC", "", "v", false},
        {"MISC", " key", "v", false},
        {"MISC", "key\nevil", "v", false},
        {"", "\xEF\xBB\xBFkey", "v", true},  // first in the file, it begins like a signature
        {"MI]SC", "k", "v", false},
        {"MISC\n[EVIL", "k", "v", false},
        {" MISC", "k", "v", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + c.value);
        IniFile ini;
        // A neighbour that must survive every row, and the reason why the section counts below are
        // 2 or 1.
        ASSERT_EQ(ini.SetValue("KEEP", "one", "1"), SI_INSERTED);
        // Cleared so that a "not set" line can only come from the call under test.
        log.Clear();
        const SI_Error result = ini.SetValue(c.section, c.key, c.value);
        EXPECT_EQ(result >= 0, c.accepted);
        EXPECT_EQ(log.Contains("not set"), !c.accepted);
        // Saved after a refusal too, to show that the refused setting left no trace in the
        // document.
        ASSERT_TRUE(ini.Save(dir.Sub("roundtrip.ini")));

        IniFile back;
        ASSERT_TRUE(back.Load(dir.Sub("roundtrip.ini")));
        CSimpleIniA::TNamesDepend sections;
        back.GetAllSections(sections);
        EXPECT_EQ(sections.size(), c.accepted ? 2u : 1u);
        EXPECT_STREQ(back.GetValue("KEEP", "one", nullptr), "1");
        if (c.accepted) {
            // The null default matters for the row with an empty value: a missing key gives null
            // and fails, while a default of "" would hide the loss.
            EXPECT_STREQ(back.GetValue(c.section, c.key, nullptr), c.value);
            CSimpleIniA::TNamesDepend keys;
            back.GetAllKeys(c.section, keys);
            EXPECT_EQ(keys.size(), 1u);
        }
    }

    // The typed setters refuse the same names, and a huge double no longer overruns the
    // library's buffer.
    IniFile ini;
    EXPECT_EQ(ini.SetLongValue("A", "b=c", 1), SI_FAIL);
    EXPECT_EQ(ini.SetBoolValue("A]", "b", true), SI_FAIL);
    // In fixed notation 1e300 has 301 digits before the decimal point; the value still has to read
    // back exactly equal.
    EXPECT_EQ(ini.SetDoubleValue("A", "huge", 1e300), SI_INSERTED);
    EXPECT_EQ(ini.GetDoubleValue("A", "huge", 0), 1e300);
    EXPECT_EQ(ini.SetDoubleValue("A", "small", 2.5), SI_INSERTED);
    EXPECT_STREQ(ini.GetValue("A", "small", nullptr), "2.500000");
    EXPECT_EQ(ini.SetValue("A", "c", "1", "; first\n# second"), SI_INSERTED);
    // A comment may span lines only if each one starts as a comment. Here the second line would be
    // read back as the key "evil".
    EXPECT_EQ(ini.SetValue("A", "d", "1", "; first\nevil = 1"), SI_FAIL);
}

// A header without its ']' is skipped, and the section after it keeps its own name: the library
// alone would glue the header to that name, text of the following lines included.
TEST(IniFile, SectionHeadersWithoutTheirBracketAreSkipped) {
    // Each row pairs a document with the text it saves as. In the second, the broken header is
    // dropped and "name" lands before any section. In the third, a lone '[' takes the following
    // line with it, so "eaten" is gone and "kept" stays. In the fourth, a '[' inside a value or
    // comment is no header, and "[ B ]" loses its blanks.
    const struct {
        const char* document;
        const char* saved;
    } cases[] = {
        {"[MISC\n[GRAPHICS]\nfullscreen = true\n", "[GRAPHICS]\nfullscreen = true\n"},
        {"[MISC\nname = x\n[A]\nb = c\n", "name = x\n\n\n[A]\nb = c\n"},
        {"  [\n  eaten = 1\nkept = 2\n", "kept = 2\n"},
        {"[A]\nb = [c\n; [comment\n[ B ]\nd = e\n", "[A]\nb = [c\n\n\n; [comment\n[B]\nd = e\n"},
        {"\xEF\xBB\xBF[MISC\n[A]\nb = c\n", "\xEF\xBB\xBF[A]\nb = c\n"},  // also after a UTF-8 signature, which stays
        {"\xEF\xBB\xBF\xEF\xBB\xBFk = v\n", "\xEF\xBB\xBF\xEF\xBB\xBFk = v\n"},
        {"x\n\xEF\xBB\xBFk = v\n", "\xEF\xBB\xBF\xEF\xBB\xBFk = v\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        IniFile ini;
        ASSERT_GE(ini.LoadData(c.document), 0);
        std::string saved;
        // In the last two rows the key itself begins with the signature bytes. It is first in the
        // saved text, so another signature goes before it; a reader removes one and the key keeps
        // its own.
        ASSERT_GE(ini.SaveText(saved), 0);
        EXPECT_EQ(saved, c.saved);
    }
}

}  // namespace
