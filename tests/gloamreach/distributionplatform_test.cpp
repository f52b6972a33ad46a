// The client's platform and the store's workshop: installed while the platform runs when the
// store's settings name a library, pumped every frame, gone at shutdown.
#include <gtest/gtest.h>

#include "gloamreach/distributionplatform.h"
#include "platform/store/storeworld.h"
#include "support/test_support.h"
#include "systemlib/storeplatform.h"

namespace {

TEST(ClientPlatform, TheStoresWorkshopIsThereWhileThePlatformRuns) {
    testsupport::TempDir root;
    StoreWorld world;
    ASSERT_TRUE(world.LoadText("[UGC]\nroot = " + root.Sub("store") + "\nsubscriptions = 5\n[ITEM.5]\ntitle = Axes\n"));
    StoreWorld::SetProcess(&world);
    {
        ClientDistributionPlatformImp platform;
        ASSERT_EQ(platform.Initialize(0, nullptr), 0);
        StoreUGC* ugc = GetStoreUGC();
        ASSERT_NE(ugc, nullptr);
        EXPECT_EQ(ugc->GetNumSubscribedItems(), 1u);
        ASSERT_TRUE(ugc->DownloadItem(5, false));
        platform.Update();
        EXPECT_TRUE(ugc->GetItemState(5) & kStoreItemStateInstalled);
        platform.Shutdown();
        EXPECT_EQ(GetStoreUGC(), nullptr);
    }
    // Without a library there is no store workshop.
    ASSERT_TRUE(world.LoadText("[ITEM.5]\ntitle = Axes\n"));
    ClientDistributionPlatformImp platform;
    platform.Initialize(0, nullptr);
    EXPECT_EQ(GetStoreUGC(), nullptr);
    StoreWorld::SetProcess(nullptr);
}

}  // namespace
