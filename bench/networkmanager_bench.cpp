// The network manager's frame: a host's Update with 32 connected, idle clients, the cost of
// each received message in its packet loop against the transport's bare receive of the same
// messages (the ratio shows what the loop adds: the copy, the identifier and the dispatch), and
// the one-byte game messages that go to their owners (the items a client appends, the host's
// answer, a shard message for a player) against a remote call of the message channel.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/messages/networkmessagechannel.h"
#include "systemlib/persistentstorage.h"
#include "transport/bitstream.h"
#include "transport/rakpeer.h"
#include "transport/rpc4.h"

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

// Queues messages on the peer as if they had arrived from the sender: every frame takes the
// same burst.
void PushBurst(RakNet::RakPeer& peer, const std::vector<unsigned char>& message,
               RakNet::RakNetGUID sender = RakNet::RakNetGUID(7)) {
    for (int i = 0; i < kBurst; ++i) {
        RakNet::Packet* packet = peer.AllocatePacket(static_cast<unsigned>(message.size()));
        std::copy(message.begin(), message.end(), packet->data);
        packet->guid = sender;
        packet->wasGeneratedLocally = false;
        peer.PushBackPacket(packet, false);
    }
}
void PushBurst(RakNet::RakPeer& peer, uint8_t id) {
    std::vector<unsigned char> message(kMessageBytes);
    message[0] = id;
    PushBurst(peer, message);
}

// A game message: the id, then payload bytes up to kMessageBytes.
std::vector<unsigned char> GameMessage(uint8_t id) {
    std::vector<unsigned char> message(kMessageBytes, 0x5A);
    message[0] = id;
    return message;
}
// A remote call of the message channel's slot with as many payload bytes.
std::vector<unsigned char> RemoteCall(int slot) {
    RakNet::BitStream call;
    const char name[2] = {static_cast<char>('0' + slot), 0};
    RakNet::RPC4::WriteSignalHeader(call, name);
    const std::vector<unsigned char> payload(kMessageBytes - 1, 0x5A);
    call.WriteAlignedBytes(payload.data(), static_cast<RakNet::BitSize_t>(payload.size()));
    return {call.GetData(), call.GetData() + call.GetNumberOfBytesUsed()};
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

// A host and a client of it in this process, the client in the game.
struct HostAndClient : Host {
    cNetworkManager client;

    HostAndClient() {
        net->NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
        net->DoneLoadingMap();
        // Both share the process's account: the host's own entry takes another name.
        net->GetClientObjectByGUID(net->GetServerGUID())->SetUserID("QU_host");
        if (!client.InitClientConnection(true, "127.0.0.1", Port(), RakNet::UNASSIGNED_RAKNET_GUID, "", NetID()))
            std::abort();
        for (int frame = 0; frame < 5000 && client.GetConnectionState() != cNetworkManager::kInGame; ++frame) {
            net->Update(0.01);
            client.Update(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (client.GetConnectionState() != cNetworkManager::kInGame) std::abort();
    }
    ~HostAndClient() { client.ShutdownNetwork(false); }
};

// Args: the message id (0: the remote call it is measured against) and the side. The host
// takes 170 from a client with its object; the client takes 171 and 163 from its host.
void BM_OwnedMessagePerMessage(benchmark::State& state) {
    const auto id = static_cast<uint8_t>(state.range(0));
    const bool toHost = state.range(1) == 0;
    std::unique_ptr<Host> host;
    std::unique_ptr<HostAndClient> pair;
    cNetworkManager* receiver = nullptr;
    RakNet::RakNetGUID sender(7);
    if (toHost) {
        host = std::make_unique<Host>();
        host->net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(sender));
        receiver = host->net.get();
    } else {
        pair = std::make_unique<HostAndClient>();
        receiver = &pair->client;
        sender = pair->client.GetGameInfo().mHostGUID;
    }
    const std::vector<unsigned char> message = id != 0 ? GameMessage(id)
                                                       : RemoteCall(toHost ? cNetworkMessageChannel::SLOT_SERVER_RPC
                                                                           : cNetworkMessageChannel::SLOT_CLIENT_RPC);
    for (auto _ : state) {
        state.PauseTiming();
        PushBurst(*receiver->GetPeer(), message, sender);
        state.ResumeTiming();
        receiver->Update(1.0 / 60.0);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
// {id, 0 for the host's side and 1 for the client's}.
BENCHMARK(BM_OwnedMessagePerMessage)
    ->ArgNames({"id", "client"})
    ->Args({ID_GLR_APPEND_CLIENT_INVENTORY, 0})
    ->Args({0, 0})
    ->Args({ID_GLR_NOTIFY_INVENTORY_APPENDED, 1})
    ->Args({ID_GLR_SHARD_PACKET, 1})
    ->Args({0, 1})
    ->UseRealTime();

}  // namespace
