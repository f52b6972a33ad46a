#pragma once
// The traffic the transport benchmarks time between two connected peers in one process: waiting
// for a message, round trips of a small reliable message, and bursts of large reliable ordered
// ones.
#include <benchmark/benchmark.h>

#include <vector>

#include "transport/messageidentifiers.h"
#include "transport/rakpeer.h"

namespace benchpeers {

// Takes the peer's packets until one of the id arrives (the benchmark's peers always answer);
// stores its sender in from when asked.
inline void WaitFor(RakNet::RakPeer& peer, RakNet::MessageID id, RakNet::RakNetGUID* from = nullptr) {
    for (;;) {
        RakNet::Packet* p = peer.Receive();
        if (!p) continue;
        const bool match = p->data[0] == id;
        if (match && from) *from = p->guid;
        peer.DeallocatePacket(p);
        if (match) return;
    }
}

// One iteration: a 32-byte message from the client to the server and back.
inline void RoundTrips(benchmark::State& state, RakNet::RakPeer& client, RakNet::RakPeer& server,
                       RakNet::RakNetGUID serverGuid, RakNet::RakNetGUID clientGuid) {
    char message[32] = {char(RakNet::ID_USER_PACKET_ENUM)};
    for (auto _ : state) {
        client.Send(message, sizeof message, RakNet::IMMEDIATE_PRIORITY, RakNet::RELIABLE_ORDERED, 0, serverGuid,
                    false);
        WaitFor(server, RakNet::ID_USER_PACKET_ENUM);
        server.Send(message, sizeof message, RakNet::IMMEDIATE_PRIORITY, RakNet::RELIABLE_ORDERED, 0, clientGuid,
                    false);
        WaitFor(client, RakNet::ID_USER_PACKET_ENUM);
    }
}

// One iteration: a burst of messages of the size from the client, all received by the server.
inline void Throughput(benchmark::State& state, RakNet::RakPeer& client, RakNet::RakPeer& server,
                       RakNet::RakNetGUID serverGuid, int messageBytes, int burst) {
    std::vector<char> message(messageBytes, 'x');
    message[0] = char(RakNet::ID_USER_PACKET_ENUM);
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i)
            client.Send(message.data(), messageBytes, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, serverGuid,
                        false);
        for (int i = 0; i < burst; ++i) WaitFor(server, RakNet::ID_USER_PACKET_ENUM);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(burst) * messageBytes);
}

}  // namespace benchpeers
