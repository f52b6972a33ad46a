#pragma once
// The game's own message identifiers, numbered on from the transport's (134 to 171), the one
// function that names any identifier for log lines and disconnect reasons, and who may send each.
#include "transport/messageidentifiers.h"

enum GameMessageIDTypes : RakNet::MessageID {
    ID_GLR_HANDSHAKE_SERVER_INFO = RakNet::ID_USER_PACKET_ENUM,  // 134
    ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE,
    ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE,
    ID_GLR_REPLICA_MANAGER_FRAME_STARTED,   // named only
    ID_GLR_REPLICA_MANAGER_FRAME_COMPLETE,  // named only
    ID_GLR_REPLICA_MANAGER_DESTRUCTION,
    ID_GLR_USER_BANNED,  // 140
    ID_GLR_USER_KICKED,
    ID_GLR_SLOT_RESERVATION,
    ID_GLR_FRIENDS_ONLY_SERVER,
    ID_GLR_UPDATE_CONNECTED_SERVER_LISTING,
    ID_GLR_HANDSHAKE_CLIENT_INFO,
    ID_GLR_HANDSHAKE_CLIENT_INVENTORY,
    ID_GLR_HANDSHAKE_REQUEST_INVENTORY,
    ID_GLR_GAME_SESSION_AUTH_FAILED,
    ID_GLR_USER_CONNECTION_FAILED,
    ID_GLR_LOADING_STATE_CHANGE,  // 150
    ID_GLR_CLIENT_READY,
    ID_GLR_INCOMING_CONNECTIONS_DISABLED,
    ID_GLR_NO_FREE_PLAYER_SLOTS,
    ID_GLR_NOT_ACCEPTING_NEW_PLAYERS,
    ID_GLR_INCOMPATIBLE_PROTOCOL_VERSION,
    ID_GLR_INITIALIZATION_FAILED,
    ID_GLR_STEAM_AUTHENTICATION_BLOB,
    ID_GLR_LOGGED_IN_SOMEWHERE_ELSE,
    ID_GLR_SERVER_IS_CLAN_ONLY,
    ID_GLR_SERVER_IS_LAN_ONLY,  // 160
    ID_GLR_REPLICA_MGR_READY,
    ID_GLR_DESTINATION_SERVER_NOT_AVAILABLE,
    ID_GLR_SHARD_PACKET,
    ID_GLR_SHARD_SILENT_DISCONNECT,
    ID_GLR_IDLE_TIMEOUT,
    ID_GLR_VOICE_PACKET,
    ID_GLR_STEAM_NET_CONNECTION_TIMEOUT,
    ID_GLR_HANDSHAKE_SERVER_NOT_READY,
    ID_GLR_HANDSHAKE_CLIENT_RETRY,
    ID_GLR_APPEND_CLIENT_INVENTORY,  // 170
    ID_GLR_NOTIFY_INVENTORY_APPENDED,
    ID_PACKET_ENUM_SIZE,  // 172: the end of the list, never sent
};

// The fixed name of an identifier below ID_PACKET_ENUM_SIZE; null for it and above. The text
// is static: neither copied nor freed by the caller. Safe from any thread.
const char* MessageIDToString(unsigned char id);

// Who sends a message of the identifier on the game's connection, by the identifier table:
// the host, a client, either, the replica managers (who check their own rules), nobody (named
// only), or the transport alone (its events and the reasons a connection closes with).
enum class MessageSender { kHost, kClient, kEither, kReplication, kNobody, kTransport };
MessageSender GetMessageSender(unsigned char id);

// The identifiers that close a connection with a reason (the transport's and the game's): they
// arrive only as the transport's notice that the connection closed.
bool IsDisconnectReasonId(unsigned char id);
