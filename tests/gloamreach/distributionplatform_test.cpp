// The client's platform: the store's workshop (installed while the platform runs when the store's
// settings name a library, pumped every frame, gone at shutdown), the signed-in store user, the
// playtime reports and the start-up failures.
#include <gtest/gtest.h>

#include "gloamreach/distributionplatform.h"
#include "platform/store/storeclient.h"
#include "platform/store/storeuser.h"
#include "platform/store/storeworld.h"
#include "support/test_support.h"
#include "systemlib/storeplatform.h"

namespace {

TEST(ClientPlatform, TheStoresWorkshopIsThereWhileThePlatformRuns) {
    testsupport::TempDir root;
    StoreWorld world;
    // The root under [UGC] is what names a library here. The 5 in subscriptions is an item id, not
    // a count, so one subscription is expected below.
    ASSERT_TRUE(world.LoadText("[UGC]\nroot = " + root.Sub("store") + "\nsubscriptions = 5\n[ITEM.5]\ntitle = Axes\n"));
    // This platform is built without a store client, so the world reaches it through this
    // process-wide pointer.
    StoreWorld::SetProcess(&world);
    {
        ClientDistributionPlatformImp platform;
        ASSERT_EQ(platform.Initialize(0, nullptr), 0);
        StoreUGC* ugc = GetStoreUGC();
        ASSERT_NE(ugc, nullptr);
        EXPECT_EQ(ugc->GetNumSubscribedItems(), 1u);
        // A true result says the download was accepted. The installed flag is read after Update,
        // which runs the store's callbacks.
        ASSERT_TRUE(ugc->DownloadItem(5, false));
        platform.Update();
        EXPECT_TRUE(ugc->GetItemState(5) & kStoreItemStateInstalled);
        platform.Shutdown();
        // The accessor is cleared by Shutdown, not by the destructor, so the ugc pointer taken
        // above must not be used from here on.
        EXPECT_EQ(GetStoreUGC(), nullptr);
    }
    // Without a library there is no store workshop.
    ASSERT_TRUE(world.LoadText("[ITEM.5]\ntitle = Axes\n"));
    ClientDistributionPlatformImp platform;
    platform.Initialize(0, nullptr);
    EXPECT_EQ(GetStoreUGC(), nullptr);
    // The world is a local of this test, so the process-wide pointer has to go before it is
    // destroyed.
    StoreWorld::SetProcess(nullptr);
}

// The user the settings name is signed in while the platform runs; nobody named, nobody signed in.
TEST(ClientPlatform, TheSettingsUserIsTheStoreUserWhileThePlatformRuns) {
    // Both accounts are present in each case, so the outcomes differ by the [STORE] section alone.
    const std::string users = "[USER.76561190000000001]\nname = Ada\n[USER.76561190000000002]\nname = Bea\n";
    struct Case {
        const char* name;
        std::string settings;
        // Initialize gives 0 on success. A missing or non-numeric user counts as nobody and still
        // starts; a well-formed id that the store does not know is a failure and gives 1.
        int32_t result;
        uint64_t user;  // the installed store user's id; 0: none installed
    } cases[] = {
        {"named", "[STORE]\nuser = 76561190000000002\n" + users, 0, 76561190000000002ull},
        {"nobody named", "[STORE]\nbuild_id = 3\n" + users, 0, 0},
        {"not a number", "[STORE]\nuser = Bea\n" + users, 0, 0},
        {"unknown to the store", "[STORE]\nuser = 76561190000000009\n" + users, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        StoreWorld world;
        ASSERT_TRUE(world.LoadText(c.settings));
        StoreClient store(&world, false);
        {
            ClientDistributionPlatformImp platform(&store);
            EXPECT_EQ(platform.Initialize(0, nullptr), c.result);
            EXPECT_EQ(log.Contains("SteamAPI_Init() failed"), c.result != 0);
            // GetStoreUser returns null when nobody is signed in, and dynamic_cast passes null
            // through, so one check covers the cases with and without a user.
            auto* session = dynamic_cast<StoreUserSession*>(GetStoreUser());
            EXPECT_EQ(session != nullptr, c.user != 0);
            // Of the four cases just the first has a session, so the name can be fixed as Bea.
            if (session) {
                EXPECT_EQ(session, store.GetSignedInUser());
                EXPECT_EQ(session->GetUserId(), c.user);
                EXPECT_TRUE(session->IsLoggedOn());
                EXPECT_EQ(session->GetPersonaName(), "Bea");
            }
            // Called after a failed Initialize too, in the unknown-user case, so Shutdown has to
            // cope with a platform that never started fully.
            platform.Shutdown();
            EXPECT_EQ(GetStoreUser(), nullptr);
            EXPECT_EQ(store.GetSignedInUser(), nullptr) << "signed out with the store client";
        }
        // Checked again once the platform is destroyed, so its destructor must not bring a user
        // back.
        EXPECT_EQ(GetStoreUser(), nullptr);
    }

    // A store user installed by someone else is not the platform's to take away.
    StoreWorld world;
    ASSERT_TRUE(world.LoadText("[STORE]\nuser = 76561190000000001\n" + users));
    StoreUserSession other(world, 76561190000000002ull);
    StoreClient store(&world, false);
    ClientDistributionPlatformImp platform(&store);
    ASSERT_EQ(platform.Initialize(0, nullptr), 0);
    // Replaces the user the platform installed. Shutdown has to see that the current user is no
    // longer its own and leave it in place.
    SetStoreUser(&other);
    platform.Shutdown();
    EXPECT_EQ(GetStoreUser(), &other);
    // The session is a local, so the global pointer is cleared before it dies.
    SetStoreUser(nullptr);
}

// The China launcher's playtime reports, as the store delivers them inside Update.
TEST(ClientPlatform, PlaytimeReportsBecomeNoticesAndAShutdownRequest) {
    StoreWorld china;
    ASSERT_TRUE(china.LoadText("[STORE]\nchina_launcher = true\nbuild_id = 812\nbeta = nightly\n"));
    // With notification 1 the notice follows the hours played: 1800 s is half an hour and gives
    // HOUR_1, 9000 s is 2.5 and gives HOUR_2, 18000 s is 5 and gives HOUR_5, 25200 s is 7 and
    // gives HOUR_X. Little time left takes precedence: 30 s turns the 2.5-hour notice into
    // EXIT_SOON. At 0 s left, EXIT_SOON comes even with notification 0, together with the shutdown
    // request.
    struct Case {
        int notification;
        int secondsToday;
        int secondsRemaining;
        const char* notice;
        bool shutdown;
    } cases[] = {
        {1, 9000, 3600, "HOUR_2", false},  // 2.5 h today
        {1, 25200, 3600, "HOUR_X", false},
        {1, 1800, 3600, "HOUR_1", false},
        {1, 18000, 3600, "HOUR_5", false},
        {0, 9000, 3600, "", false},       // no hourly notice
        {1, 9000, 30, "EXIT_SOON", false},
        {0, 9000, 0, "EXIT_SOON", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        testsupport::LogCapture log;
        // A new client and platform for each case, so a pending notice or shutdown request cannot
        // carry over into the next.
        StoreClient store(&china, false);
        ClientDistributionPlatformImp platform(&store);
        ASSERT_EQ(platform.Initialize(0, nullptr), 0);
        EXPECT_EQ(platform.GetAppBuildId(), 812);
        EXPECT_EQ(platform.GetBetaName(), "nightly");
        StoreDurationControl report;
        report.notification = c.notification;
        report.secondsToday = c.secondsToday;
        report.secondsRemaining = c.secondsRemaining;
        // Posting only queues the report. The platform sees it when Update runs the callbacks,
        // which is why the notice is still empty on the next check.
        store.PostDurationControl(report);
        EXPECT_EQ(platform.TakePendingNotification(), "") << "nothing before the callbacks run";
        platform.Update();
        EXPECT_EQ(platform.TakePendingNotification(), c.notice);
        EXPECT_EQ(platform.TakePendingNotification(), "") << "taken once";
        EXPECT_EQ(platform.ShutdownRequested(), c.shutdown);
        EXPECT_EQ(log.Contains("requesting shutdown from Steam"), c.shutdown);
        // A handled report writes one row of 77 tildes, so a count of 1 shows it was processed
        // once.
        EXPECT_EQ(log.Count(std::string(77, '~')), 1u);
        EXPECT_TRUE(log.Contains("playtime remaining until the user hits a regulatory limit: " +
                                 std::to_string(c.secondsRemaining)));
    }

    // Outside the China launcher the same report changes nothing.
    StoreWorld plain;
    ASSERT_TRUE(plain.LoadText("[STORE]\n"));
    StoreClient store(&plain, false);
    ClientDistributionPlatformImp platform(&store);
    ASSERT_EQ(platform.Initialize(0, nullptr), 0);
    StoreDurationControl report;
    report.notification = 1;
    // No time left would give EXIT_SOON and a shutdown request under the China launcher, as in the
    // last case above.
    report.secondsRemaining = 0;
    store.PostDurationControl(report);
    // Queued next to the report and delivered by the same Update. Its arrival shows that the
    // callbacks ran, so the report was ignored rather than still waiting.
    store.PostKeyboardDismissed();
    platform.Update();
    EXPECT_EQ(platform.TakePendingNotification(), "");
    EXPECT_FALSE(platform.ShutdownRequested());
    EXPECT_TRUE(platform.TakeFloatingKeyboardDismissed());
    // Taking the flag clears it, as with the pending notice.
    EXPECT_FALSE(platform.TakeFloatingKeyboardDismissed());
    platform.Shutdown();
    EXPECT_EQ(store.StoredStatsCount(), 1) << "statistics stored at shutdown";
}

TEST(ClientPlatform, StartUpFailuresEndWithOne) {
    {
        // Settings named but unreadable: the store client is not running.
        testsupport::LogCapture log;
        // The world is null in this client and in the offline one at the end. The second argument
        // tells them apart: true fails start-up, false lets it go on without a store.
        StoreClient store(nullptr, true);
        ClientDistributionPlatformImp platform(&store);
        EXPECT_EQ(platform.Initialize(0, nullptr), 1);
        EXPECT_TRUE(log.Contains("Fatal Error: Steam must be running to play this game (SteamAPI_Init() failed)."));
    }
    {
        testsupport::LogCapture log;
        StoreWorld world;
        // The client itself runs here, but a refused statistics request is fatal too.
        ASSERT_TRUE(world.LoadText("[STORE]\nstats = false\n"));
        StoreClient store(&world, false);
        ClientDistributionPlatformImp platform(&store);
        EXPECT_EQ(platform.Initialize(0, nullptr), 1);
        EXPECT_TRUE(log.Contains("Steam failed stats request."));
    }
    {
        // Failures that are only logged: no workshop, a text filter that does not start.
        testsupport::LogCapture log;
        StoreWorld world;
        // There is no [UGC] root, so the workshop is missing, and the text filter is set to fail.
        // Neither changes the result of 0.
        ASSERT_TRUE(world.LoadText("[STORE]\nchina_launcher = true\nfilter_text = false\n"));
        StoreClient store(&world, false);
        ClientDistributionPlatformImp platform(&store);
        EXPECT_EQ(platform.Initialize(0, nullptr), 0);
        EXPECT_TRUE(log.Contains("SteamUGC returned NULL, Workshop functionality disabled."));
        EXPECT_TRUE(log.Contains("Filter text failed to initialize. Not supported for your language?"));
    }
    // No settings at all: a store-less process starts as before, with no build id.
    StoreClient offline(nullptr, false);
    ClientDistributionPlatformImp platform(&offline);
    EXPECT_EQ(platform.Initialize(0, nullptr), 0);
    // Without a store the build id is -1, where the China world above gave 812.
    EXPECT_EQ(platform.GetAppBuildId(), -1);
    EXPECT_EQ(platform.GetBetaName(), "");
}

}  // namespace
