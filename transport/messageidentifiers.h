#pragma once
// The one-byte identifiers that start every message of the transport (0 to 133). The game's
// own identifiers follow from ID_USER_PACKET_ENUM (134) on; they live with the network code.
//
// Only the identifiers the game relies on have names here. The others are never sent; they
// keep their numbers free and read as "ID_UNUSED_<n>" in log lines.
#include <cstddef>

namespace RakNet {

using MessageID = unsigned char;

enum DefaultMessageIDTypes : MessageID {
    ID_CONNECTED_PING = 0,
    ID_UNCONNECTED_PING = 1,
    ID_UNCONNECTED_PING_OPEN_CONNECTIONS = 2,
    // The hello's offline datagrams (hello.h): the accepting side's cookie for a request to open a
    // link, the connecting side's proof, and the accepting side's verdict on it.
    ID_OPEN_CONNECTION_REPLY_1 = 6,
    ID_OPEN_CONNECTION_REQUEST_2 = 7,
    ID_OPEN_CONNECTION_REPLY_2 = 8,
    ID_CONNECTION_REQUEST_ACCEPTED = 16,
    ID_CONNECTION_ATTEMPT_FAILED = 17,
    ID_ALREADY_CONNECTED = 18,
    ID_NEW_INCOMING_CONNECTION = 19,
    ID_NO_FREE_INCOMING_CONNECTIONS = 20,
    ID_DISCONNECTION_NOTIFICATION = 21,
    ID_CONNECTION_LOST = 22,
    ID_CONNECTION_BANNED = 23,
    ID_INVALID_PASSWORD = 24,
    ID_INCOMPATIBLE_PROTOCOL_VERSION = 25,
    // A refusal of the source address, not of what it sent: it gave too many wrong passwords.
    ID_IP_RECENTLY_CONNECTED = 26,
    ID_TIMESTAMP = 27,
    // A reason a host closes a connection with: its link could not carry what the host had to send
    // it in time (the other side's reason for the close, as 23 to 25 are).
    ID_CONNECTION_TOO_SLOW = 29,
    ID_UNCONNECTED_PONG = 28,
    ID_REMOTE_DISCONNECTION_NOTIFICATION = 31,
    ID_REMOTE_CONNECTION_LOST = 32,
    ID_REMOTE_NEW_INCOMING_CONNECTION = 33,
    ID_REPLICA_MANAGER_DOWNLOAD_STARTED = 42,
    ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE = 43,
    // File-list transfers: a folder's download request, a file set's header and one part of a file.
    ID_DDT_DOWNLOAD_REQUEST = 58,
    ID_FILE_LIST_TRANSFER_HEADER = 59,
    ID_FILE_LIST_TRANSFER_FILE = 60,
    // The frame of a signal of the remote-procedure-call plug-in (RPC4).
    ID_RPC_SIGNAL = 80,
    ID_RESERVED_9 = 133,
    ID_USER_PACKET_ENUM = 134,
};

// A time-stamped message: ID_TIMESTAMP, the 64-bit time, then its real identifier.
inline constexpr size_t kTimestampedIdentifierOffset = 9;

// The name of an identifier of the transport (0 to 133); null above.
const char* TransportMessageIDToString(MessageID id);

// Whether a peer may send a message with this identifier: the application's own (134 and up)
// and those of the plug-ins that travel between peers (RPC4 signals, the replica download
// notices). Everything else below 134 is raised by the transport alone (connection events,
// reasons, offline messages) or never used.
bool IsPeerMessageIdentifier(MessageID id);

// The identifier of a message: its first byte, or byte 9 when the message starts with
// ID_TIMESTAMP. False for an empty message and for a time-stamped one too short to hold its
// identifier: such a message has none and is dropped.
bool GetMessageIdentifier(const unsigned char* data, size_t length, MessageID& id);

}  // namespace RakNet
