/*
 * Answers three questions about a message identifier from its number alone: what it is called,
 * whether it closes a connection, and who may send it. Names come from a table indexed by the
 * distance from the first game identifier, so the table and the enum must stay in the same order.
 * GetMessageSender builds on IsDisconnectReasonId, so a change to the closing identifiers changes
 * the sender rule with it.
 */
#include "networklib/messages/gamemessageids.h"

#include <iterator>

namespace {

// Entry i names identifier 134 + i: ID_GLR_USER_BANNED, 140, is entry 6. The size check below
// notices a missing name but not two that are swapped.
constexpr const char* kGameNames[] = {
    "ID_GLR_HANDSHAKE_SERVER_INFO",
    "ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE",
    "ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE",
    "ID_GLR_REPLICA_MANAGER_FRAME_STARTED",
    "ID_GLR_REPLICA_MANAGER_FRAME_COMPLETE",
    "ID_GLR_REPLICA_MANAGER_DESTRUCTION",
    "ID_GLR_USER_BANNED",
    "ID_GLR_USER_KICKED",
    "ID_GLR_SLOT_RESERVATION",
    "ID_GLR_FRIENDS_ONLY_SERVER",
    "ID_GLR_UPDATE_CONNECTED_SERVER_LISTING",
    "ID_GLR_HANDSHAKE_CLIENT_INFO",
    "ID_GLR_HANDSHAKE_CLIENT_INVENTORY",
    "ID_GLR_HANDSHAKE_REQUEST_INVENTORY",
    "ID_GLR_GAME_SESSION_AUTH_FAILED",
    "ID_GLR_USER_CONNECTION_FAILED",
    "ID_GLR_LOADING_STATE_CHANGE",
    "ID_GLR_CLIENT_READY",
    "ID_GLR_INCOMING_CONNECTIONS_DISABLED",
    "ID_GLR_NO_FREE_PLAYER_SLOTS",
    "ID_GLR_NOT_ACCEPTING_NEW_PLAYERS",
    "ID_GLR_INCOMPATIBLE_PROTOCOL_VERSION",
    "ID_GLR_INITIALIZATION_FAILED",
    "ID_GLR_STEAM_AUTHENTICATION_BLOB",
    "ID_GLR_LOGGED_IN_SOMEWHERE_ELSE",
    "ID_GLR_SERVER_IS_CLAN_ONLY",
    "ID_GLR_SERVER_IS_LAN_ONLY",
    "ID_GLR_REPLICA_MGR_READY",
    "ID_GLR_DESTINATION_SERVER_NOT_AVAILABLE",
    "ID_GLR_SHARD_PACKET",
    "ID_GLR_SHARD_SILENT_DISCONNECT",
    "ID_GLR_IDLE_TIMEOUT",
    "ID_GLR_VOICE_PACKET",
    "ID_GLR_STEAM_NET_CONNECTION_TIMEOUT",
    "ID_GLR_HANDSHAKE_SERVER_NOT_READY",
    "ID_GLR_HANDSHAKE_CLIENT_RETRY",
    "ID_GLR_APPEND_CLIENT_INVENTORY",
    "ID_GLR_NOTIFY_INVENTORY_APPENDED",
};
// 172 - 134 = 38 names. An identifier added without a name stops the build here instead of letting
// MessageIDToString read past the table.
static_assert(std::size(kGameNames) == size_t{ID_PACKET_ENUM_SIZE} - size_t{RakNet::ID_USER_PACKET_ENUM});

}  // namespace

const char* MessageIDToString(unsigned char id) {
    if (id < RakNet::ID_USER_PACKET_ENUM) return RakNet::TransportMessageIDToString(id);
    // Identifier 171 gives index 37, the last name; 172 fails the test and ends in null.
    if (id < ID_PACKET_ENUM_SIZE) return kGameNames[id - RakNet::ID_USER_PACKET_ENUM];
    return nullptr;
}

// A game identifier that closes connections must be listed here, or GetMessageSender falls through
// to its default and takes it for a message of the host.
bool IsDisconnectReasonId(unsigned char id) {
    switch (id) {
        case RakNet::ID_CONNECTION_BANNED:
        case RakNet::ID_INVALID_PASSWORD:
        case RakNet::ID_INCOMPATIBLE_PROTOCOL_VERSION:
        case RakNet::ID_IP_RECENTLY_CONNECTED:
        case RakNet::ID_CONNECTION_TOO_SLOW:
        case ID_GLR_USER_BANNED:
        case ID_GLR_USER_KICKED:
        case ID_GLR_SLOT_RESERVATION:
        case ID_GLR_FRIENDS_ONLY_SERVER:
        case ID_GLR_GAME_SESSION_AUTH_FAILED:
        case ID_GLR_USER_CONNECTION_FAILED:
        case ID_GLR_INCOMING_CONNECTIONS_DISABLED:
        case ID_GLR_NO_FREE_PLAYER_SLOTS:
        case ID_GLR_NOT_ACCEPTING_NEW_PLAYERS:
        case ID_GLR_INCOMPATIBLE_PROTOCOL_VERSION:
        case ID_GLR_INITIALIZATION_FAILED:
        case ID_GLR_LOGGED_IN_SOMEWHERE_ELSE:
        case ID_GLR_SERVER_IS_CLAN_ONLY:
        case ID_GLR_SERVER_IS_LAN_ONLY:
        case ID_GLR_DESTINATION_SERVER_NOT_AVAILABLE:
        case ID_GLR_IDLE_TIMEOUT:
        case ID_GLR_STEAM_NET_CONNECTION_TIMEOUT:
            return true;
        default:
            return false;
    }
}

MessageSender GetMessageSender(unsigned char id) {
    // This has to come first: the range test below would put the transport's closing identifiers
    // to IsPeerMessageIdentifier, and the switch would give the game's to the host.
    if (id == RakNet::ID_DISCONNECTION_NOTIFICATION || id == RakNet::ID_CONNECTION_LOST || IsDisconnectReasonId(id))
        return MessageSender::kTransport;
    // Below the game's own: the transport's events, and what its plug-ins send between peers.
    if (id < ID_GLR_HANDSHAKE_SERVER_INFO)
        return RakNet::IsPeerMessageIdentifier(id) ? MessageSender::kEither : MessageSender::kTransport;
    switch (id) {
        case ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE:
        case ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE:
        case ID_GLR_REPLICA_MANAGER_DESTRUCTION:
            return MessageSender::kReplication;
        case ID_GLR_REPLICA_MANAGER_FRAME_STARTED:
        case ID_GLR_REPLICA_MANAGER_FRAME_COMPLETE:
            return MessageSender::kNobody;
        case ID_GLR_HANDSHAKE_CLIENT_INFO:
        case ID_GLR_HANDSHAKE_CLIENT_INVENTORY:
        case ID_GLR_CLIENT_READY:
        case ID_GLR_HANDSHAKE_CLIENT_RETRY:
        case ID_GLR_APPEND_CLIENT_INVENTORY:
            return MessageSender::kClient;
        case ID_GLR_STEAM_AUTHENTICATION_BLOB:
        case ID_GLR_VOICE_PACKET:
            return MessageSender::kEither;
        default:
            // What no case names is the host's, ID_GLR_LOADING_STATE_CHANGE for one, so a new
            // identifier that clients send needs a case above. 172 to 255 belong to nobody.
            return id < ID_PACKET_ENUM_SIZE ? MessageSender::kHost : MessageSender::kNobody;
    }
}
