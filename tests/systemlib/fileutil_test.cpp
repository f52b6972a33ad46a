/*
 * Runs the file functions on real temporary folders: path translation, writing and copying,
 * listing, and creating and deleting folders. Each test builds its own small tree, calls the
 * functions and then looks at what is on disk, in places also at the logged message.
 * DocumentsFolder redirects "APP:" through an environment variable, which belongs to the whole
 * process and is therefore put back when the object dies. The failing writes run under a limit on
 * file size that holds for one block, and the descriptor test reads /proc, so it needs Linux.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/disk_faults.h"
#include "support/test_support.h"
#include "systemlib/fileutil.h"

using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// The file system lists entries in no fixed order, so lists are sorted before they are compared.
// The argument is a copy, and the caller's list keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Points "APP:" at a folder for the lifetime of the object.
class DocumentsFolder {
public:
    explicit DocumentsFolder(const std::string& path) {
        // The comma makes both assignments depend on the if. The text is copied before setenv
        // runs, because the pointer from getenv may not stay valid after the variable changes.
        if (const char* old = std::getenv("XDG_DOCUMENTS_DIR")) mOld = old, mHadOld = true;
        ::setenv("XDG_DOCUMENTS_DIR", path.c_str(), 1);
    }
    // A variable that was unset is removed again instead of being left behind as an empty text.
    ~DocumentsFolder() {
        if (mHadOld) {
            ::setenv("XDG_DOCUMENTS_DIR", mOld.c_str(), 1);
        } else {
            ::unsetenv("XDG_DOCUMENTS_DIR");
        }
    }

private:
    std::string mOld;
    // Kept apart from mOld because a variable set to the empty text is not the same as one that is
    // not set.
    bool mHadOld = false;
};

TEST(FileUtil, AppPrefixCountsOnlyAtTheStart) {
    TempDir docs;
    DocumentsFolder scoped(docs.Path());
    // The folder comes back with a separator at its end, so a relative path can be appended
    // directly.
    EXPECT_EQ(FileUtil::GetDocumentsFolder(), docs.Path() + "/");
    EXPECT_EQ(FileUtil::ToDiskPath("APP:Orvu/x.txt"), docs.Path() + "/Orvu/x.txt");
    EXPECT_EQ(FileUtil::ToDiskPath("data/APP:x"), "data/APP:x");
    EXPECT_EQ(FileUtil::ToDiskPath("a\\b\\c.txt"), "a/b/c.txt");

    // The result is the folder, one separator and one unit, hence the size plus 2 below. A byte
    // above 0x7F also shows up sign extension: as a signed char, 0xE9 would otherwise widen to
    // 0xFFE9.
    std::u16string wide = FileUtil::ToWidePath("APP:\xE9");
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide.back(), char16_t(0xE9));  // a byte becomes the unit of the same value
    EXPECT_EQ(wide.size(), docs.Path().size() + 2);

    docs.Write("Orvu/x.txt", "hi");
    FILE* f = FileUtil::OpenFile("APP:Orvu/x.txt", "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST(FileUtil, RelativePathsAndParents) {
    // Drive letters and a leading backslash count as absolute here too, although the system itself
    // knows neither.
    const struct {
        const char* path;
        bool relative;
    } relative[] = {{"APP:Orvu", false}, {"scripts", true}, {"../mods", true}, {"C:\\x", false},
                    {"c:/x", false},     {"/tmp", false},   {"\\x", false}};
    for (const auto& c : relative) EXPECT_EQ(FileUtil::IsRelativePath(c.path), c.relative) << c.path;

    // The parent keeps its last separator in the form it was written, so parent plus file name
    // gives the path again. "/c.txt" is the exception: like a bare name, it has an empty parent.
    const struct {
        const char* path;
        const char* parent;
    } parents[] = {{"a/b/c.txt", "a/b/"}, {"c.txt", ""}, {"/c.txt", ""}, {"a\\b.txt", "a\\"}};
    for (const auto& c : parents) EXPECT_EQ(FileUtil::GetParentPath(c.path), c.parent) << c.path;
}

TEST(FileUtil, RenameReplacesAndCopyNeedsASource) {
    TempDir dir;
    dir.Write("a.txt", "new");
    dir.Write("b.txt", "old");
    EXPECT_EQ(FileUtil::Rename(dir.Sub("a.txt"), dir.Sub("b.txt")), 0);
    EXPECT_EQ(ReadFile(dir.Sub("b.txt")), "new");
    EXPECT_FALSE(FileUtil::FileExists(dir.Sub("a.txt")));

    // A missing source must not leave an empty target behind.
    EXPECT_FALSE(FileUtil::CopyFile(dir.Sub("missing"), dir.Sub("copy")));
    EXPECT_FALSE(FileUtil::FileExists(dir.Sub("copy")));
    EXPECT_TRUE(FileUtil::CopyFile(dir.Sub("b.txt"), dir.Sub("copy")));
    EXPECT_EQ(ReadFile(dir.Sub("copy")), "new");
    EXPECT_EQ(FileUtil::Remove(dir.Sub("copy")), 0);
    // The second removal finds nothing and reports -1, so callers can tell it from the success
    // just before.
    EXPECT_EQ(FileUtil::Remove(dir.Sub("copy")), -1);

    FILE* f = nullptr;
    // The result is the errno value itself, here ENOENT for the missing folder, and 0 when the
    // file opens.
    EXPECT_EQ(FileUtil::OpenFileWithError(f, dir.Sub("none/x"), "rb"), ENOENT);
    EXPECT_EQ(f, nullptr);
}

// A write that runs out of room must leave the previous file as it was, and no temporary file.
TEST(FileUtil, FailedWritesLeaveThePreviousFile) {
    TempDir dir;
    dir.Write("save.bin", "previous");
    // 65536 bytes against a limit of 1024, so the write fails partway, after some data could
    // already have been written. The source for the copy is written before the limit applies.
    std::string big(64 * 1024, 'x');
    dir.Write("big.bin", big);
    {
        testdisk::FileSizeLimit limit(1024);
        EXPECT_FALSE(FileUtil::WriteWholeFile(dir.Sub("save.bin"), big.data(), big.size()));
        EXPECT_FALSE(FileUtil::CopyFile(dir.Sub("big.bin"), dir.Sub("save.bin")));
    }
    EXPECT_EQ(ReadFile(dir.Sub("save.bin")), "previous");

    // The rename at the end fails too when the target is a folder.
    std::filesystem::create_directory(dir.Sub("folder"));
    // The data itself can be written this time; only the last step, putting it in the target's
    // place, is refused.
    EXPECT_FALSE(FileUtil::WriteWholeFile(dir.Sub("folder"), "x", 1));

    std::vector<std::string> names;
    FileUtil::ListDirectory(dir.Path(), names, FileUtil::kEntryFile, false);
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{"big.bin", "save.bin"}));

    // The limit ended with its block, and the failures before it do not stop a later write to the
    // same name.
    EXPECT_TRUE(FileUtil::WriteWholeFile(dir.Sub("save.bin"), "next", 4));
    EXPECT_EQ(ReadFile(dir.Sub("save.bin")), "next");
}

// The descriptors of this process whose file lies in the folder.
std::vector<int> DescriptorsIn(const std::string& folder) {
    std::vector<int> found;
    // Each entry is named by a descriptor's number and links to the file it has open. The
    // iterator's own descriptor is listed as well, but it points into /proc and so does not match
    // the folder.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // A link that cannot be read is passed over. The match is a plain comparison of the first
        // characters, so the folder must be given as the kernel spells it.
        if (!error && target.compare(0, folder.size(), folder) == 0) found.push_back(std::stoi(entry.path().filename()));
    }
    return found;
}

// A program started while a file is open must not get it: a save's temporary file would stay
// locked by it, and taken for a live writer's, for as long as that program runs.
TEST(FileUtil, OurFilesAreCloseOnExec) {
    TempDir dir;
    dir.Write("read.txt", "text");
    // Declared after the folder and so destroyed before it, while the folder still exists. It
    // stays open through the checks, because its temporary file is one of those examined.
    FileUtil::AtomicFileWriter save;
    ASSERT_TRUE(save.Open(dir.Sub("save.bin")));
    FILE* read = FileUtil::OpenFile(dir.Sub("read.txt"), "rb");
    FILE* written = nullptr;
    ASSERT_EQ(FileUtil::OpenFileWithError(written, dir.Sub("written.txt"), "wb"), 0);
    ASSERT_NE(read, nullptr);
    const std::vector<int> open = DescriptorsIn(dir.Path());
    // The save's temporary file, the one being read and the one being written. Without this count
    // the loop below would pass on an empty list.
    EXPECT_EQ(open.size(), 3u);
    for (int fd : open) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << std::filesystem::read_symlink(
                                                                            "/proc/self/fd/" + std::to_string(fd));
    std::fclose(read);
    std::fclose(written);
}

TEST(FileUtil, ListingSkipsDotNamesAndTheirContents) {
    TempDir dir;
    dir.Write("x.lua", "");
    dir.Write("sub/y.lua", "");
    dir.Write(".hidden/z.lua", "");
    dir.Write(".dotfile", "");
    std::filesystem::create_directory(dir.Sub("empty"));

    std::vector<std::string> files;
    // The names are relative to the listed folder, with "/" between the parts. "z.lua" has no dot
    // in front but is left out along with its hidden folder.
    FileUtil::ListDirectory(dir.Path(), files, FileUtil::kEntryFile, true);
    EXPECT_EQ(Sorted(files), (std::vector<std::string>{"sub/y.lua", "x.lua"}));

    std::vector<std::string> all;
    FileUtil::ListDirectory(dir.Path(), all, FileUtil::kEntryFile | FileUtil::kEntryFolder, true);
    EXPECT_EQ(Sorted(all), (std::vector<std::string>{"empty", "sub", "sub/y.lua", "x.lua"}));
    // A folder is listed before its contents.
    EXPECT_LT(std::find(all.begin(), all.end(), "sub"), std::find(all.begin(), all.end(), "sub/y.lua"));

    std::vector<std::string> folders, names;
    // Looks at one level only: "sub" is named, but "sub/y.lua" is not.
    EXPECT_TRUE(FileUtil::ListFolderEntries(dir.Path(), folders, names));
    EXPECT_EQ(Sorted(folders), (std::vector<std::string>{"empty", "sub"}));
    EXPECT_EQ(names, (std::vector<std::string>{"x.lua"}));

    std::vector<std::string> sub;
    // This one takes a search pattern, not a bare folder.
    FileUtil::ListSubfolders(dir.Path() + "/*", sub);
    EXPECT_EQ(Sorted(sub), (std::vector<std::string>{"empty", "sub"}));

    FileUtil::FindData data;
    FileUtil::FindHandle search = FileUtil::FindFirst(dir.Path() + "/*.lua", data);
    ASSERT_NE(search, nullptr);
    EXPECT_STREQ(data.name, "x.lua");
    EXPECT_EQ(data.attributes & FileUtil::kAttributeDirectory, 0u);
    // "sub/y.lua" does not count as a second match, since the pattern covers just the one folder.
    // The search still has to be closed after the last match.
    EXPECT_FALSE(FileUtil::FindNext(search, data));
    FileUtil::FindClose(search);
    FileUtil::FindEntry entry;
    // No match and a missing folder both give null, and then there is no search to close.
    EXPECT_EQ(FileUtil::FindFirstEntry(dir.Path() + "/*.txt", entry), nullptr);
    EXPECT_EQ(FileUtil::FindFirst(dir.Sub("nowhere/*"), data), nullptr);
}

TEST(FileUtil, ListingByTimeIsNewestFirst) {
    TempDir dir;
    const char* names[] = {"old", "mid", "new"};
    for (int i = 0; i < 3; ++i) {
        std::string path = dir.Write(names[i], "");
        // Files made in quick succession can share a time, so access and modification times are
        // set by hand, 100 s apart: 1000000, 1000100 and 1000200.
        timespec times[2] = {{1000000 + i * 100, 0}, {1000000 + i * 100, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    FileUtil::TimeOrderedNames byTime;
    FileUtil::ListDirectoryByTime(dir.Path(), byTime, FileUtil::kEntryFile);
    EXPECT_TRUE(byTime.empty());  // without the trailing separator no status is found
    FileUtil::ListDirectoryByTime(dir.Path() + "/", byTime, FileUtil::kEntryFile);
    std::vector<std::string> order;
    for (const auto& [time, name] : byTime) order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"new", "mid", "old"}));
    // The key is the time in whole seconds: 1000000 + 2 * 100 for "new".
    EXPECT_EQ(byTime.begin()->first, 1000200u);
}

TEST(FileUtil, CreateEnsureAndDeleteFolders) {
    TempDir dir;
    LogCapture log;
    EXPECT_TRUE(FileUtil::CreateDirectory(dir.Sub("a")));
    // A folder that exists already counts as a failure here, whereas EnsurePathExists below
    // accepts it.
    EXPECT_FALSE(FileUtil::CreateDirectory(dir.Sub("a")));
    EXPECT_TRUE(FileUtil::DirectoryExists(dir.Sub("a")));

    // The last part is taken as a file name and only the folders before it are made, with either
    // slash as separator. A bare "file.txt" therefore has nothing to create and succeeds.
    EXPECT_TRUE(EnsurePathExists(dir.Path(), "a\\b/c/file.txt"));
    EXPECT_TRUE(FileUtil::DirectoryExists(dir.Sub("a/b/c")));
    EXPECT_TRUE(EnsurePathExists(dir.Path(), "a/b/c/file.txt"));
    EXPECT_TRUE(EnsurePathExists(dir.Path(), "file.txt"));

    // The parts are handled from left to right: "d" is made, then ".." is refused and the rest is
    // not reached. Nothing is rolled back.
    EXPECT_FALSE(EnsurePathExists(dir.Path(), "d/../e/x.txt"));
    EXPECT_TRUE(log.Contains("EnsurePathExists [" + dir.Path() + "] [d/../e/x.txt] has invalid component [..]"));
    EXPECT_TRUE(FileUtil::DirectoryExists(dir.Sub("d")));  // earlier components stay
    EXPECT_FALSE(FileUtil::DirectoryExists(dir.Sub("e")));

    // Empty means without files: the folders "a/b/c" and "d" exist at this point.
    EXPECT_TRUE(FileUtil::IsDirectoryTreeEmpty(dir.Path()));
    dir.Write("a/b/c/deep.txt", "x");
    dir.Write("a/top.txt", "x");
    EXPECT_FALSE(FileUtil::IsDirectoryTreeEmpty(dir.Path()));

    // Removes the files at every depth but leaves the folders standing, while DeleteDirectory
    // further down takes both.
    EXPECT_TRUE(FileUtil::DeleteFilesInTree(dir.Sub("a")));
    EXPECT_TRUE(FileUtil::DirectoryExists(dir.Sub("a/b/c")));
    EXPECT_TRUE(FileUtil::IsDirectoryTreeEmpty(dir.Sub("a")));
    dir.Write("a/b/again.txt", "x");
    EXPECT_TRUE(FileUtil::DeleteDirectory(dir.Sub("a")));
    EXPECT_FALSE(FileUtil::DirectoryExists(dir.Sub("a")));
    EXPECT_FALSE(FileUtil::DeleteDirectory(dir.Sub("a")));

    EXPECT_FALSE(FileUtil::DeleteFile(dir.Sub("missing")));
    // The 2 is the errno value ENOENT.
    EXPECT_TRUE(log.Contains("DelFile [" + dir.Sub("missing") + "] 2: FAILED"));
    dir.Write("full/x", "x");
    // Only an empty folder can be removed this way; its contents are not deleted for it.
    EXPECT_FALSE(FileUtil::RemoveDirectory(dir.Sub("full")));
    EXPECT_TRUE(log.Contains("DelDirectory [" + dir.Sub("full") + "]"));

    uint64_t free = 0;
    EXPECT_TRUE(FileUtil::GetFreeSpace(dir.Path(), free));
    EXPECT_GT(free, 0u);
    EXPECT_FALSE(FileUtil::GetFreeSpace(dir.Sub("nowhere/at/all"), free));
    EXPECT_TRUE(log.Contains("could not get free space for " + dir.Sub("nowhere/at/all")));
}

TEST(FileUtil, CopyDirectoryKeepsExistingFilesBelowTheTop) {
    TempDir dir;
    dir.Write("src/top.txt", "new top");
    dir.Write("src/sub/inner.txt", "new inner");
    dir.Write("src/sub/added.txt", "added");
    dir.Write("dst/top.txt", "old top");
    dir.Write("dst/sub/inner.txt", "old inner");
    // Files directly in the source replace those of the same name, so "top.txt" becomes new. In
    // sub-folders an existing file wins: "inner.txt" stays old and just the missing "added.txt" is
    // copied.
    EXPECT_TRUE(FileUtil::CopyDirectory(dir.Sub("src"), dir.Sub("dst"), false));
    EXPECT_EQ(ReadFile(dir.Sub("dst/top.txt")), "new top");
    EXPECT_EQ(ReadFile(dir.Sub("dst/sub/inner.txt")), "old inner");
    EXPECT_EQ(ReadFile(dir.Sub("dst/sub/added.txt")), "added");

    // A target that does not exist yet is created, sub-folders included.
    EXPECT_TRUE(FileUtil::CopyDirectory(dir.Sub("src"), dir.Sub("fresh"), true));
    EXPECT_EQ(ReadFile(dir.Sub("fresh/sub/inner.txt")), "new inner");
    EXPECT_FALSE(FileUtil::CopyDirectory(dir.Sub("missing"), dir.Sub("x"), false));
}

}  // namespace
