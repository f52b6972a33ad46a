// Cloud-save slots of the local store stand-in: numbering, ids in both directions, the folders the
// store brought, the cloud switches, and the reaction to files the store changed while a cluster is
// hosted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/store/cloudsaves.h"
#include "platform/store/storeuser.h"
#include "platform/store/storeworld.h"
#include "support/test_support.h"
#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"

namespace cloudslottest {
namespace {

TEST(CloudSaveSlots, SlotsAndIdsAnswerBothWays) {
    PersistentStorage::ResetState();
    CloudSaves cloud;
    // With nothing registered, the first slot is the one after the offset, 100001.
    EXPECT_EQ(cloud.GetNextFreeCloudSlot(), CLOUD_SAVES_SAVE_OFFSET + 1);
    EXPECT_EQ(cloud.GetNextFreeCloudSlot(), CLOUD_SAVES_SAVE_OFFSET + 1);  // asking takes nothing
    cloud.RegisterCloudIdForSlot(100004, "00000000000000AA");
    cloud.RegisterCloudIdForSlot(100002, "00000000000000BB");
    // Two registrations move the counter from 100001 to 100003, and that slot is free, so it is
    // the answer even though 100001 was never used.
    EXPECT_EQ(cloud.GetNextFreeCloudSlot(), 100003);
    EXPECT_TRUE(cloud.HasSlotForCloudId("00000000000000AA"));
    EXPECT_EQ(cloud.GetSlotForCloudId("00000000000000BB"), 100002);
    EXPECT_EQ(cloud.GetSlotForCloudId("00000000000000CC"), -1);
    EXPECT_FALSE(cloud.HasSlotForCloudId("00000000000000CC"));
    EXPECT_EQ(cloud.GetClusterFolder(100004), "CloudSaves/00000000000000AA");
    EXPECT_EQ(cloud.GetCloudSaveFolderName(100004), "00000000000000AA");
    EXPECT_EQ(cloud.GetCloudSaveFolderName(100005), "");

    // A slot moved to another id stops answering for the old one.
    cloud.RegisterCloudIdForSlot(100004, "00000000000000CC");
    // Both directions have to change together, otherwise the old id would still lead to slot
    // 100004.
    EXPECT_FALSE(cloud.HasSlotForCloudId("00000000000000AA"));
    EXPECT_EQ(cloud.GetSlotForCloudId("00000000000000CC"), 100004);

    // The duplicate gets a fresh id of the usual 16 characters, but no slot: it answers for
    // nothing until it is registered.
    std::string copy = cloud.GetCloudIdForDuplicatedSlot(100004);
    EXPECT_EQ(copy.size(), 16u);
    EXPECT_NE(copy, "00000000000000CC");
    EXPECT_FALSE(cloud.HasSlotForCloudId(copy));

    std::vector<std::string> names{"Cluster_1"};
    cloud.AddCloudClusterFolderNames(names);
    // Names are appended after what the list already holds, ordered by slot number and not by
    // registration, since 100004 was registered before 100002.
    EXPECT_EQ(names, (std::vector<std::string>{"Cluster_1", "Cluster_100002", "Cluster_100004"}));
}

// The next slot depends on how many adds there were and then steps over numbers in use. In the
// second half one add puts the counter at 100002, which is taken, so 100003 is returned, and
// registering B there leaves A's slot alone.
TEST(CloudSaveSlots, TheNextSlotMovesOnWithEveryAddAndSkipsSlotsInUse) {
    CloudSaves counted;
    counted.RegisterCloudIdForSlot(100001, "A");
    EXPECT_EQ(counted.GetNextFreeCloudSlot(), 100002);

    // A slot added under a number of its own: the counter would name it next.
    CloudSaves taken;
    taken.RegisterCloudIdForSlot(100002, "A");
    EXPECT_EQ(taken.GetNextFreeCloudSlot(), 100003);
    taken.RegisterCloudIdForSlot(taken.GetNextFreeCloudSlot(), "B");
    EXPECT_EQ(taken.GetSlotForCloudId("A"), 100002);
    EXPECT_EQ(taken.GetSlotForCloudId("B"), 100003);
}

// A store user's storage with the cloud-save folder, and the user's store session.
class CloudFolders : public ::testing::Test {
protected:
    // The upper half, 0x01100001, is what marks an individual account, and the lower half is the
    // account's own non-zero number.
    static constexpr uint64_t kUser = 0x0110000100000042ull;

    // The order matters: user and cloud service are installed before the folders are created,
    // because the cloud-save folder is made for that user. The settings are loaded before the
    // session is built on them. User 2 exists only to have an account with the cloud switched off.
    CloudFolders() {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(dir.Path());
        SetStoreUser(&user);
        SetCloudSaveService(&cloud);
        PersistentStorage::CreateUserFolders();
        world.LoadText("[USER." + std::to_string(kUser) + "]\nname = Ash\n[USER.2]\nname = Off\ncloud = false\n");
        session = std::make_unique<StoreUserSession>(world, kUser);
    }
    // Runs before the members are destroyed, so the global pointers are cleared while user and
    // cloud still exist.
    ~CloudFolders() override {
        SetCloudSaveService(nullptr);
        SetStoreUser(nullptr);
        PersistentStorage::ResetState();
    }

    // Declared first and so destroyed last, after everything that may use its files.
    testsupport::TempDir dir;
    LocalStoreUser user{kUser};
    StoreWorld world;
    // Held by pointer because it can be built only in the constructor's body, once the world has
    // its settings.
    std::unique_ptr<StoreUserSession> session;
    // After the session it watches: it goes first.
    CloudSaves cloud;
};

// Folders found below the cloud root without a slot are given the next free ones as the names are
// collected. The expected slots are compared with the listing made here and not with fixed names,
// since the order of a directory listing depends on the file system.
TEST_F(CloudFolders, FoldersTheStoreBroughtGetSlotsInListingOrder) {
    const std::string root = cloud.GetCloudSavesRoot();
    ASSERT_FALSE(root.empty());
    for (const char* folder : {"00000000000000D1", "00000000000000D2", ".hidden"})
        ASSERT_TRUE(FileUtil::CreateDirectory(root + folder));
    std::vector<std::string> listed, files;
    FileUtil::ListFolderEntries(root, listed, files);
    // The folder starting with a dot is left out of the listing, so it must not get a slot either.
    ASSERT_EQ(listed.size(), 2u);

    std::vector<std::string> names;
    cloud.AddCloudClusterFolderNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Cluster_100001", "Cluster_100002"}));
    EXPECT_EQ(cloud.GetSlotForCloudId(listed[0]), 100001);
    EXPECT_EQ(cloud.GetSlotForCloudId(listed[1]), 100002);
    EXPECT_EQ(cloud.GetNextFreeCloudSlot(), 100003);
    names.clear();
    cloud.AddCloudClusterFolderNames(names);  // known folders keep their slots
    EXPECT_EQ(names.size(), 2u);
}

// Two switches have to be on: the account's, which comes from the session's user, and the
// application's. Turning off the second leaves the first as it was, and before Initialize both
// questions are answered with false.
TEST_F(CloudFolders, TheCloudIsOnWhenTheAccountAndTheApplicationSaySo) {
    EXPECT_FALSE(cloud.IsCloudEnabled());
    EXPECT_FALSE(cloud.IsCloudEnabledForAccount());
    cloud.SetCloudEnabledForApp(false);  // nothing to switch

    cloud.Initialize(session.get(), false);
    EXPECT_TRUE(cloud.IsCloudEnabled());
    cloud.SetCloudEnabledForApp(false);
    EXPECT_FALSE(cloud.IsCloudEnabled());
    EXPECT_TRUE(cloud.IsCloudEnabledForAccount());

    StoreUserSession off(world, 2);
    cloud.Initialize(&off, false);
    EXPECT_FALSE(cloud.IsCloudEnabledForAccount());
    EXPECT_FALSE(cloud.IsCloudEnabled());
}

// Stands in for the running game. The discard and the script calls go into one list, so a test can
// check their order as well as their number.
class RecordingHost : public CloudSyncHost {
public:
    bool IsHosting() override { return hosting; }
    std::string GetHostedClusterFolder() override { return folder; }
    void DiscardCachedSaveArchive() override { calls.push_back("discard"); }
    void CallScriptGlobal(const char* name) override { calls.push_back(name); }

    bool hosting = true;
    std::string folder = "Cluster_1";
    std::vector<std::string> calls;
};

// The base constructor has already built the session when this one installs the host and
// initializes the cloud saves with watching turned on. On the way out the host pointer is cleared
// first, before the host member is destroyed and before the base takes down the cloud saves.
class DynamicCloudSync : public CloudFolders {
protected:
    DynamicCloudSync() {
        SetCloudSyncHost(&host);
        cloud.Initialize(session.get(), true);
    }
    ~DynamicCloudSync() override { SetCloudSyncHost(nullptr); }

    // The store changes the file and tells the user's session.
    void Change(const std::string& relative, StoreRemoteStorage::ChangeType type) {
        // Posting only queues the change; the cloud saves hear of it when the session runs its
        // callbacks.
        session->GetRemoteStorage().PostLocalFileChange(PersistentStorage::GetUserStoragePath() + relative, type);
        session->RunCallbacks();
    }

    testsupport::LogCapture log;
    RecordingHost host;
};

// The changed file must lie in the hosted folder itself. Cluster_12 merely starts with the same
// characters, and the Cluster_2 case has the name only deeper in the path, so neither causes a
// call. An update reloads and a deletion leads to the main menu, each after the cached archive was
// discarded. An invalid type inside the hosted cluster is logged and otherwise ignored.
TEST_F(DynamicCloudSync, AChangeOfTheHostedClusterReloadsOrLeavesIt) {
    const struct {
        const char* file;
        StoreRemoteStorage::ChangeType type;
        std::vector<std::string> calls;
    } cases[] = {
        {"Cluster_1/Master/save/session", StoreRemoteStorage::kFileUpdated, {"discard", "OnDynamicCloudSyncReload"}},
        {"Cluster_1/cluster.ini", StoreRemoteStorage::kFileDeleted, {"discard", "OnDynamicCloudSyncMainMenu"}},
        {"Cluster_12/Master/save/session", StoreRemoteStorage::kFileUpdated, {}},
        {"Cluster_2/Master/save/Cluster_1x", StoreRemoteStorage::kFileDeleted, {}},
        {"Cluster_1/Master/save/session", StoreRemoteStorage::kChangeInvalid, {}},
    };
    for (const auto& c : cases) {
        host.calls.clear();
        Change(c.file, c.type);
        EXPECT_EQ(host.calls, c.calls) << c.file;
    }
    // The log gathers the lines of all five cases, and each case posted a single change, hence the
    // count of 1.
    EXPECT_TRUE(log.Contains("SteamCloudSaves::OnLocalFileChange mCloudStorage->GetLocalFileChangeCount() returned 1"));
    EXPECT_TRUE(log.Contains("changeType = FileUpdated"));
    EXPECT_TRUE(log.Contains("cluster_dir: \"Cluster_1\""));
    EXPECT_TRUE(log.Contains("Error unknown ERemoteStorageLocalFileChange type 0"));

    // A cloud cluster's folder, and only the first matching change of a notification.
    host.folder = "42/CloudSaves/00000000000000D1";
    host.calls.clear();
    const std::string base = PersistentStorage::GetUserStoragePath();
    session->GetRemoteStorage().PostLocalFileChange(base + "42/CloudSaves/00000000000000D1/Master/a",
                                                   StoreRemoteStorage::kFileDeleted);
    // Both changes are in the hosted folder and arrive in one notification. The deletion was
    // posted first, so it decides: one discard and one script call, with no reload for the second
    // file.
    session->GetRemoteStorage().PostLocalFileChange(base + "42/CloudSaves/00000000000000D1/Master/b",
                                                   StoreRemoteStorage::kFileUpdated);
    session->RunCallbacks();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"discard", "OnDynamicCloudSyncMainMenu"}));
}

TEST_F(DynamicCloudSync, NothingHappensWhileNotHostingOrOnTheServer) {
    host.hosting = false;
    Change("Cluster_1/Master/save/session", StoreRemoteStorage::kFileUpdated);
    EXPECT_TRUE(host.calls.empty());
    // The notification still arrives and is logged once; only the reaction depends on hosting.
    EXPECT_EQ(log.Count("SteamCloudSaves::OnLocalFileChange"), 1u);

    // The server's cloud saves register no notification.
    host.hosting = true;
    CloudSaves server;
    // The second argument decides about watching. Another instance on the same session that does
    // not watch leaves the first one's registration in place.
    server.Initialize(session.get(), false);
    EXPECT_FALSE(server.IsWatchingLocalChanges());
    EXPECT_TRUE(cloud.IsWatchingLocalChanges());
}

}  // namespace
}  // namespace cloudslottest
