// What start-up mounts on a temporary data folder: bundles, the highest patch and the add-ons.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gloamreach/datamounting.h"
#include "support/file_layer_fixture.h"
#include "support/zip_builder.h"

namespace {

using testsupport::Load;

// The fixture mounts the data folder as start-up does.
class DataMountingTest : public testsupport::FileLayerTest {
protected:
    std::string Data(const std::string& relative, const std::string& content) const {
        return WriteData(relative, content);
    }
    // Parent folders are made first, so an archive can go into a folder such as databundles that
    // no test has written to yet.
    void Archive(const std::string& relative, const std::vector<testzip::Member>& members) const {
        std::filesystem::create_directories(std::filesystem::path(Sub("data/" + relative)).parent_path());
        testzip::WriteArchive(Sub("data/" + relative), members);
    }
    // Runs the two start-up steps in order: the scan turns folder names into records, then those
    // records are mounted. Both ends of the number range are included.
    static std::vector<OrvuFile::AddOnRecord> MountAddOns(int first, int last) {
        std::vector<OrvuFile::AddOnRecord> addOns = ScanAddOnFolders(AddOnFolderNames(first, last));
        MountAddOnFolders(addOns);
        return addOns;
    }
};

TEST_F(DataMountingTest, LaterMountsAreSearchedFirstAndMissingBundlesAreSkipped) {
    // a.lua ends up in two places and b.lua in three, so each result below names the mount that
    // won: the bundle beats the data folder, and the patch beats both.
    Data("scripts/a.lua", "data folder");
    Data("scripts/b.lua", "data folder");
    Archive("databundles/scripts.zip", {{"scripts/a.lua", "bundle"}, {"scripts/b.lua", "bundle"}});
    // An empty patchinfo.txt is enough, since its presence is what makes the folder a patch.
    Data("PATCH02/patchinfo.txt", "");
    Archive("PATCH02/patch.zip", {{"scripts/b.lua", "patch"}});

    MountDataBundles();
    ASSERT_NE(MountHighestPatch(), nullptr);

    EXPECT_EQ(Load("scripts/a.lua"), "bundle");
    EXPECT_EQ(Load("scripts/b.lua"), "patch");
    EXPECT_TRUE(log.Contains("Mounting file system databundles/scripts.zip successful."));
    EXPECT_TRUE(log.Contains("Mounting file system databundles/drosk.zip skipped."));
    // One bundle exists here and the other six are absent. A bundle added to the start-up list
    // would change this count.
    EXPECT_EQ(log.Count("skipped."), 6u);
}

TEST_F(DataMountingTest, OnlyTheHighestPatchIsMountedAndAFolderStandsInForAMissingArchive) {
    Data("PATCH03/patchinfo.txt", "");
    Data("PATCH03/only3.txt", "three");
    Data("PATCH07/patchinfo.txt", "");
    Data("PATCH07/only7.txt", "seven");
    // The highest number of the three, but without patchinfo.txt it does not count, so 7 wins.
    Data("PATCH09/only9.txt", "no patchinfo");

    ASSERT_NE(MountHighestPatch(), nullptr);
    // PATCH07 has no patch.zip, so the file is found in the folder itself.
    EXPECT_EQ(Load("only7.txt"), "seven");
    uint32_t status = 0;
    Load("only3.txt", kFileModeBinary, &status);
    // PATCH03 is a valid patch too, yet it is not kept as a fallback behind PATCH07.
    EXPECT_EQ(status, kFileStatusNotFound);
}

TEST_F(DataMountingTest, NoPatchMountsNothing) { EXPECT_EQ(MountHighestPatch(), nullptr); }

TEST_F(DataMountingTest, MountDataPathIgnoresEmptyAndCommentedPaths) {
    std::filesystem::create_directories(Sub("data/extra"));
    EXPECT_EQ(MountDataPath(""), nullptr);
    EXPECT_EQ(MountDataPath("#extra"), nullptr);
    EXPECT_NE(MountDataPath("extra"), nullptr);
    // A path that names nothing on disk gives null as well, here with an upper-case archive
    // extension.
    EXPECT_EQ(MountDataPath("missing.ZIP"), nullptr);
}

TEST_F(DataMountingTest, AddOnInfoDecidesIdAndEnabledFlag) {
    struct Folder {
        const char* name;
        const char* info;
    };
    // The id comes from the first line of dlcinfo.txt, not from the folder name: DLC0001 holds
    // 0007 and becomes add-on 7. The flag must match to the last byte, which is why one trailing
    // newline leaves DLC0002 enabled.
    const Folder folders[] = {
        {"DLC0001", "0007\nDONT_MOUNT"},    // disabled
        {"DLC0002", "0003\nDONT_MOUNT\n"},  // a line break after it: still enabled
        {"DLC0003", "0005"},                // no second line: enabled
        {"DLC0004", "DLC four\n"},          // no number: skipped
        {"DLC0005", ""},                    // no first line: skipped
    };
    for (const Folder& folder : folders) {
        Data(std::string(folder.name) + "/dlcinfo.txt", folder.info);
        Data(std::string(folder.name) + "/" + folder.name + ".txt", folder.name);
    }

    // The range runs to 6 although five folders exist. DLC0006 must be passed over without adding
    // to the two messages about missing numbers.
    std::vector<OrvuFile::AddOnRecord> addOns = MountAddOns(1, 6);
    ASSERT_EQ(addOns.size(), 3u);
    // Records are ordered by id, so DLC0002 with id 3 comes first and DLC0001 with id 7 last.
    EXPECT_EQ(addOns[0].id, 3);
    EXPECT_EQ(addOns[0].folder, "DLC0002");
    EXPECT_TRUE(addOns[0].enabled);
    EXPECT_EQ(addOns[1].id, 5);
    EXPECT_TRUE(addOns[1].enabled);
    EXPECT_EQ(addOns[2].id, 7);
    EXPECT_FALSE(addOns[2].enabled);
    EXPECT_EQ(log.Count("has no add-on number on its first line; skipped"), 2u);

    // Mounting also registers the records with OrvuFile in the same order, and the disabled add-on
    // still gets a file system.
    std::vector<OrvuFile::AddOnRecord> registered = OrvuFile::GetAddOns();
    ASSERT_EQ(registered.size(), 3u);
    EXPECT_EQ(registered[2].folder, "DLC0001");
    EXPECT_NE(registered[2].fileSystem, nullptr);

    // The disabled folder is mounted but not searched.
    uint32_t status = 0;
    Load("DLC0001.txt", kFileModeBinary, &status);
    EXPECT_EQ(status, kFileStatusNotFound);
    EXPECT_EQ(Load("DLC0002.txt"), "DLC0002");
    EXPECT_EQ(Load("DLC0003.txt"), "DLC0003");
}

TEST_F(DataMountingTest, ADisabledArchiveKeepsTheFlagInItsRecordOnly) {
    Data("DLC0001/dlcinfo.txt", "0001\nDONT_MOUNT");
    Archive("DLC0001/dlc.zip", {{"fromzip.txt", "zip"}});

    std::vector<OrvuFile::AddOnRecord> addOns = MountAddOns(1, 2);
    ASSERT_EQ(addOns.size(), 1u);
    EXPECT_FALSE(addOns[0].enabled);
    // Unlike a disabled folder, a disabled dlc.zip is searched all the same, so enabled being
    // false does not mean its files are hidden.
    EXPECT_EQ(Load("fromzip.txt"), "zip");
}

TEST_F(DataMountingTest, ARepeatedAddOnIdIsReportedAndTheLaterFolderWins) {
    // Set up before the scan so that the assertion raised by the second folder with id 4 is
    // counted.
    testsupport::AssertCounter asserts;
    Data("DLC0001/dlcinfo.txt", "0004\n");
    Data("DLC0002/dlcinfo.txt", "0004\nDONT_MOUNT");

    std::vector<OrvuFile::AddOnRecord> addOns = ScanAddOnFolders(AddOnFolderNames(1, 2));
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("it == dlcMap.end()"));
    // Both folders claim id 4, so one record remains, and it takes the folder and the flag from
    // DLC0002.
    ASSERT_EQ(addOns.size(), 1u);
    EXPECT_EQ(addOns[0].folder, "DLC0002");
    EXPECT_FALSE(addOns[0].enabled);
}

TEST(AddOnFolderNames, NumbersWithFourDigits) {
    // Both ends are included and numbers are padded with zeros: 0 to 2 gives three names, 63 to 63
    // gives one.
    EXPECT_EQ(AddOnFolderNames(0, 2), (std::vector<std::string>{"DLC0000", "DLC0001", "DLC0002"}));
    EXPECT_EQ(AddOnFolderNames(63, 63), (std::vector<std::string>{"DLC0063"}));
}

}  // namespace
