#pragma once
// The folders of saved sessions, relative to a save root, as the session methods of TheNet name
// them. Session identifiers and user ids become folder names, and scripts, the command line,
// hosts and peers give them: an identifier is taken only as a plain name ([A-Za-z0-9_-], 1 to
// 64 characters) and any other is refused with a log line; a user folder takes the plain form
// ("/" + id + "_") only for such ids and the encoded form for every other.
#include <optional>
#include <string>

class cNetworkManager;

namespace SessionFolders {

// Whether the name (what it names: "session identifier", "shard name") may name a folder; logs
// the refusal of any other.
bool IsAllowedName(const std::string& name, const char* what);
inline bool IsAllowedIdentifier(const std::string& identifier) {
    return IsAllowedName(identifier, "session identifier");
}
// "session/" + identifier, or none (logged) for an identifier that is not allowed.
std::optional<std::string> Named(const std::string& identifier);
// The network manager's session folder ("session/missing_session" without an identifier), or
// none when its identifier is not allowed.
std::optional<std::string> Current(const cNetworkManager& net);
// The client cache session's folder when one is set, else Current.
std::optional<std::string> Local(const cNetworkManager& net);

void AppendEncodedUser(std::string& path, const std::string& userId);
// The plain form for a plain user id, the encoded form for any other.
void AppendPlainUser(std::string& path, const std::string& userId);
void AppendUser(std::string& path, const std::string& userId, bool encoded);
// Plain on a server whose encode-user-paths flag is off, encoded otherwise.
void AppendServerAwareUser(const cNetworkManager& net, std::string& path, const std::string& userId);
// Where SerializeUserSession and DeleteUserSession keep the user's records: on a client with a
// client cache session of its own, that session's encoded folder; else the current session's,
// encoded on a client and server-aware on a server.
std::optional<std::string> OwnPlayer(const cNetworkManager& net, const std::string& userId);

// Creates the folder under the save root and the missing ones above it; nothing inside a zipped
// folder, whose archive holds no folders of its own.
void Ensure(const std::string& saveRootFolder);

}  // namespace SessionFolders
