#pragma once
// A host's simulation in the benchmark's process, for passes over its networked entities: a
// quiet logger, a storage root of its own, the network manager as host with its simulation, and
// the bytes its replica manager sends counted; taken down (storage state restored) when it goes.
// Users join through AddUser.
#include <memory>
#include <string>
#include <utility>

#include "bench/bench_support.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/replication/networkreplicamanager.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "tests/game/playing_game.h"

namespace benchsupport {

struct HostSimulation {
    TempDir root;
    Logger logger;
    cNetworkManager net;
    PlayingGame game;
    std::unique_ptr<Simulation> sim;
    size_t bytes = 0;

    explicit HostSimulation(const char* name) : root(name) {
        logger.SetStdoutEnabled(false);
        SetLogger(&logger);
        PersistentStorage::SetStorageRoot(root.Path());
        net.SetRoles(true, false);
        net.SetMyGUID(1);
        game.SetNetworkManager(&net);
        sim = std::make_unique<Simulation>(&game);
        sim->CreateLuaState();
        net.GetReplicaManager().SetSender(
            [this](cNetworkConnection&, const RakNet::BitStream& frame) { bytes += frame.GetNumberOfBytesUsed(); });
    }
    ~HostSimulation() {
        net.GetReplicaManager().Clear();
        net.SetSimulation(nullptr);
        sim.reset();
        SetLogger(nullptr);
        PersistentStorage::ResetState();
    }
    HostSimulation(const HostSimulation&) = delete;
    HostSimulation& operator=(const HostSimulation&) = delete;
};

// User number user connected to the host's network manager as an authenticated LAN client
// ("OU_<user>"), ready and joined when ready, with its replica connection.
inline cNetworkClientObject2& AddUser(cNetworkManager& net, int user, bool ready) {
    const RakNet::RakNetGUID guid(100 + user);
    auto client = std::make_unique<cNetworkClientObject2>(guid);
    client->SetUserID("OU_" + std::to_string(user));
    client->SetNetID(NetID());
    client->SetName("user");
    client->SetServerAdmin(false);
    client->SetLANClient(true);
    client->SetMigratingIn(false);
    client->MarkAuthenticated();
    cNetworkClientObject2& assigned = net.AssignClientSlot(std::move(client));
    if (ready) assigned.MarkReadyAndJoined();
    net.GetReplicaManager().PushConnection(RakNet::UNASSIGNED_SYSTEM_ADDRESS, guid);
    return assigned;
}

}  // namespace benchsupport
