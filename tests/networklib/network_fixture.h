#pragma once
// What the network manager's in-process tests share: settings documents written from text, a
// game shell whose dispatcher records the network events, a hosting manager on a free port, and
// TheNet over a manager and a simulation without a game.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "support/test_support.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "transport/rakpeer.h"
#include "util/event.h"

namespace nettest {

// Every test of the network manager keeps the folders it makes in a temporary storage root.
class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(mRoot.Path());
    }
    void TearDown() override { PersistentStorage::ResetState(); }

private:
    testsupport::TempDir mRoot;
};

// cluster.ini and server.ini of the ini set, from the texts given.
class SettingsDocuments {
public:
    SettingsDocuments(const std::string& cluster, const std::string& server) {
        mInis.GetRegistry().Load(IniFileSet::kCluster, mDir.Write("cluster.ini", cluster).c_str());
        mInis.GetRegistry().Load(IniFileSet::kServer, mDir.Write("server.ini", server).c_str());
        SetIniFileSet(&mInis);
    }
    ~SettingsDocuments() { SetIniFileSet(nullptr); }
    IniFile& Cluster() { return *mInis.GetClusterIni(); }
    // cluster.ini as the settings save it (in the current cluster's folder).
    std::string ClusterText() const { return testsupport::ReadFile(IniFileSet::ClusterPath()); }

private:
    testsupport::TempDir mDir;
    IniFileSet mInis;
};

// A game shell whose system dispatcher keeps the network events it sees; its game-event
// dispatcher is apart, as the game's is.
class RecordingShell : public GameShell, public cEventListener {
public:
    RecordingShell() {
        mDispatcher.AddListener(this, cNetworkManager::kEventNetworkDisconnect);
        mDispatcher.AddListener(this, cNetworkManager::kEventPopupDialog);
    }
    cEventDispatcher* GetEventDispatcher() const override { return &gameEvents; }
    cEventDispatcher* GetSecondEventDispatcher() const override { return &mDispatcher; }
    // Not handled: the listeners after it (TheNet) get the event too.
    bool HandleEvent(const cEvent& event) override {
        events.push_back(event);
        return false;
    }

    std::vector<cEvent> events;
    mutable cEventDispatcher gameEvents;

private:
    mutable cEventDispatcher mDispatcher;
};

// A network manager with the given command line that hosts an offline game on a free port of
// 127.0.0.1 (nothing starts it: the test calls StartServer).
inline NetworkCommandLine HostOnFreePort() {
    NetworkCommandLine line;
    line.port = 0;
    line.bindAddress = "127.0.0.1";
    return line;
}

// A bare transport peer on loopback connected to the manager's peer, so that the connection has an
// address and statistics; the connection's GUID as the manager knows it, unassigned when it did
// not come within five seconds. The manager's packets are taken here, not by its update.
inline RakNet::RakNetGUID ConnectLoopbackPeer(cNetworkManager& net, RakNet::RakPeer& client) {
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    if (client.Startup(1, &socket, 1) != RakNet::RAKNET_STARTED ||
        client.Connect("127.0.0.1", net.GetPeer()->GetMyBoundAddress().GetPort(), nullptr, 0) !=
            RakNet::CONNECTION_ATTEMPT_STARTED)
        return RakNet::UNASSIGNED_RAKNET_GUID;
    RakNet::RakNetGUID guid;
    for (int i = 0; i < 500 && !guid.IsAssigned(); ++i) {
        if (RakNet::Packet* p = net.GetPeer()->Receive()) {
            if (p->data[0] == RakNet::ID_NEW_INCOMING_CONNECTION) guid = p->guid;
            net.GetPeer()->DeallocatePacket(p);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return guid;
}

// TheNet in a simulation's script state over a manager that hosts on a free port when asked.
class TheNetTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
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
        NetworkTest::TearDown();
    }
    // Runs the chunk; its error text, empty on success.
    std::string Run(const std::string& chunk) {
        lua_State* L = sim->GetLuaState();
        if (luaL_dostring(L, chunk.c_str()) == 0) return std::string();
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    bool GlobalIsTrue(const char* name) { return Global(name) == "true"; }
    // The global's value as text ("nil" when it is not set).
    std::string Global(const char* name) {
        lua_State* L = sim->GetLuaState();
        lua_getglobal(L, name);
        std::string text = lua_isnil(L, -1)       ? "nil"
                           : lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false")
                                                  : lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }

    testsupport::LogCapture log;
    RecordingShell shell;
    cNetworkManager net{HostOnFreePort()};
    std::unique_ptr<Simulation> sim;
};

}  // namespace nettest
