// RurIze:GenerateNewWorld as the game's scripts use it: one run at a time, the result delivered
// by a later frame on the simulation's thread, a new run (with a new state) after delivery, each
// run announced to a supervising client, and a shutdown that waits for a running script without
// delivering.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"
#include "simlib/gameshell.h"
#include "simlib/networkservice.h"
#include "support/tile_groups.h"
#include "systemlib/manifestmanager.h"

namespace simtest {
namespace {

// A recipe that runs until the test writes "release.txt" (30 s at most), then reports how many
// runs its state has seen and its parameters.
constexpr const char* kGatedRecipe = R"lua(
    local start = walltime()
    while not orvufileexists("release.txt") and walltime() - start < 30 do end
    RUNS = (RUNS or 0) + 1
    return RUNS .. ":" .. GEN_PARAMETERS .. ":" .. GEN_MODDATA
)lua";

constexpr const char* kWorldScript = R"lua(
worlds = {}
function ask(parameters, tag)
    RurIze:GenerateNewWorld(parameters, "moddata", function(text) worlds[#worlds + 1] = tag .. "=" .. text end)
end
)lua";

// Records the signals the simulation asks the network to send to a supervising client.
class SupervisedShell : public GameShell {
public:
    class Network : public NetworkService {
    public:
        void SignalSupervisor(const char* suffix) override { signals.push_back(suffix); }
        std::vector<std::string> signals;
    };
    NetworkService& GetNetworkService() override { return network; }
    Network network;
};

class SimulationWorldGenTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        WriteData("scripts/worldgen_main.lua", kGatedRecipe);
        Start(kWorldScript, &mShell);
    }

    void Release() { WriteData("release.txt", "go"); }

    // Frames until the run is delivered (at most 60 s).
    bool FramesUntilDelivered() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (mSim->IsGeneratingWorld()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            mSim->FrameUpdate(1.0f / 60.0f, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::string Worlds() { return Eval("return table.concat(worlds, ' ')"); }

    ManifestManager mManifests;
    testsupport::InstalledTileGroups mTileGroups;  // the application's, which every script state asks for
    SupervisedShell mShell;
};

TEST_F(SimulationWorldGenTest, ASecondRequestIsIgnoredWhileARunIsPending) {
    Eval("ask('first', 'a') ask('second', 'b') return ''");
    EXPECT_TRUE(mSim->IsGeneratingWorld());
    EXPECT_EQ(mShell.network.signals, std::vector<std::string>{"_WorldGen"}) << "the ignored request sends none";
    mSim->FrameUpdate(1.0f / 60.0f, false);
    EXPECT_EQ(Worlds(), "") << "nothing is delivered while the script runs";
    Release();
    ASSERT_TRUE(FramesUntilDelivered());
    EXPECT_EQ(Worlds(), "a=1:first:moddata");
    // After delivery a request starts a new run, in a state of its own.
    Eval("ask('third', 'c') return ''");
    ASSERT_TRUE(FramesUntilDelivered());
    EXPECT_EQ(Worlds(), "a=1:first:moddata c=1:third:moddata");
    EXPECT_EQ(mShell.network.signals, (std::vector<std::string>{"_WorldGen", "_WorldGen"}));
    EXPECT_EQ(mAsserts.Count(), 0u);
}

TEST_F(SimulationWorldGenTest, ACompletionMayAskForTheNextWorld) {
    Release();
    Eval(R"lua(
        RurIze:GenerateNewWorld("one", "", function(text)
            worlds[#worlds + 1] = text
            ask("two", "next")
        end)
        return ''
    )lua");
    ASSERT_TRUE(FramesUntilDelivered());
    EXPECT_EQ(Worlds(), "1:one: next=1:two:moddata");
}

TEST_F(SimulationWorldGenTest, AFailedRunDeliversItsErrorChunk) {
    WriteData("scripts/worldgen_main.lua", "error('no world today')");
    Eval("ask('', 'e') return ''");
    ASSERT_TRUE(FramesUntilDelivered());
    EXPECT_EQ(Eval("return worlds[1]:match('^e=error = %[%[') ~= nil and 'chunk' or worlds[1]"), "chunk");
    EXPECT_EQ(Eval("local chunk = setfenv(loadstring(worlds[1]:sub(3)), {}) "
                   "return chunk():match('no world today') or worlds[1]"),
              "no world today");
}

TEST_F(SimulationWorldGenTest, ShutdownWaitsForTheScriptAndDeliversNothing) {
    Eval("RurIze:GenerateNewWorld('', '', function() RurIze:LuaPrint('WORLD DELIVERED') end) return ''");
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        released = true;
        Release();
    });
    mSim.reset();
    EXPECT_TRUE(released) << "the simulation was gone before the script ended";
    releaser.join();
    EXPECT_FALSE(mLog.Contains("WORLD DELIVERED"));
}

}  // namespace
}  // namespace simtest
