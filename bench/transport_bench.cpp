// The transport peer against a bare ENet pair on loopback, in the same run: round trips of a
// small reliable message and the throughput of 1 KB reliable ordered messages. The peer adds
// its network thread, the hello-checked connection table and the receive queue; the ratio of
// the two shows what that costs.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "peer_traffic.h"
#include "transport/messageidentifiers.h"
#include "transport/rakpeer.h"

namespace {

// Two measurements, a round trip and a burst of reliable messages, are each made once over RakPeer
// and once over plain ENet hosts. A pair object connects both ends in its constructor, ahead of
// the timed loop, and closes them when the benchmark function returns. The RakPeer runs hand their
// loops to the benchpeers helpers, while the ENet runs send and poll inline on one thread. Both
// throughput runs use the message size and burst length below.
constexpr int kMessageBytes = 1024;
constexpr int kBurst = 1000;

struct PeerPair {
    RakNet::RakPeer server, client;
    RakNet::RakNetGUID serverGuid, clientGuid;

    PeerPair() {
        // Port 0 lets the system choose a free port, so both peers can start from this one
        // descriptor; the client must then ask the server for the port it got.
        RakNet::SocketDescriptor socket(0, "127.0.0.1");
        server.Startup(4, &socket, 1);
        client.Startup(4, &socket, 1);
        server.SetMaximumIncomingConnections(4);
        client.Connect("127.0.0.1", server.GetMyBoundAddress().GetPort(), nullptr, 0);
        benchpeers::WaitFor(client, RakNet::ID_CONNECTION_REQUEST_ACCEPTED, &serverGuid);
        benchpeers::WaitFor(server, RakNet::ID_NEW_INCOMING_CONNECTION, &clientGuid);
    }
    ~PeerPair() {
        client.Shutdown(0);
        server.Shutdown(0);
    }
};

void BM_RoundTripTransportPeer(benchmark::State& state) {
    PeerPair pair;
    benchpeers::RoundTrips(state, pair.client, pair.server, pair.serverGuid, pair.clientGuid);
}
// Wall time is measured because work done on the peers' network threads is missing from the
// benchmark thread's CPU time.
BENCHMARK(BM_RoundTripTransportPeer)->UseRealTime();

void BM_ThroughputTransportPeer(benchmark::State& state) {
    PeerPair pair;
    benchpeers::Throughput(state, pair.client, pair.server, pair.serverGuid, kMessageBytes, kBurst);
}
BENCHMARK(BM_ThroughputTransportPeer)->UseRealTime();

// Two ENet hosts serviced by the benchmark's own thread: the floor the peer is measured against.
struct BareEnetPair {
    ENetHost* server;
    ENetHost* client;
    ENetPeer* toServer = nullptr;
    ENetPeer* toClient = nullptr;

    BareEnetPair() {
        enet_initialize();
        ENetAddress address;
        enet_address_set_host(&address, "127.0.0.1");
        address.port = 0;
        server = enet_host_create(&address, 4, 2, 0, 0);
        ENetAddress bound;
        enet_socket_get_address(server->socket, &bound);
        client = enet_host_create(nullptr, 4, 2, 0, 0);
        toServer = enet_host_connect(client, &bound, 2, 0);
        ENetEvent event;
        // The handshake needs replies from both ends, so the hosts are polled in turn with zero
        // timeouts. The server's side is done once its connect event sets toClient; the client's
        // own event is ignored and its peer state read instead.
        while (!toClient || toServer->state != ENET_PEER_STATE_CONNECTED) {
            if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
                toClient = event.peer;
            enet_host_service(client, &event, 0);
        }
    }
    ~BareEnetPair() {
        enet_host_destroy(client);
        enet_host_destroy(server);
    }

    // Spins until one message arrives, dropping other events. A received packet belongs to the
    // caller, hence the destroy.
    static void Receive(ENetHost* host) {
        ENetEvent event;
        for (;;) {
            if (enet_host_service(host, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
                return;
            }
        }
    }
};

void BM_RoundTripBareEnet(benchmark::State& state) {
    BareEnetPair pair;
    char message[32] = {};
    for (auto _ : state) {
        enet_peer_send(pair.toServer, 0, enet_packet_create(message, sizeof message, ENET_PACKET_FLAG_RELIABLE));
        // Sending only queues the packet. Receive services just the other host, so without this
        // flush it would wait forever.
        enet_host_flush(pair.client);
        BareEnetPair::Receive(pair.server);
        enet_peer_send(pair.toClient, 0, enet_packet_create(message, sizeof message, ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(pair.server);
        BareEnetPair::Receive(pair.client);
    }
}
BENCHMARK(BM_RoundTripBareEnet)->UseRealTime();

void BM_ThroughputBareEnet(benchmark::State& state) {
    BareEnetPair pair;
    std::vector<char> message(kMessageBytes, 'x');
    ENetEvent event;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            enet_peer_send(pair.toServer, 0,
                           enet_packet_create(message.data(), kMessageBytes, ENET_PACKET_FLAG_RELIABLE));
        int received = 0;
        // Reliable data in flight is limited, so the client must be serviced between drains of the
        // server to release the rest of the burst.
        while (received < kBurst) {
            enet_host_service(pair.client, &event, 0);  // sends and takes the acknowledgements
            while (enet_host_service(pair.server, &event, 0) > 0)
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    enet_packet_destroy(event.packet);
                    ++received;
                }
        }
    }
    // Payload only: 1000 * 1024 = 1,024,000 bytes per iteration, without protocol headers.
    state.SetBytesProcessed(state.iterations() * kBurst * kMessageBytes);
}
BENCHMARK(BM_ThroughputBareEnet)->UseRealTime();

}  // namespace
