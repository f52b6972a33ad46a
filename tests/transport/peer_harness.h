#pragma once
// Peers on 127.0.0.1 for the transport tests: started on any free port, with bounded waits for
// the messages they receive.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport/messageidentifiers.h"
#include "transport/rakpeer.h"

namespace peertest {

using namespace std::chrono_literals;

// Long enough for a loaded machine under the sanitizers; every wait ends as soon as its event
// is there.
inline constexpr std::chrono::milliseconds kWait = 10s;

struct Received {
    RakNet::MessageID id = 0;
    std::vector<unsigned char> bytes;
    RakNet::RakNetGUID guid;
    RakNet::SystemAddress address;
    bool local = false;
    bool closed = false;  // the transport's notice of a closed connection
};

// Owns a started peer and keeps what it received that the test did not wait for.
class TestPeer {
public:
    // bindAddress: another loopback address (127.0.0.2, ...) stands for another source.
    explicit TestPeer(unsigned short maxIncoming = 8, unsigned maxConnections = 16,
                      const char* bindAddress = "127.0.0.1", unsigned short port = 0) {
        RakNet::SocketDescriptor socket(port, bindAddress);
        const RakNet::StartupResult result = peer.Startup(maxConnections, &socket, 1);
        EXPECT_EQ(result, RakNet::RAKNET_STARTED);
        peer.SetMaximumIncomingConnections(maxIncoming);
    }
    ~TestPeer() { peer.Shutdown(0); }

    unsigned short Port() const { return peer.GetMyBoundAddress().GetPort(); }

    // Everything received so far, without waiting.
    void Drain() {
        while (RakNet::Packet* p = peer.Receive()) {
            Received r;
            r.id = p->data[0];
            r.bytes.assign(p->data, p->data + p->length);
            r.guid = p->guid;
            r.address = p->systemAddress;
            r.local = p->wasGeneratedLocally;
            r.closed = p->closedConnection;
            log.push_back(std::move(r));
            peer.DeallocatePacket(p);
        }
    }

    // Waits for the first message with that identifier (taking it out of the log).
    bool WaitFor(RakNet::MessageID id, Received* out = nullptr, std::chrono::milliseconds limit = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            Drain();
            for (auto it = log.begin(); it != log.end(); ++it) {
                if (it->id != id) continue;
                if (out) *out = *it;
                log.erase(it);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }

    bool Saw(RakNet::MessageID id) {
        Drain();
        for (const Received& r : log)
            if (r.id == id) return true;
        return false;
    }

    RakNet::ConnectionAttemptResult ConnectTo(const TestPeer& other, const std::string& password = "",
                                              unsigned attempts = 6, unsigned interval = 1000) {
        return ConnectTo(other.Port(), password, attempts, interval);
    }
    // To a peer of another process on 127.0.0.1.
    RakNet::ConnectionAttemptResult ConnectTo(unsigned short port, const std::string& password = "",
                                              unsigned attempts = 6, unsigned interval = 1000) {
        return peer.Connect("127.0.0.1", port, password.data(), static_cast<int>(password.size()), nullptr, 0, attempts,
                            interval);
    }

    RakNet::RakPeer peer;
    std::vector<Received> log;
};

// Connects client to server and waits until both sides know the connection.
inline bool Connect(TestPeer& client, TestPeer& server, const std::string& password = "") {
    if (client.ConnectTo(server, password) != RakNet::CONNECTION_ATTEMPT_STARTED) return false;
    return client.WaitFor(RakNet::ID_CONNECTION_REQUEST_ACCEPTED) && server.WaitFor(RakNet::ID_NEW_INCOMING_CONNECTION);
}

// Waits until the condition holds.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits until the condition holds for as long as progress() keeps growing: a transfer of
// megabytes may take longer than the limit on a loaded machine under the sanitizers, but one
// that makes no progress for the limit fails.
inline bool EventuallyWhileProgressing(const std::function<bool()>& condition,
                                       const std::function<uint64_t()>& progress,
                                       std::chrono::milliseconds limit = kWait) {
    uint64_t last = progress();
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        const uint64_t now = progress();
        if (now != last) {
            last = now;
            deadline = std::chrono::steady_clock::now() + limit;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace peertest
