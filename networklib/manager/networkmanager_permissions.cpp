// The permission lists of a hosted game: the block list, the admin list and the whitelist, read
// from and written to their files (networklib/hosting/permissionlist.h has their forms), the whitelist's
// edits, the scripts' new block list, and bans of a user: timed ones in memory, permanent ones
// in the block list. A client keeps the files in its client save folder; a dedicated server in
// its cluster's folder, which all its shards share (in the user's client save folder when a
// client started it with a signal prefix).
#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "networklib/messages/gamemessagefields.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/hosting/permissionlist.h"
#include "networklib/listings/playerlistingdata.h"
#include "systemlib/logtext.h"
#include "systemlib/persistentstorage.h"

namespace {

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

}  // namespace

std::string cNetworkManager::GetPermissionListFolder() const {
    if (!mDedicated || IsStartedByClient()) return PersistentStorage::GetUserStoragePath() + "client_save/";
    return PersistentStorage::GetClusterFolder();
}

// --- Loading -------------------------------------------------------------------------------------

void cNetworkManager::LoadPermissionLists() {
    mBlockList.clear();
    mAdminList.clear();
    mWhiteList.clear();
    LoadPermissionList("blocklist.txt", mBlockList);
    LoadPermissionList("adminlist.txt", mAdminList);
    const ListRead whitelist = ReadList(GetPermissionListFolder(), "whitelist.txt", "OnLoadUserIdList");
    mWhiteList = permissionlist::ParseUserIdList(whitelist.text);
}

void cNetworkManager::LoadPermissionList(const char* file, std::vector<cPermissionListEntry>& list) {
    const ListRead read = ReadList(GetPermissionListFolder(), file, "OnLoadPermissionList");
    for (cPermissionListEntry& entry : permissionlist::ParsePermissionList(read.text)) {
        if (entry.mNetID.GetKind() == NetID::STEAM) mFriendsService->RequestUserName(entry.mNetID.GetSteamID());
        list.push_back(std::move(entry));
    }
}

// --- Saving --------------------------------------------------------------------------------------

void cNetworkManager::SaveListFile(const char* file, const std::string& text) {
    if (!mGame) return;
    const std::string folder = GetPermissionListFolder();
    EnsureFolder(folder);
    // The list in memory keeps the change when the file cannot take it.
    if (!PersistentStorage::WriteFile(folder + file, text.data(), static_cast<int32_t>(text.size()), nullptr, 0,
                                      nullptr))
        NET_LOG("Failed to save %s%s", folder.c_str(), file);
}

void cNetworkManager::SavePermissionList(const char* file, const std::vector<cPermissionListEntry>& list) {
    SaveListFile(file, permissionlist::FormatPermissionList(list));
}

void cNetworkManager::SaveUserIdList(const char* file, const std::vector<std::string>& list) {
    SaveListFile(file, permissionlist::FormatUserIdList(list));
}

// --- Edits ---------------------------------------------------------------------------------------

void cNetworkManager::AddToWhiteList(const std::string& userId) {
    if (userId.empty() || IsWhiteListed(userId)) return;
    // The file holds one id a line: a line feed inside one would add another.
    if (std::any_of(userId.begin(), userId.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
        NET_LOG("AddToWhiteList refused a user id holding a control character: %s", LogText(userId).c_str());
        return;
    }
    mWhiteList.push_back(userId);
    SaveUserIdList("whitelist.txt", mWhiteList);
    NET_LOG("Player %s added to whitelist", userId.c_str());
}

void cNetworkManager::RemoveFromWhiteList(const std::string& userId) {
    const auto found = std::find(mWhiteList.begin(), mWhiteList.end(), userId);
    if (found == mWhiteList.end()) return;
    mWhiteList.erase(found);
    SaveUserIdList("whitelist.txt", mWhiteList);
    NET_LOG("Player %s removed from whitelist", userId.c_str());
}

void cNetworkManager::SetBlocklist(const std::vector<cPermissionListEntry>& entries) {
    // The list in memory holds what its file will give back.
    mBlockList.clear();
    for (const cPermissionListEntry& entry : entries) mBlockList.push_back(permissionlist::CleanEntry(entry));
    SavePermissionList("blocklist.txt", mBlockList);
}

void cNetworkManager::AddOrUpdatePermissionEntry(const cPermissionListEntry& entry,
                                                 std::vector<cPermissionListEntry>& list) {
    bool matched = false;
    for (cPermissionListEntry& existing : list) {
        if (existing.mUserId != entry.mUserId) continue;
        existing = entry;
        matched = true;
    }
    if (!matched) list.push_back(entry);
}

// --- Bans ----------------------------------------------------------------------------------------

void cNetworkManager::BanClient(const cPlayerListingData& listing, float seconds, bool kick) {
    BanEntry(listing.GetUserId(), &listing, seconds, kick);
}

void cNetworkManager::BanUser(const std::string& userId, float seconds, bool kick) {
    BanEntry(userId, nullptr, seconds, kick);
}

void cNetworkManager::BanEntry(const std::string& userId, const cPlayerListingData* listing, float seconds, bool kick) {
    if (seconds > 0.0f) {
        UpdateTempBans();
        mTempBans.push_back(TempBan{userId, seconds, kick});
        return;
    }
    cPermissionListEntry entry;
    entry.mUserId = userId;
    entry.mTimestamp = std::to_string(static_cast<int64_t>(std::time(nullptr)));
    if (listing) {
        entry.mNetID = listing->GetNetID();
        entry.mCharacter = gamemessage::NameText(listing->GetPrefab());
    }
    entry.mServerName = mGameInfo.mListing.name;
    entry.mServerDescription = mGameInfo.mListing.desc;
    AddOrUpdatePermissionEntry(entry, mBlockList);
    SavePermissionList("blocklist.txt", mBlockList);
}
