// What refusing strangers costs. The admission gate's work per datagram (reading the link
// layer's header and commands, the pending table and its fairness rule, the per-source log count) against the link
// layer's own receive of a small datagram on loopback: the gate's share of a datagram's receive
// is (gate + receive) / receive. And the longest gap between a ticking client's answers from a
// host, without and with another client sending a remote call of 30 MB meanwhile.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <lua.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "networklib/messages/clientinformation.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "systemlib/persistentstorage.h"
#include "transport/admission/pendinglinks.h"
#include "transport/admission/strangerlines.h"
#include "transport/bitstream.h"
#include "transport/linkdatagram.h"
#include "transport/netid.h"
#include "transport/rakpeer.h"
#include "transport/rakstring.h"
#include "transport/rpc4.h"

namespace {

// --- The gate per datagram ----------------------------------------------------------------

std::vector<uint8_t> Header(uint16_t peer) {
    const uint16_t field = static_cast<uint16_t>(peer | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
    return {static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field), 0x12, 0x34};
}

template <typename Command>
void Append(std::vector<uint8_t>& bytes, const Command& command, size_t payload) {
    const auto* p = reinterpret_cast<const uint8_t*>(&command);
    bytes.insert(bytes.end(), p, p + sizeof command);
    bytes.insert(bytes.end(), payload, 0x5A);
}

// A datagram of an open link as traffic makes it: an acknowledgement and a small reliable message.
void BM_GateReadsALinksDatagram(benchmark::State& state) {
    ENetProtocolAcknowledge ack{};
    ack.header.command = ENET_PROTOCOL_COMMAND_ACKNOWLEDGE;
    ENetProtocolSendReliable reliable{};
    reliable.header.command = ENET_PROTOCOL_COMMAND_SEND_RELIABLE | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE};
    reliable.dataLength = ENET_HOST_TO_NET_16(32);
    std::vector<uint8_t> datagram = Header(3);
    Append(datagram, ack, 0);
    Append(datagram, reliable, 32);
    for (auto _ : state) benchmark::DoNotOptimize(RakNet::link::Read(datagram.data(), datagram.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GateReadsALinksDatagram);

// The dearest proof for the gate: one that passed, from a source of its own, into a full table
// of four links from each of 1,024 addresses in 64 blocks, which makes room by the fairness rule
// (weighing every block and the addresses of one), with a line counted for the source that gave
// way.
void BM_GateMakesRoomInAFullTable(benchmark::State& state) {
    RakNet::PendingLinks table;
    std::optional<RakNet::PendingLink> dropped;
    for (uint32_t i = 0; table.Count() < RakNet::kMaxPendingLinks; ++i) {
        const uint32_t address = i / RakNet::kMaxPendingLinksPerSource;
        RakNet::PendingLink link;
        link.linkHost = htonl((10u << 24) | ((address / 16) << 8) | (1 + address % 16));
        link.linkPort = static_cast<uint16_t>(1000 + i % RakNet::kMaxPendingLinksPerSource);
        link.source = RakNet::NetworkSource(link.linkHost);
        link.guid = RakNet::RakNetGUID(1 + i);
        table.Admit(link, 0, dropped);
    }
    uint64_t lines = 0;
    RakNet::SourceLines log(60000, [&](const std::string&, uint32_t) { ++lines; });
    uint32_t newcomer = 0;
    for (auto _ : state) {
        RakNet::PendingLink link;
        link.linkHost = htonl((11u << 24) + ++newcomer);
        link.linkPort = 40000;
        link.source = RakNet::NetworkSource(link.linkHost);
        link.guid = RakNet::RakNetGUID(1u << 31 | newcomer);
        table.Admit(link, 10, dropped);
        if (dropped) log.Count(dropped->source, 10);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_GateMakesRoomInAFullTable);

// The link layer's receive of one small datagram on loopback (the socket read and the layer's
// own handling), sender and receiver in this thread.
void BM_LinkReceivesADatagram(benchmark::State& state) {
    enet_initialize();
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* server = enet_host_create(&address, 4, 2, 0, 0);
    ENetAddress bound;
    enet_socket_get_address(server->socket, &bound);
    ENetHost* client = enet_host_create(nullptr, 4, 2, 0, 0);
    ENetPeer* toServer = enet_host_connect(client, &bound, 2, 0);
    ENetEvent event;
    bool connected = false;
    while (!connected || toServer->state != ENET_PEER_STATE_CONNECTED) {
        if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
        enet_host_service(client, &event, 0);
    }
    char message[32] = {};
    for (auto _ : state) {
        state.PauseTiming();
        enet_peer_send(toServer, 0, enet_packet_create(message, sizeof message, ENET_PACKET_FLAG_UNSEQUENCED));
        enet_host_flush(client);
        state.ResumeTiming();
        for (;;) {
            if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
    enet_host_destroy(client);
    enet_host_destroy(server);
}
BENCHMARK(BM_LinkReceivesADatagram)->UseRealTime();

// --- A ticking client beside a 30 MB call ----------------------------------------------------

constexpr const char* kTickScript = R"lua(
function HandleRPC(sender, parity, code, data)
    if code == 20 then TheNet:SendRPCToClient(21, sender, 1) end
end
)lua";

struct NoGame : GameShell {};

// A client of the bench: connected, introduced, admitted.
std::unique_ptr<RakNet::RakPeer> Join(cNetworkManager& net, const char* userId) {
    auto peer = std::make_unique<RakNet::RakPeer>();
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    peer->Startup(2, &socket, 1);
    peer->Connect("127.0.0.1", net.GetPeer()->GetMyBoundAddress().GetPort(), nullptr, 0);
    while (peer->NumberOfConnections() == 0) {
        net.Update(0.01);
        while (RakNet::Packet* p = peer->Receive()) peer->DeallocatePacket(p);
    }
    ClientInformation info;
    info.userId = userId;
    info.name = "hero";
    RakNet::BitStream message;
    info.Write(message);
    peer->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(), true);
    while (!net.GetClientObjectByUserID(userId)) {
        net.Update(0.01);
        while (RakNet::Packet* p = peer->Receive()) peer->DeallocatePacket(p);
    }
    return peer;
}

// A remote call of the code with the payload bytes after it.
void SendCall(RakNet::RakPeer& peer, unsigned char code, const std::vector<unsigned char>& values) {
    RakNet::BitStream call;
    RakNet::RPC4::WriteSignalHeader(call, "0");
    call.Write(false);
    call.WriteBits(&code, 7);
    if (!values.empty()) call.WriteAlignedBytes(values.data(), static_cast<RakNet::BitSize_t>(values.size()));
    peer.Send(&call, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(), true);
}

// Runs the host for two seconds while the ticking client asks again at each answer; with a
// flood, another client sends a 30 MB call at the start. Arg: 0 without, 1 with the flood.
void BM_LongestTickGap(benchmark::State& state) {
    benchsupport::TempDir root("admission-bench");
    PersistentStorage::SetStorageRoot(root.Path());
    NoGame shell;
    NetworkCommandLine line;
    line.port = 0;
    line.bindAddress = "127.0.0.1";
    cNetworkManager net(line);
    cNetworkManager::SetInstance(&net);
    net.SetGame(&shell);
    Simulation sim(&shell);
    sim.CreateLuaState();
    NetworkLuaProxy::Install(&sim);
    luaL_dostring(sim.GetLuaState(), kTickScript);
    net.SetSimulation(&sim);
    if (!net.StartServer()) std::abort();
    net.NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
    net.DoneLoadingMap();
    net.GetClientObjectByGUID(net.GetServerGUID())->SetUserID("QU_host");
    std::unique_ptr<RakNet::RakPeer> ticking = Join(net, "OU_1");
    std::unique_ptr<RakNet::RakPeer> flooding = Join(net, "OU_2");
    const std::vector<unsigned char> ones(30 * 1024 * 1024, 0x33);

    double longest = 0;
    int answers = 0;
    for (auto _ : state) {
        std::thread flood;
        if (state.range(0)) flood = std::thread([&] { SendCall(*flooding, 20, ones); });
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
        Clock::time_point last = Clock::now();
        SendCall(*ticking, 20, {});
        while (Clock::now() < end) {
            net.Update(1.0 / 60.0);
            while (RakNet::Packet* p = ticking->Receive()) {
                if (p->data[0] == RakNet::ID_RPC_SIGNAL) {
                    const Clock::time_point now = Clock::now();
                    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
                    last = now;
                    ++answers;
                    SendCall(*ticking, 20, {});
                }
                ticking->DeallocatePacket(p);
            }
        }
        if (flood.joinable()) flood.join();
    }
    state.counters["longest_gap_ms"] = longest;
    state.counters["answers"] = answers;
    ticking->Shutdown(0);
    flooding->Shutdown(0);
    net.ShutdownNetwork(false);
    net.SetSimulation(nullptr);
    cNetworkManager::SetInstance(nullptr);
    PersistentStorage::ResetState();
}
BENCHMARK(BM_LongestTickGap)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
