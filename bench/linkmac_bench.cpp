// What a link's tag costs per datagram: the sending side's, over the datagram in the parts the
// link layer hands over (header, command, payload), and the receiving side's, over the datagram
// whole. Sizes: an acknowledgement (40 bytes), a full datagram of a path across networks (1,396)
// and of a link to this machine (4,096).
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <cstring>
#include <vector>

#include "transport/linkmac.h"

namespace {

constexpr uint32_t kConnectId = 0xCAFEF00D;

struct Link {
    ENetHost* host = nullptr;
    RakNet::linkmac::LinkKeys keys;

    Link() {
        enet_initialize();
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        const ENetAddress at{0x0100007F, 4000};
        keys.Add(*host, kConnectId,
                 RakNet::linkmac::DeriveKey("password", 42, RakNet::RakNetGUID(1), RakNet::RakNetGUID(2), kConnectId),
                 at);
    }
    ~Link() { enet_host_destroy(host); }
};

// A datagram of the given size: the header with the sent time and the field holding the id, a
// command's fixed part, the payload.
struct Datagram {
    std::vector<uint8_t> header{0x80, 0x00, 0x12, 0x34, 0, 0, 0, 0};
    std::vector<uint8_t> command{0x86, 0x01, 0x00, 0x02, 0x00, 0x00};
    std::vector<uint8_t> payload;

    explicit Datagram(size_t size) : payload(size - 14, 0x5A) { std::memcpy(header.data() + 4, &kConnectId, 4); }
};

void BM_LinkTagSent(benchmark::State& state) {
    Link link;
    Datagram datagram(static_cast<size_t>(state.range(0)));
    const ENetBuffer parts[] = {{datagram.header.data(), datagram.header.size()},
                                {datagram.command.data(), datagram.command.size()},
                                {datagram.payload.data(), datagram.payload.size()}};
    const RakNet::linkmac::Scope scope(&link.keys);
    for (auto _ : state) benchmark::DoNotOptimize(RakNet::linkmac::Checksum(parts, 3));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LinkTagSent)->Arg(40)->Arg(1396)->Arg(4096);

void BM_LinkTagChecked(benchmark::State& state) {
    Link link;
    Datagram datagram(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> whole = datagram.header;
    whole.insert(whole.end(), datagram.command.begin(), datagram.command.end());
    whole.insert(whole.end(), datagram.payload.begin(), datagram.payload.end());
    const ENetBuffer buffer{whole.data(), whole.size()};
    const RakNet::linkmac::Scope scope(&link.keys);
    for (auto _ : state) benchmark::DoNotOptimize(RakNet::linkmac::Checksum(&buffer, 1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LinkTagChecked)->Arg(40)->Arg(1396)->Arg(4096);

}  // namespace
