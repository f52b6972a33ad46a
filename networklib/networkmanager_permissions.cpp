// Reading the permission lists: the block list and the admin list ("blocklist.txt",
// "adminlist.txt": one entry a line, fields split by the byte 0xBA, user id then Net ID first)
// and the whitelist ("whitelist.txt": one user id a line). A client keeps them in its client
// save folder; a dedicated server in its cluster's folder, which all its shards share (in the
// user's client save folder when a client started it with a signal prefix).
#include <string>
#include <string_view>
#include <vector>

#include "networklib/networklog.h"
#include "networklib/networkmanager.h"
#include "systemlib/persistentstorage.h"

namespace {

constexpr char kFieldSeparator = static_cast<char>(0xBA);

// What a read left: the file's text, or nothing when it failed.
struct ListRead {
    bool success = false;
    std::string text;
};

void OnListRead(void* target, bool success, const char*, const uint8_t* data, int32_t size, int32_t, void*) {
    auto& read = *static_cast<ListRead*>(target);
    read.success = success;
    if (success && data && size > 0) read.text.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

ListRead ReadList(const std::string& folder, const char* file, const char* logName) {
    ListRead read;
    const std::string path = folder + file;
    const StorageCallback callback{&read, &OnListRead};
    PersistentStorage::ReadFile(path, &callback, 0, nullptr);
    NET_LOG("%s: %s (%s)", logName, path.c_str(), read.success ? "Success" : "Failure");
    return read;
}

// Lines end at line feeds; a carriage return before one belongs to the end too, so that a list
// edited on Windows names the same users.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool IsUserIdText(std::string_view text) { return text.starts_with("QU_") || text.starts_with("OU_"); }

}  // namespace

std::string cNetworkManager::GetPermissionListFolder() const {
    if (!mDedicated || IsStartedByClient()) return PersistentStorage::GetUserStoragePath() + "client_save/";
    return PersistentStorage::GetClusterFolder();
}

void cNetworkManager::LoadPermissionLists() {
    mBlockList.clear();
    mAdminList.clear();
    mWhiteList.clear();
    LoadPermissionList("blocklist.txt", mBlockList);
    LoadPermissionList("adminlist.txt", mAdminList);
    const ListRead whitelist = ReadList(GetPermissionListFolder(), "whitelist.txt", "OnLoadUserIdList");
    for (std::string_view line : SplitLines(whitelist.text))
        if (IsUserIdText(line)) mWhiteList.emplace_back(line);
}

void cNetworkManager::LoadPermissionList(const char* file, std::vector<PermissionEntry>& list) {
    const ListRead read = ReadList(GetPermissionListFolder(), file, "OnLoadPermissionList");
    for (std::string_view line : SplitLines(read.text)) {
        const size_t firstEnd = line.find(kFieldSeparator);
        const std::string_view first = line.substr(0, firstEnd);
        if (first.empty()) continue;
        PermissionEntry entry;
        if (!IsUserIdText(first)) {
            // The older form names the user by Net ID alone.
            if (!entry.mNetID.FromString(first.data(), first.size())) continue;
        } else {
            entry.mUserId = first;
            if (firstEnd != std::string_view::npos) {
                const std::string_view rest = line.substr(firstEnd + 1);
                const std::string_view netId = rest.substr(0, rest.find(kFieldSeparator));
                if (!entry.mNetID.FromString(netId.data(), netId.size())) entry.mNetID = NetID();
            }
        }
        list.push_back(std::move(entry));
    }
}
