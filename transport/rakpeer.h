#pragma once
// The peer: one UDP socket, connections to other peers over ENet, and a network thread of its
// own that keeps them alive (acknowledgements, resends, pings, time-outs) whatever the calling
// thread is doing. The calling thread sends, receives and closes; everything it calls is safe
// to call while the network thread runs.
//
// A connection exists for the application only after the hello has passed (see WIRE.md beside
// this file): it runs before the link is made, in offline datagrams, then the accepting side
// takes the link on channel 0. Both sides' GUIDs and the addresses each sees the other at are
// exchanged, the password is proved against the accepting side's cookie (it never travels), the
// protocol versions agree and the incoming-connection cap is checked. Until then no message of
// that peer reaches the application; afterwards ID_CONNECTION_REQUEST_ACCEPTED (connecting side)
// or ID_NEW_INCOMING_CONNECTION (accepting side) opens it. A refused attempt ends with one
// message whose identifier is the reason: ID_INVALID_PASSWORD, ID_IP_RECENTLY_CONNECTED (the
// address is throttled for its wrong passwords), ID_NO_FREE_INCOMING_CONNECTIONS,
// ID_INCOMPATIBLE_PROTOCOL_VERSION, ID_ALREADY_CONNECTED, or ID_CONNECTION_ATTEMPT_FAILED when
// nothing answered before the attempt's deadline.
//
// Ending a connection: the other side's close arrives as ID_DISCONNECTION_NOTIFICATION or as
// the reason it gave; silence longer than the time-out arrives as ID_CONNECTION_LOST. Closing
// with a reason also gives this side that message; closing without notice gives it
// ID_CONNECTION_LOST; a plain close with notice gives it nothing.
//
// Strangers pass the admission gate (admission/gate.h gives its steps in order): a request to open
// a link without its cookie gets the cookie, bound to its source address and port, nothing kept
// (within a budget of answers a second shared among sources); a source that received it may prove
// itself, and only then does it take a small record (a few per source address, thousands in all),
// and its link a peer of the link layer (hundreds in all); a full table makes room by one fairness
// rule (admission/fairshare.h). A record has 2 s from its proof for its link to come up, whatever
// the connections' time-out. A source that gives more than 10 wrong passwords within a minute is
// refused for the rest of it without its proof being checked. A message larger than the incoming
// budget is refused before the link layer takes any of it, and its connection is closed with
// ID_INCOMPATIBLE_PROTOCOL_VERSION. What is refused is logged per source and block with its count,
// and what any single datagram can cause (a request without its cookie, a ping, a malformed offline
// message) for all sources together. Identifiers that only the transport raises (connection events,
// reasons, offline messages) never reach the application as a peer's message: they come from the
// transport alone, and a packet that tells of a closed connection says so
// (Packet::closedConnection). An established connection's datagrams are read before strangers',
// from a socket of its own on the same port (rakpeer_link.cpp, OpenOwnSocket).
//
// Unconnected pings and pongs share the socket (see WIRE.md). A pong reaches the application
// as ID_UNCONNECTED_PONG, the 64-bit time of the ping (network byte order) and the responder's
// offline ping response, with the responder's GUID in the packet. A ping is answered (within the
// strangers' budget), never by a pong longer than the ping; the application hears of a bounded
// number a second.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "transport/gettime.h"
#include "transport/messageidentifiers.h"
#include "transport/offlinemessages.h"
#include "transport/packet.h"
#include "transport/packetpriority.h"
#include "transport/statistics.h"
#include "transport/systemaddress.h"

namespace RakNet {

class BitStream;
class PluginInterface2;
class SocketLayerOverride;

enum StartupResult : int {
    RAKNET_STARTED,
    RAKNET_ALREADY_STARTED,
    INVALID_SOCKET_DESCRIPTORS,
    INVALID_MAX_CONNECTIONS,
    SOCKET_FAMILY_NOT_SUPPORTED,
    SOCKET_PORT_ALREADY_IN_USE,
    SOCKET_FAILED_TO_BIND,
    SOCKET_FAILED_TEST_SEND,
    PORT_CANNOT_BE_ZERO,
    FAILED_TO_CREATE_NETWORK_THREAD,
    COULD_NOT_GENERATE_GUID,
    STARTUP_OTHER_FAILURE,
};

enum ConnectionAttemptResult {
    CONNECTION_ATTEMPT_STARTED,
    INVALID_PARAMETER,
    CANNOT_RESOLVE_DOMAIN_NAME,
    ALREADY_CONNECTED_TO_ENDPOINT,
    CONNECTION_ATTEMPT_ALREADY_IN_PROGRESS,
    SECURITY_INITIALIZATION_FAILED,
};

// The enumerator's own name ("SOCKET_PORT_ALREADY_IN_USE"), for log lines; "UNKNOWN" for any
// other value.
const char* StartupResultToString(StartupResult result);
const char* ConnectionAttemptResultToString(ConnectionAttemptResult result);

// The socket to open: a port (0 = any free port) and the address to bind (empty = every
// interface). IPv4 only.
struct SocketDescriptor {
    uint16_t port = 0;
    char hostAddress[32] = {};
    unsigned short socketFamily = 2;  // AF_INET

    SocketDescriptor() = default;
    SocketDescriptor(uint16_t port_, const char* host);
};

// The longest offline ping response: a server listing in its compact form.
inline constexpr unsigned kMaxOfflinePingResponse = offline::kMaxResponseSize;
// Time-out of every connection until SetTimeoutTime changes it.
inline constexpr TimeMS kDefaultTimeoutMs = 10000;
// The largest message a connection may send until SetMaximumIncomingMessageSize changes it.
inline constexpr uint32_t kDefaultMaxIncomingMessage = 32u * 1024 * 1024;

class RakPeer {
public:
    RakPeer();
    ~RakPeer();
    RakPeer(const RakPeer&) = delete;
    RakPeer& operator=(const RakPeer&) = delete;

    // --- Life cycle ---
    // Opens the socket of the first descriptor and starts the network thread. maxConnections
    // bounds all connections, incoming and outgoing (at most 4095).
    StartupResult Startup(unsigned maxConnections, const SocketDescriptor* socketDescriptors,
                          unsigned socketDescriptorCount, int threadPriority = -99999);
    // Closes every connection with notice, waits up to blockDurationMs for the notices to be
    // acknowledged (0: sends them once without waiting), stops the thread and the socket.
    // Received packets not yet taken are dropped. The peer can be started again.
    void Shutdown(unsigned blockDurationMs, unsigned char orderingChannel = 0,
                  PacketPriority disconnectionNotificationPriority = LOW_PRIORITY);
    bool IsActive() const;

    // --- Incoming connections ---
    void SetMaximumIncomingConnections(unsigned short numberAllowed);
    unsigned short GetMaximumIncomingConnections() const;
    // The password a connecting peer must prove; empty means a connecting peer must give none.
    void SetIncomingPassword(const char* passwordData, int passwordDataLength);
    std::string GetIncomingPassword() const;
    // The largest message an established connection may send (bytes, at least 1024); a larger
    // one closes it. A link not yet accepted may send no more than a small budget.
    void SetMaximumIncomingMessageSize(uint32_t bytes);
    uint32_t GetMaximumIncomingMessageSize() const;

    // --- Connecting ---
    // Starts an attempt; the answer arrives as a message (see the top of this file). The
    // attempt fails with ID_CONNECTION_ATTEMPT_FAILED when the hello has not passed
    // sendConnectionAttemptCount x timeBetweenSendConnectionAttemptsMS after the call. The
    // link repeats its request by itself meanwhile. timeoutTime, when not 0, becomes the new
    // connection's time-out.
    ConnectionAttemptResult Connect(const char* host, unsigned short remotePort, const char* passwordData,
                                    int passwordDataLength, void* publicKey = nullptr,
                                    unsigned connectionSocketIndex = 0, unsigned sendConnectionAttemptCount = 6,
                                    unsigned timeBetweenSendConnectionAttemptsMS = 1000, TimeMS timeoutTime = 0);

    // --- Sending ---
    // To the target, or with broadcast to every connection but the target (an undefined target
    // excludes nobody). orderingChannel 0 to 31. Returns a receipt number, or 0 when nothing
    // could be sent (no such connection, bad arguments, peer not started).
    uint32_t Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                  char orderingChannel, const AddressOrGUID& systemIdentifier, bool broadcast,
                  uint32_t forceReceiptNumber = 0);
    // The stream's bytes (its bit count rounded up to whole bytes).
    uint32_t Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                  char orderingChannel, const AddressOrGUID& systemIdentifier, bool broadcast,
                  uint32_t forceReceiptNumber = 0);
    // The same message to each of the targets, in their order, as if sent to each in turn: it is
    // queued once and one link packet serves them all. Targets not connected are left out; 0
    // when none is.
    uint32_t SendToEach(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                        char orderingChannel, std::span<const RakNetGUID> targets);

    // --- Receiving ---
    // Runs every plug-in's Update, then hands out the next message that no plug-in consumed,
    // or null. Messages without an identifier (empty, or time-stamped and too short) are
    // dropped.
    Packet* Receive();
    void DeallocatePacket(Packet* packet);
    // A packet of dataSize bytes for PushBackPacket.
    Packet* AllocatePacket(unsigned dataSize);
    // Queues a packet made here to be received like any other (at the head: next).
    void PushBackPacket(Packet* packet, bool pushAtHead);

    // --- Closing ---
    // With notice the other side gets ID_DISCONNECTION_NOTIFICATION after what was sent before;
    // without, it is dropped at once and the other side times out.
    void CloseConnection(const AddressOrGUID& target, bool sendDisconnectionNotification,
                         unsigned char orderingChannel = 0,
                         PacketPriority disconnectionNotificationPriority = LOW_PRIORITY);
    // Closes with a reason: the other side receives a one-byte message whose identifier is the
    // reason, after what was sent before, in place of ID_DISCONNECTION_NOTIFICATION; this side
    // receives the same message from that connection when it was established. immediate
    // pushes the notice out within the call.
    void CloseConnectionWithReason(const AddressOrGUID& target, MessageID reason, bool immediate);
    // The same, but what still waits to leave for the connection is dropped and the reason goes
    // out within the call, ahead of it: the close of a link that cannot carry what it is sent,
    // whose notice would otherwise wait behind the very backlog it ends.
    void CloseConnectionAtOnce(const AddressOrGUID& target, MessageID reason);

    // --- Connections and identities ---
    // Fills up to *numberOfSystems addresses of established connections; *numberOfSystems
    // becomes the count filled (the full count when remoteSystems is null).
    bool GetConnectionList(SystemAddress* remoteSystems, unsigned short* numberOfSystems) const;
    unsigned short NumberOfConnections() const;
    RakNetGUID GetMyGUID() const;
    SystemAddress GetMyBoundAddress(int socketIndex = 0) const;
    // This peer's address as the connection to target sees it (UNASSIGNED for an unknown target).
    SystemAddress GetExternalID(const SystemAddress& target) const;
    RakNetGUID GetGuidFromSystemAddress(const SystemAddress& systemAddress) const;
    SystemAddress GetSystemAddressFromGuid(const RakNetGUID& guid) const;

    // --- Time-outs and pings ---
    // For one connection, or (UNASSIGNED_SYSTEM_ADDRESS) for all present and future ones.
    void SetTimeoutTime(TimeMS timeMS, const SystemAddress& target);
    TimeMS GetTimeoutTime(const SystemAddress& target) const;
    // Kept for callers; the link decides itself how long unreliable messages wait.
    void SetUnreliableTimeout(TimeMS timeoutMS);
    // Connections are pinged all the time; the flag is kept for callers.
    void SetOccasionalPing(bool doPing);
    // Kept for the file-transfer plug-ins, which report their own progress.
    void SetSplitMessageProgressInterval(int interval);
    int GetSplitMessageProgressInterval() const;
    // Round trip times in milliseconds; -1 for an unknown target.
    int GetAveragePing(const AddressOrGUID& target) const;
    int GetLastPing(const AddressOrGUID& target) const;
    int GetLowestPing(const AddressOrGUID& target) const;
    // Milliseconds since the last datagram of an established connection (its acknowledgements
    // and pings included, so a live peer is heard from every half second or so); UINT32_MAX for
    // an unknown target.
    TimeMS GetTimeSinceLastHeard(const AddressOrGUID& target) const;

    // --- Unconnected pings ---
    // Sends ID_UNCONNECTED_PING (or ..._OPEN_CONNECTIONS) asking for the offline ping response.
    // host may be a broadcast address. False when the peer is not started or the host does not
    // resolve.
    bool Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections,
              unsigned connectionSocketIndex = 0);
    // The bytes every pong carries when the ping asked for them; longer data is cut to
    // kMaxOfflinePingResponse bytes.
    void SetOfflinePingResponse(const char* data, unsigned length);
    std::string GetOfflinePingResponse() const;

    // --- Statistics ---
    // One connection's counters, or (UNASSIGNED_SYSTEM_ADDRESS) the sum over all. Fills rns
    // (or a buffer of the peer, valid until the next call) and returns it; null when there is
    // no such connection or no connection at all.
    RakNetStatistics* GetStatistics(const SystemAddress& systemAddress, RakNetStatistics* rns = nullptr);
    // Bytes handed to Send for the target that have not left yet: what the send queue holds for
    // it and what its link still has to put on the wire. A sender of bulk data paces itself on
    // it, since the link's scheduler walks everything queued on every pass. While the network
    // thread is in a pass, an upper bound instead (the last count and all queued for the target
    // since), so that the caller never waits for the pass; the passes after such an answer count
    // the target themselves until nothing waits for it, so the bound is never older than a pass.
    // None when the target is not an established connection.
    std::optional<uint64_t> GetBytesWaitingToSend(const AddressOrGUID& target) const;
    // The same, with all bytes ever handed to Send for the target: the messages queued for it up
    // to queued - waiting bytes have left (the bound, while a pass runs, errs towards fewer).
    // Of those that left, all but the last acknowledged bytes are still on their way (or lost and
    // to be sent again); acknowledged is known only from an exact count (0 with a bound).
    struct SendBacklog {
        uint64_t waiting = 0;
        uint64_t queued = 0;
        uint64_t acknowledged = 0;
    };
    std::optional<SendBacklog> GetSendBacklog(const AddressOrGUID& target) const;
    // Bytes of the sender's reliable messages that have reached the link but not the receive
    // queue: the parts come so far of those not whole yet, and whole ones that wait for one sent
    // before them. A large message arrives over seconds on a slow link before Receive sees any of
    // it. None when the sender is not an established connection.
    std::optional<uint64_t> GetBytesUnderWay(const AddressOrGUID& sender) const;
    // Messages and connection events received that Receive has not handed out (or given the
    // plug-ins) yet.
    size_t GetPacketsWaiting() const;

    // --- Plug-ins ---
    // The peer does not own them; a plug-in must be detached before it is destroyed.
    void AttachPlugin(PluginInterface2* plugin);
    void DetachPlugin(PluginInterface2* plugin);

    // --- Socket layer ---
    // Datagrams to the addresses the override claims go through it (see socketlayeroverride.h);
    // null puts plain UDP back. The peer does not own it.
    void SetSocketLayerOverride(SocketLayerOverride* socketOverride);
    SocketLayerOverride* GetSocketLayerOverride() const;

    static uint64_t Get64BitUniqueRandomNumber();

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

using RakPeerInterface = RakPeer;

}  // namespace RakNet
