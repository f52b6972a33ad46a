#pragma once
// The inside of RakPeer, shared by its source files: the connection records, the queue of
// received messages and the network thread. Everything under `mutex` is touched by both the
// network thread and the caller's thread; the queue has a lock of its own so that receiving
// never waits for the network thread's pass; the plug-in list belongs to the caller's thread.
#include <enet/enet.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "systemlib/lograte.h"
#include "transport/datagramsocket.h"
#include "transport/hello.h"
#include "transport/passwordthrottle.h"
#include "transport/pendinglinks.h"
#include "transport/plugininterface.h"
#include "transport/rakpeer.h"
#include "transport/socketlayeroverride.h"
#include "transport/trafficcounter.h"

namespace RakNet {

// ENet channel 0 carries the hello; ordering channel c travels on ENet channel c + 1.
inline constexpr size_t kHelloChannel = 0;
inline constexpr size_t kLinkChannelCount = 1 + kNumberOfOrderingChannels;
// Extra time the link's own time-out gives an attempt, so that the attempt's deadline decides.
inline constexpr TimeMS kAttemptTimeoutMargin = 1000;

struct Connection {
    enum class State {
        kConnecting,  // our attempt: the link is not up yet
        kHello,       // the link is up, the hello is under way
        kConnected,   // the hello passed: the application knows this connection
        kClosing,     // closed here: waiting for the link to let go
    };

    ENetPeer* peer = nullptr;
    State state = State::kConnecting;
    bool incoming = false;
    SystemAddress address;  // the other side
    RakNetGUID guid;        // the other side's, once the hello told it
    SystemAddress externalAddress;
    Time deadline = 0;       // of the attempt or of the hello
    std::string password;    // our attempt: the password to prove
    bool proofSent = false;  // our attempt: the proof went out
    uint8_t nonce[hello::kNonceSize] = {};
    TimeMS timeoutMs = kDefaultTimeoutMs;
    TimeUS startTime = 0;
    uint32_t connectId = 0;       // the link layer's id of an incoming link (its pending entry)
    uint32_t refusedMessage = 0;  // the announced size of a message over the budget: closing
    MessageID refusedWith = 0;    // the reason an incoming link's hello was refused with

    TrafficCounter counters[RNS_PER_SECOND_METRICS_COUNT];
    uint32_t lastOutgoingTotal = 0;  // the link's own byte counters, which it restarts now and then
    uint32_t lastIncomingTotal = 0;

    uint16_t SystemIndex() const;
    SystemAddress IndexedAddress() const;
    RakNetGUID IndexedGuid() const;
};

// The loopback socket that stands for one overridden address towards the connection layer.
struct OverrideRelay {
    int fd = -1;
    SystemAddress local;       // where the connection layer sends
    SystemAddress overridden;  // whom it stands for
    Time lastTraffic = 0;
};

// One entry of the receive queue: a packet, a connection event for the plug-ins, or both.
struct QueuedItem {
    enum class Event { kNone, kNewConnection, kClosedConnection };
    Packet* packet = nullptr;
    Event event = Event::kNone;
    SystemAddress address;
    RakNetGUID guid;
    bool incoming = false;
    PI2_LostConnectionReason reason = LCR_CLOSED_BY_USER;
};

struct RakPeer::Impl {
    // --- Shared with the network thread (under mutex) ---
    mutable std::mutex mutex;
    ENetHost* host = nullptr;
    std::unique_ptr<DatagramSocket> socket;
    std::vector<std::unique_ptr<Connection>> connections;
    RakNetGUID myGuid;
    unsigned maxConnections = 0;
    unsigned short maxIncoming = 0;
    std::string incomingPassword;
    TimeMS defaultTimeoutMs = kDefaultTimeoutMs;
    TimeMS unreliableTimeoutMs = 0;
    bool occasionalPing = false;
    int splitMessageProgressInterval = 0;
    std::string offlinePingResponse;
    uint32_t maxIncomingMessage = kDefaultMaxIncomingMessage;
    uint32_t nextReceipt = 0;
    SocketLayerOverride* socketOverride = nullptr;
    std::map<SystemAddress, OverrideRelay> relays;       // by overridden address
    std::map<SystemAddress, SystemAddress> relayOwners;  // relay's local address to overridden address
    Time lastRelaySweep = 0;

    std::atomic<bool> active{false};
    std::atomic<bool> running{false};
    std::atomic<bool> wakePending{false};
    int wakeFd = -1;
    std::thread thread;

    // The admission of strangers (rakpeer_admission.cpp), and the per-source lines of what it
    // refused: one line per source per window, with the count.
    PendingLinks pending;
    PasswordThrottle passwords;
    LogRateLimiter droppedLinksLog{60000, &LogDroppedLinks};
    LogRateLimiter wrongPasswordLog{60000, &LogWrongPasswords};
    LogRateLimiter refusedHelloLog{10000, &LogRefusedHellos};
    LogRateLimiter malformedLog{10000, &LogMalformed};
    LogRateLimiter refusedMessageLog{10000, &LogRefusedMessages};
    LogRateLimiter transportIdLog{10000, &LogTransportIds};
    LogRateLimiter serviceFailedLog{10000, &LogServiceFailed};

    // --- The receive queue (under queueMutex) ---
    std::mutex queueMutex;
    std::deque<QueuedItem> queue;

    // --- The caller's thread only ---
    std::vector<PluginInterface2*> plugins;
    RakNetStatistics statisticsBuffer;

    // rakpeer.cpp
    void NetworkLoop();
    void Wake();
    void Enqueue(QueuedItem item, bool atHead = false);
    Packet* MakePacket(const SystemAddress& address, RakNetGUID guid, const uint8_t* data, size_t length);
    Packet* MakeLocalPacket(MessageID id, const SystemAddress& address, RakNetGUID guid);
    // The notice that the connection closed, with the reason as its identifier, and the
    // plug-ins' closed-connection event; local: this side closed it.
    void EnqueueClosed(Connection& c, MessageID reason, PI2_LostConnectionReason why, bool local);
    void FreeConnection(Connection* connection);
    // The connection records as they are now, safe to walk while freeing some of them.
    std::vector<Connection*> Snapshot() const;

    // rakpeer_link.cpp: the link's events, the hello, deadlines and counters
    void ServiceLink();
    void OnLinkConnect(ENetPeer* peer);
    void OnLinkReceive(ENetPeer* peer, ENetPacket* packet, uint8_t channel);
    void OnLinkDisconnect(ENetPeer* peer, uint32_t data);
    void OnHelloMessage(Connection& c, const uint8_t* data, size_t length);
    void Refuse(Connection& c, MessageID reason);
    void FailAttempt(Connection& c, MessageID reason);
    void Accept(Connection& c);
    void CheckDeadlines(Time now);
    void SampleLinkCounters(Time now);
    void ApplyTimeout(Connection& c, TimeMS timeoutMs);
    void SendOnChannel0(Connection& c, const std::vector<uint8_t>& bytes);

    // rakpeer_admission.cpp: the gate every datagram of the link passes before the link layer
    // reads it (requests to open a link, and messages over the budget), pending links' deadlines,
    // the password throttle and the per-source log lines.
    bool GateLinkDatagram(const ENetAddress& from, const uint8_t* data, size_t length);
    // The source address the limits count for a link address (relays stand for their owners).
    uint32_t SourceOf(const ENetAddress& link) const;
    // Drops a link that left the pending table unanswered: its peer, and its record if any.
    void DropPendingLink(const PendingLink& link);
    void ExpirePendingLinks(Time now);
    void ForgetPendingLink(const Connection& c);
    // Whether the proof may be checked: false while the source is throttled (it counts as wrong).
    bool MayCheckPassword(const Connection& c, Time now);
    void CountWrongPassword(const Connection& c, Time now);
    void CloseRefusedMessages();
    void FlushAdmissionLogs(Time now);
    static void LogDroppedLinks(uint64_t source, uint32_t count);
    static void LogWrongPasswords(uint64_t source, uint32_t count);
    static void LogRefusedHellos(uint64_t source, uint32_t count);
    static void LogMalformed(uint64_t source, uint32_t count);
    static void LogRefusedMessages(uint64_t source, uint32_t count);
    static void LogTransportIds(uint64_t source, uint32_t count);
    static void LogServiceFailed(uint64_t source, uint32_t count);

    // rakpeer_offline.cpp: datagrams outside the link. The link layer hands every datagram it
    // reads to Intercept first, on the network thread, for the peer that thread serves.
    static void BindToThisThread(Impl* impl);
    static int Intercept(ENetHost* host, ENetEvent* event);
    bool OnRawDatagram(const ENetAddress& from, const uint8_t* data, size_t length);
    void SendOffline(const SystemAddress& to, const std::vector<uint8_t>& bytes);

    // rakpeer_override.cpp: the socket-layer override and its relays (under mutex)
    // The address the connection layer is to use for a remote address.
    SystemAddress LinkAddressFor(const SystemAddress& remote);
    // The remote address the application sees for one the connection layer reports.
    SystemAddress RemoteAddressOf(const SystemAddress& link) const;
    // Carries datagrams between the relays and the override.
    void PumpOverride(Time now);
    // A datagram outside the link: through the override when it claims the address, else UDP.
    bool SendDatagram(const SystemAddress& to, const void* data, size_t length);
    void CloseRelays();
    // The descriptors the network thread waits on besides its socket and wake-up.
    void OverrideDescriptors(std::vector<int>& out);

    // rakpeer_queries.cpp and the lookups every file uses
    Connection* FindConnected(const AddressOrGUID& target) const;
    Connection* FindAny(const SystemAddress& address) const;
    unsigned short CountConnected(bool incomingOnly) const;
    void FillStatistics(Connection& c, RakNetStatistics& out, Time now) const;
};

}  // namespace RakNet
