/*
 * Starts and stops the peer and passes received items from the network side to the application.
 * Startup opens the socket, builds an ENet host around it and starts the network thread; Shutdown
 * says goodbye to the connections, joins the thread and only then destroys what it worked on. The
 * mutex guards the host and its connections, while queueMutex guards the queue of packets and
 * connection events. Receive empties that queue on the caller's thread and runs the plug-ins
 * there, holding neither lock, so their handlers may call back into the peer.
 */
#include "transport/rakpeer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "transport/rakpeerimpl.h"

namespace RakNet {
namespace {

// ENet numbers its peers with 12 bits.
constexpr unsigned kMaxLinkPeers = 4095;

// The most a link to this machine keeps in flight, and the share of the receiving buffer it may
// fill: the kernel counts each datagram's own bookkeeping against the buffer too (about as much
// again for the layer's largest datagrams), and reports twice what was asked for.
constexpr enet_uint32 kLoopbackWindowBytes = 1024 * 1024;
// Of a reported 4 MiB a quarter is a 1 MiB window, which costs about 2 MiB once the bookkeeping is
// counted.
constexpr int kLoopbackWindowShare = 4;

// A reported 2 MiB gives a window of 512 KiB, and anything above 4 MiB stays at 1 MiB. An
// unreadable size falls back to the lower bound, ENet's own maximum window.
enet_uint32 LoopbackWindow(int socket) {
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0 || granted <= 0)
        return ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
    return std::clamp<enet_uint32>(static_cast<enet_uint32>(granted / kLoopbackWindowShare),
                                   ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE, kLoopbackWindowBytes);
}

// The share of the descriptors the process may open that a peer's connections may take for sockets
// of their own.
constexpr size_t kOwnSocketShare = 4;

// With a soft limit of 1024 descriptors this gives 256. A limit that can't be read gives 0.
// Infinity is tested before the division, which would turn it into an ordinary finite number.
size_t OwnSocketLimit() {
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0) return 0;
    if (descriptors.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<size_t>(descriptors.rlim_cur / kOwnSocketShare);
}

// The local static makes this run once per process, however many peers are constructed and on
// whichever threads.
void InitializeLinkLibrary() {
    static const bool initialized = enet_initialize() == 0;
    ORVU_ASSERT(initialized);
}

}  // namespace

// A longer name is cut to fit. strncpy writes no terminator then, so the last byte must already be
// zero.
SocketDescriptor::SocketDescriptor(uint16_t port_, const char* host) : port(port_) {
    if (host) std::strncpy(hostAddress, host, sizeof hostAddress - 1);
}

RakPeer::RakPeer() : mImpl(std::make_unique<Impl>()) {
    InitializeLinkLibrary();
    // All ones means "not assigned", so that value is drawn again.
    do {
        mImpl->myGuid = RakNetGUID(Get64BitUniqueRandomNumber());
    } while (!mImpl->myGuid.IsAssigned());
    mImpl->gate.SetGuid(mImpl->myGuid);
    mImpl->gate.SetMessageBudget(kDefaultMaxIncomingMessage);
}

// Shutdown comes first so that plug-ins still attached hear of it before they are detached. The
// loop runs over a copy because DetachPlugin erases from the list. Attached plug-ins must
// therefore outlive the peer.
RakPeer::~RakPeer() {
    Shutdown(0);
    for (PluginInterface2* plugin : std::vector<PluginInterface2*>(mImpl->plugins)) DetachPlugin(plugin);
}

uint64_t RakPeer::Get64BitUniqueRandomNumber() { return RakNet::Get64BitUniqueRandomNumber(); }

// Only the first socket descriptor is used. Nothing is stored in mImpl until each step that can
// return an error has succeeded, so a failed start leaves the peer inactive and free to try again.
StartupResult RakPeer::Startup(unsigned maxConnections, const SocketDescriptor* socketDescriptors,
                               unsigned socketDescriptorCount, int threadPriority) {
    if (IsActive()) return RAKNET_ALREADY_STARTED;
    if (maxConnections == 0 || maxConnections > kMaxLinkPeers) return INVALID_MAX_CONNECTIONS;
    if (!socketDescriptors || socketDescriptorCount == 0) return INVALID_SOCKET_DESCRIPTORS;

    std::unique_ptr<DatagramSocket> socket = MakeUdpSocket();
    if (const StartupResult opened = socket->Open(socketDescriptors[0]); opened != RAKNET_STARTED) return opened;

    // Links on their way up get peers of their own: strangers never take the place of admitted
    // connections.
    const size_t linkPeers = std::min<size_t>(size_t{maxConnections} + kMaxLinkingPeers, kMaxLinkPeers);
    ENetHost* host = enet_host_create(nullptr, linkPeers, kLinkChannelCount, 0, 0);
    // Until the host takes the descriptor over, closing it falls to this function; after that
    // enet_host_destroy does it.
    if (!host) {
        ::close(socket->Descriptor());
        return STARTUP_OTHER_FAILURE;
    }
    // The link layer reads and writes the socket opened above rather than one of its own.
    enet_socket_destroy(host->socket);
    host->socket = socket->Descriptor();
    const SystemAddress bound = socket->BoundAddress();
    host->address.host = bound.address;
    host->address.port = bound.port;
    // Both hooks are in place before the network thread exists, so it never services the host
    // without them.
    host->intercept = &Impl::Intercept;
    host->checksum = &linkmac::Checksum;

    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const int socketsFd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event readable{};
    readable.events = EPOLLIN;
    readable.data.fd = host->socket;
    if (wakeFd < 0 || timerFd < 0 || socketsFd < 0 ||
        ::epoll_ctl(socketsFd, EPOLL_CTL_ADD, host->socket, &readable) != 0) {
        for (int fd : {wakeFd, timerFd, socketsFd})
            if (fd >= 0) ::close(fd);
        enet_host_destroy(host);
        return FAILED_TO_CREATE_NETWORK_THREAD;
    }
    {
        std::lock_guard lock(mImpl->mutex);
        mImpl->host = host;
        mImpl->socket = std::move(socket);
        mImpl->maxConnections = maxConnections;
        mImpl->wakeFd = wakeFd;
        mImpl->timerFd = timerFd;
        mImpl->linkPeerCapacity = linkPeers;
        mImpl->linkSocket = host->socket;
        mImpl->linkSockets = socketsFd;
        mImpl->ownSocketLimit = OwnSocketLimit();
        mImpl->loopbackWindow = LoopbackWindow(host->socket);
        mImpl->FitLinkPeers();
        // The new timer has no expiry set, so a deadline remembered from an earlier run must not
        // survive.
        mImpl->armedDeadline = Impl::kNever;
        mImpl->replies.reserve(Impl::kMaxReplies);
    }
    mImpl->running = true;
    // Set before the plug-ins are told, so that IsActive is already true inside OnRakPeerStartup.
    mImpl->active = true;
    mImpl->thread = std::thread([impl = mImpl.get()] { impl->NetworkLoop(); });
    for (PluginInterface2* plugin : std::vector<PluginInterface2*>(mImpl->plugins)) plugin->OnRakPeerStartup();
    return RAKNET_STARTED;
}

bool RakPeer::IsActive() const { return mImpl->active.load(std::memory_order_acquire); }

// Works in stages: send or queue the notices, give the network thread up to blockDurationMs to
// finish them, force out what is left, then tear down. With 0 the wait is skipped and connected
// peers get one immediate notice. It joins the network thread, so it must not run on it. Packets
// still queued are freed without reaching the application.
void RakPeer::Shutdown(unsigned blockDurationMs, unsigned char orderingChannel,
                       PacketPriority disconnectionNotificationPriority) {
    if (!IsActive()) return;
    {
        std::lock_guard lock(mImpl->mutex);
        Impl::ServicingScope servicing(mImpl.get());
        // What was sent before goes ahead of the notices.
        mImpl->DrainSends();
        // Iterates over a snapshot because FreeConnection erases from connections inside the loop.
        for (Connection* c : mImpl->Snapshot()) {
            if (c->state == Connection::State::kConnected && blockDurationMs > 0) {
                // ENet holds this notice back until the packets queued before it are through, so
                // the connection stays listed as closing and the wait below watches for it to go.
                enet_peer_disconnect_later(c->peer, ID_DISCONNECTION_NOTIFICATION);
                mImpl->SetClosing(*c);
            } else if (c->state == Connection::State::kConnected) {
                // Sends the notice at once, unacknowledged, and resets the ENet peer, so there is
                // nothing to wait for and the connection can be freed.
                enet_peer_disconnect_now(c->peer, ID_DISCONNECTION_NOTIFICATION);
                mImpl->FreeConnection(c);
            } else if (c->state != Connection::State::kClosing) {
                // A link that is not connected yet is dropped without telling the other side.
                enet_peer_reset(c->peer);
                mImpl->FreeConnection(c);
            }
        }
        enet_host_flush(mImpl->host);
    }
    mImpl->Wake();
    // The network thread carries the notices out and lets go of each connection as its notice is
    // acknowledged.
    const Time deadline = GetTime() + blockDurationMs;
    // The mutex is held only for the check and released while sleeping, so that the network thread
    // can get on with the connections.
    while (GetTime() < deadline) {
        {
            std::lock_guard lock(mImpl->mutex);
            if (mImpl->connections.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        // A notice waits for what was sent before it to be acknowledged, which a slow link (or
        // the link's own reliable commands, made meanwhile) can stretch past the wait: it goes now,
        // on its own. Else the link goes without a word and the other side waits for its time-out.
        std::lock_guard lock(mImpl->mutex);
        Impl::ServicingScope servicing(mImpl.get());
        for (Connection* c : mImpl->Snapshot())
            if (c->peer && c->peer->state == ENET_PEER_STATE_DISCONNECT_LATER)
                enet_peer_disconnect_now(c->peer, c->peer->eventData);
    }
    // The flag is cleared before the wake-up, so the woken thread finds it already false. The join
    // is made without the mutex, which the thread may be waiting for.
    mImpl->running = false;
    mImpl->Wake();
    mImpl->thread.join();
    {
        std::lock_guard lock(mImpl->mutex);
        // Connections point to the host's peers, so they go before the host does.
        mImpl->connections.clear();
        mImpl->gate.ForgetLinks();
        mImpl->linkKeys.Clear();
        mImpl->replies.clear();
        mImpl->receiveBatch.Clear();
        mImpl->receiveHeld = false;
        mImpl->CloseRelays();
        mImpl->linkSocket = -1;
        ::close(mImpl->linkSockets.exchange(-1));
        mImpl->OpenLinkPeers();
        enet_host_destroy(mImpl->host);  // closes the socket as well
        mImpl->host = nullptr;
        mImpl->socket.reset();
        ::close(mImpl->wakeFd);
        mImpl->wakeFd = -1;
        ::close(mImpl->timerFd);
        mImpl->timerFd = -1;
    }
    // Cleared only after the teardown: until here Startup answers RAKNET_ALREADY_STARTED instead
    // of building on half-removed state.
    mImpl->active = false;
    mImpl->DropQueuedSends();
    std::deque<QueuedItem> dropped;
    {
        std::lock_guard lock(mImpl->queueMutex);
        // The items are swapped out and the count reset under one lock, then freed outside it.
        dropped.swap(mImpl->queue);
        mImpl->queued.store(0, std::memory_order_relaxed);
    }
    for (QueuedItem& item : dropped) DeallocatePacket(item.packet);
    for (PluginInterface2* plugin : std::vector<PluginInterface2*>(mImpl->plugins)) plugin->OnRakPeerShutdown();
}

// The count changes under the lock together with the queue. Its release pairs with the acquire
// load in Receive, which looks at the count without locking.
void RakPeer::Impl::Enqueue(QueuedItem item, bool atHead) {
    std::lock_guard lock(queueMutex);
    if (atHead)
        queue.push_front(item);
    else
        queue.push_back(item);
    queued.fetch_add(1, std::memory_order_release);
}

// Copies the bytes, so the caller keeps its buffer. Even an empty message gets one allocated byte,
// so data is not null. transportBuffer stays null, which tells DeallocatePacket to use delete[].
// Five bytes give a bitSize of 40.
Packet* RakPeer::Impl::MakePacket(const SystemAddress& address, RakNetGUID guid, const uint8_t* data, size_t length) {
    auto* packet = new Packet;
    packet->systemAddress = address;
    packet->guid = guid;
    packet->data = new unsigned char[length ? length : 1];
    if (length) std::memcpy(packet->data, data, length);
    packet->length = static_cast<uint32_t>(length);
    packet->bitSize = static_cast<BitSize_t>(length * 8);
    return packet;
}

Packet* RakPeer::Impl::MakeLocalPacket(MessageID id, const SystemAddress& address, RakNetGUID guid) {
    auto* packet = new Packet;
    packet->systemAddress = address;
    packet->guid = guid;
    packet->data = new unsigned char[1]{id};
    packet->length = 1;
    packet->bitSize = 8;
    packet->wasGeneratedLocally = true;
    return packet;
}

// The raw pointers let a caller free the connection it is looking at while iterating. Each is good
// only until its connection is freed.
std::vector<Connection*> RakPeer::Impl::Snapshot() const {
    std::vector<Connection*> list;
    list.reserve(connections.size());
    for (const auto& c : connections) list.push_back(c.get());
    return list;
}

// Queues the event and its packet as one item, so plug-ins get OnClosedConnection just before the
// same packet reaches OnReceive.
void RakPeer::Impl::EnqueueClosed(Connection& c, MessageID reason, PI2_LostConnectionReason why, bool local) {
    QueuedItem item;
    item.packet = MakeLocalPacket(reason, c.IndexedAddress(), c.IndexedGuid());
    // Replaces the true that MakeLocalPacket has set.
    item.packet->wasGeneratedLocally = local;
    item.packet->closedConnection = true;
    item.event = QueuedItem::Event::kClosedConnection;
    item.address = c.IndexedAddress();
    item.guid = c.IndexedGuid();
    item.reason = why;
    Enqueue(item);
}

// The connection stays in the list after this. Shutdown's first pass leaves closing ones alone,
// and its wait ends once they have been freed.
void RakPeer::Impl::SetClosing(Connection& c) {
    Unlist(c);
    c.state = Connection::State::kClosing;
}

// Clears the ENet peer's back pointer first, since the peer slot outlives the connection. The
// erase destroys the object, so it comes last and the caller's pointer is dead afterwards.
void RakPeer::Impl::FreeConnection(Connection* connection) {
    Unlist(*connection);
    ForgetPendingLink(*connection);
    if (connection->peer) connection->peer->data = nullptr;
    std::erase_if(connections, [connection](const std::unique_ptr<Connection>& c) { return c.get() == connection; });
}

// Returns one packet per call, or null when nothing is left. Events without a packet and packets
// taken by a plug-in don't end the call; the loop moves on to the next item. The plug-in list is
// copied up front, so one attached by a handler joins in at the next call, and one detached by a
// handler must stay alive until this call returns.
Packet* RakPeer::Receive() {
    const std::vector<PluginInterface2*> plugins = mImpl->plugins;
    for (PluginInterface2* plugin : plugins) plugin->Update();
    bool serviced = false;
    for (;;) {
        // An empty queue is seen without its lock; while the network thread sleeps, this thread
        // takes what has arrived itself, once per call.
        if (mImpl->queued.load(std::memory_order_acquire) == 0) {
            // Reached only with an empty queue: an inactive peer still hands out packets pushed
            // into it.
            if (serviced || !IsActive()) return nullptr;
            serviced = true;
            mImpl->TryPassFromCaller();
            if (mImpl->queued.load(std::memory_order_acquire) == 0) return nullptr;
        }
        QueuedItem item;
        {
            std::lock_guard lock(mImpl->queueMutex);
            // The count was read without the lock, so another thread may have emptied the queue
            // since.
            if (mImpl->queue.empty()) return nullptr;
            item = mImpl->queue.front();
            mImpl->queue.pop_front();
            mImpl->queued.fetch_sub(1, std::memory_order_relaxed);
        }
        for (PluginInterface2* plugin : plugins) {
            // A handler may have detached a plug-in (or shut the peer down) meanwhile.
            if (plugin->GetRakPeerInterface() != this) continue;
            if (item.event == QueuedItem::Event::kNewConnection)
                plugin->OnNewConnection(item.address, item.guid, item.incoming);
            else if (item.event == QueuedItem::Event::kClosedConnection)
                plugin->OnClosedConnection(item.address, item.guid, item.reason);
        }
        Packet* packet = item.packet;
        if (!packet) continue;
        MessageID id = 0;
        // A packet without a readable identifier is freed here and reaches neither plug-ins nor
        // application.
        if (!GetMessageIdentifier(packet->data, packet->length, id)) {
            DeallocatePacket(packet);
            continue;
        }
        bool handedOut = true;
        // Plug-ins are asked in the order they were attached, and the first that doesn't answer
        // RR_CONTINUE_PROCESSING ends the round. With RR_STOP_PROCESSING the packet is left alone,
        // as the plug-in now owns it.
        for (PluginInterface2* plugin : plugins) {
            if (plugin->GetRakPeerInterface() != this) continue;
            const PluginReceiveResult result = plugin->OnReceive(packet);
            if (result == RR_CONTINUE_PROCESSING) continue;
            if (result == RR_STOP_PROCESSING_AND_DEALLOCATE) DeallocatePacket(packet);
            handedOut = false;
            break;
        }
        if (handedOut) return packet;
    }
}

// When transportBuffer is set, data lies inside that ENet packet and goes with it; deleting it
// separately would free memory that was never allocated on its own.
void RakPeer::DeallocatePacket(Packet* packet) {
    if (!packet) return;
    if (packet->transportBuffer)
        enet_packet_destroy(static_cast<ENetPacket*>(packet->transportBuffer));
    else
        delete[] packet->data;
    delete packet;
}

// The bytes start zeroed, and a size of 0 still allocates one.
Packet* RakPeer::AllocatePacket(unsigned dataSize) {
    auto* packet = new Packet;
    packet->data = new unsigned char[dataSize ? dataSize : 1]();
    packet->length = dataSize;
    packet->bitSize = static_cast<BitSize_t>(dataSize) * 8;
    packet->wasGeneratedLocally = true;
    return packet;
}

// The queue takes ownership. The packet passes through every attached plug-in's OnReceive again
// before the application gets it, also when the peer is not active.
void RakPeer::PushBackPacket(Packet* packet, bool pushAtHead) {
    if (!packet) return;
    QueuedItem item;
    item.packet = packet;
    mImpl->Enqueue(item, pushAtHead);
}

// A plug-in that already has a peer is ignored, so it can't be listed twice. mPeer is set before
// OnAttach so the handler can reach the peer, and a late plug-in gets the startup call it missed.
void RakPeer::AttachPlugin(PluginInterface2* plugin) {
    if (!plugin || plugin->mPeer) return;
    plugin->mPeer = this;
    mImpl->plugins.push_back(plugin);
    plugin->OnAttach();
    if (IsActive()) plugin->OnRakPeerStartup();
}

// mPeer is cleared last, so OnDetach can still use the peer.
void RakPeer::DetachPlugin(PluginInterface2* plugin) {
    if (!plugin || plugin->mPeer != this) return;
    std::erase(mImpl->plugins, plugin);
    plugin->OnDetach();
    plugin->mPeer = nullptr;
}

// The enum value is the index, so the names must stay in the enum's order. A value of 12 or more,
// or a negative one made huge by the cast, gives "UNKNOWN".
const char* StartupResultToString(StartupResult result) {
    static constexpr const char* kNames[] = {
        "RAKNET_STARTED",
        "RAKNET_ALREADY_STARTED",
        "INVALID_SOCKET_DESCRIPTORS",
        "INVALID_MAX_CONNECTIONS",
        "SOCKET_FAMILY_NOT_SUPPORTED",
        "SOCKET_PORT_ALREADY_IN_USE",
        "SOCKET_FAILED_TO_BIND",
        "SOCKET_FAILED_TEST_SEND",
        "PORT_CANNOT_BE_ZERO",
        "FAILED_TO_CREATE_NETWORK_THREAD",
        "COULD_NOT_GENERATE_GUID",
        "STARTUP_OTHER_FAILURE",
    };
    const auto index = static_cast<unsigned>(result);
    return index < std::size(kNames) ? kNames[index] : "UNKNOWN";
}

// Indexed by enum value in the same way; here 6 is the first value to give "UNKNOWN".
const char* ConnectionAttemptResultToString(ConnectionAttemptResult result) {
    static constexpr const char* kNames[] = {
        "CONNECTION_ATTEMPT_STARTED",
        "INVALID_PARAMETER",
        "CANNOT_RESOLVE_DOMAIN_NAME",
        "ALREADY_CONNECTED_TO_ENDPOINT",
        "CONNECTION_ATTEMPT_ALREADY_IN_PROGRESS",
        "SECURITY_INITIALIZATION_FAILED",
    };
    const auto index = static_cast<unsigned>(result);
    return index < std::size(kNames) ? kNames[index] : "UNKNOWN";
}

}  // namespace RakNet
