// A world without an admin gives up its pause requests: the simulation asks the network to lift
// a server pause, then to switch auto-pause off, and asks nothing when neither is set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simlib/gameshell.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"

namespace {

class RecordingNetwork : public NetworkService {
public:
    void SendServerPaused(bool paused, const std::string& source) override {
        sent.push_back(std::string("pause ") + (paused ? "on" : "off") + " '" + source + "'");
    }
    void SendAutopaused(bool requested) override { sent.push_back(requested ? "auto on" : "auto off"); }
    std::vector<std::string> sent;
};

class NetworkShell : public GameShell {
public:
    NetworkService& GetNetworkService() override { return network; }
    RecordingNetwork network;
};

TEST(SimulationPause, ClearingThePauseRequestsAsksForEachThatIsSet) {
    struct Case {
        bool serverPaused, autoPaused, autoPauseEnabled;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {false, false, false, {}},
        {true, false, false, {"pause off ''"}},
        {false, true, false, {"auto off"}},
        {false, false, true, {"auto off"}},
        {true, true, true, {"pause off ''", "auto off"}},
        {true, false, true, {"pause off ''", "auto off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.serverPaused << c.autoPaused << c.autoPauseEnabled);
        NetworkShell shell;
        Simulation sim(&shell);
        sim.SetServerPaused(c.serverPaused, "admin");
        sim.SetAutoPaused(c.autoPaused);
        sim.SetAutoPauseEnabled(c.autoPauseEnabled);
        sim.ClearPauseRequests();
        EXPECT_EQ(shell.network.sent, c.sent);
        // The flags wait for the messages' handling.
        EXPECT_EQ(sim.IsServerPaused(), c.serverPaused);
        EXPECT_EQ(sim.IsAutoPaused(), c.autoPaused);
    }
}

}  // namespace
