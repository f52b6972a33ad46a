/*
 * Classifies messages by their identifier byte and names those bytes for logs.
 * GetMessageIdentifier finds the byte that counts, past a time stamp if there is one; its result
 * can go to IsPeerMessageIdentifier to decide on acceptance or to TransportMessageIDToString for a
 * name. The name table is the one piece of state here.
 */
#include "transport/messageidentifiers.h"

#include <array>
#include <string>

namespace RakNet {

const char* TransportMessageIDToString(MessageID id) {
    // Built once, on the first call, and kept until the program ends, so the returned pointers
    // stay valid and callers must not free them.
    static const std::array<std::string, ID_USER_PACKET_ENUM> kNames = [] {
        std::array<std::string, ID_USER_PACKET_ENUM> names;
        // Numbered fallbacks go in first and the named entries overwrite theirs below; 3 has no
        // entry and stays ID_UNUSED_3. A new enumerator reads as unused until it gets an entry
        // here too.
        for (size_t i = 0; i < names.size(); ++i) names[i] = "ID_UNUSED_" + std::to_string(i);
        const std::pair<MessageID, const char*> named[] = {
            {ID_CONNECTED_PING, "ID_CONNECTED_PING"},
            {ID_UNCONNECTED_PING, "ID_UNCONNECTED_PING"},
            {ID_UNCONNECTED_PING_OPEN_CONNECTIONS, "ID_UNCONNECTED_PING_OPEN_CONNECTIONS"},
            {ID_OPEN_CONNECTION_REPLY_1, "ID_OPEN_CONNECTION_REPLY_1"},
            {ID_OPEN_CONNECTION_REQUEST_2, "ID_OPEN_CONNECTION_REQUEST_2"},
            {ID_OPEN_CONNECTION_REPLY_2, "ID_OPEN_CONNECTION_REPLY_2"},
            {ID_CONNECTION_REQUEST_ACCEPTED, "ID_CONNECTION_REQUEST_ACCEPTED"},
            {ID_CONNECTION_ATTEMPT_FAILED, "ID_CONNECTION_ATTEMPT_FAILED"},
            {ID_ALREADY_CONNECTED, "ID_ALREADY_CONNECTED"},
            {ID_NEW_INCOMING_CONNECTION, "ID_NEW_INCOMING_CONNECTION"},
            {ID_NO_FREE_INCOMING_CONNECTIONS, "ID_NO_FREE_INCOMING_CONNECTIONS"},
            {ID_DISCONNECTION_NOTIFICATION, "ID_DISCONNECTION_NOTIFICATION"},
            {ID_CONNECTION_LOST, "ID_CONNECTION_LOST"},
            {ID_CONNECTION_BANNED, "ID_CONNECTION_BANNED"},
            {ID_INVALID_PASSWORD, "ID_INVALID_PASSWORD"},
            {ID_INCOMPATIBLE_PROTOCOL_VERSION, "ID_INCOMPATIBLE_PROTOCOL_VERSION"},
            {ID_IP_RECENTLY_CONNECTED, "ID_IP_RECENTLY_CONNECTED"},
            {ID_TIMESTAMP, "ID_TIMESTAMP"},
            {ID_CONNECTION_TOO_SLOW, "ID_CONNECTION_TOO_SLOW"},
            {ID_UNCONNECTED_PONG, "ID_UNCONNECTED_PONG"},
            {ID_REMOTE_DISCONNECTION_NOTIFICATION, "ID_REMOTE_DISCONNECTION_NOTIFICATION"},
            {ID_REMOTE_CONNECTION_LOST, "ID_REMOTE_CONNECTION_LOST"},
            {ID_REMOTE_NEW_INCOMING_CONNECTION, "ID_REMOTE_NEW_INCOMING_CONNECTION"},
            {ID_REPLICA_MANAGER_DOWNLOAD_STARTED, "ID_REPLICA_MANAGER_DOWNLOAD_STARTED"},
            {ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE, "ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE"},
            {ID_DDT_DOWNLOAD_REQUEST, "ID_DDT_DOWNLOAD_REQUEST"},
            {ID_FILE_LIST_TRANSFER_HEADER, "ID_FILE_LIST_TRANSFER_HEADER"},
            {ID_FILE_LIST_TRANSFER_FILE, "ID_FILE_LIST_TRANSFER_FILE"},
            {ID_RPC_SIGNAL, "ID_RPC_SIGNAL"},
            {ID_RESERVED_9, "ID_RESERVED_9"},
        };
        for (const auto& [number, name] : named) names[number] = name;
        return names;
    }();
    // 134 equals the table's size, so it and higher ids give null, which a caller must check
    // before printing.
    return id < kNames.size() ? kNames[id].c_str() : nullptr;
}

bool IsPeerMessageIdentifier(MessageID id) {
    // Below 134 this is a list of what is allowed, so a new transport identifier is refused until
    // it is added. ID_TIMESTAMP is not in it: a stamped message whose byte 9 is again 27 gets
    // refused.
    return id >= ID_USER_PACKET_ENUM || id == ID_RPC_SIGNAL || id == ID_REPLICA_MANAGER_DOWNLOAD_STARTED ||
           id == ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE || id == ID_DDT_DOWNLOAD_REQUEST ||
           id == ID_FILE_LIST_TRANSFER_HEADER || id == ID_FILE_LIST_TRANSFER_FILE;
}

bool GetMessageIdentifier(const unsigned char* data, size_t length, MessageID& id) {
    if (!data || length == 0) return false;
    if (data[0] != ID_TIMESTAMP) {
        id = data[0];
        return true;
    }
    // Nine bytes hold just the stamp and its time; ten is the shortest length that passes. On
    // false, id keeps its old value.
    if (length <= kTimestampedIdentifierOffset) return false;
    id = data[kTimestampedIdentifierOffset];
    return true;
}

}  // namespace RakNet
