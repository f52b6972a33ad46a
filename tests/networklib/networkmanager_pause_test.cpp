// The automatic pause of a hosted game with one player, the listing's paused flag that follows
// it after 15 seconds, and the world-save report.
#include <gtest/gtest.h>

#include "network_fixture.h"

namespace {

class NetworkPause : public nettest::NetworkTest {
protected:
    ~NetworkPause() override { net.ShutdownNetwork(false); }
    cNetworkManager net{nettest::HostOnFreePort()};
};

TEST_F(NetworkPause, AHostAloneAutopausesAndItsListingShowsItAfterFifteenSeconds) {
    EXPECT_FALSE(net.UpdateAutopause(1.0f, true, false));  // no game: no player
    EXPECT_TRUE(net.UpdateAutopause(1.0f, true, true));    // a pause in force goes on
    ASSERT_TRUE(net.StartServer());                        // the host's own object: one player
    EXPECT_FALSE(net.UpdateAutopause(1.0f, false, true));
    EXPECT_EQ(net.GetAutoPauseTimer(), 0.0f);
    for (int step = 0; step < 9; ++step) EXPECT_TRUE(net.UpdateAutopause(1.6f, true, false));
    EXPECT_EQ(net.GetHostedPausedFlag(), 0u);
    EXPECT_TRUE(net.UpdateAutopause(1.6f, true, true));  // 16 s
    EXPECT_EQ(net.GetHostedPausedFlag(), 1u);
    EXPECT_TRUE(net.UpdateAutopause(1.6f, true, true));  // stops counting once past
    EXPECT_FLOAT_EQ(net.GetAutoPauseTimer(), 16.0f);

    net.OnServerPauseDirty(false, true, false);  // 16 s of auto-pause: still advertised paused
    EXPECT_EQ(net.GetHostedPausedFlag(), 1u);
    net.UpdateAutopause(0.0f, false, false);  // the timer starts over
    for (int second = 0; second < 10; ++second) net.UpdateAutopause(1.0f, true, false);
    net.OnServerPauseDirty(false, true, false);  // 10 s: not yet
    EXPECT_EQ(net.GetHostedPausedFlag(), 0u);
    net.OnServerPauseDirty(true, true, false);
    EXPECT_EQ(net.GetHostedPausedFlag(), 1u);
}

TEST_F(NetworkPause, TheEndOfAWorldSaveIsTakenOnce) {
    net.SetIsWorldSaving(true);
    EXPECT_FALSE(net.TakeSaveCompleted());
    net.SetIsWorldResetting(true);
    net.SetIsWorldSaving(false);
    EXPECT_EQ(net.GetWorldFlags(), cNetworkManager::kWorldResetting);
    EXPECT_TRUE(net.TakeSaveCompleted());
    EXPECT_FALSE(net.TakeSaveCompleted());
}

}  // namespace
