#pragma once
// The inside of RakPeer, shared by its source files: the connection records, the queue of
// received messages, the queue of messages to send and the network thread. Everything under
// `mutex` is touched by whichever thread runs a pass over the link: the network thread, or the
// caller's thread while the network thread sleeps. The two queues have locks of their own, held
// only for a push or a swap, so that sending and receiving never wait for a pass; the plug-in
// list belongs to the caller's thread.
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "systemlib/lograte.h"
#include "transport/admission/gate.h"
#include "transport/batchreceive.h"
#include "transport/datagramsocket.h"
#include "transport/hello.h"
#include "transport/linkdatagram.h"
#include "transport/linkmac.h"
#include "transport/linkwindow.h"
#include "transport/offlinemessages.h"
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
        kConnecting,  // our attempt: the hello is under way, the link is not up yet
        kHello,       // the link is up, waiting for the accepting side to take it
        kConnected,   // the application knows this connection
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
    uint64_t cookie = 0;     // our attempt: the other side's cookie, which the proof (and its tag the link's request) carries
    bool proved = false;     // our attempt: the proof passed, the link's request is made (ReopenWithCookies)
    bool reopen = false;     // our attempt: the proof passed just now; the link's request is to be made
    TimeMS timeoutMs = kDefaultTimeoutMs;
    TimeUS startTime = 0;
    uint32_t connectId = 0;       // the link layer's id of an incoming link's request (its pending link)
    uint32_t refusedMessage = 0;  // the announced size of a message over the budget: closing
    uint32_t serial = 0;          // names the connection in the send directory once established
    MessageID refusedWith = 0;    // the reason an incoming link's hello was refused with

    // Once established over UDP: a socket of its own, connected to the other side, whose
    // datagrams passes read ahead of strangers' (-1: none); closed with the record.
    int ownSocket = -1;

    TrafficCounter counters[RNS_PER_SECOND_METRICS_COUNT];
    uint32_t lastOutgoingTotal = 0;  // the link's own byte counters, which it restarts now and then
    uint32_t lastIncomingTotal = 0;
    Time lastHeard = 0;  // when the last datagram of the other side came, on the wall clock
    LinkWindow window;   // what it keeps in flight, once established

    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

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

// An established connection as Send finds it without the peer's lock: its identities, and the
// link peer and serial under which the pass finds its record again (if it is still there).
struct ListedConnection {
    RakNetGUID guid;
    SystemAddress address;
    uint16_t peerIndex = 0;
    uint32_t serial = 0;
    // All bytes ever queued for it, and how many of them a drain had taken from the send queue
    // at the last drain (the rest still wait there).
    uint64_t queued = 0;
    uint64_t queuedAtDrain = 0;
    // The last exact count of bytes waiting to leave for it (GetSendBacklog, or a pass), and its
    // queued bytes when it was taken.
    uint64_t waitingAtCount = 0;
    uint64_t queuedAtCount = 0;
    // A caller got the upper bound for it (the count was out of reach): each pass counts it again
    // until nothing waits, so that the bound never grows stale with what others are sent.
    bool recount = false;
};

// A message Send queued: its bytes at offset in the queue's buffer, or a large one's link packet
// made already, for targetCount connections, whose names follow each other in the queue's target
// list from firstTarget.
struct QueuedSend {
    ENetPacket* packet = nullptr;
    size_t offset = 0;
    uint32_t length = 0;
    uint32_t flags = 0;  // the link's packet flags
    uint8_t linkChannel = 0;
    uint32_t firstTarget = 0;
    uint32_t targetCount = 0;
};

struct SendTarget {
    uint16_t peerIndex = 0;
    uint32_t serial = 0;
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

// An answer of the gate waiting to be sent (see RakPeer::Impl::replies). Made in place from the
// answer: only its length of bytes is written, never the whole room.
struct Reply {
    Reply(const SystemAddress& address, const uint8_t* data, size_t size) : length(size) {
        address.ToSockaddr(to);
        std::memcpy(bytes, data, size);
    }
    sockaddr_in to{};
    size_t length = 0;
    uint8_t bytes[GateAnswer::kMaxReply];
};

struct RakPeer::Impl final : GatedPeer {
    static constexpr uint64_t kNever = UINT64_MAX;  // no deadline, in either clock
    // The send queue's buffer is given back after a drain when it grew beyond this.
    static constexpr size_t kKeptSendBytes = size_t{1} << 20;
    // A message larger than this (tens of datagrams) has its link packet made by the caller,
    // outside the locks: it is copied once, not into the queue and again by the pass, and the
    // copy is off the link's thread, which a bulk transfer keeps busy sending.
    static constexpr size_t kCallerPacketBytes = 64 * 1024;

    // --- The link and its records (under mutex) ---
    mutable std::mutex mutex;
    ENetHost* host = nullptr;
    std::unique_ptr<DatagramSocket> socket;
    std::vector<std::unique_ptr<Connection>> connections;
    RakNetGUID myGuid;
    unsigned maxConnections = 0;
    unsigned short maxIncoming = 0;
    TimeMS defaultTimeoutMs = kDefaultTimeoutMs;
    TimeMS unreliableTimeoutMs = 0;
    bool occasionalPing = false;
    int splitMessageProgressInterval = 0;
    uint32_t nextSerial = 0;
    uint64_t deliveredMessages = 0;  // counts the messages passes queued for the application
    SocketLayerOverride* socketOverride = nullptr;
    std::map<SystemAddress, OverrideRelay> relays;       // by overridden address
    std::map<SystemAddress, SystemAddress> relayOwners;  // relay's local address to overridden address
    Time lastRelaySweep = 0;

    // The drained half of the send queue, swapped with it by each pass.
    std::vector<QueuedSend> drainedSends;
    std::vector<SendTarget> drainedTargets;
    std::vector<uint8_t> drainedBytes;
    // The timer of the link's next due work (rakpeer_pass.cpp), in GetTimeUS's clock; kNever
    // when disarmed.
    int timerFd = -1;
    TimeUS armedDeadline = kNever;
    // The link's peers as created; the layer is shown only those up to the last one in use.
    size_t linkPeerCapacity = 0;
    // The reliable window of links to this machine (FitLoopbackLink), from the receiving buffer
    // the socket was granted.
    enet_uint32 loopbackWindow = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;

    std::atomic<bool> active{false};
    std::atomic<bool> running{false};
    std::atomic<bool> wakePending{false};
    // The network thread sleeps in its wait: the caller's thread may run a pass itself.
    std::atomic<bool> threadIdle{false};
    // When a caller last polled an empty queue, and until when the socket is left to it
    // (GetTimeUS's clock).
    std::atomic<TimeUS> callerPolledAt{0};
    std::atomic<TimeUS> callerPollsUntil{0};
    // A polling caller's next pass waits until then (0: it need not), see kAckHoldoffUs.
    std::atomic<TimeUS> ackHoldoffUntil{0};
    // The last pass read datagrams of a message that is not complete yet (see
    // kPartialMessageHoldoffUs).
    bool readPartOfMessage = false;
    std::atomic<uint32_t> nextReceipt{0};
    int wakeFd = -1;
    std::atomic<int> linkSocket{-1};  // the link's socket while started
    // The link's sockets, waited on and read as one (epoll): the peer's own and the established
    // connections' (Connection::ownSocket), while started.
    std::atomic<int> linkSockets{-1};
    // The most connections that get a socket of their own: a share of the descriptors the process
    // may open, so that the links never take those the rest of the program needs.
    size_t ownSocketLimit = 0;
    // Requests without their cookie and pings the last pass took (Gate::StrangersAsked).
    uint64_t strangersLastPass = 0;
    std::thread thread;

    // What a pass read of the socket and the link layer has not taken yet (batchreceive.h); held
    // tells the caller's thread, without the lock, that the next pass has datagrams to serve.
    ReceiveBatch receiveBatch;
    std::atomic<bool> receiveHeld{false};
    // The admission of strangers (admission/gate.h): every datagram the link reads meets it first.
    Gate gate{*this};
    // The keys of the links' tags (linkmac.h): the accepting side's from the gate's admitted
    // requests, the connecting side's from its own.
    linkmac::LinkKeys linkKeys;
    // The gate's answers (cookies, verdicts, pongs) a pass made: the network thread sends them
    // after it lets go of the lock, so that answering a flood costs the game thread no wait on
    // the lock, and one system call covers many. Only through the override, or past kMaxReplies
    // in a pass, are answers sent at once.
    static constexpr size_t kMaxReplies = 512;
    std::vector<Reply> replies;
    // While passes answer a flood of strangers, the caller's thread leaves the socket to the
    // network thread (TryPassFromCaller) until then (GetTimeUS's clock).
    std::atomic<TimeUS> strangersUntil{0};
    LogRateLimiter serviceFailedLog{10000, &LogServiceFailed};

    // --- The receive queue (under queueMutex; its size readable without) ---
    std::mutex queueMutex;
    std::deque<QueuedItem> queue;
    std::atomic<size_t> queued{0};

    // --- The send queue and the directory of established connections (under sendMutex) ---
    std::mutex sendMutex;
    std::vector<QueuedSend> sends;
    std::vector<SendTarget> sendTargets;
    std::vector<uint8_t> sendBytes;
    std::vector<ListedConnection> directory;
    // Some listed connection waits for a pass to count it (ListedConnection::recount): a pass
    // without one leaves the directory alone.
    std::atomic<bool> recountWanted{false};
    std::atomic<bool> sendsQueued{false};

    // --- The caller's thread only ---
    std::vector<PluginInterface2*> plugins;
    RakNetStatistics statisticsBuffer;

    // rakpeer_pass.cpp: the network thread, the passes over the link and the timer between them
    void NetworkLoop();
    // Waits on the descriptors (the wake-up and the timer first) for at most waitUs (kNever:
    // no limit) and takes the wake-ups; poll's count of ready descriptors.
    int Sleep(std::vector<pollfd>& fds, TimeUS waitUs);
    // Until when the socket is left to a caller polling in a loop.
    TimeUS CallerQuietAt() const;
    void Wake();
    // One pass: what was queued to send, what arrived, deadlines; then the timer is set again.
    // Runs under mutex, on the network thread or (without the override's pumping) the caller's.
    void Pass(bool onNetworkThread);
    // A pass run by the caller's thread when the network thread sleeps and the peer's lock is
    // free at once; false when it did not run.
    bool TryPassFromCaller();
    // Sends what is queued and pushes it out within the call, by the caller's thread when the
    // network thread sleeps; false when it did not run (the network thread is to be woken).
    bool TryFlushFromCaller();
    // After the application's thread changed the link under mutex: what is queued leaves now
    // and the timer covers what the link now waits for.
    void FlushNow();
    // Sets the timer to the next due work; exact: also when that is later than what is set (the
    // network thread's own passes), else only earlier (a pass of the caller's thread).
    void ArmTimer(bool exact);
    // The layer walks all its peers several times a pass, most of them free (there is room for
    // every pending link): it is shown its peers only up to the last one in use, and all of
    // them while it may look for a free one (a request admitted by the gate, Connect).
    void OpenLinkPeers();
    void FitLinkPeers();
    // When the link, an attempt, a pending link, a log line or the relays next need a pass.
    TimeUS NextDeadline(TimeUS now);
    // Whether a connection holds the first parts of a reliable message whose rest has not come.
    bool MessageUnderWay() const;

    // rakpeer.cpp
    void Enqueue(QueuedItem item, bool atHead = false);
    Packet* MakePacket(const SystemAddress& address, RakNetGUID guid, const uint8_t* data, size_t length);
    Packet* MakeLocalPacket(MessageID id, const SystemAddress& address, RakNetGUID guid);
    // The notice that the connection closed, with the reason as its identifier, and the
    // plug-ins' closed-connection event; local: this side closed it.
    void EnqueueClosed(Connection& c, MessageID reason, PI2_LostConnectionReason why, bool local);
    void FreeConnection(Connection* connection);
    // The connection stops being established (its messages wait for the link to close).
    void SetClosing(Connection& c);
    // The connection records as they are now, safe to walk while freeing some of them.
    std::vector<Connection*> Snapshot() const;

    // rakpeer_send.cpp: the send queue and the directory it reads. QueueSend and the lookups of
    // listed connections run under sendMutex; List and Unlist (under mutex) take it themselves.
    // Queues a copy of the message (or the packet made of it, which it then owns) for the
    // target, or with broadcast for all listed but the target; false when nobody is listed for it.
    bool QueueSend(const uint8_t* data, uint32_t length, ENetPacket* packet, uint32_t flags, uint8_t linkChannel,
                   const AddressOrGUID& target, bool broadcast);
    // The listed connection becomes a target of the message being queued, which counts for it.
    void AddTarget(ListedConnection& listed, uint32_t length) {
        sendTargets.push_back({listed.peerIndex, listed.serial});
        listed.queued += length;
    }
    // Queues one copy of the message for the targets listed from index first on; false when
    // there are none.
    bool QueueForTargets(const uint8_t* data, uint32_t length, ENetPacket* packet, uint32_t flags, uint8_t linkChannel,
                         size_t first);
    // After a message was queued (or not): the network thread is told of it.
    void AfterQueued(bool queued, PacketPriority priority);
    uint32_t NextReceipt(uint32_t forceReceiptNumber);
    const ListedConnection* FindListed(const AddressOrGUID& target) const;
    ListedConnection* FindListed(const AddressOrGUID& target) {
        return const_cast<ListedConnection*>(std::as_const(*this).FindListed(target));
    }
    ListedConnection* ListedWithSerial(uint32_t serial);
    // The connection becomes established (it gets its serial) or stops being so.
    void List(Connection& c);
    void Unlist(Connection& c);
    // The record a queued message was meant for, if it is still established.
    Connection* FindTarget(const SendTarget& target) const;
    // Hands what Send queued to the link, in order, to those of its targets still established.
    void DrainSends();
    // Shutdown: the queue's packets are freed and nobody is listed.
    void DropQueuedSends();
    // rakpeer_queries.cpp: what waits in a connection's link queue; the pass counts again the
    // connections a caller got only the upper bound for (ListedConnection::recount).
    // A pass also counts the connections its drain handed data (drainedTo), so that a bound
    // handed out after it holds only what was queued since.
    static uint64_t LinkQueueBytes(const Connection& c);
    void RecountPaced();
    std::vector<SendTarget> drainedTo;       // since the last count, in drain order (under mutex)
    std::vector<SendTarget> recountTargets;  // a pass's scratch lists (under mutex)
    std::vector<uint64_t> recountBytes;

    // rakpeer_link.cpp: the link's events, the hello, deadlines and counters
    void ServiceLink();
    void OnLinkConnect(ENetPeer* peer);
    void OnLinkReceive(ENetPeer* peer, ENetPacket* packet, uint8_t channel);
    void OnLinkDisconnect(ENetPeer* peer, uint32_t data);
    void OnHelloMessage(Connection& c, const uint8_t* data, size_t length);
    // A cookie for one of our attempts: its proof goes to the other side (again, for each cookie
    // its request's repeats bring).
    void TakeCookie(const ENetAddress& from, const offline::Cookie& cookie);
    // The other side's verdict on one of our attempts' proof.
    void TakeVerdict(const ENetAddress& from, const hello::Verdict& verdict);
    // The attempts whose proof passed open their link, the request carrying the cookie.
    void ReopenWithCookies();
    void Refuse(Connection& c, MessageID reason);
    // Ends our attempt with the reason; toldOtherSide: the link is up and hears of it.
    void FailAttempt(Connection& c, MessageID reason, bool tellOtherSide = false);
    void Accept(Connection& c);
    // A link to this machine sends in the largest datagrams the layer reads and keeps up to
    // loopbackWindow bytes in flight; links through the override or elsewhere keep the layer's
    // negotiated figures.
    void FitLoopbackLink(Connection& c);
    // The established connection gets its own socket, if it may (see Connection::ownSocket).
    void OpenOwnSocket(Connection& c);
    // Each established connection keeps in flight what its path carries without a long queue.
    void FitLinkWindows(Time now);
    void CheckDeadlines(Time now);
    void SampleLinkCounters(Time now);
    void ApplyTimeout(Connection& c, TimeMS timeoutMs);
    void SendOnChannel0(Connection& c, const std::vector<uint8_t>& bytes);

    // rakpeer_offline.cpp: the gate's answers carried out, and what the gate asks of the peer
    // (GatedPeer). The gate answers every datagram the link layer reads before the layer does.
    // Whether the layer reads the datagram (false: the answer took it).
    bool Carry(const ENetAddress& from, const GateAnswer& answer);
    // Drops a link on its way up that left the gate's table: its peer, and its record if any.
    void DropPendingLink(const PendingLink& link);
    void ExpirePendingLinks(Time now);
    void ForgetPendingLink(const Connection& c);
    void CloseRefusedMessages();
    // The source the limits count for a remote address.
    Source SourceAt(const SystemAddress& remote) const;
    Remote RemoteOf(uint32_t host, uint16_t port) const override;
    bool AcceptsIncoming() const override;
    bool KnowsGuid(RakNetGUID guid) const override;
    Standing StandingOf(uint16_t peerIndex, uint32_t host, uint16_t port) const override;
    bool Proves(uint16_t peerIndex, const uint8_t* data, size_t length) const override;
    static void LogServiceFailed(uint64_t source, uint32_t count);
    // The link layer hands every datagram it reads to Intercept first, on the thread running the
    // pass, for the peer that pass serves; and tags and checks datagrams with that peer's keys.
    // Every call of the layer that may send (a pass, a flush, a close) runs in one.
    class ServicingScope {
    public:
        explicit ServicingScope(Impl* impl);
        ~ServicingScope();

    private:
        Impl* mPrevious;
        linkmac::Scope mKeys;
    };
    static int Intercept(ENetHost* host, ENetEvent* event);
    void SendOffline(const SystemAddress& to, const std::vector<uint8_t>& bytes);
    // Queues the gate's answer in replies (or sends it at once, see replies).
    void QueueReply(const SystemAddress& to, const uint8_t* bytes, size_t length);
    // The network thread, without the lock: sends the replies a pass queued (then empty).
    void SendReplies(std::vector<Reply>& sending) const;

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
    // The descriptors the network thread waits on besides its socket, wake-up and timer; false
    // when the override has none and must be asked on a short period instead.
    bool OverrideDescriptors(std::vector<int>& out);
    // When the relays are next swept; kNever without relays.
    Time NextRelaySweep() const;

    // rakpeer_queries.cpp and the lookups every file uses
    // Whether target names a connection of that GUID and address (the GUID, when it has one).
    static bool Names(const AddressOrGUID& target, const RakNetGUID& guid, const SystemAddress& address);
    Connection* FindConnected(const AddressOrGUID& target) const;
    Connection* FindAny(const SystemAddress& address) const;
    unsigned short CountConnected(bool incomingOnly) const;
    void FillStatistics(Connection& c, RakNetStatistics& out, Time now) const;
};

}  // namespace RakNet
