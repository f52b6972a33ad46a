// The network manager's frame: a host's Update with 32 connected, idle clients, and the cost of
// each received message in its packet loop against the transport's bare receive of the same
// messages (the ratio shows what the loop adds: the copy, the identifier and the dispatch).
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "networklib/gamemessageids.h"
#include "networklib/networkmanager.h"
#include "systemlib/persistentstorage.h"
#include "transport/rakpeer.h"

namespace {

constexpr int kIdleClients = 32;
constexpr int kBurst = 1000;
constexpr int kMessageBytes = 32;

// A host of an offline game on a free port of 127.0.0.1, its folders in a temporary root.
struct Host {
    benchsupport::TempDir root{"netmgr-bench"};
    std::unique_ptr<cNetworkManager> net;

    Host() {
        PersistentStorage::SetStorageRoot(root.Path());
        NetworkCommandLine line;
        line.port = 0;
        line.bindAddress = "127.0.0.1";
        line.players = 64;
        net = std::make_unique<cNetworkManager>(line);
        if (!net->StartServer()) std::abort();
    }
    ~Host() {
        net->ShutdownNetwork(false);
        PersistentStorage::ResetState();
    }
    uint16_t Port() const { return net->GetPeer()->GetMyBoundAddress().GetPort(); }
};

// Queues messages on the peer as if they had arrived: every frame takes the same burst.
void PushBurst(RakNet::RakPeer& peer, uint8_t id) {
    for (int i = 0; i < kBurst; ++i) {
        RakNet::Packet* packet = peer.AllocatePacket(kMessageBytes);
        packet->data[0] = id;
        packet->guid = RakNet::RakNetGUID(7);
        peer.PushBackPacket(packet, false);
    }
}

void BM_HostUpdateWith32IdleClients(benchmark::State& state) {
    Host host;
    std::vector<std::unique_ptr<RakNet::RakPeer>> clients;
    for (int i = 0; i < kIdleClients; ++i) {
        auto client = std::make_unique<RakNet::RakPeer>();
        RakNet::SocketDescriptor socket(0, "127.0.0.1");
        client->Startup(2, &socket, 1);
        client->Connect("127.0.0.1", host.Port(), nullptr, 0);
        clients.push_back(std::move(client));
    }
    // Every client connected, each with its client object on the host.
    int connected = 0;
    while (connected < kIdleClients) {
        host.net->Update(1.0 / 60.0);
        connected = host.net->GetPeer()->NumberOfConnections();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const std::unique_ptr<RakNet::RakPeer>& client : clients)
        host.net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(client->GetMyGUID()));
    for (auto _ : state) host.net->Update(1.0 / 60.0);
    state.counters["clients"] = static_cast<double>(host.net->GetClientObjects().size() - 1);
    for (const std::unique_ptr<RakNet::RakPeer>& client : clients) client->Shutdown(0);
}
BENCHMARK(BM_HostUpdateWith32IdleClients)->UseRealTime();

void BM_PacketLoopPerMessage(benchmark::State& state) {
    Host host;
    for (auto _ : state) {
        state.PauseTiming();
        PushBurst(*host.net->GetPeer(), ID_GLR_VOICE_PACKET);
        state.ResumeTiming();
        host.net->Update(1.0 / 60.0);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_PacketLoopPerMessage)->UseRealTime();

void BM_BareReceivePerMessage(benchmark::State& state) {
    RakNet::RakPeer peer;
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    peer.Startup(4, &socket, 1);
    for (auto _ : state) {
        state.PauseTiming();
        PushBurst(peer, ID_GLR_VOICE_PACKET);
        state.ResumeTiming();
        while (RakNet::Packet* packet = peer.Receive()) peer.DeallocatePacket(packet);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    peer.Shutdown(0);
}
BENCHMARK(BM_BareReceivePerMessage)->UseRealTime();

}  // namespace
