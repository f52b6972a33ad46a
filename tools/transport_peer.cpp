// A peer of the transport in a process of its own, for the tests that need two processes. It
// reports what happens to it as lines of text in a file ("startup <result>", "port <n>",
// "guid <g>", "recv <id> <guid> <length>", "sent <count>"), flushed at once, and runs until its
// lifetime ends or it is killed.
//
//   transport_peer -report <file> [-port <n>] [-listen] [-connect <port>] [-password <text>]
//                  [-maxincoming <n>] [-timeout <ms>] [-response <text>] [-send <count>]
//                  [-lifetime <ms>]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/transport_peer_messages.h"
#include "transport/rakpeer.h"

namespace {

struct Options {
    std::string report;
    unsigned short port = 0;
    bool listen = false;
    unsigned short connectPort = 0;
    std::string password;
    unsigned short maxIncoming = 8;
    unsigned timeoutMs = 0;
    std::string response;
    unsigned sendCount = 0;
    unsigned lifetimeMs = 60000;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "-listen") {
            o.listen = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        const auto number = [&] { return static_cast<unsigned>(std::strtoul(value, nullptr, 10)); };
        if (key == "-report")
            o.report = value;
        else if (key == "-port")
            o.port = static_cast<unsigned short>(number());
        else if (key == "-connect")
            o.connectPort = static_cast<unsigned short>(number());
        else if (key == "-password")
            o.password = value;
        else if (key == "-maxincoming")
            o.maxIncoming = static_cast<unsigned short>(number());
        else if (key == "-timeout")
            o.timeoutMs = number();
        else if (key == "-response")
            o.response = value;
        else if (key == "-send")
            o.sendCount = number();
        else if (key == "-lifetime")
            o.lifetimeMs = number();
        else
            return false;
    }
    return !o.report.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "transport_peer: bad arguments\n");
        return 2;
    }
    FILE* report = std::fopen(options.report.c_str(), "a");
    if (!report) return 2;
    const auto line = [report](const std::string& text) {
        std::fprintf(report, "%s\n", text.c_str());
        std::fflush(report);
    };

    RakNet::RakPeer peer;
    RakNet::SocketDescriptor socket(options.port, "127.0.0.1");
    const RakNet::StartupResult started = peer.Startup(16, &socket, 1);
    line("startup " + std::to_string(started));
    if (started != RakNet::RAKNET_STARTED) return 1;
    peer.SetMaximumIncomingConnections(options.listen ? options.maxIncoming : 0);
    peer.SetIncomingPassword(options.password.data(), static_cast<int>(options.password.size()));
    if (options.timeoutMs) peer.SetTimeoutTime(options.timeoutMs, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    peer.SetOfflinePingResponse(options.response.data(), static_cast<unsigned>(options.response.size()));
    // Reported once the peer is set up: the test starts talking to it when it reads the port.
    line("port " + std::to_string(peer.GetMyBoundAddress().GetPort()));
    line("guid " + peer.GetMyGUID().ToString());
    if (options.connectPort &&
        peer.Connect("127.0.0.1", options.connectPort, options.password.data(),
                     static_cast<int>(options.password.size())) != RakNet::CONNECTION_ATTEMPT_STARTED) {
        line("connect failed");
        return 1;
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.lifetimeMs);
    while (std::chrono::steady_clock::now() < end) {
        while (RakNet::Packet* packet = peer.Receive()) {
            line("recv " + std::to_string(packet->data[0]) + " " + packet->guid.ToString() + " " +
                 std::to_string(packet->length));
            if (packet->data[0] == RakNet::ID_CONNECTION_REQUEST_ACCEPTED && options.sendCount) {
                for (uint32_t i = 0; i < options.sendCount; ++i) {
                    const std::vector<unsigned char> message = transportpeer::MakeMessage(i);
                    peer.Send(reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()),
                              RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 3, packet->guid, false);
                }
                line("sent " + std::to_string(options.sendCount));
            }
            peer.DeallocatePacket(packet);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    peer.Shutdown(300);
    std::fclose(report);
    return 0;
}
