#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/disk_faults.h"
#include "support/flavour_scope.h"
#include "support/storage_fixture.h"
#include "support/zip_builder.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/zippedfolder.h"

using testsupport::ReadFile;

namespace {

// Lists an archive with Python's zipfile: one "name=content" line per entry, in archive order.
const char* kListArchive = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        print(info.filename + "=" + z.read(info).decode())
)";

// What a world save's end made of the writes that waited for it.
uint8_t Dropped() { return PersistentStorage::DropSharedArchive()->outcome; }

class ZippedFolderTest : public testsupport::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        cluster = User() + "Cluster_1/";
        std::filesystem::create_directories(cluster);
        testzip::WriteArchive(cluster + "Master.zip", {{"save/", ""}, {"save/modoverrides.lua", "return {}"}});
    }
    // The same listing read back with libzip (Python checks it where it matters most).
    std::string Listing() const {
        std::string text;
        int error = 0;
        zip_t* archive = zip_open((cluster + "Master.zip").c_str(), ZIP_RDONLY, &error);
        if (!archive) return "unreadable";
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
            std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
            std::vector<uint8_t> data;
            ReadZipEntry(archive, name, data);
            text += name + "=" + std::string(data.begin(), data.end()) + "\n";
        }
        zip_discard(archive);
        return text;
    }

    std::string cluster;  // the cluster folder, with its separator
};

TEST_F(ZippedFolderTest, PathsInZippedFolders) {
    const std::string shard = cluster + "Master";
    const struct {
        std::string path;
        bool zipped;
        std::string archive;
        std::string entry;
    } cases[] = {
        {shard + "/save/session/x", true, shard + ".zip", "save/session/x"},
        {shard + "/", true, shard + ".zip", ""},
        {shard, true, shard + ".zip", ""},
        {cluster + "Caves/save/x", false, cluster + "Caves.zip", "save/x"},  // no archive, no folder
        {cluster + "cluster.ini", false, cluster + "cluster.ini.zip", ""},
        {dir.Path() + "/elsewhere/Master/x", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsPathInZippedFolder(c.path), c.zipped);
        EXPECT_EQ(IsPathInZippedFolderCStr(c.path.c_str()), c.zipped);
        if (c.archive.empty()) continue;
        std::string archive, entry;
        SplitZippedFolderPath(c.path, archive, entry);
        EXPECT_EQ(archive, c.archive);
        EXPECT_EQ(entry, c.entry);
    }
    EXPECT_EQ(GetZippedFolderName(shard + "/save/x"), "Master");
    EXPECT_TRUE(IsPathInZippedFolder(cluster + "Caves/save/x", true));  // the caller's preference
    std::filesystem::create_directories(shard);
    EXPECT_FALSE(IsPathInZippedFolder(shard + "/save/x"));  // the folder wins
}

TEST_F(ZippedFolderTest, StorageOperationsWorkInsideTheArchive) {
    const char* session = "session/ABCDEF/0000000002";
    storage.SetPersistentStringInClusterSlot(1, "Master", session, "snapshot", 8, &calls.callback, 0, nullptr);
    ASSERT_TRUE(calls.Last().success) << calls.Last().path;
    storage.SetPersistentStringInClusterSlot(1, "Master", session, "snapshot2", 9, &calls.callback, 0, nullptr);
    storage.SetPersistentStringInClusterSlot(1, "Master", "session/ABCDEF/meta", "m", 1, &calls.callback, 0, nullptr);
    EXPECT_FALSE(std::filesystem::exists(cluster + "Master"));
    EXPECT_EQ(Python(kListArchive, cluster + "Master.zip"), Listing());
    EXPECT_EQ(Listing(),
              "save/=\nsave/modoverrides.lua=return {}\nsave/session/ABCDEF/0000000002=snapshot2\n"
              "save/session/ABCDEF/meta=m\n");

    storage.GetPersistentStringInClusterSlot(1, "Master", session, &calls.callback, 0, nullptr);
    EXPECT_EQ(calls.Last().data, "snapshot2");
    EXPECT_TRUE(calls.Last().terminated);
    storage.CheckPersistentStringExists(cluster, std::string("Master/save/") + session, &calls.callback, 0, nullptr);
    EXPECT_TRUE(calls.Last().success);
    storage.ErasePersistentStringInClusterSlot(1, "Master", "session/ABCDEF/meta", &calls.callback, 0, nullptr);
    EXPECT_TRUE(calls.Last().success);
    storage.ErasePersistentStringInClusterSlot(1, "Master", "session/ABCDEF/meta", &calls.callback, 0, nullptr);
    EXPECT_FALSE(calls.Last().success);
    storage.DeleteSaveFolder(cluster + "Master/save/", "session", &calls.callback, 0, nullptr);
    EXPECT_TRUE(calls.Last().success);
    EXPECT_EQ(Listing(), "save/=\nsave/modoverrides.lua=return {}\n");

    // A save that cannot be written leaves the archive as it was.
    std::string before = ReadFile(cluster + "Master.zip");
    const std::string big(300000, 'q');
    std::string noise;
    for (size_t i = 0; i < big.size(); ++i) noise.push_back(static_cast<char>((i * 2654435761u) >> 13));
    {
        testdisk::FileSizeLimit limit(before.size() + 1000);
        storage.SetPersistentStringInClusterSlot(1, "Master", "big", noise.data(), static_cast<int32_t>(noise.size()),
                                                 &calls.callback, 0, nullptr);
    }
    EXPECT_FALSE(calls.Last().success);
    EXPECT_EQ(ReadFile(cluster + "Master.zip"), before);
    std::vector<std::string> left;
    FileUtil::ListDirectory(cluster, left, FileUtil::kEntryFile, false);
    EXPECT_EQ(left, std::vector<std::string>{"Master.zip"});  // no temporary file stays behind
}

// A rewritten archive keeps the file mode its operator gave it; a new one gets the mode of saves.
TEST_F(ZippedFolderTest, ArchivesKeepTheirFileMode) {
    const auto mode = [](const std::string& path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };
    std::filesystem::permissions(cluster + "Master.zip",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(WriteZippedFolderFile(cluster + "Master/save/a", "A", 1));
    EXPECT_EQ(mode(cluster + "Master.zip"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(Listing().find("save/a=A"), std::string::npos);
    ASSERT_TRUE(ZipFolder(cluster, User() + "Cluster_1.zip"));
    EXPECT_EQ(mode(User() + "Cluster_1.zip"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::others_read);
}

TEST_F(ZippedFolderTest, SharedArchiveIsWrittenByItsLastHolder) {
    PersistentStorage::SetSavePathOverride(cluster + "Master/save/");
    const std::string archivePath = cluster + "Master.zip";
    const std::string original = ReadFile(archivePath);

    zip_t* first = PersistentStorage::OpenZip(archivePath);
    zip_t* second = PersistentStorage::OpenZip(archivePath);
    ASSERT_EQ(first, second);
    EXPECT_EQ(PersistentStorage::GetSharedArchiveHolds(), 2u);
    ASSERT_TRUE(ZipAddFile(first, "save/a", const_cast<char*>("A"), 1, false));
    EXPECT_TRUE(CloseZipArchive(first));
    EXPECT_EQ(ReadFile(archivePath), original);  // one holder left: nothing written yet
    EXPECT_EQ(PersistentStorage::GetSharedArchiveHolds(), 1u);
    EXPECT_TRUE(CloseZipArchive(second));
    EXPECT_FALSE(PersistentStorage::IsSharedArchiveOpen());
    EXPECT_NE(Listing().find("save/a=A"), std::string::npos);

    // Another archive carrying the shard name is not the shared one.
    std::filesystem::create_directories(User() + "Cluster_2");
    zip_t* shared = PersistentStorage::OpenZip(archivePath);
    zip_t* other = PersistentStorage::OpenZip(User() + "Cluster_2/Master.zip");
    EXPECT_NE(shared, other);
    ReleaseZipArchive(other);
    ReleaseZipArchive(shared);  // unchanged: stays open without holders
    EXPECT_TRUE(PersistentStorage::IsSharedArchiveOpen());
    EXPECT_EQ(PersistentStorage::GetSharedArchiveHolds(), 0u);

    // A world save brackets its writes; the archive is written once at the end.
    PersistentStorage::HoldSharedArchive();
    EXPECT_TRUE(WriteZippedFolderFile(cluster + "Master/save/b", "B", 1));
    EXPECT_TRUE(WriteZippedFolderFile(cluster + "Master/save/c", "C", 1));
    EXPECT_EQ(Listing().find("save/b"), std::string::npos);
    PersistentStorage::DropSharedArchive();
    EXPECT_NE(Listing().find("save/c=C"), std::string::npos);

    // Discarded changes never reach the disk, and the flag goes with them.
    const std::string saved = ReadFile(archivePath);
    EXPECT_TRUE(WriteZippedFolderFile(cluster + "Master/save/x", "X", 1));  // written at once: no holder
    PersistentStorage::HoldSharedArchive();
    EXPECT_TRUE(WriteZippedFolderFile(cluster + "Master/save/d", "D", 1));
    PersistentStorage::DiscardSharedArchiveChanges();
    PersistentStorage::DropSharedArchive();
    EXPECT_EQ(Listing().find("save/d"), std::string::npos);
    EXPECT_NE(Listing().find("save/x=X"), std::string::npos);
    EXPECT_NE(ReadFile(archivePath), saved);

    // A hold taken before the archive opened is given back by its drop.
    PersistentStorage::DropSharedArchive();
    EXPECT_EQ(PersistentStorage::GetSharedArchiveHolds(), 0u);
    PersistentStorage::HoldSharedArchive();
    PersistentStorage::DropSharedArchive();
    EXPECT_TRUE(WriteZippedFolderFile(cluster + "Master/save/e", "E", 1));
    EXPECT_NE(Listing().find("save/e=E"), std::string::npos);
}

// A write that waits in the archive a world save holds is not on disk: its fate is decided by the
// archive's one write, when the world save's hold is dropped, and the drop answers it; while
// another holder keeps the archive, the drop answers the fate still waiting, decided when that
// holder lets go. Saves of an open failure count that are lost with the archive (its write failed
// or its changes were dropped) are counted then, also after the count closed.
TEST_F(ZippedFolderTest, TheArchivesOneWriteDecidesWhatWaitedInItAndCountsWhatWasLost) {
    PersistentStorage::SetSavePathOverride(cluster + "Master/save/");
    const std::string archivePath = cluster + "Master.zip";
    const std::string save = cluster + "Master/save/";
    EXPECT_EQ(PersistentStorage::FateOfWaitingWrite(save + "world"), nullptr);  // nothing waits
    PersistentStorage::HoldSharedArchive();
    storage.SetPersistentString(save, "world", "W", 1, &calls.callback, 0, nullptr);
    EXPECT_TRUE(calls.Last().success);
    const auto world = PersistentStorage::FateOfWaitingWrite(save + "world");
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->outcome, WaitingWriteFate::kWaiting);
    storage.SetPersistentString(save, "player", "P", 1, &calls.callback, 0, nullptr);
    EXPECT_EQ(PersistentStorage::FateOfWaitingWrite(save + "player"), world);
    EXPECT_EQ(Listing().find("save/world"), std::string::npos);
    EXPECT_EQ(Dropped(), WaitingWriteFate::kLanded);
    EXPECT_EQ(world->outcome, WaitingWriteFate::kLanded);
    EXPECT_NE(Listing().find("save/world=W"), std::string::npos);
    EXPECT_NE(Listing().find("save/player=P"), std::string::npos);
    EXPECT_EQ(PersistentStorage::FateOfWaitingWrite(save + "player"), nullptr);
    EXPECT_EQ(Dropped(), WaitingWriteFate::kLost);  // no world save left to end

    // Another holder keeps the archive: the drop answers the fate that still waits in it.
    PersistentStorage::HoldSharedArchive();
    storage.SetPersistentString(save, "later", "L", 1, &calls.callback, 0, nullptr);
    const auto later = PersistentStorage::FateOfWaitingWrite(save + "later");
    ASSERT_NE(later, nullptr);
    zip_t* inHand = PersistentStorage::OpenZip(archivePath);
    EXPECT_EQ(PersistentStorage::DropSharedArchive(), later);
    EXPECT_EQ(later->outcome, WaitingWriteFate::kWaiting);
    ReleaseZipArchive(inHand);
    EXPECT_EQ(later->outcome, WaitingWriteFate::kLanded);
    EXPECT_NE(Listing().find("save/later=L"), std::string::npos);

    std::string noise;
    for (size_t i = 0; i < 300000; ++i) noise.push_back(static_cast<char>((i * 2654435761u) >> 13));
    const std::string before = ReadFile(archivePath);
    const struct {
        const char* what;
        std::function<bool()> finish;
    } losses[] = {
        {"not written",
         [&] {
             testdisk::FileSizeLimit limit(before.size() + 1000);
             return Dropped() == WaitingWriteFate::kLanded;
         }},
        {"dropped",
         [&] {
             PersistentStorage::DiscardSharedArchiveChanges();
             return Dropped() == WaitingWriteFate::kLanded;
         }},
    };
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.what);
        PersistentStorage::HoldSharedArchive();
        PersistentStorage::OpenSaveFailureCount();
        storage.SetPersistentString(save, "big", noise.data(), static_cast<int32_t>(noise.size()), &calls.callback, 0,
                                    nullptr);
        storage.SetPersistentString(save, "small", "s", 1, &calls.callback, 0, nullptr);
        EXPECT_TRUE(calls.Last().success);
        const auto fate = PersistentStorage::FateOfWaitingWrite(save + "small");
        ASSERT_NE(fate, nullptr);
        PersistentStorage::CloseSaveFailureCount();
        storage.SetPersistentString(save, "other", "o", 1, &calls.callback, 0, nullptr);  // not the stretch's
        EXPECT_EQ(PersistentStorage::GetSaveFailureCount(), 0u);
        EXPECT_FALSE(loss.finish());
        EXPECT_EQ(fate->outcome, WaitingWriteFate::kLost);
        EXPECT_EQ(PersistentStorage::GetSaveFailureCount(), 2u);
        EXPECT_EQ(ReadFile(archivePath), before);
        EXPECT_FALSE(PersistentStorage::IsSharedArchiveOpen());
        EXPECT_EQ(PersistentStorage::GetSharedArchiveHolds(), 0u);
        std::vector<std::string> left;
        FileUtil::ListDirectory(cluster, left, FileUtil::kEntryFile, false);
        EXPECT_EQ(left, std::vector<std::string>{"Master.zip"});  // the failed write left nothing beside it
    }
}

// A world save that never ended (a script error between its start and its end) cannot keep what
// waits in the archive from the disk: the end of its script call gives its hold back, and so does
// the flush at shutdown for saves still open then. Its end, come late, takes no hold from a
// holder that has the archive in hand.
TEST_F(ZippedFolderTest, AWorldSaveThatNeverEndedCannotKeepItsWritesFromTheDisk) {
    PersistentStorage::SetSavePathOverride(cluster + "Master/save/");
    const std::string save = cluster + "Master/save/";
    PersistentStorage::HoldSharedArchive();
    EXPECT_TRUE(WriteZippedFolderFile(save + "a", "A", 1));
    EXPECT_EQ(Listing().find("save/a"), std::string::npos);
    PersistentStorage::EndUnfinishedWorldSaves();
    EXPECT_NE(Listing().find("save/a=A"), std::string::npos);
    EXPECT_EQ(PersistentStorage::GetSharedArchiveHolds(), 0u);
    EXPECT_TRUE(log.Contains("[WARNING] 1 world save(s) not ended by the script call that began them"));

    zip_t* inHand = PersistentStorage::OpenZip(cluster + "Master.zip");
    PersistentStorage::DropSharedArchive();
    EXPECT_EQ(PersistentStorage::GetSharedArchiveHolds(), 1u);
    ReleaseZipArchive(inHand);

    PersistentStorage::HoldSharedArchive();
    PersistentStorage::HoldSharedArchive();
    EXPECT_TRUE(WriteZippedFolderFile(save + "b", "B", 1));
    PersistentStorage::FlushSharedArchive(false);
    EXPECT_NE(Listing().find("save/b=B"), std::string::npos);
    EXPECT_EQ(PersistentStorage::GetSharedArchiveHolds(), 0u);
}

// A process killed while it writes the archive at path: it dies as libzip asks for the new
// entry's bytes, its write half done.
void KillAWriteOf(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        zip_t* archive = PersistentStorage::OpenZip(path);
        auto dies = [](void*, void*, zip_uint64_t, zip_source_cmd_t command) -> zip_int64_t {
            if (command == ZIP_SOURCE_READ) ::raise(SIGKILL);
            if (command == ZIP_SOURCE_STAT) return sizeof(zip_stat_t);
            if (command == ZIP_SOURCE_SUPPORTS) return ZIP_SOURCE_SUPPORTS_READABLE;
            return 0;
        };
        ZipAddFile(archive, "save/first", const_cast<char*>("first"), 5, false);
        zip_source_t* dying = archive ? zip_source_function(archive, dies, nullptr) : nullptr;
        if (dying && zip_file_add(archive, "save/dying", dying, 0) >= 0) CloseZipArchive(archive);
        ::_exit(3);  // the write never started
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
}

// A process killed after its write of the archive at path was whole, before the rename.
void KillACompleteWriteOf(const std::string& path, const std::string& bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        FileUtil::AtomicFileWriter writer;
        if (writer.Open(path) && writer.Write(bytes.data(), bytes.size()) && std::fflush(writer.GetFile()) == 0)
            ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
}

// The file names in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    FileUtil::ListDirectory(folder, names, FileUtil::kEntryFile, false);
    std::sort(names.begin(), names.end());
    return names;
}

// The first open of an archive clears what killed writes of it left, and only that: copies an
// operator keeps beside it stay as they are, however old, whatever their name, also one named as
// temporary files once were (".tmp-" and six letters or digits) or nearly as ours are. A leftover
// that is not a complete archive goes; a complete one is moved aside. The writes were killed
// moments before the open, as by a restart within the same second. Nothing is touched before the
// log has a file to say it in.
TEST_F(ZippedFolderTest, TheFirstOpenClearsWhatKilledWritesLeftAndNothingElse) {
    const std::string folder = User() + "Cluster_2/";
    std::filesystem::create_directories(folder + "Master.zip.folder");
    const std::string archive = folder + "Master.zip";
    testzip::WriteArchive(archive, {{"save/", ""}, {"save/world", "the world"}});
    const std::string complete = ReadFile(archive);
    const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::vector<std::string> copies = {"Master.zip.backup", "Master.zip.before", "Master.zip.old", "Master.zip.broken",
                                       "Master.zip.2024v1"};
    for (const std::string& copy : copies) {
        std::filesystem::copy_file(archive, folder + copy);
        std::filesystem::last_write_time(folder + copy, hourAgo);
    }
    // An operator's copy named like a temporary file, cut short: it stays as it is.
    std::ofstream(folder + "Master.zip.tmp-202406") << complete.substr(0, complete.size() / 2);
    std::filesystem::last_write_time(folder + "Master.zip.tmp-202406", hourAgo);
    copies.push_back("Master.zip.tmp-202406");
    // Not this archive's, or not our writers' name: each stays too.
    const std::string mark = FileUtil::kWriterTempMark;
    const std::vector<std::string> others = {"Caves.zip" + mark + "Ab12Cd34Ef56Gh78",
                                             "Master.zip.tmp-README",
                                             "Master.zip.tmp-Ab12Cd",
                                             "x.tmp-abc123",
                                             "Master.zip" + mark + "Ab12Cd34Ef56Gh7",
                                             "Master.zip" + mark + "Ab12Cd34Ef56Gh789",
                                             "Master.zip" + mark + "Ab12Cd34Ef56Gh-8",
                                             "Master.zip.Zq09aB"};
    for (const std::string& other : others) {
        std::ofstream(folder + other) << "partial";
        std::filesystem::last_write_time(folder + other, hourAgo);
    }
    KillAWriteOf(archive);
    KillACompleteWriteOf(archive, complete);
    const std::vector<std::string> before = FilesIn(folder);
    ASSERT_EQ(before.size(), 1 + copies.size() + others.size() + 2);
    // A write in progress, held by its writer: not a leftover.
    FileUtil::AtomicFileWriter live;
    ASSERT_TRUE(live.Open(archive));
    ASSERT_TRUE(live.Write(complete.data(), complete.size()));
    ReleaseZipArchive(PersistentStorage::OpenZip(archive));
    EXPECT_EQ(FilesIn(folder).size(), before.size() + 1);
    EXPECT_FALSE(log.Contains(" left by a write of "));
    ASSERT_TRUE(log.logger().OpenFile(dir.Sub("test_log").c_str()));

    ReleaseZipArchive(PersistentStorage::OpenZip(archive));
    EXPECT_EQ(FilesIn(folder).size(), before.size());  // one leftover gone, the live write's file still there
    live.Abandon();

    for (const std::string& copy : copies)
        EXPECT_EQ(ReadFile(folder + copy),
                  copy == "Master.zip.tmp-202406" ? complete.substr(0, complete.size() / 2) : complete)
            << copy;
    for (const std::string& other : others) EXPECT_EQ(ReadFile(folder + other), "partial") << other;
    EXPECT_EQ(ReadFile(archive), complete);
    std::vector<std::string> removed, added;
    const std::vector<std::string> after = FilesIn(folder);
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_EQ(removed.size(), 2u);  // both leftovers, by their temporary names
    ASSERT_EQ(added.size(), 1u);    // the complete one under its new name
    EXPECT_EQ(ReadFile(folder + added[0]), complete);
    EXPECT_EQ(added[0].rfind("Master.zip.unfinished-", 0), 0u) << added[0];
    for (const std::string& name : removed) {
        std::string target;
        EXPECT_TRUE(FileUtil::IsWriterTempName(name, target) && target == "Master.zip") << name;
        const bool goneAndSaid =
            log.Contains("Removed " + folder + name + ", left by a write of Master.zip that never finished");
        const bool movedAndSaid =
            log.Contains("Moved " + folder + name + " to " + added[0] +
                         ": a write of Master.zip that never finished left it as a complete archive");
        EXPECT_TRUE(goneAndSaid != movedAndSaid) << name;
    }
    EXPECT_EQ(log.Count("Removed "), 1u);
    EXPECT_EQ(log.Count("Moved "), 1u);
}

// Each crash at the wrong moment moves one more complete copy of the archive aside: of the copies
// of one archive the newest three stay, and each one removed is said in the log. The copies of
// another archive, and files of other names, stay.
TEST_F(ZippedFolderTest, OfTheCopiesMovedAsideTheNewestThreeStay) {
    const std::string folder = User() + "Cluster_2/";
    std::filesystem::create_directories(folder);
    const std::string archive = folder + "Master.zip";
    testzip::WriteArchive(archive, {{"save/", ""}, {"save/world", "the world"}});
    const std::string complete = ReadFile(archive);
    const auto now = std::filesystem::file_time_type::clock::now();
    const std::string aside = std::string("Master.zip") + FileUtil::kUnfinishedMark;
    // Moved aside by earlier starts, an hour apart.
    const std::vector<std::string> earlier = {aside + "Aaaaaaaaaaaaaaa1", aside + "Bbbbbbbbbbbbbbb2",
                                              aside + "Ccccccccccccccc3", aside + "Ddddddddddddddd4"};
    const std::vector<std::string> others = {"Caves.zip" + std::string(FileUtil::kUnfinishedMark) + "Eeeeeeeeeeeeeee5",
                                             aside + "backup", aside + "Fffffffffffffff6.old"};
    for (size_t i = 0; i < earlier.size(); ++i) {
        std::filesystem::copy_file(archive, folder + earlier[i]);
        std::filesystem::last_write_time(folder + earlier[i], now - std::chrono::hours(i + 1));
    }
    for (const std::string& other : others) {
        std::filesystem::copy_file(archive, folder + other);
        std::filesystem::last_write_time(folder + other, now - std::chrono::hours(9));
    }
    KillACompleteWriteOf(archive, complete);
    ASSERT_TRUE(log.logger().OpenFile(dir.Sub("test_log").c_str()));
    ReleaseZipArchive(PersistentStorage::OpenZip(archive));

    std::vector<std::string> kept;
    for (const std::string& name : FilesIn(folder)) {
        if (name.rfind(aside, 0) == 0 && name.size() == aside.size() + FileUtil::kWriterTempRandom)
            kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 3u);
    // The one moved aside now, and the two newest of before.
    EXPECT_TRUE(std::find(kept.begin(), kept.end(), earlier[0]) != kept.end());
    EXPECT_TRUE(std::find(kept.begin(), kept.end(), earlier[1]) != kept.end());
    for (const std::string& gone : {earlier[2], earlier[3]}) {
        EXPECT_FALSE(std::filesystem::exists(folder + gone)) << gone;
        EXPECT_TRUE(log.Contains("Removed " + folder + gone +
                                 ": an older copy of an unfinished write of Master.zip (the newest 3 stay)"))
            << gone;
    }
    EXPECT_EQ(log.Count("an older copy of an unfinished write"), 2u);
    for (const std::string& other : others) EXPECT_EQ(ReadFile(folder + other), complete) << other;
    EXPECT_EQ(ReadFile(archive), complete);
}

// A dedicated server whose shard is only its archive: start-up adds the save folders as entries,
// its log cannot be a file there, and the text of its second log (named by the prefix, or after
// the cluster and shard without one) becomes the shard's log entry at the next written release.
// Only the shard's own archive is shared.
TEST_F(ZippedFolderTest, AZippedShardGetsItsFoldersAndItsLogs) {
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    PersistentStorage::SetOwnerFolder("");
    cluster = User() + "Cluster_1/";
    std::filesystem::create_directories(cluster);
    testzip::WriteArchive(cluster + "Master.zip", {{"save/", ""}});
    const std::string shard = PersistentStorage::GetShardFolder();
    PersistentStorage::CreateShardFolders();
    EXPECT_FALSE(FileUtil::DirectoryExists(shard));
    for (const char* entry : {"save/mod_config_data/=", "save/event_match_stats/=", "save/world_presets/=",
                              "save/server_temp/=", "save/client_temp/=", "save/session/="})
        EXPECT_NE(Listing().find(entry), std::string::npos) << entry;

    for (const char* prefix : {"mylogs", ""}) {
        SCOPED_TRACE(prefix);
        const std::string secondary = PersistentStorage::GetSecondaryLogPath(prefix, "server_log");
        EXPECT_EQ(secondary, PersistentStorage::GetStorageRoot() +
                                 (*prefix ? std::string("mylogs_server_log") : "Cluster_1_Master_server_log"));
        Logger log;
        log.SetStdoutEnabled(false);
        EXPECT_FALSE(log.OpenFile((shard + "server_log").c_str()));
        ASSERT_TRUE(log.OpenSecondaryFile(secondary));
        SetLogger(&log);
        log.Log(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "the world turns %s", prefix);
        EXPECT_TRUE(WriteZippedFolderFile(shard + "save/a", "A", 1));
        SetLogger(nullptr);
        const std::string listing = Listing();
        EXPECT_NE(listing.find("save/a=A"), std::string::npos);
        EXPECT_NE(listing.find("server_log.txt=["), std::string::npos);
        EXPECT_NE(listing.find(std::string("the world turns ") + prefix), std::string::npos);
    }

    // The log's backups are entries too.
    BackupLogFile(shard.c_str(), "server_log", 2);
    const std::string listing = Listing();
    const size_t backup = listing.find("backup/server_log/server_log_");
    ASSERT_NE(backup, std::string::npos);
    EXPECT_NE(listing.find("the world turns", backup), std::string::npos);

    // Another cluster's archive of the same shard name is opened on its own.
    std::filesystem::create_directories(User() + "Cluster_2");
    zip_t* other = PersistentStorage::OpenZip(User() + "Cluster_2/Master.zip");
    EXPECT_FALSE(PersistentStorage::IsSharedArchiveOpen());
    ReleaseZipArchive(other);
    zip_t* own = PersistentStorage::OpenZip(cluster + "Master.zip");
    EXPECT_TRUE(PersistentStorage::IsSharedArchiveOpen());
    ReleaseZipArchive(own);
}

TEST_F(ZippedFolderTest, ListingAndWholeFolderConversion) {
    zip_t* archive = PersistentStorage::OpenZip(cluster + "Master.zip");
    ASSERT_NE(archive, nullptr);
    for (const char* name : {"save/session/A/1", "save/session/A/B/2", "save/session/C/3", "save/session/top"})
        ASSERT_TRUE(ZipAddFile(archive, name, const_cast<char*>(name), 3, false));
    const struct {
        uint32_t mask;
        bool recursive;
        std::vector<std::string> expect;
    } cases[] = {
        {FileUtil::kEntryFolder, false, {"A/", "C/"}},
        {FileUtil::kEntryFolder, true, {"A/", "A/B/", "C/"}},
        {FileUtil::kEntryFile, false, {"top"}},
        {FileUtil::kEntryFile | FileUtil::kEntryFolder, true, {"A/1", "A/B/2", "C/3", "top", "A/", "A/B/", "C/"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> listed;
        ListZipFolder(archive, "save/session", listed, c.mask, c.recursive);
        EXPECT_EQ(listed, c.expect);
    }
    EXPECT_EQ(ZipGetEntrySize(archive, "save/session/top"), 3u);
    EXPECT_EQ(ZipGetEntrySize(archive, "save/session/none"), 0u);
    EXPECT_TRUE(ZipAddFolder(archive, "save/empty"));
    EXPECT_TRUE(ZipHasEntry(archive, "save/empty/"));
    EXPECT_FALSE(ZipDeleteFolder(archive, ""));
    EXPECT_TRUE(CloseZipArchive(archive));

    // Out to a folder and back into a new archive.
    const std::string unpacked = User() + "Cluster_1/Unpacked/";
    ASSERT_TRUE(UnzipFolder(cluster + "Master.zip", unpacked));
    EXPECT_EQ(ReadFile(unpacked + "save/session/A/B/2"), "sav");
    EXPECT_EQ(ReadFile(unpacked + "save/modoverrides.lua"), "return {}");
    EXPECT_TRUE(FileUtil::DirectoryExists(unpacked + "save/empty"));
    ASSERT_TRUE(ZipFolder(unpacked, cluster + "Repacked.zip"));
    EXPECT_EQ(Python(kListArchive, cluster + "Repacked.zip"),
              "save/=\nsave/empty/=\nsave/session/=\nsave/session/A/=\nsave/session/A/B/=\nsave/session/C/=\n"
              "save/modoverrides.lua=return {}\nsave/session/A/1=sav\nsave/session/A/B/2=sav\n"
              "save/session/C/3=sav\nsave/session/top=sav\n");
}

// A save archive comes from outside (a shared or cloud save): a member name that climbs out of
// the destination or is absolute must not reach the disk, and the unzip fails.
TEST_F(ZippedFolderTest, UnzipRefusesMemberNamesOutsideTheDestination) {
    const std::string unpacked = cluster + "Unpacked/";
    const struct {
        const char* name;
        std::string escapeTarget;  // where the member would land if it were written
    } cases[] = {
        {"save/../../../escaped.txt", User() + "escaped.txt"},
        {"../escaped_up.txt", cluster + "escaped_up.txt"},
        {"save\\..\\..\\escaped_back.txt", cluster + "escaped_back.txt"},
        {"/tmp/../escaped_abs.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testzip::WriteArchive(cluster + "Evil.zip", {{"save/ok.txt", "fine"}, {c.name, "pwned"}});
        EXPECT_FALSE(UnzipFolder(cluster + "Evil.zip", unpacked));
        if (!c.escapeTarget.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.escapeTarget));
        }
        std::filesystem::remove_all(unpacked);
    }
}

}  // namespace

namespace {

// What a folder holds, as "name=content" lines (folders end in "/"), in name order.
std::vector<std::string> TreeOf(const std::string& folder) {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(folder)) return lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string rel = entry.path().lexically_relative(folder).string();
        lines.push_back(entry.is_directory() ? rel + "/" : rel + "=" + ReadFile(entry.path().string()));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}


// An archive with a damaged member unpacks to nothing at all; the destination appears only whole.
TEST_F(ZippedFolderTest, UnzipIsAllOrNothing) {
    std::string bytes =
        testzip::ArchiveBytes({{"save/a.txt", std::string(300, 'a')}, {"save/b.txt", std::string(300, 'b')}});
    bytes[testzip::DataOffset(bytes, "save/b.txt") + 10] ^= 0x40;  // the second member fails its checksum
    const std::string damaged = cluster + "Damaged.zip";
    std::ofstream(damaged, std::ios::binary) << bytes;
    const std::string unpacked = cluster + "Unpacked";

    EXPECT_FALSE(UnzipFolder(damaged, unpacked + "/"));
    EXPECT_FALSE(std::filesystem::exists(unpacked));
    EXPECT_EQ(TreeOf(cluster),
              (std::vector<std::string>{"Damaged.zip=" + bytes, "Master.zip=" + ReadFile(cluster + "Master.zip")}));

    // An existing folder with contents is left as it was; an empty one is replaced.
    std::filesystem::create_directories(unpacked);
    std::ofstream(unpacked + "/mine.txt") << "mine";
    EXPECT_FALSE(UnzipFolder(cluster + "Master.zip", unpacked + "/"));
    EXPECT_EQ(TreeOf(unpacked), (std::vector<std::string>{"mine.txt=mine"}));
    std::filesystem::remove(unpacked + "/mine.txt");
    EXPECT_TRUE(UnzipFolder(cluster + "Master.zip", unpacked + "/"));
    EXPECT_EQ(TreeOf(unpacked), (std::vector<std::string>{"save/", "save/modoverrides.lua=return {}"}));
    EXPECT_EQ(TreeOf(cluster).size(), 5u);  // no temporary folder stays behind
}

// On Linux a backslash is an ordinary byte of a file name: it travels into the archive and back.
TEST_F(ZippedFolderTest, LinuxNamesKeepTheirBackslashes) {
    const std::string source = cluster + "Source/";
    std::filesystem::create_directories(source + "odd\\folder");
    std::ofstream(source + "odd\\folder/in\\side.txt") << "inside";
    std::ofstream(source + "top\\name.txt") << "top";
    ASSERT_TRUE(ZipFolder(source, cluster + "Odd.zip"));
    EXPECT_EQ(Python(kListArchive, cluster + "Odd.zip"),
              "odd\\folder/=\nodd\\folder/in\\side.txt=inside\ntop\\name.txt=top\n");

    ASSERT_TRUE(UnzipFolder(cluster + "Odd.zip", cluster + "Back/"));
    EXPECT_EQ(TreeOf(cluster + "Back"), TreeOf(source));
}

}  // namespace
