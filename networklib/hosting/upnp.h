#pragma once
// Port forwarding on the internet gateway for a hosted online game, over UPnP (miniupnpc). Each
// OpenUPNP starts one short-lived thread: it discovers the gateways (2000 ms), takes the first
// connected internet gateway, maps the UDP port to this machine (the same port outside and
// inside, no expiry) and asks the gateway for the mapping to confirm it. Only a confirmed mapping
// counts: the NAT punchthrough client then reports kNatTypeSupportsUPnP. Every outcome is only
// logged; the game runs the same without the gateway's help.
//
// The mapper waits for its threads when it goes, so that none outlives the client it reports to;
// a thread stops before its next step once asked to, so the wait lasts at most the step in
// progress (the discovery, or one request to the gateway).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct UPNPDev;
class NatPunchthroughClient;
namespace RakNet {
class RakPeer;
}

// The NAT type of a server that learned nothing about its gateway.
inline constexpr uint16_t kNatTypeUnknown = 5;
// The NAT type of a server whose gateway maps its ports.
inline constexpr uint16_t kNatTypeSupportsUPnP = 7;

// Finds the gateways: a device list that freeUPNPDevlist frees, or null for none.
using UPNPDiscovery = std::function<UPNPDev*(int timeoutMs)>;
// Asks the network with SSDP (no particular interface, no minissdpd, any local port, IPv4).
UPNPDev* DiscoverUPNPDevices(int timeoutMs);
// A device list of one gateway whose description is at the URL: a discovery without SSDP.
UPNPDev* MakeUPNPDeviceList(const std::string& descriptionUrl, const std::string& serviceType);

struct UPNPOpenRequest {
    // The thread's messages (the device list, the confirmation); may be empty.
    std::function<void(const std::string& message)> progress;
    std::function<void(bool success, uint16_t port)> result;
    uint16_t port = 0;
    int discoveryTimeoutMs = 2000;
    // Null: SSDP.
    UPNPDiscovery discovery;
    // Set when the owner goes: no further step is taken and no result is given.
    const std::atomic<bool>* cancelled = nullptr;
};

// One mapping attempt, as the mapping thread runs it.
void UPNPPortMappingThread(const UPNPOpenRequest& request);

class UPNPPortMapper {
public:
    static constexpr int kDiscoveryTimeoutMs = 2000;

    UPNPPortMapper() = default;
    ~UPNPPortMapper();
    UPNPPortMapper(const UPNPPortMapper&) = delete;
    UPNPPortMapper& operator=(const UPNPPortMapper&) = delete;

    // The peer whose first socket's port is mapped; null: none.
    void SetPeer(const RakNet::RakPeer* peer) { mPeer = peer; }
    // Tests find their gateway without SSDP.
    void SetDiscovery(UPNPDiscovery discovery) { mDiscovery = std::move(discovery); }
    // Maps the bound port of the peer's first socket (the port given only when the peer has
    // none) and reports a confirmed mapping to the client (the latest call's client). Returns at
    // once.
    void OpenUPNP(NatPunchthroughClient& client, uint16_t port);
    // Asks the threads to stop and waits for them.
    void Stop();
    // Threads started and not yet waited for.
    size_t GetThreadCount();

private:
    struct Attempt {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void ReapFinished();

    const RakNet::RakPeer* mPeer = nullptr;
    UPNPDiscovery mDiscovery;
    std::atomic<NatPunchthroughClient*> mClient{nullptr};
    std::atomic<bool> mCancelled{false};
    std::mutex mLock;
    std::vector<Attempt> mAttempts;
};
