// Deleting folder trees that hold links: a link is removed as an entry and what it points to,
// a working copy kept outside the tree, stays whole whichever operation reaches it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <string>

#include "support/file_layer_fixture.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "systemlib/fileutil.h"
#include "systemlib/modunpack.h"
#include "systemlib/steammodworkshop.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

// A working copy outside every tree that is deleted: two files, one in a sub-folder.
void WriteWorkingCopy(const TempDir& dir, const std::string& folder) {
    dir.Write(folder + "/keep.txt", "mine");
    dir.Write(folder + "/sub/deep.txt", "mine too");
}

void ExpectWorkingCopyWhole(const TempDir& dir, const std::string& folder) {
    EXPECT_EQ(ReadFile(dir.Sub(folder + "/keep.txt")), "mine");
    EXPECT_EQ(ReadFile(dir.Sub(folder + "/sub/deep.txt")), "mine too");
}

// Asks about the entry itself. A status that follows links would describe the target, and the
// answer would be false for every link.
bool IsLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

TEST(FileUtilDelete, LinksInsideTheTreeOrAsItsNameLoseOnlyTheLink) {
    struct Case {
        const char* name;
        std::string target;  // relative to the temporary folder
        std::function<bool(const std::string&)> remove;
        bool result;
        // Looked up without following links, so for a tree named by a link this tells whether the
        // link itself is left.
        bool targetRemains;  // the deleted name still exists afterwards
    };
    // The separator cases matter because the system resolves "linked/" to the folder behind the
    // link, while "linked" names the link. Emptying a tree named by a link reports success, yet
    // removes neither the link nor the files behind it.
    const Case cases[] = {
        {"whole tree", "tree", FileUtil::DeleteDirectory, true, false},
        {"whole tree, trailing separator", "tree/", FileUtil::DeleteDirectory, true, false},
        {"files of the tree", "tree", FileUtil::DeleteFilesInTree, true, true},
        {"tree named by a link", "linked", FileUtil::DeleteDirectory, true, false},
        {"tree named by a link, trailing separator", "linked/", FileUtil::DeleteDirectory, true, false},
        {"files of a tree named by a link", "linked", FileUtil::DeleteFilesInTree, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, as the one before it has deleted its tree.
        TempDir dir;
        WriteWorkingCopy(dir, "copy");
        dir.Write("tree/own.txt", "x");
        dir.Write("tree/inner/own.txt", "x");
        // Links to the copy stand at the top of the tree and one folder down, so the recursion has
        // to recognise them at both depths.
        fs::create_directory_symlink(dir.Sub("copy"), dir.Sub("tree/folderlink"));
        fs::create_directory_symlink(dir.Sub("copy"), dir.Sub("tree/inner/folderlink"));
        fs::create_symlink(dir.Sub("copy/keep.txt"), dir.Sub("tree/filelink"));
        fs::create_directory_symlink(dir.Sub("copy"), dir.Sub("linked"));

        EXPECT_EQ(c.remove(dir.Sub(c.target)), c.result);
        ExpectWorkingCopyWhole(dir, "copy");
        // Cuts a trailing separator: "tree/" has it at index 4 and gives "tree", while "tree" has
        // none, so find returns npos and the whole text stays. With the separator left on,
        // "linked/" would be looked up as the copy instead of the link.
        const std::string name = dir.Sub(std::string(c.target).substr(0, c.target.find('/')));
        EXPECT_EQ(fs::exists(fs::symlink_status(name)), c.targetRemains);
    }
}

// A socket bound at the path, left on disk once its descriptor is closed.
bool MakeSocketFile(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array that must also take the terminating zero, so a path as long as the
    // array is refused already. On Linux it has 108 bytes, which leaves 107 characters.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // Binding is what creates the entry on disk. Closing the descriptor does not remove it, so the
    // deletion finds a socket nobody listens on.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST(FileUtilDelete, AWholeTreeLosesHiddenNamesPipesAndSocketsButNoLinkTarget) {
    TempDir dir;
    WriteWorkingCopy(dir, "copy");
    dir.Write("mod/modmain.lua", "return 1");
    dir.Write("mod/.hidden", "x");
    dir.Write("mod/.cache/inner/.state", "x");
    dir.Write("mod/scripts/.keep", "");
    // A pipe and a socket are neither regular files nor folders. If a deletion passed over them,
    // their parent folder would not be empty and could not be removed.
    ASSERT_EQ(::mkfifo(dir.Sub("mod/scripts/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(MakeSocketFile(dir.Sub("mod/.cache/sock")));
    fs::create_directory_symlink(dir.Sub("copy"), dir.Sub("mod/.outside"));
    fs::create_symlink(dir.Sub("copy/keep.txt"), dir.Sub("mod/scripts/keep-link"));

    // Emptying the tree of its files leaves the hidden names, as the listings do.
    EXPECT_TRUE(FileUtil::DeleteFilesInTree(dir.Sub("mod")));
    EXPECT_FALSE(fs::exists(dir.Sub("mod/modmain.lua")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Sub("mod/scripts/pipe"))));
    EXPECT_TRUE(fs::exists(dir.Sub("mod/.hidden")));
    // The socket's own name has no dot, but it lies in ".cache", and nothing below a hidden folder
    // is touched.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.Sub("mod/.cache/sock"))));

    // Now the hidden names have to go as well, since a folder can be removed only once it is
    // empty.
    EXPECT_TRUE(FileUtil::DeleteDirectory(dir.Sub("mod")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Sub("mod"))));
    ExpectWorkingCopyWhole(dir, "copy");
}

// The working copy lies beside "mods", not in it, so an operation on the mod folders can reach it
// only through the "workshop-5" link.
class LinkedModFolderTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteWorkingCopy(root, "workingcopy");
        fs::create_directories(Sub("mods"));
        fs::create_directory_symlink(Sub("workingcopy"), Sub("mods/workshop-5"));
    }
};

TEST_F(LinkedModFolderTest, CleaningAllModsRemovesTheLinkAndKeepsTheCopy) {
    // A real mod folder next to the link, to show that both kinds of entry are cleaned.
    Write("mods/workshop-6/modmain.lua", "return 1");
    SteamModWorkshop workshop(nullptr);
    workshop.CleanAllMods();
    EXPECT_FALSE(fs::exists(fs::symlink_status(Sub("mods/workshop-5"))));
    EXPECT_FALSE(fs::exists(Sub("mods/workshop-6")));
    ExpectWorkingCopyWhole(root, "workingcopy");
}

TEST_F(LinkedModFolderTest, UnpackingOverALinkedModFolderReplacesTheLinkNotTheCopy) {
    const std::string archive = testzip::ArchiveBytes({{"modmain.lua", "return 2"}});
    // The mod's name is the name of the link. Writing straight into that path would put the
    // archive's files into the working copy.
    InstallModFromMemory("workshop-5", archive.data(), archive.size());
    EXPECT_FALSE(IsLink(Sub("mods/workshop-5")));
    EXPECT_EQ(ReadFile(Sub("mods/workshop-5/modmain.lua")), "return 2");
    ExpectWorkingCopyWhole(root, "workingcopy");
    // The two files of the copy could be intact and the new one still have landed beside them, so
    // its absence is checked too.
    EXPECT_FALSE(fs::exists(Sub("workingcopy/modmain.lua")));
}

}  // namespace
