// Cluster slots over fixture trees in a temporary storage root: listing, copies between slots and
// forms, cloud moves, and the refusals that protect a world.
#include "simlib/clusterslots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/store/cloudsaves.h"
#include "support/test_support.h"
#include "systemlib/fileutil.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/zippedfolder.h"

namespace {

// Runs the slot operations on real files: every test gets its own storage root in a temporary
// directory, writes cluster trees below it with the helpers, calls ClusterSlots and then reads the
// tree back. The helpers take paths relative to the user storage folder, and cloud folders lie
// below that same folder, so one set of helpers serves both local and cloud slots. Tests that need
// the cloud install a CloudSaves of their own, which TearDown uninstalls.
class ClusterSlotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(root.Path());
        PersistentStorage::CreateUserFolders();
        // Read after the root is set, since the user folder lies below it. The helpers append
        // names straight to this string, so it has to end with a separator.
        storage = PersistentStorage::GetUserStoragePath();
    }
    void TearDown() override {
        // The installed CloudSaves is a local of the test body and is already destroyed here, so
        // the pointer must not outlive the test.
        SetCloudSaveService(nullptr);
        PersistentStorage::ResetState();
    }

    // A file below the user storage folder.
    void Put(const std::string& relative, const std::string& content) {
        std::filesystem::path path(FileUtil::ToDiskPath(storage + relative));
        std::filesystem::create_directories(path.parent_path());
        // A failed assertion leaves just this helper; the test that called it carries on without
        // the file.
        ASSERT_TRUE(FileUtil::WriteWholeFile(path.string(), content.data(), content.size()));
    }
    std::string Get(const std::string& relative) { return testsupport::ReadFile(storage + relative); }
    bool IsFolder(const std::string& relative) { return FileUtil::DirectoryExists(storage + relative); }
    // A folder of that name gives false too, so an expected false does not prove that the path is
    // free.
    bool IsFile(const std::string& relative) { return FileUtil::FileExists(storage + relative) && !IsFolder(relative); }

    // A cluster with a master world (and caves) in folder form, an id and a file beside the shards.
    void FolderWorld(const std::string& cluster, const std::string& id = "00000000000000A1") {
        // The id is written unchecked, which lets a test plant one that is no plain folder name.
        // Calling this again for the same cluster replaces the id.
        Put(cluster + "/cluster.ini", "[NETWORK]\ncluster_cloud_id = " + id + "\n");
        Put(cluster + "/adminlist.txt", "QU_admin\n");
        Put(cluster + "/Master/save/session/ABC/0000000001", "master world");
        Put(cluster + "/Master/server.ini", "[SHARD]\nis_master = true\n");
        Put(cluster + "/Caves/save/session/DEF/0000000001", "caves world");
    }
    // The same cluster with zipped shards.
    void ZippedWorld(const std::string& cluster) {
        FolderWorld(cluster);
        // Each shard is packed while its folder still exists, and the folders go afterwards, so
        // the archives are the sole form left. The settings and the admin list stay loose files
        // beside them.
        ASSERT_TRUE(ZipFolder(storage + cluster + "/Master/", storage + cluster + "/Master.zip"));
        ASSERT_TRUE(ZipFolder(storage + cluster + "/Caves/", storage + cluster + "/Caves.zip"));
        FileUtil::DeleteDirectory(storage + cluster + "/Master");
        FileUtil::DeleteDirectory(storage + cluster + "/Caves");
    }
    std::string CloudId(const std::string& cluster) {
        IniFile ini;
        ini.Load(storage + cluster + "/cluster.ini");
        // An absent id reads as an empty string, so comparing two clusters' ids says little unless
        // one is known to be set.
        return ini.GetValue("NETWORK", "cluster_cloud_id", "");
    }
    // Unpacks a zipped shard next to the test's files to read one of its entries.
    std::string ZipEntry(const std::string& archive, const std::string& entry) {
        zip_t* zip = OpenZippedFolder(storage + archive);
        // Failures come back as marker text, so a missing archive or entry shows up in the
        // comparison's message.
        if (!zip) return "<no archive>";
        std::vector<uint8_t> data;
        bool read = ReadZipEntry(zip, entry, data);
        ReleaseZipArchive(zip);
        return read ? std::string(data.begin(), data.end()) : "<no entry>";
    }

    testsupport::TempDir root;
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;  // converting between two local slots is reported
    std::string storage;
};

TEST_F(ClusterSlotsTest, ListsSlotsWithAMasterWorldAndTellsWhetherTheyHaveCaves) {
    Put("Cluster_12/Master/save/x", "m");
    // An empty caves folder does not count as caves: slot 12 is expected with false.
    std::filesystem::create_directories(FileUtil::ToDiskPath(storage + "Cluster_12/Caves"));
    Put("Cluster_5/Master/save/x", "m");
    // The content is no zip, yet slot 5 is expected to have caves, so listing goes by the
    // archive's presence and does not open it.
    Put("Cluster_5/Caves.zip", "any archive");
    Put("Cluster_/Master.zip", "m");  // "Cluster_" alone is slot 0, whose folder is "Cluster_0"
    Put("Cluster_0/Master.zip", "m");
    // Digits followed by other text are no slot number; this must not be listed as slot 7.
    Put("Cluster_7b/Master/save/x", "m");
    Put("Cluster_99999999999/Master/save/x", "m");  // beyond the slot numbers
    // A save folder with nothing in it is no master world, so slot 3 stays out of the list.
    std::filesystem::create_directories(FileUtil::ToDiskPath(storage + "Cluster_3/Master/save"));
    Put("Cluster_4/cluster.ini", "");
    Put("NotACluster_8/Master/save/x", "m");

    CloudSaves cloud;
    SetCloudSaveService(&cloud);
    cloud.RegisterCloudIdForSlot(100001, "00000000000000C1");
    Put(cloud.GetClusterFolder(100001) + "/Master.zip", "m");
    cloud.RegisterCloudIdForSlot(100002, "00000000000000C2");  // registered, nothing saved

    std::map<int32_t, bool> expected{{0, false}, {5, true}, {12, false}, {100001, false}};
    EXPECT_EQ(ClusterSlots::ListSaveSlots(), expected);
}

TEST_F(ClusterSlotsTest, ListsCustomPresetsByKind) {
    for (const char* name :
         {"CUSTOM_a.wsp", "CUSTOM_b.wgp", "CUSTOM_c.wsp", "preset.wsp", "CUSTOM_d.txt", "CUSTOM_.wgp"})
        Put(std::string("client_save/world_presets/") + name, "{}");
    std::vector<std::string> settings, worldgen;
    ClusterSlots::ListUserPresets(settings, worldgen);
    // The order in which a folder's files are enumerated is not fixed, so both lists are sorted
    // before comparing.
    std::sort(settings.begin(), settings.end());
    std::sort(worldgen.begin(), worldgen.end());
    EXPECT_EQ(settings, (std::vector<std::string>{"CUSTOM_a", "CUSTOM_c"}));
    // The prefix and the extension decide, and the extension is cut off: "CUSTOM_.wgp" counts
    // although nothing follows the prefix.
    EXPECT_EQ(worldgen, (std::vector<std::string>{"CUSTOM_", "CUSTOM_b"}));
}

TEST_F(ClusterSlotsTest, DuplicateConvertsBetweenFolderAndZipFormsAndGivesANewId) {
    FolderWorld("Cluster_1");
    // The last argument asks for zipped shards; false asks for folders.
    ASSERT_TRUE(ClusterSlots::DuplicateSlot(1, 2, true));
    EXPECT_FALSE(IsFolder("Cluster_2/Master"));
    EXPECT_EQ(ZipEntry("Cluster_2/Master.zip", "save/session/ABC/0000000001"), "master world");
    EXPECT_EQ(ZipEntry("Cluster_2/Caves.zip", "save/session/DEF/0000000001"), "caves world");
    EXPECT_EQ(Get("Cluster_2/adminlist.txt"), "QU_admin\n");
    EXPECT_EQ(CloudId("Cluster_1"), "00000000000000A1");
    EXPECT_EQ(CloudId("Cluster_2").size(), 16u);
    // The copy needs an id of its own because the cloud names folders by id; two clusters sharing
    // one would land in the same folder.
    EXPECT_NE(CloudId("Cluster_2"), CloudId("Cluster_1"));

    // And back from the zipped copy to folders; a copy in the same form is a plain copy.
    ASSERT_TRUE(ClusterSlots::DuplicateSlot(2, 3, false));
    EXPECT_EQ(Get("Cluster_3/Master/save/session/ABC/0000000001"), "master world");
    EXPECT_EQ(Get("Cluster_3/Caves/save/session/DEF/0000000001"), "caves world");
    EXPECT_FALSE(IsFile("Cluster_3/Master.zip"));
    ASSERT_TRUE(ClusterSlots::DuplicateSlot(3, 4, false));
    EXPECT_EQ(Get("Cluster_4/Master/server.ini"), "[SHARD]\nis_master = true\n");
    EXPECT_EQ(ClusterSlots::ListSaveSlots(), (std::map<int32_t, bool>{{1, true}, {2, true}, {3, true}, {4, true}}));
}

TEST_F(ClusterSlotsTest, DuplicateReplacesWhatTheTargetHeldAndCleansUpAFailedCopy) {
    FolderWorld("Cluster_1");
    Put("Cluster_2/Master/save/old", "older world");
    ASSERT_TRUE(ClusterSlots::DuplicateSlot(1, 2, false));
    // The target is emptied first, not merged: a leftover file would otherwise mix two worlds in
    // one slot.
    EXPECT_FALSE(IsFile("Cluster_2/Master/save/old"));

    // A zipped source without its master archive cannot become folders.
    ZippedWorld("Cluster_5");
    FileUtil::Remove(storage + "Cluster_5/Master.zip");
    EXPECT_FALSE(ClusterSlots::DuplicateSlot(5, 6, false));
    // The caves archive was still usable, but half a cluster must not remain, so the whole target
    // folder goes.
    EXPECT_FALSE(IsFolder("Cluster_6"));
    EXPECT_TRUE(IsFile("Cluster_5/Caves.zip"));
}

TEST_F(ClusterSlotsTest, EqualSlotsAreRefusedAndTheWorldStays) {
    FolderWorld("Cluster_5");
    EXPECT_FALSE(ClusterSlots::DuplicateSlot(5, 5, false));
    EXPECT_FALSE(ClusterSlots::DuplicateSlot(5, 5, true));
    EXPECT_EQ(ClusterSlots::ConvertSlotToCloudOrLocal(5, 5, false), std::nullopt);
    // All three calls are refused and logged, but just the conversion raises an assert, since both
    // of its slots are local.
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(Get("Cluster_5/Master/save/session/ABC/0000000001"), "master world");
    EXPECT_EQ(CloudId("Cluster_5"), "00000000000000A1");
    EXPECT_EQ(log.Count("are the same cluster; nothing is copied"), 3u);
}

TEST_F(ClusterSlotsTest, ConvertMovesAClusterIntoTheCloudUnderItsIdAndBack) {
    CloudSaves cloud;
    SetCloudSaveService(&cloud);
    FolderWorld("Cluster_3", "00000000000000A1");
    auto slot = ClusterSlots::ConvertSlotToCloudOrLocal(3, 100001, false);
    // The result is an optional slot number: no value means the request was refused, -1 that a
    // copy failed.
    ASSERT_EQ(slot, 100001);
    EXPECT_FALSE(IsFolder("Cluster_3"));
    EXPECT_EQ(cloud.GetClusterFolder(100001), "CloudSaves/00000000000000A1");
    // The cloud copy is zipped although the source held folders and the last argument was false.
    EXPECT_EQ(ZipEntry("CloudSaves/00000000000000A1/Master.zip", "save/session/ABC/0000000001"), "master world");
    EXPECT_EQ(CloudId("CloudSaves/00000000000000A1"), "00000000000000A1");

    // A cluster whose id the cloud already knows goes back to that slot, not the requested one.
    ASSERT_EQ(ClusterSlots::ConvertSlotToCloudOrLocal(100001, 7, false), 7);
    EXPECT_EQ(Get("Cluster_7/Master/save/session/ABC/0000000001"), "master world");
    EXPECT_EQ(ClusterSlots::ConvertSlotToCloudOrLocal(7, 100009, false), 100001);
    // The id stayed tied to slot 100001 after the cluster left the cloud, so the request for
    // 100009 must not register a second slot for it.
    EXPECT_FALSE(cloud.IsCloudCluster(100009));
    EXPECT_FALSE(IsFolder("Cluster_7"));
}

TEST_F(ClusterSlotsTest, ConvertGivesAnIdToAClusterWithoutOneAndKeepsTheSourceWhenTheCopyFails) {
    CloudSaves cloud;
    SetCloudSaveService(&cloud);
    Put("Cluster_2/cluster.ini", "[GAMEPLAY]\ngame_mode = survival\n");
    Put("Cluster_2/Master/save/x", "m");
    ASSERT_EQ(ClusterSlots::ConvertSlotToCloudOrLocal(2, 100004, false), 100004);
    const std::string id = cloud.GetClusterFolder(100004).substr(std::string("CloudSaves/").size());
    EXPECT_EQ(id.size(), 16u);
    // The generated id has to be both the folder's name and the value in the copied cluster.ini;
    // otherwise a later conversion would look for another folder.
    EXPECT_EQ(CloudId("CloudSaves/" + id), id);

    // Shard archives that are not archives cannot become folders: the copy fails, the target
    // goes and the source stays.
    Put("Cluster_8/cluster.ini", "[NETWORK]\ncluster_cloud_id = 00000000000000B8\n");
    Put("Cluster_8/Master.zip", "not a zip");
    EXPECT_EQ(ClusterSlots::ConvertSlotToCloudOrLocal(8, 9, false), -1);
    EXPECT_FALSE(IsFolder("Cluster_9"));
    EXPECT_TRUE(IsFile("Cluster_8/Master.zip"));
}

// The cloud id is read from the save's own cluster.ini and becomes the cloud folder's name: an id
// that climbs out would have the copy empty another folder (here another world) first.
TEST_F(ClusterSlotsTest, ConvertRefusesACloudIdThatIsNotAPlainFolderName) {
    CloudSaves cloud;
    SetCloudSaveService(&cloud);
    FolderWorld("Cluster_5");
    // The ids cover a sibling folder, the parent itself, a climb hidden behind a normal name, and
    // an absolute path. Below CloudSaves, "../Cluster_5" resolves to the world written above.
    for (const char* id : {"../Cluster_5", "..", "x/../../Cluster_5", "/tmp/x"}) {
        SCOPED_TRACE(id);
        FolderWorld("Cluster_3", id);
        EXPECT_EQ(ClusterSlots::ConvertSlotToCloudOrLocal(3, 100001, false), std::nullopt);
        // The refusal has to come before the id is registered; the next round asks for the same
        // slot again.
        EXPECT_FALSE(cloud.IsCloudCluster(100001));
        EXPECT_EQ(Get("Cluster_5/Master/save/session/ABC/0000000001"), "master world");
        EXPECT_EQ(Get("Cluster_3/Master/save/session/ABC/0000000001"), "master world");
    }
}

TEST_F(ClusterSlotsTest, LegacySessionsCopyIntoTheSlotAndNamesCannotClimbOut) {
    Put("client_save/session/OLD/0000000002", "legacy");
    EXPECT_TRUE(ClusterSlots::CopyLegacySessionToSlot(4, "OLD"));
    EXPECT_EQ(Get("Cluster_4/Master/save/session/OLD/0000000002"), "legacy");

    // From client_save/session, "../../secret" leads exactly here. The folder exists, so that name
    // must be refused for its form and not because nothing was found.
    Put("secret/0000000001", "not a session");
    // An empty name would stand for the folder that holds all sessions.
    for (const char* name : {"../../secret", "..", "a/b", "", "/tmp"})
        EXPECT_FALSE(ClusterSlots::CopyLegacySessionToSlot(4, name)) << name;
    EXPECT_FALSE(ClusterSlots::CopyLegacySessionToSlot(4, "MISSING"));
}

TEST_F(ClusterSlotsTest, ShardIndexFoldersAndFreeSpace) {
    EXPECT_TRUE(ClusterSlots::EnsureShardIndexPathExists(6));
    EXPECT_TRUE(IsFolder("Cluster_6/Master/save"));
    // Just the folders are made; the index file's path is logged but the file is not created.
    EXPECT_FALSE(IsFile("Cluster_6/Master/save/shardindex"));
    EXPECT_TRUE(log.Contains(storage + "/Cluster_6/Master/save/shardindex"));

    EXPECT_FALSE(ClusterSlots::IsEnoughFreeSpace(99ull << 20));
    // The limit is 100 MiB, or 104857600 bytes, and is inclusive: one byte less is refused, the
    // exact amount passes.
    EXPECT_FALSE(ClusterSlots::IsEnoughFreeSpace((100ull << 20) - 1));
    EXPECT_TRUE(ClusterSlots::IsEnoughFreeSpace(100ull << 20));
    // The free space differs between machines, so the test checks the log line and not the answer.
    ClusterSlots::HasEnoughFreeDiskSpace();
    EXPECT_TRUE(log.Contains("Available disk space for save files: "));
}

}  // namespace
