/*
 * Checks where clusters end up on disk once a store user and a cloud-save service are set. The
 * tests share process-wide state in PersistentStorage and two global service pointers, so each one
 * resets the state, sets the root, installs user and service, and only then creates the user
 * folders. Cluster paths are asked for afterwards, and the pointers are cleared before the local
 * objects they refer to go out of scope.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/store/cloudsaves.h"
#include "support/test_support.h"
#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/storeplatform.h"
#include "systemlib/zippedfolder.h"
#include "util/pcg32.h"

using testsupport::TempDir;

namespace {

TEST(PersistentStoragePaths, OlderLayoutAndCloudClusters) {
    PersistentStorage::ResetState();
    TempDir dir;
    const std::string r = dir.Path() + "/";
    PersistentStorage::SetStorageRoot(r);
    dir.Write("Gloamreach/client_save/profile", "old");  // the layout without per-user folders
    LocalStoreUser user(42);
    CloudSaves cloud;
    SetStoreUser(&user);
    SetCloudSaveService(&cloud);
    PersistentStorage::CreateUserFolders();

    // The root already ends in a slash and the joined path adds another, so the double slash is
    // expected here. With the older folder present, the user's subfolder stays empty although the
    // user id folder is still "42".
    EXPECT_EQ(PersistentStorage::GetUserStoragePath(), r + "/Gloamreach/");
    EXPECT_EQ(PersistentStorage::GetUserIdFolder(), "42");
    EXPECT_EQ(PersistentStorage::GetUserSubfolder(), "");
    EXPECT_TRUE(FileUtil::DirectoryExists(r + "/Gloamreach/42/CloudSaves"));
    EXPECT_EQ(cloud.GetCloudSavesRoot(), r + "/Gloamreach/42/CloudSaves/");

    pcg32_srand(7);
    std::string created = PersistentStorage::GetClusterPath(3, true, true);
    const std::string prefix = r + "/Gloamreach/42/CloudSaves/";
    // This must be an ASSERT: substr below throws when the path is shorter than the prefix.
    ASSERT_EQ(created.compare(0, prefix.size(), prefix), 0) << created;
    std::string id = created.substr(prefix.size());
    ASSERT_EQ(id.size(), 16u);
    for (char c : id) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << id;
    // A later call that asks for no cloud cluster still finds the id made above, now as a relative
    // path.
    EXPECT_EQ(PersistentStorage::GetClusterPath(3, false, false), "42/CloudSaves/" + id);
    // A cluster whose plain folder exists is not moved to the cloud.
    dir.Write("Gloamreach/Cluster_4/x", "");
    EXPECT_EQ(PersistentStorage::GetClusterPath(4, false, true), "Cluster_4");

    SetCloudSaveService(nullptr);
    SetStoreUser(nullptr);
    PersistentStorage::ResetState();
}

// Below the cloud-save root the zipped-folder candidate is the cloud cluster's shard folder.
TEST(CloudSaves, ZippedFoldersBelowTheCloudRoot) {
    PersistentStorage::ResetState();
    TempDir dir;
    PersistentStorage::SetStorageRoot(dir.Path());
    LocalStoreUser user(42);
    CloudSaves cloud;
    SetStoreUser(&user);
    SetCloudSaveService(&cloud);
    PersistentStorage::CreateUserFolders();
    const std::string root = cloud.GetCloudSavesRoot();
    EXPECT_EQ(GetZippedFolderName(root + "ABCDEF0123456789/Master/save/x"), "Master");
    EXPECT_EQ(GetZippedFolderName(PersistentStorage::GetUserStoragePath() + "Cluster_1/Caves/save/x"), "Caves");
    SetCloudSaveService(nullptr);
    SetStoreUser(nullptr);
    PersistentStorage::ResetState();
}

}  // namespace
