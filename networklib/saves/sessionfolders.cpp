/*
 * Builds save folder paths from session identifiers and user ids, testing the names that would be
 * used as they stand. An identifier that fails gives no path at all, whereas a user id that fails
 * falls back to the encoded form. OwnPlayer joins both halves: it picks the session folder, then
 * appends the user's part. Callers must test the optional before using the path.
 */
#include "networklib/saves/sessionfolders.h"

#include "networklib/manager/networkmanager.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/zippedfolder.h"

namespace SessionFolders {

bool IsAllowedName(const std::string& name, const char* what) {
    if (cNetworkManager::IsValidUserIdName(name)) return true;
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
        "Refusing %s \"%s\": only letters, digits, '_' and '-', 1 to 64 characters", what, name.c_str());
    return false;
}

std::optional<std::string> Named(const std::string& identifier) {
    if (!IsAllowedIdentifier(identifier)) return std::nullopt;
    return "session/" + identifier;
}

std::optional<std::string> Current(const cNetworkManager& net) {
    const std::string& identifier = net.GetSessionIdentifier();
    // An empty identifier bypasses the check, which would refuse it, and leaves the folder name to
    // the network manager.
    if (!identifier.empty() && !IsAllowedIdentifier(identifier)) return std::nullopt;
    return net.GetSessionDirectory();
}

std::optional<std::string> Local(const cNetworkManager& net) {
    const std::string& identifier = net.GetClientCacheSessionIdentifier();
    if (identifier.empty()) return Current(net);
    if (!IsAllowedIdentifier(identifier)) return std::nullopt;
    return net.GetLocalSessionDirectory();
}

void AppendEncodedUser(std::string& path, const std::string& userId) {
    cNetworkManager::AppendEncodedUserPath(path, userId);
}

void AppendPlainUser(std::string& path, const std::string& userId) {
    // An id such as "a/b" would add a folder level in plain form, so it is encoded even when the
    // caller asked for plain.
    if (cNetworkManager::IsValidUserIdName(userId)) {
        cNetworkManager::AppendPlainUserPath(path, userId);
    } else {
        cNetworkManager::AppendEncodedUserPath(path, userId);
    }
}

void AppendUser(std::string& path, const std::string& userId, bool encoded) {
    if (encoded) {
        AppendEncodedUser(path, userId);
    } else {
        AppendPlainUser(path, userId);
    }
}

void AppendServerAwareUser(const cNetworkManager& net, std::string& path, const std::string& userId) {
    AppendUser(path, userId, !net.IsServer() || net.GetEncodeUserPath());
}

std::optional<std::string> OwnPlayer(const cNetworkManager& net, const std::string& userId) {
    const std::string& cache = net.GetClientCacheSessionIdentifier();
    // A cache identifier equal to the session's own does not count as a separate session and goes
    // on to Current. Inside this branch Local cannot fall back to Current, as the cache identifier
    // is not empty.
    if (!net.IsServer() && !cache.empty() && cache != net.GetSessionIdentifier()) {
        std::optional<std::string> folder = Local(net);
        if (folder) AppendEncodedUser(*folder, userId);
        return folder;
    }
    std::optional<std::string> folder = Current(net);
    if (!folder) return folder;
    if (net.IsServer()) {
        AppendServerAwareUser(net, *folder, userId);
    } else {
        AppendEncodedUser(*folder, userId);
    }
    return folder;
}

// Returns nothing, so a caller cannot learn from here whether the folder now exists.
void Ensure(const std::string& saveRootFolder) {
    if (!IsPathInZippedFolder(saveRootFolder)) FileUtil::MakeDirectoryTree(saveRootFolder);
}

}  // namespace SessionFolders
