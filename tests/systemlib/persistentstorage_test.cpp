/*
 * Checks how PersistentStorage composes its paths, which names it refuses, what it reports and
 * what is left on disk when a write fails. Operations are given a folder, a name and a callback;
 * the recorded callbacks and the captured log are then compared with the files below a temporary
 * root. The storage root, user, current cluster and failure count are reached through static
 * calls, so the setting outlives any one storage object and has to be reset between tests. Several
 * tables also depend on the order of their rows, because one operation leaves the files that the
 * next one uses.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/disk_faults.h"
#include "support/storage_fixture.h"
#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/storeplatform.h"
#include "util/pcg32.h"

using testsupport::ReadFile;
using testsupport::StorageCalls;
using testsupport::TempDir;

namespace {

using PersistentStorageTest = testsupport::StorageTest;

class FakeUser : public StoreUser {
public:
    explicit FakeUser(uint64_t id) : mId(id) {}
    uint64_t GetUserId() override { return mId; }

private:
    uint64_t mId;
};

TEST(PersistentStoragePaths, CompositionTable) {
    // This test has no fixture to prepare the static settings, so it resets them itself here and
    // again at the end.
    PersistentStorage::ResetState();
    TempDir dir;
    const std::string r = dir.Path() + "/";
    PersistentStorage::SetStorageRoot(dir.Path());
    EXPECT_EQ(PersistentStorage::GetRootSetting(), r);
    PersistentStorage::SetStorageRoot(r);
    EXPECT_EQ(PersistentStorage::GetRootSetting(), r);
    // A trailing backslash already counts as a separator, so no slash is added.
    PersistentStorage::SetStorageRoot(dir.Path() + "\\");
    EXPECT_EQ(PersistentStorage::GetRootSetting(), dir.Path() + "\\");
    // Puts back the root with a forward slash, which the expected texts below are built from.
    PersistentStorage::SetStorageRoot(r);

    // Before the user folders are fixed the user path ends with the configuration folder.
    const struct {
        std::function<std::string()> compose;
        std::string expect;
    } before[] = {
        {PersistentStorage::GetStorageRoot, r + "/Gloamreach/"},
        {PersistentStorage::GetUserStoragePath, r + "/Gloamreach"},
        {PersistentStorage::GetClientSavePath, r + "/Gloamreachclient_save/"},
        {PersistentStorage::GetSavePath, r + "/Gloamreachclient_save/"},
        {PersistentStorage::GetClusterFolder, r + "/GloamreachCluster_1/"},
        {PersistentStorage::GetShardFolder, r + "/GloamreachCluster_1/Master/"},
        {PersistentStorage::GetAgreementsFolder, r + "/Agreements/Gloamreach/"},
        {PersistentStorage::GetUserSubfolder, ""},
        {PersistentStorage::GetUserIdFolder, ""},
        {[] { return PersistentStorage::GetClusterPath(3, true, false); }, r + "/GloamreachCluster_3"},
        {[] { return PersistentStorage::GetClusterPath(3, false, false); }, "Cluster_3"},
    };
    // The double slash is expected: the root ends with one and the part joined to it begins with
    // another. With its second argument false, GetClusterPath leaves out the user path and gives
    // only the folder name.
    for (const auto& c : before) EXPECT_EQ(c.compose(), c.expect);

    FakeUser user(76561198000000042ull);
    SetStoreUser(&user);
    // The user has to be set before this call, which takes the id into the user path and creates
    // the folders below client_save that are checked further down.
    PersistentStorage::CreateUserFolders();
    const std::string u = r + "/Gloamreach/76561198000000042/";
    // Replaces the default Cluster_1 seen in the first table; the shard stays Master.
    PersistentStorage::SetCurrentCluster("Cluster_5");
    const struct {
        std::function<std::string()> compose;
        std::string expect;
    } after[] = {
        {PersistentStorage::GetUserStoragePath, u},
        {PersistentStorage::GetClientSavePath, u + "client_save/"},
        {PersistentStorage::GetClusterFolder, u + "Cluster_5/"},
        {PersistentStorage::GetShardFolder, u + "Cluster_5/Master/"},
        {PersistentStorage::GetUserSubfolder, "76561198000000042"},
        {PersistentStorage::GetUserIdFolder, "76561198000000042"},
    };
    for (const auto& c : after) EXPECT_EQ(c.compose(), c.expect);
    for (const char* folder :
         {"mod_config_data", "event_match_stats", "world_presets", "server_temp", "client_temp", "session"})
        EXPECT_TRUE(FileUtil::DirectoryExists(u + "client_save/" + folder)) << folder;

    // The override is returned as it stands, in place of the client save folder that GetSavePath
    // gave before.
    PersistentStorage::SetSavePathOverride(u + "Cluster_5/Master/save/");
    EXPECT_EQ(PersistentStorage::GetSavePath(), u + "Cluster_5/Master/save/");
    // The user object is local, so the global pointer has to be cleared before it is destroyed.
    SetStoreUser(nullptr);
    PersistentStorage::ResetState();
}

TEST_F(PersistentStorageTest, NamesStayInsideTheStorageRoot) {
    const std::string save = PersistentStorage::GetClientSavePath();
    dir.Write("Gloamreach/client_save/profile", "p");
    // Creates x as a real folder, so that "x/../../beside.txt" is a route that exists on disk and
    // the allowed case can find its file.
    dir.Write("Gloamreach/client_save/x/y/z", "");
    dir.Write("Gloamreach/beside.txt", "beside");
    dir.Write("Gloamreach/Cluster_1/Master/modoverrides", "over");
    dir.Write("outside.txt", "outside root? no: the root itself");
    // The exists check further down walks a/b/c and back up again, which works on disk only if
    // these folders are there.
    std::filesystem::create_directories(dir.Sub("Gloamreach/a/b/c"));

    const struct {
        std::string folder;
        std::string name;
        bool allowed;
        std::string content;
    } cases[] = {
        {save, "profile", true, "p"},
        {save, "../beside.txt", true, "beside"},                               // one ".." is allowed
        {save, "x/../../beside.txt", true, "beside"},                          // two as well
        {save, "x/../y/../../beside.txt", false, ""},                          // three are not
        {User() + "Cluster_1/Master/save/", "../modoverrides", true, "over"},  // "/save/../" becomes "/"
        {PersistentStorage::GetStorageRoot(), "../../etc/passwd", false, ""},  // out of the root
        {save, "/etc/passwd", true, ""},                                       // stays below the folder: just missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are emptied for each case, since a refusal logged by an earlier name would
        // otherwise satisfy or spoil the checks below.
        calls.Clear();
        log.Clear();
        storage.GetPersistentString(c.folder, c.name, &calls.callback, 5, nullptr);
        ASSERT_EQ(calls.calls.size(), 1u);
        // The caller's value has to come back unchanged, for refused names as well.
        EXPECT_EQ(calls.Last().userValue, 5);
        if (c.allowed) {
            EXPECT_FALSE(log.Contains("is not allowed by PersistentStorage"));
            EXPECT_EQ(calls.Last().data, c.content);
        } else {
            EXPECT_TRUE(log.Contains("Filename [" + c.name + "] is not allowed by PersistentStorage."));
            EXPECT_FALSE(calls.Last().success);
            // A refused name is reported bare, as the caller gave it, because no full path was
            // accepted for it.
            EXPECT_EQ(calls.Last().path, c.name);
        }
    }

    // The exists test has no name rule, but the root still holds.
    calls.Clear();
    // Three ".." would be refused by the operations that apply the name rule. Here they only lead
    // from a/b/c back to the user folder, and from there to client_save/profile, which is below
    // the root.
    storage.CheckPersistentStringExists(User(), "a/b/c/../../../client_save/profile", &calls.callback, 0, nullptr);
    EXPECT_TRUE(calls.Last().success);
    storage.CheckPersistentStringExists(PersistentStorage::GetStorageRoot(), "../../x", &calls.callback, 0, nullptr);
    EXPECT_FALSE(calls.Last().success);
    // From the Gloamreach folder "../.." leads to the parent of the temporary root, so the check
    // that the root still exists shows that nothing was removed.
    storage.DeleteSaveFolder(PersistentStorage::GetStorageRoot(), "../..", &calls.callback, 0, nullptr);
    EXPECT_FALSE(calls.Last().success);
    EXPECT_TRUE(std::filesystem::exists(dir.Path()));
    storage.SetPersistentString(save, "../../../../escape", "x", 1, &calls.callback, 0, nullptr);
    EXPECT_FALSE(calls.Last().success);
    // One callback for each of the four operations since the last clear, refused or not.
    EXPECT_EQ(calls.calls.size(), 4u);
}

// A persistent string is a file: a name that leaves only the folder (or its parent) is refused by
// every file operation, and an existing folder is no string.
TEST_F(PersistentStorageTest, NamesMustNameAFile) {
    const std::string save = PersistentStorage::GetClientSavePath();
    // The folder exists and has content, so names such as "sub/.." are refused for their form and
    // not because they are missing. An erase that slipped through would show in the check after
    // the loop.
    std::filesystem::create_directories(dir.Sub("Gloamreach/client_save/sub/inner"));
    for (const char* name : {"", ".", "..", "sub/", "sub/.", "sub/..", "sub\\", "sub\\.."}) {
        SCOPED_TRACE(name);
        // The operations capture the name by reference and are built anew for each name, so they
        // must not outlive this pass of the loop.
        const std::function<void(const StorageCallback*)> operations[] = {
            [&](auto cb) { storage.CheckPersistentStringExists(save, name, cb, 0, nullptr); },
            [&](auto cb) { storage.GetPersistentString(save, name, cb, 0, nullptr); },
            [&](auto cb) { storage.SetPersistentString(save, name, "x", 1, cb, 0, nullptr); },
            [&](auto cb) { storage.ErasePersistentString(save, name, cb, 0, nullptr); },
        };
        for (const auto& run : operations) {
            calls.Clear();
            log.Clear();
            run(&calls.callback);
            ASSERT_EQ(calls.calls.size(), 1u);
            EXPECT_FALSE(calls.Last().success);
            EXPECT_TRUE(log.Contains(std::string("Filename [") + name + "] is not allowed by PersistentStorage."));
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.Sub("Gloamreach/client_save/sub/inner")));
    calls.Clear();
    // "sub" has the form of a proper name and passes the name rule; it fails because what it names
    // is a folder.
    storage.CheckPersistentStringExists(save, "sub", &calls.callback, 0, nullptr);
    storage.CheckPersistentStringExists(save, "sub/inner", &calls.callback, 0, nullptr);
    ASSERT_EQ(calls.calls.size(), 2u);
    EXPECT_FALSE(calls.calls[0].success);
    EXPECT_FALSE(calls.calls[1].success);
}

// Every operation calls a bound callback exactly once, whatever happens.
TEST_F(PersistentStorageTest, EachOperationCallsBackOnce) {
    const std::string save = PersistentStorage::GetClientSavePath();
    dir.Write("Gloamreach/client_save/empty", "");
    const struct {
        const char* what;
        std::function<void(const StorageCallback*)> run;
        bool success;
    } operations[] = {
        {"set", [&](auto cb) { storage.SetPersistentString(save, "a", "abc", 3, cb, 0, nullptr); }, true},
        {"get", [&](auto cb) { storage.GetPersistentString(save, "a", cb, 0, nullptr); }, true},
        {"get missing", [&](auto cb) { storage.GetPersistentString(save, "nope", cb, 0, nullptr); }, false},
        {"get empty", [&](auto cb) { storage.GetPersistentString(save, "empty", cb, 0, nullptr); }, true},
        {"exists", [&](auto cb) { storage.CheckPersistentStringExists(save, "a", cb, 0, nullptr); }, true},
        {"erase", [&](auto cb) { storage.ErasePersistentString(save, "a", cb, 0, nullptr); }, true},
        {"erase again", [&](auto cb) { storage.ErasePersistentString(save, "a", cb, 0, nullptr); }, false},
        {"exists gone", [&](auto cb) { storage.CheckPersistentStringExists(save, "a", cb, 0, nullptr); }, false},
        {"set in slot",
         [&](auto cb) { storage.SetPersistentStringInClusterSlot(2, "Master", "s", "1", 1, cb, 0, nullptr); },
         false},  // the save folder does not exist
        {"save file", [&](auto cb) { storage.SaveFile(save + "file", "xy", 2, cb, 0, nullptr); }, true},
        {"load file", [&](auto cb) { storage.LoadFile(save + "file", cb, 0, nullptr); }, true},
        {"delete folder", [&](auto cb) { storage.DeleteSaveFolder(save, "session", cb, 0, nullptr); }, true},
        {"delete missing", [&](auto cb) { storage.DeleteSaveFolder(save, "session", cb, 0, nullptr); }, false},
    };
    // The rows run in order and lean on one another: "set" makes the file that get, exists and
    // erase use, and "erase again" and "exists gone" need it to have been removed. Moving a row
    // changes the expected results.
    for (const auto& op : operations) {
        SCOPED_TRACE(op.what);
        calls.Clear();
        op.run(&calls.callback);
        ASSERT_EQ(calls.calls.size(), 1u);
        EXPECT_EQ(calls.Last().success, op.success);
        StorageCallback unbound;
        // Each operation really runs three times, with a bound, an unbound and a null callback.
        // The checks on the result come before the repeats, because a second erase or folder
        // delete finds nothing left and fails.
        op.run(&unbound);  // an unbound record is never called
        op.run(nullptr);
    }
    calls.Clear();
    storage.GetPersistentString(save, "empty", &calls.callback, 0, nullptr);
    // An empty file is a success with a data pointer, a terminator and length 0, so a caller can
    // tell it from a missing one.
    EXPECT_TRUE(calls.Last().hadData);
    EXPECT_TRUE(calls.Last().terminated);
    EXPECT_EQ(calls.Last().data, "");
    EXPECT_EQ(calls.Last().path, save + "empty");
}

TEST_F(PersistentStorageTest, FailedSavesLeaveThePreviousFile) {
    const std::string save = PersistentStorage::GetClientSavePath();
    storage.SetPersistentString(save, "world", "version one", 11, &calls.callback, 0, nullptr);
    ASSERT_TRUE(calls.Last().success);
    const std::string big(100000, 'w');
    {
        // The 100000-byte save hits the 4096-byte limit partway through. The limit ends with this
        // block, before the log and the old file are examined.
        testdisk::FileSizeLimit limit(4096);
        storage.SetPersistentString(save, "world", big.data(), static_cast<int32_t>(big.size()), &calls.callback, 0,
                                    nullptr);
    }
    EXPECT_FALSE(calls.Last().success);
    // The line names the system's reason: here the one a full disk gives in kind.
    EXPECT_TRUE(log.Contains("[CRITICAL] Failed to save file: " + save + "world (" + std::strerror(EFBIG) + ")"));
    EXPECT_TRUE(log.Contains("[CRITICAL] Fingerprint:"));
    // The old contents are intact, so the new data cannot have been written straight over the
    // file.
    EXPECT_EQ(ReadFile(dir.Sub("Gloamreach/client_save/world")), "version one");

    dir.Write("Gloamreach/client_save/plain", "a file, not a folder");
    const struct {
        std::string path;
        int error;
    } refused[] = {{save + "no/such/folder/file", ENOENT}, {save + "plain/file", ENOTDIR}};
    // A missing parent folder and a parent that is a plain file give different system errors, and
    // the log line has to carry the right one. The folders are not created on the way.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        log.Clear();
        EXPECT_FALSE(storage.SaveFile(c.path, "x", 1, &calls.callback, 0, nullptr));
        EXPECT_FALSE(calls.Last().success);
        EXPECT_TRUE(log.Contains("[CRITICAL] Failed to save file: " + c.path + " (" + std::strerror(c.error) + ")"));
    }

    // The fingerprint has two lower-case letters per byte of the UTF-16 path.
    std::string fingerprint = MakePathFingerprint(u"ab");
    // Two UTF-16 units are 4 bytes, and two letters for each byte make 8.
    EXPECT_EQ(fingerprint.size(), 8u);
    for (char c : fingerprint) EXPECT_TRUE(c >= 'a' && c <= 'z');
    EXPECT_NE(fingerprint, MakePathFingerprint(u"ac"));
}

// A file that fails at every save (one rewritten every dawn) has its failure logged each time
// but its fingerprint once; the fingerprints logged are remembered up to a bound.
TEST_F(PersistentStorageTest, ARepeatedFingerprintIsLoggedOnce) {
    const std::string path = PersistentStorage::GetClientSavePath() + "no/such/folder/dawn";
    // The same path fails three times: three failure lines but one fingerprint, which the two
    // counts below tell apart.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(storage.SaveFile(path, "x", 1, &calls.callback, 0, nullptr));
    EXPECT_EQ(log.Count("[CRITICAL] Failed to save file: " + path), 3u);
    EXPECT_EQ(log.Count("[CRITICAL] Fingerprint:"), 1u);

    // The loop logs one path more than the bound, so the memory is full before the last one, which
    // cannot be remembered.
    for (size_t i = 0; i <= kRememberedFingerprints; ++i) LogPathFingerprint(path + std::to_string(i));
    log.Clear();
    const std::string beyond = path + std::to_string(kRememberedFingerprints);
    LogPathFingerprint(path + "0");
    LogPathFingerprint(beyond);
    // The exact list proves both halves: the path ending in 0 is still remembered and adds no
    // line, while the one beyond the bound is logged again. Reaching the bound stops new entries
    // and does not push out old ones.
    EXPECT_EQ(log.Texts(), std::vector<std::string>{
                               "[CRITICAL] Fingerprint:" + MakePathFingerprint(FileUtil::ToWidePath(beyond)) + "."});
}

// A storage before it is ready to be used.
class UnreadyStorage : public PersistentStorage {
public:
    // The flag is cleared in the derived constructor, which runs after the base constructor and so
    // has the last word.
    UnreadyStorage() { mReady = false; }
};

// The count of failed saves takes every save of its thread that tells its caller of a failure,
// refused or not written, while it is open; no load, no other thread, nothing before or after.
TEST_F(PersistentStorageTest, TheFailedSaveCountTakesTheFailuresOfItsStretchAndThread) {
    const std::string save = PersistentStorage::GetClientSavePath();
    UnreadyStorage unready;
    const struct {
        const char* what;
        std::function<void()> run;
        uint64_t counted;
    } cases[] = {
        {"not ready: set", [&] { unready.SetPersistentString(save, "a", "x", 1, &calls.callback, 0, nullptr); }, 1},
        {"not ready: save file", [&] { unready.SaveFile(save + "a", "x", 1, &calls.callback, 0, nullptr); }, 1},
        {"not ready: a load", [&] { unready.GetPersistentString(save, "a", &calls.callback, 0, nullptr); }, 0},
        {"a name that is no path",
         [&] { storage.SetPersistentString(save, "x/../y/../../z", "x", 1, &calls.callback, 0, nullptr); }, 1},
        {"out of the root",
         [&] { storage.SetPersistentString(save, "../../../../z", "x", 1, &calls.callback, 0, nullptr); }, 1},
        {"not written", [&] { storage.SaveFile(save + "no/such/folder/z", "x", 1, &calls.callback, 0, nullptr); }, 1},
        {"written", [&] { storage.SetPersistentString(save, "z", "x", 1, &calls.callback, 0, nullptr); }, 0},
        {"another thread's",
         [&] {
             // The null callback keeps the other thread away from the shared recorder, and the
             // join makes its failure fall within the open count, so only the thread can be the
             // reason that it is left out.
             std::thread other([&] { storage.SaveFile(save + "no/such/folder/z", "x", 1, nullptr, 0, nullptr); });
             other.join();
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();  // before the count: never counted
        // Opening starts the count from zero: the expected numbers are those of a single case,
        // although earlier cases have already counted failures.
        PersistentStorage::OpenSaveFailureCount();
        EXPECT_TRUE(PersistentStorage::IsCountingSaveFailures());
        calls.Clear();
        c.run();
        PersistentStorage::CloseSaveFailureCount();
        EXPECT_FALSE(PersistentStorage::IsCountingSaveFailures());
        if (c.counted != 0) {
            // A counted failure must also have reached the caller. The recorder was cleared just
            // before the counted run, so this looks at that run alone.
            EXPECT_FALSE(calls.Last().success);  // told as it was counted
        }
        c.run();  // after: never counted
        // The count can still be read after closing. Reading it after the third run shows that a
        // failure outside the stretch does not change it.
        EXPECT_EQ(PersistentStorage::GetSaveFailureCount(), c.counted);
    }
}

TEST_F(PersistentStorageTest, AccessChecksAndModConfigReset) {
    EXPECT_TRUE(PersistentStorage::CheckWriteAccess());
    EXPECT_TRUE(log.Contains("Check for write access: TRUE"));
    // The write check must leave no write_test file behind in the user folder.
    EXPECT_FALSE(FileUtil::FileExists(User() + "write_test"));
    EXPECT_TRUE(PersistentStorage::CheckReadAccess());
    // Starting from 0 means that a call which reports success without filling in the value fails
    // the check below.
    uint64_t free = 0;
    EXPECT_TRUE(PersistentStorage::GetFreeDiskSpace(free));
    EXPECT_GT(free, 0u);

    // The file sits one folder deeper than mod_config_data, so the reset has to clear whole
    // subfolders and not only the files directly inside.
    dir.Write("Gloamreach/client_save/mod_config_data/mod/settings", "x");
    storage.ResetModConfigData();
    EXPECT_TRUE(FileUtil::IsDirectoryTreeEmpty(PersistentStorage::GetClientSavePath() + "mod_config_data"));
    EXPECT_FALSE(log.Contains("Failed to delete mod config directory"));
}

}  // namespace
