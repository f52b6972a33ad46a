// The automatic pause of a hosted game with one player, the listing's paused flag that follows
// it after 15 seconds, the world-save report, and the hosted world's pause decision.
#include <gtest/gtest.h>

#include "../network_fixture.h"
#include "simlib/simulation.h"
#include "support/flavour_scope.h"

namespace {

// Drives the pause logic by hand: elapsed seconds are passed in as arguments, so no test waits on
// a real clock. The first two tests share the fixture's manager, and only the first of them starts
// hosting with it. The last test leaves that one idle and builds a new manager, simulation and
// settings for each row of its table.
class NetworkPause : public nettest::NetworkTest {
protected:
    // Runs while net is still alive, and also when a failed ASSERT leaves a test early, so a
    // started host is shut down in either case.
    ~NetworkPause() override { net.ShutdownNetwork(false); }
    cNetworkManager net{nettest::HostOnFreePort()};
};

TEST_F(NetworkPause, AHostAloneAutopausesAndItsListingShowsItAfterFifteenSeconds) {
    EXPECT_FALSE(net.UpdateAutopause(1.0f, true, false));  // no game: no player
    EXPECT_TRUE(net.UpdateAutopause(1.0f, true, true));    // a pause in force goes on
    ASSERT_TRUE(net.StartServer());                        // the host's own object: one player
    // A false second argument ends the pause even though the third says one is in force, and puts
    // the timer back to zero.
    EXPECT_FALSE(net.UpdateAutopause(1.0f, false, true));
    EXPECT_EQ(net.GetAutoPauseTimer(), 0.0f);
    // Nine steps of 1.6 s make 14.4 s, just short of 15, so the flag must still be clear; the
    // tenth step crosses the limit.
    for (int step = 0; step < 9; ++step) EXPECT_TRUE(net.UpdateAutopause(1.6f, true, false));
    EXPECT_EQ(net.GetHostedPausedFlag(), 0u);
    EXPECT_TRUE(net.UpdateAutopause(1.6f, true, true));  // 16 s
    EXPECT_EQ(net.GetHostedPausedFlag(), 1u);
    // Adding this step would give 17.6 s; the timer stays at 16 because it had already passed 15.
    EXPECT_TRUE(net.UpdateAutopause(1.6f, true, true));  // stops counting once past
    EXPECT_FLOAT_EQ(net.GetAutoPauseTimer(), 16.0f);

    net.OnServerPauseDirty(false, true, false);  // 16 s of auto-pause: still advertised paused
    EXPECT_EQ(net.GetHostedPausedFlag(), 1u);
    net.UpdateAutopause(0.0f, false, false);  // the timer starts over
    for (int second = 0; second < 10; ++second) net.UpdateAutopause(1.0f, true, false);
    net.OnServerPauseDirty(false, true, false);  // 10 s: not yet
    EXPECT_EQ(net.GetHostedPausedFlag(), 0u);
    // A true first argument sets the flag at once, although the timer holds only 10 s.
    net.OnServerPauseDirty(true, true, false);
    EXPECT_EQ(net.GetHostedPausedFlag(), 1u);
}

TEST_F(NetworkPause, TheEndOfAWorldSaveIsTakenOnce) {
    net.SetIsWorldSaving(true);
    EXPECT_FALSE(net.TakeSaveCompleted());
    // Raised while the save is still running, so that the exact comparison below shows that ending
    // the save clears its own bit and leaves this one.
    net.SetIsWorldResetting(true);
    net.SetIsWorldSaving(false);
    EXPECT_EQ(net.GetWorldFlags(), cNetworkManager::kWorldResetting);
    EXPECT_TRUE(net.TakeSaveCompleted());
    EXPECT_FALSE(net.TakeSaveCompleted());
}

TEST_F(NetworkPause, AnEmptyHostedWorldPausesOneTickAfterItHasLoaded) {
    enum Setup { kNothing, kUserInWorld, kSaving, kResetting, kMatchStarting, kSecondary };
    struct Case {
        const char* name;
        ProcessFlavour flavour;
        bool pauseWhenEmpty;
        Setup setup;
        bool pause;  // the dedicated server's decision
        bool hold;   // a client host's
    };
    // Client hosts pause even with pause_when_empty off. The match-starting row is the one where
    // the two decisions differ: it lifts the hold but not the pause.
    const Case cases[] = {
        {"client host", ProcessFlavour::Client, false, kNothing, true, true},
        {"client host, match starting", ProcessFlavour::Client, false, kMatchStarting, true, false},
        {"server, pause_when_empty off", ProcessFlavour::DedicatedServer, false, kNothing, false, false},
        {"server", ProcessFlavour::DedicatedServer, true, kNothing, true, true},
        {"server, a player in the world", ProcessFlavour::DedicatedServer, true, kUserInWorld, false, false},
        {"server, saving", ProcessFlavour::DedicatedServer, true, kSaving, false, false},
        {"server, resetting", ProcessFlavour::DedicatedServer, true, kResetting, false, false},
        {"secondary waiting for its master", ProcessFlavour::DedicatedServer, true, kSecondary, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FlavourScope flavour(c.flavour);
        std::string cluster =
            std::string("[GAMEPLAY]\npause_when_empty = ") + (c.pauseWhenEmpty ? "true" : "false") + "\n";
        // A secondary is made by its settings text, which must be in place before the manager is
        // constructed, so the switch below has no case for it.
        if (c.setup == kSecondary)
            cluster += "[SHARD]\nshard_enabled = true\nis_master = false\nid = 5\nname = Caves\n";
        nettest::SettingsDocuments settings(cluster, "");
        nettest::RecordingShell shell;
        Simulation sim(&shell);
        cNetworkManager host(nettest::HostOnFreePort());
        host.SetSimulation(&sim);

        EXPECT_FALSE(host.ShouldPauseSimulation());  // the world has not ticked
        sim.FrameUpdate(0.0f, false);
        // This query is not passive: asked before hosting, it pushes the earliest tick forward,
        // which is why two more frames are needed below.
        EXPECT_FALSE(host.ShouldPauseSimulation());  // not hosted: the earliest tick moves on
        ASSERT_TRUE(host.StartServer());
        host.NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
        EXPECT_FALSE(host.ShouldPauseSimulation());
        sim.FrameUpdate(0.0f, false);
        EXPECT_FALSE(host.ShouldPauseSimulation());  // not beyond the earliest tick yet
        sim.FrameUpdate(0.0f, false);

        // Applied only once the tick wait is over, so a false result below comes from the row's
        // condition and not from the wait.
        switch (c.setup) {
            case kUserInWorld:
                host.SetIsClientInWorld("QU_player", true);
                break;
            case kSaving:
                host.SetIsWorldSaving(true);
                break;
            case kResetting:
                host.SetIsWorldResetting(true);
                break;
            case kMatchStarting:
                host.SetIsMatchStarting(true);
                break;
            default:
                break;
        }
        EXPECT_EQ(host.ShouldPauseSimulation(), c.pause);
        EXPECT_EQ(host.ShouldHoldSimulation(), c.hold);
        host.ShutdownNetwork(false);
        host.SetSimulation(nullptr);
    }
}

}  // namespace
