// A legacy workshop item's archive becomes its mod folder: which members are written, which are
// skipped, what the download cache keeps, and what a broken or hostile archive leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_layer_fixture.h"
#include "support/zip_builder.h"
#include "systemlib/modunpack.h"
#include "systemlib/workshopmod.h"

namespace {

namespace fs = std::filesystem;

// Both helpers take a path relative to the test's root and resolve it through Sub.
class WorkshopModTest : public testsupport::FileLayerTest {
protected:
    bool Exists(const std::string& relative) const { return fs::exists(Sub(relative)); }
    std::string Read(const std::string& relative) const { return testsupport::ReadFile(Sub(relative)); }
};

TEST_F(WorkshopModTest, AllowedMembersAreWrittenTheOthersSkippedWithTheirWarning) {
    // 8 + 280 + 6 makes 294 bytes, beyond the 259 allowed.
    const std::string longName = "scripts/" + std::string(280, 'a') + "/x.lua";
    // Of the eleven members one is a folder entry, three are written and seven are skipped: two
    // for a part that starts with a dot, four for their type and one for its length. The type
    // check ignores case, as EXTRA.EXE shows, and a nested zip is allowed.
    const std::string archive = testzip::ArchiveBytes({
        {"scripts/", ""},
        {"scripts/main.lua", "print('hi')"},
        {"images/.DS_Store", "finder"},
        {"anim/fx.zip", "PK nested"},
        {"README.docx", "doc"},
        {"tools/run.bat", "@echo off"},
        {"data.json", "{}"},
        {"EXTRA.EXE", "MZ"},
        {"up\\..\\..\\escape.lua", "no"},
        {"empty.txt", ""},
        {longName, "long"},
    });
    InstallModFromMemory("workshop-7", archive.data(), archive.size());
    const std::string mod = "mods/workshop-7/";
    EXPECT_EQ(Read(mod + "scripts/main.lua"), "print('hi')");
    EXPECT_EQ(Read(mod + "anim/fx.zip"), "PK nested");
    EXPECT_TRUE(Exists(mod + "empty.txt"));
    // A member without content still becomes a file.
    EXPECT_EQ(fs::file_size(Sub(mod + "empty.txt")), 0u);
    // A skipped member must not leave its folder behind either, hence images, tools and up.
    for (const char* skipped : {"images", "README.docx", "tools", "data.json", "EXTRA.EXE", "up", "escape.lua"})
        EXPECT_FALSE(Exists(mod + skipped)) << skipped;
    EXPECT_FALSE(Exists("escape.lua"));
    EXPECT_EQ(log.Count("WARNING: Mods do not support certain file names that start with a ."), 2u);
    EXPECT_EQ(log.Count("WARNING: Mods do not support certain file types."), 4u);
    EXPECT_EQ(log.Count("WARNING: Mods do not support file names longer than 259 bytes."), 1u);
    EXPECT_TRUE(log.Contains("\tSkipping file images/.DS_Store"));
    EXPECT_TRUE(log.Contains("\tSkipping file tools/run.bat"));
    // Skipping members is not a failure: the rest of the mod is installed.
    EXPECT_FALSE(log.Contains("Failed unzipping mod"));
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Sub(mod))) files += entry.is_regular_file();
    EXPECT_EQ(files, 3u);
}

TEST_F(WorkshopModTest, ABrokenOrLyingArchiveLeavesNoModFolder) {
    std::string huge = testzip::ArchiveBytes({{"modmain.lua", "small"}, {"big.bin.txt", "tiny"}});
    // Only the declared size changes; the content is still five bytes. The refusal therefore has
    // to come from the number alone.
    testzip::PatchDeclaredSize(huge, "modmain.lua", 0xFFFFFFFFu);  // a 4 GB member
    std::string corrupt = testzip::ArchiveBytes({{"modmain.lua", std::string(4000, 'x')}});
    // Flips four bits in the second byte of the member's data. The archive still opens, and the
    // error shows up only when the member is read.
    corrupt[testzip::DataOffset(corrupt, "modmain.lua") + 1] ^= 0x55;
    // An archive without members is reported with the same line as bytes that are no archive.
    const struct {
        const char* what;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"not an archive", "this is no zip archive at all", "unzOpenMemory failed."},
        {"no members", testzip::ArchiveBytes({}), "unzOpenMemory failed."},
        {"a member declaring gigabytes", huge, "Refusing [modmain.lua]: its declared size 4294967295 cannot be true"},
        {"a damaged member", corrupt, "Error reading file modmain.lua"},
    };
    for (const auto& c : cases) {
        // Every case starts with a copy already installed, because a failed install removes the
        // whole mod folder, old files included.
        Write("mods/workshop-8/old.lua", "the installed copy");
        log.Clear();
        InstallModFromMemory("workshop-8", c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(Exists("mods/workshop-8")) << c.what;
        EXPECT_TRUE(log.Contains(c.line)) << c.what;
        EXPECT_TRUE(log.Contains("Failed unzipping mod to folder [../mods/workshop-8]")) << c.what;
    }
}

// Members are written in archive order while later ones are inflated: a write that fails ends the
// unzip, what came before is on disk and nothing after it.
TEST_F(WorkshopModTest, AFailedWriteEndsTheUnzipWithWhatCameBefore) {
    // Once a is written as a file, no folder of that name can be made for a/b.lua, so the third
    // member fails.
    const std::string archive = testzip::ArchiveBytes(
        {{"first.lua", "1"}, {"a", "a file"}, {"a/b.lua", "under a file"}, {"later.lua", "2"}});
    const std::string target = Sub("target");
    fs::create_directories(target);
    // Called directly, because InstallModFromMemory would delete the folder after the failure and
    // leave nothing to look at.
    EXPECT_FALSE(cWorkshopMod::UnzipMod(target, archive.data(), archive.size()));
    EXPECT_TRUE(log.Contains("Could not create folders for file [" + target + "] [a/b.lua]"));
    EXPECT_EQ(Read("target/first.lua"), "1");
    EXPECT_FALSE(Exists("target/later.lua"));
}

TEST_F(WorkshopModTest, AModFolderThatCannotBeMadeIsTriedThreeTimes) {
    // Nothing can be created below a plain file, so every try fails in the same way.
    Write("mods", "a file where the folder belongs");
    const std::string archive = testzip::ArchiveBytes({{"modmain.lua", "x"}});
    std::vector<uint32_t> sleeps;
    // The passed function records the pauses instead of sleeping, so the test does not wait.
    InstallModFromMemory("workshop-9", archive.data(), archive.size(), [&](uint32_t ms) { sleeps.push_back(ms); });
    EXPECT_EQ(log.Count("Failed to create mod folder [../mods/workshop-9]. Sleep and try again..."), 3u);
    // Three tries have two pauses of a second between them; none follows the last.
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{1000, 1000}));
    // Without a folder the unzip is never begun.
    EXPECT_FALSE(log.Contains("cWorkshopMod::UnzipMod"));
}

TEST_F(WorkshopModTest, EachDownloadIsCachedWithItsVersion) {
    const std::string download = Sub("download/item.zip");
    fs::create_directories(Sub("download"));
    testzip::WriteArchive(download, {{"modmain.lua", "v1"}});
    UnpackModFromDisk("12", "workshop-12", "1.2", download, true);
    EXPECT_EQ(Read("mods/workshop-12/modmain.lua"), "v1");
    // Same path, new content: the second unpack must replace the installed file and still leave
    // the first download's cache entry alone.
    testzip::WriteArchive(download, {{"modmain.lua", "v2"}});
    UnpackModFromDisk("12", "workshop-12", "", download, true);
    EXPECT_EQ(Read("mods/workshop-12/modmain.lua"), "v2");
    // The number after the item's id counts its downloads from 0, so 12_0 belongs to v1 and 12_1
    // to v2.
    EXPECT_EQ(Read("cached_mods/12_0/version.txt"), "1.2");
    EXPECT_EQ(Read("cached_mods/12_1/version.txt"), "");
    // The cache keeps the archive byte for byte as downloaded, not the unpacked files.
    EXPECT_EQ(Read("cached_mods/12_1/download.cache"), Read("download/item.zip"));
    EXPECT_TRUE(log.Contains("[Workshop] UMFD is now trying to unpack the mod"));

    // The server's unpacking keeps no cache.
    UnpackModFromDisk("13", "workshop-13", "1", download, false);
    // The v2 archive is still at its path, since unpacking leaves the download in place.
    EXPECT_EQ(Read("mods/workshop-13/modmain.lua"), "v2");
    EXPECT_FALSE(Exists("cached_mods/13_0"));
}

TEST_F(WorkshopModTest, AnEmptyOrMissingDownloadLeavesTheInstalledModAlone) {
    Write("mods/workshop-14/modmain.lua", "installed");
    Write("download/empty.zip", "");
    // An empty or unopened file ends the work before the installed mod is touched, unlike a broken
    // archive, which costs the installed copy.
    UnpackModFromDisk("14", "workshop-14", "", Sub("download/empty.zip"), true);
    UnpackModFromDisk("14", "workshop-14", "", Sub("download/missing.zip"), true);
    EXPECT_EQ(Read("mods/workshop-14/modmain.lua"), "installed");
    EXPECT_TRUE(log.Contains("[Workshop] UMFD the file is zero in length to unpack?"));
    EXPECT_TRUE(log.Contains("[Workshop] UMFD failed to open file: " + Sub("download/missing.zip")));
    // The cache was asked for in both calls, but a download without content gets no entry.
    EXPECT_FALSE(Exists("cached_mods"));
}

}  // namespace
