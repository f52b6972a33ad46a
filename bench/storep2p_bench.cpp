// A reliable stream over the store stand-in's peer-to-peer path against plain loopback UDP, on
// the same transport in the same run: round trips of a small message and the throughput of 1 KB
// reliable ordered messages. The peer-to-peer path adds a relay socket on each side and the
// stand-in's own loopback datagrams; the ratio of the two shows what that costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "networklib/store/steamp2psocket.h"
#include "networklib/store/steamp2ptransport.h"
#include "peer_traffic.h"
#include "platform/store/storep2p.h"
#include "transport/messageidentifiers.h"
#include "transport/rakpeer.h"

namespace {

constexpr int kMessageBytes = 1024;
constexpr int kBurst = 500;
// The two ids must differ, since both endpoints open in the same registry folder and the client
// finds the server by its id.
constexpr uint64_t kServerId = 90071992547410001ull;
constexpr uint64_t kClientId = 76561190000000001ull;

class BenchTransport : public SteamP2PTransport {
public:
    BenchTransport(const std::string& registry, uint64_t storeId) { endpoint.Open(registry, storeId); }
    // The socket is a base member and would otherwise be destroyed after endpoint, which belongs
    // to this class. Detaching and releasing it here ends its use while the endpoint still exists.
    ~BenchTransport() override {
        DetachFromPeer();
        mSocket.reset();
    }
    std::unique_ptr<SteamP2PSocket> CreateSocket() override { return std::make_unique<SteamP2PSocket>(*this); }
    StoreP2PEndpoint* GetNetworking() override { return &endpoint; }
    void RunStoreCallbacks() override { endpoint.RunCallbacks(); }

    StoreP2PEndpoint endpoint;
};

// A connected server and client in one process, over plain UDP or over the store path. The
// constructor returns after both sides have been waited for, so connection setup stays out of the
// timings.
struct Pair {
    std::string registry;
    std::unique_ptr<BenchTransport> serverStore, clientStore;
    RakNet::RakPeer server, client;
    RakNet::RakNetGUID serverGuid, clientGuid;

    explicit Pair(bool storePath) {
        // Port 0 lets the system pick a free port, which is why the server's port is read back
        // after Startup.
        RakNet::SocketDescriptor socket(0, "127.0.0.1");
        server.Startup(4, &socket, 1);
        client.Startup(4, &socket, 1);
        server.SetMaximumIncomingConnections(4);
        std::string host = "127.0.0.1";
        uint16_t port = server.GetMyBoundAddress().GetPort();
        if (storePath) {
            // A writable array, because mkdtemp replaces the X characters in place.
            char folder[] = "/tmp/glr_p2p_bench_XXXXXX";
            registry = mkdtemp(folder);
            serverStore = std::make_unique<BenchTransport>(registry, kServerId);
            clientStore = std::make_unique<BenchTransport>(registry, kClientId);
            // Both transports are attached before Connect, so the handshake itself already travels
            // over the store path.
            serverStore->AttachToPeer(&server);
            clientStore->AttachToPeer(&client);
            NetID id;
            id.FromSteamID(kServerId);
            // RakPeer connects to addresses, not store ids, so the client's transport supplies an
            // address that stands for the server's id.
            const RakNet::SystemAddress pseudo = clientStore->GetSystemAddressForNetID(id);
            host = pseudo.ToString(false);
            port = pseudo.port;
        }
        client.Connect(host.c_str(), port, nullptr, 0);
        benchpeers::WaitFor(client, RakNet::ID_CONNECTION_REQUEST_ACCEPTED, &serverGuid);
        benchpeers::WaitFor(server, RakNet::ID_NEW_INCOMING_CONNECTION, &clientGuid);
    }
    // Transports detach before the peers shut down, and are freed only afterwards. The registry
    // folder goes last, when no endpoint is open in it; on the UDP path it is empty and nothing is
    // removed.
    ~Pair() {
        if (serverStore) serverStore->DetachFromPeer();
        if (clientStore) clientStore->DetachFromPeer();
        client.Shutdown(0);
        server.Shutdown(0);
        serverStore.reset();
        clientStore.reset();
        if (!registry.empty()) std::filesystem::remove_all(registry);
    }
};

void RoundTrip(benchmark::State& state, bool storePath) {
    Pair pair(storePath);
    benchpeers::RoundTrips(state, pair.client, pair.server, pair.serverGuid, pair.clientGuid);
}

void Throughput(benchmark::State& state, bool storePath) {
    Pair pair(storePath);
    benchpeers::Throughput(state, pair.client, pair.server, pair.serverGuid, kMessageBytes, kBurst);
}

void BM_RoundTripLoopbackUdp(benchmark::State& state) { RoundTrip(state, false); }
void BM_RoundTripStoreP2P(benchmark::State& state) { RoundTrip(state, true); }
void BM_ThroughputLoopbackUdp(benchmark::State& state) { Throughput(state, false); }
void BM_ThroughputStoreP2P(benchmark::State& state) { Throughput(state, true); }
// Wall-clock time is used because much of the work happens on the peers' own threads, which the
// benchmark thread's CPU time would leave out.
BENCHMARK(BM_RoundTripLoopbackUdp)->UseRealTime();
BENCHMARK(BM_RoundTripStoreP2P)->UseRealTime();
BENCHMARK(BM_ThroughputLoopbackUdp)->UseRealTime();
BENCHMARK(BM_ThroughputStoreP2P)->UseRealTime();

}  // namespace
