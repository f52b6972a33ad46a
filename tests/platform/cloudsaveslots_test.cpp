// Cloud-save slots of the local store stand-in: numbering, ids in both directions, folder names.
#include <gtest/gtest.h>

#include "platform/store/cloudsaves.h"
#include "systemlib/persistentstorage.h"

namespace {

TEST(CloudSaveSlots, SlotsAndIdsAnswerBothWays) {
    PersistentStorage::ResetState();
    CloudSaves cloud;
    EXPECT_EQ(cloud.GetNextFreeCloudSlot(), CLOUD_SAVES_SAVE_OFFSET + 1);
    cloud.RegisterCloudIdForSlot(100004, "00000000000000AA");
    cloud.RegisterCloudIdForSlot(100002, "00000000000000BB");
    EXPECT_EQ(cloud.GetNextFreeCloudSlot(), 100005);
    EXPECT_TRUE(cloud.HasSlotForCloudId("00000000000000AA"));
    EXPECT_EQ(cloud.GetSlotForCloudId("00000000000000BB"), 100002);
    EXPECT_EQ(cloud.GetSlotForCloudId("00000000000000CC"), 0);
    EXPECT_EQ(cloud.GetClusterFolder(100004), "CloudSaves/00000000000000AA");

    // A slot moved to another id stops answering for the old one.
    cloud.RegisterCloudIdForSlot(100004, "00000000000000CC");
    EXPECT_FALSE(cloud.HasSlotForCloudId("00000000000000AA"));
    EXPECT_EQ(cloud.GetSlotForCloudId("00000000000000CC"), 100004);

    std::string copy = cloud.GetCloudIdForDuplicatedSlot(100004);
    EXPECT_EQ(copy.size(), 16u);
    EXPECT_NE(copy, "00000000000000CC");
    EXPECT_FALSE(cloud.HasSlotForCloudId(copy));

    std::vector<std::string> names{"Cluster_1"};
    cloud.AddCloudClusterFolderNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Cluster_1", "Cluster_100002", "Cluster_100004"}));
}

}  // namespace
