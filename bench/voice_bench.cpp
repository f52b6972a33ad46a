// The host's voice relay: a 1 KB voice packet of one player checked and sent on to the other 16
// players, against the peer broadcasting the same bytes to them. The relay should cost little
// beyond the broadcast (at most 1.2 times its time) and allocate nothing of its own: the
// engine's allocations on the sending thread are counted per packet in both (the peer's network
// thread allocates as it pleases).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "systemlib/memorymanager.h"
#include "systemlib/persistentstorage.h"
#include "transport/bitstream.h"
#include "transport/packet.h"
#include "transport/rakpeer.h"
#include "transport/rakstring.h"

namespace {

// The speaker is one peer more, so the host serves 17 peers and each packet goes out 16 times.
constexpr int kListeners = 16;
constexpr size_t kVoiceBytes = 1024;
// The listeners' receive queues are emptied this often, outside the timing.
constexpr int64_t kDrainEvery = 256;

// Each thread has its own copy, and Run sets only the one on the benchmark's thread. Network
// threads therefore keep false and add nothing to the count.
thread_local bool tCounting = false;
std::atomic<uint64_t> gAllocations{0};

// Counts calls, not bytes. Relaxed order is enough because the total orders no other memory.
void* CountingMalloc(size_t size) {
    if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

// A hosting manager with the speaker and the listeners connected and known as users.
struct VoiceWorld {
    cNetworkManager net;
    std::vector<std::unique_ptr<RakNet::RakPeer>> peers;  // [0] speaks
    std::vector<uint8_t> packet;
    RakNet::Packet received;
    bool ready = false;

    // Port 0 lets the system pick a free port, which the constructor reads back after the start.
    // The player limit is 18, one above the 17 peers that join.
    static NetworkCommandLine Line() {
        NetworkCommandLine line;
        line.port = 0;
        line.bindAddress = "127.0.0.1";
        line.players = kListeners + 2;
        return line;
    }

    // Every early return leaves ready false, and Run then reports an error instead of timing a
    // world that is only partly connected.
    VoiceWorld() : net(Line()) {
        if (!net.StartServer()) return;
        const uint16_t port = net.GetGameInfo().mHostAddress.GetPort();
        for (int i = 0; i <= kListeners; ++i) {
            auto peer = std::make_unique<RakNet::RakPeer>();
            RakNet::SocketDescriptor socket(0, "127.0.0.1");
            if (peer->Startup(1, &socket, 1) != RakNet::RAKNET_STARTED) return;
            peer->Connect("127.0.0.1", port, nullptr, 0);
            peers.push_back(std::move(peer));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int connected = 0;
        // The host and the peers are pumped in turn on this thread until each peer has seen its
        // connection accepted. The deadline ends the wait after 10 seconds if one never does.
        while (connected < static_cast<int>(peers.size()) && std::chrono::steady_clock::now() < deadline) {
            net.Update(0.01);
            for (auto& peer : peers)
                while (RakNet::Packet* p = peer->Receive()) {
                    if (p->data[0] == RakNet::ID_CONNECTION_REQUEST_ACCEPTED) ++connected;
                    peer->DeallocatePacket(p);
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (connected < static_cast<int>(peers.size())) return;
        for (size_t i = 0; i < peers.size(); ++i) {
            // The client object carries the peer's own GUID, which ties the user ID to that
            // connection. Peer 0 becomes QU_speaker_number_0, the same ID that is written into the
            // packet below, so the two must change together.
            auto object = std::make_unique<cNetworkClientObject2>(peers[i]->GetMyGUID());
            net.AssignClientSlot(std::move(object)).SetUserID("QU_speaker_number_" + std::to_string(i));
        }
        RakNet::BitStream out;
        // The message is one ID byte, the speaker's user ID, then 1024 bytes of payload that count
        // 0 to 255 four times.
        out.Write(static_cast<uint8_t>(ID_GLR_VOICE_PACKET));
        RakNet::RakString("QU_speaker_number_0").Serialize(out);
        for (size_t i = 0; i < kVoiceBytes; ++i) out.Write(static_cast<uint8_t>(i));
        packet.assign(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
        // The received packet points into the vector's memory, so packet must not be resized or
        // reassigned from here on.
        received.data = packet.data();
        received.length = static_cast<uint32_t>(packet.size());
        received.bitSize = received.length * 8;
        received.guid = peers[0]->GetMyGUID();
        // The speaker's address as the host sees it: loopback with the port its socket was bound
        // to. The plain broadcast uses it to leave the speaker out.
        received.systemAddress = RakNet::SystemAddress("127.0.0.1", peers[0]->GetMyBoundAddress().GetPort());
        ready = true;
    }
    ~VoiceWorld() {
        net.ShutdownNetwork(false);
        for (auto& peer : peers) peer->Shutdown(0);
    }
    // Receive hands over one packet at a time, and each must be given back to the peer it came
    // from. Null means that the queue is empty for now.
    void Drain() {
        for (auto& peer : peers)
            while (RakNet::Packet* p = peer->Receive()) peer->DeallocatePacket(p);
    }
};

// Both benchmarks run through here and differ only in send. The counting allocator is installed
// before the world is built, and the inner scope destroys the world before the allocator is reset.
template <typename Send>
void Run(benchmark::State& state, Send send) {
    PersistentStorage::ResetState();
    MemoryManager::SetRawAllocator(&CountingMalloc);
    {
        VoiceWorld world;
        if (!world.ready) {
            state.SkipWithError("the players did not connect");
        } else {
            // Untimed and uncounted sends let buffers that grow on first use reach their size, so
            // the figures show the steady state.
            for (int warm = 0; warm < 64; ++warm) send(world);
            world.Drain();
            uint64_t allocations = 0;
            int64_t sent = 0;
            for (auto _ : state) {
                tCounting = true;
                send(world);
                tCounting = false;
                if (++sent % kDrainEvery == 0) {
                    state.PauseTiming();
                    // The exchange reads and zeroes the counter in one step, so no allocation is
                    // counted twice.
                    allocations += gAllocations.exchange(0);
                    world.Drain();
                    state.ResumeTiming();
                }
            }
            // Adds what came after the last drain: with 1000 iterations the drains fall at 256,
            // 512 and 768, and the last 232 packets are collected here.
            allocations += gAllocations.exchange(0);
            state.counters["allocations_per_packet"] =
                benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
            state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(world.packet.size()) * kListeners);
        }
    }
    MemoryManager::SetRawAllocator(nullptr);
}

void BM_RelayVoicePacket(benchmark::State& state) {
    Run(state, [](VoiceWorld& world) {
        // Reading moves a stream's position, so each send needs a new stream that starts at the ID
        // byte.
        RakNet::BitStream stream = RakNet::BitStream::ReadOnlyView(world.received.data, world.received.bitSize);
        benchmark::DoNotOptimize(world.net.GetVoiceChat().HandleVoicePacket(stream, &world.received));
    });
}
BENCHMARK(BM_RelayVoicePacket);

void BM_PeerBroadcastOfTheSameBytes(benchmark::State& state) {
    Run(state, [](VoiceWorld& world) {
        // With the broadcast flag true, the address names the one peer to skip, so the 16
        // listeners get the bytes and the speaker does not.
        world.net.GetPeer()->Send(reinterpret_cast<const char*>(world.packet.data()),
                                  static_cast<int>(world.packet.size()), RakNet::LOW_PRIORITY, RakNet::UNRELIABLE, 1,
                                  world.received.systemAddress, true);
    });
}
BENCHMARK(BM_PeerBroadcastOfTheSameBytes);

}  // namespace
