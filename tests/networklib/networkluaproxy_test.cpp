// TheNet: one object without a constructor, its join methods on the manager, and the network
// events it hands to the scripts.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "network_fixture.h"
#include "networklib/networkluaproxy.h"
#include "simlib/simulation.h"

namespace {

class TheNetTest : public nettest::NetworkTest {
protected:
    void SetUp() override {
        nettest::NetworkTest::SetUp();
        cNetworkManager::SetInstance(&net);
        net.SetGame(&shell);
        sim = std::make_unique<Simulation>(&shell);
        sim->CreateLuaState();
        NetworkLuaProxy::Install(sim.get());
        net.SetSimulation(sim.get());
    }
    void TearDown() override {
        net.SetSimulation(nullptr);
        sim.reset();
        cNetworkManager::SetInstance(nullptr);
        nettest::NetworkTest::TearDown();
    }
    // Runs the chunk; its error text, empty on success.
    std::string Run(const char* chunk) {
        lua_State* L = sim->GetLuaState();
        if (luaL_dostring(L, chunk) == 0) return std::string();
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    bool GlobalIsTrue(const char* name) {
        lua_getglobal(sim->GetLuaState(), name);
        const bool on = lua_toboolean(sim->GetLuaState(), -1) != 0;
        lua_pop(sim->GetLuaState(), 1);
        return on;
    }

    nettest::RecordingShell shell;
    cNetworkManager net;
    std::unique_ptr<Simulation> sim;
};

TEST_F(TheNetTest, ThereIsOneObjectAndItsMethodsNeedIt) {
    EXPECT_EQ(Run("assert(NetworkProxy.new == nil)"), "");
    EXPECT_NE(Run("NetworkProxy()"), "");
    EXPECT_EQ(Run("assert(tostring(TheNet):find('^NetworkProxy %(') ~= nil)"), "");
    EXPECT_NE(Run("TheNet.StartClient('127.0.0.1')").find("NetworkProxy expected, got string"), std::string::npos);
    EXPECT_EQ(Run("assert(select('#', TheNet:BeginServerModSetup(1, 2, 3)) == 0)"), "");
    EXPECT_NE(Run("TheNet:JoinServerResponse('yes')"), "");
}

TEST_F(TheNetTest, AJoinStartsAndTheScriptsCanCancelIt) {
    net.OnDirectJoinRequested("127.0.0.1:11001", "", NetID(), "", "");
    EXPECT_EQ(Run("assert(TheNet:HasPendingConnection() == true)"), "");
    EXPECT_EQ(Run("assert(TheNet:JoinServerResponse(true, '5', 'pw') == false)"), "");
    EXPECT_FALSE(net.HasPendingConnection());
    EXPECT_EQ(net.GetPendingConnection().GetState(), PendingConnection::kIdle);

    EXPECT_EQ(Run("started = TheNet:StartClient('127.0.0.1', 11002, nil, 'pw')"), "");
    EXPECT_TRUE(GlobalIsTrue("started"));
    EXPECT_TRUE(net.IsClient());
    EXPECT_EQ(net.GetPendingConnection().GetDirectPort(), 11002);
    EXPECT_EQ(net.GetPendingConnection().GetPassword(), "pw");
    EXPECT_EQ(net.GetPendingConnection().GetState(), PendingConnection::kPinging);
    EXPECT_EQ(Run("TheNet:Disconnect(false)"), "");
    EXPECT_FALSE(net.IsClient());
}

TEST_F(TheNetTest, TheNetworkEventsReachTheScripts) {
    EXPECT_EQ(Run("function OnNetworkDisconnect(reason, reset, keep, details)"
                  "  got = {reason, reset, keep, details} end "
                  "function OnPushPopupDialog(text) popup = text end"),
              "");
    net.PushNetworkDisconnectEvent("ID_GLR_USER_KICKED", true, true, nullptr);
    EXPECT_EQ(Run("assert(got[1] == 'ID_GLR_USER_KICKED' and got[2] == true and got[3] == true and got[4] == nil)"),
              "");
    net.SetPopupDialogDuringUpdateReason("hello");
    net.Update(1.0 / 60.0);
    EXPECT_EQ(Run("assert(popup == 'hello')"), "");
}

}  // namespace
