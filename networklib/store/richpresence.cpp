/*
 * Announces the local user's server to friends through the store and reads a friend's server from
 * the same kind of record. The setters keep the current values, update a map of keys and texts and
 * mark it dirty. Nothing goes out until Update runs with a logged-on user, so several changes
 * between two updates are sent together. The reading side uses the "server_steamid" key that the
 * announcing side fills.
 */
#include "networklib/store/richpresence.h"

#include <arpa/inet.h>

#include "platform/store/storeuser.h"
#include "util/profiler.h"
#include "systemlib/storeplatform.h"

namespace {

bool IsDottedIPv4(const std::string& text) {
    // inet_pton accepts only the full four-part form here, so host names and IPv6 text are
    // refused.
    in_addr address{};
    return !text.empty() && ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsStoreId(const NetID& netId) {
    if (netId.GetKind() != NetID::STEAM) return false;
    const std::string text = netId.ToString();
    // The text goes into a command line, so an id that does not print as plain digits is not
    // announced.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

NetID ReadFriendServerNetID(StoreUserSession& user, uint64_t friendStoreId) {
    NetID none;
    const int count = user.GetFriendRichPresenceKeyCount(friendStoreId);
    for (int i = 0; i < count; ++i)
        user.GetFriendRichPresence(friendStoreId, user.GetFriendRichPresenceKeyByIndex(friendStoreId, i));
    const std::string text = user.GetFriendRichPresence(friendStoreId, "server_steamid");
    NetID server;
    // A missing text, one that does not parse and an id of another kind all give the same empty
    // id, so the caller has one case to test.
    if (text.empty() || !server.FromString(text.c_str(), text.size()) || server.GetKind() != NetID::STEAM) return none;
    return server;
}

NetID RichPresence::GetFriendServerNetID(uint64_t friendStoreId) const {
    StoreUserSession* user = User();
    return user ? ReadFriendServerNetID(*user, friendStoreId) : NetID();
}

StoreUserSession* SteamRichPresence::User() const {
    // Null when nobody is signed in or the store user is not a session; callers have to test for
    // it.
    return mUser ? mUser : dynamic_cast<StoreUserSession*>(GetStoreUser());
}

void SteamRichPresence::Rebuild() {
    const bool haveId = IsStoreId(mServerNetId);
    const bool haveIp = IsDottedIPv4(mServerIp);
    std::string join;
    if (haveId) join = "+connect_netid " + mServerNetId.ToString();
    if (haveIp) {
        // The space is added only between two parts, so an id or an address alone gives a text
        // without a stray blank.
        if (!join.empty()) join += " ";
        join += "+connect " + mServerIp + ":" + std::to_string(mServerPort);
    }
    // Keys without a value are stored as empty texts, not left out, because Update needs the entry
    // to clear the key at the store.
    mEntries["connect"] = join;
    mEntries["server_steamid"] = haveId ? mServerNetId.ToString() : std::string();
    mEntries["server_ip"] = haveIp ? mServerIp : std::string();
    mEntries["server_port"] = haveIp ? std::to_string(mServerPort) : std::string();
    mEntries["status"] = haveIp ? mStatus : std::string();
    mDirty = true;
}

void SteamRichPresence::Clear() {
    // Nothing announced and nothing waiting: the store has nothing to forget.
    if (mEntries.empty() && !mDirty && mServerNetId.IsEmpty() && mServerIp.empty() && mStatus.empty()) return;
    mServerNetId.Clear();
    mServerIp.clear();
    mServerPort = 0;
    mStatus.clear();
    // Rebuilding from the emptied fields queues an empty text for every key. Just emptying the map
    // would leave the old values showing at the store. Once Update has sent them the map is empty,
    // and a further Clear returns early.
    Rebuild();
}

void SteamRichPresence::SetServerNetID(const NetID& netId) {
    // An unchanged value must not set the dirty flag, or a caller repeating it would make each
    // update send everything again.
    if (netId == mServerNetId) return;
    mServerNetId = netId;
    Rebuild();
}

void SteamRichPresence::SetServerAddress(const std::string& ip, uint16_t port) {
    if (ip == mServerIp && port == mServerPort) return;
    mServerIp = ip;
    mServerPort = port;
    Rebuild();
}

void SteamRichPresence::SetStatus(const std::string& text) {
    if (text == mStatus) return;
    mStatus = text;
    // No other entry depends on the status, so a full rebuild is not needed.
    mEntries["status"] = text;
    mDirty = true;
}

void SteamRichPresence::Update() {
    StoreUserSession* user = User();
    if (!user) return;
    bool loggedOn = false;
    {
        ProfileScope zone("RP_LoggedOn", "networklib/store/RichPresence", __LINE__);
        loggedOn = user->IsLoggedOn();
    }
    // Returning before the flags are touched keeps the friend request and any changes waiting
    // until the user is logged on.
    if (!loggedOn) return;
    // Asked once in this object's life, for the friends known at that moment.
    if (!mFriendsRequested) {
        mFriendsRequested = true;
        const int count = user->GetFriendCount();
        for (int i = 0; i < count; ++i) user->RequestFriendRichPresence(user->GetFriendByIndex(i));
    }
    if (!mDirty) return;
    // Sends the whole map, not just what changed. Erasing yields the next iterator, so each pass
    // advances exactly once; entries with a value stay and go out again with the next change.
    for (auto it = mEntries.begin(); it != mEntries.end();) {
        user->SetRichPresence(it->first, it->second);
        // An empty value clears the key at the store and leaves the map.
        it = it->second.empty() ? mEntries.erase(it) : std::next(it);
    }
    mDirty = false;
}

// The dedicated server gets the base class, without the announcing code above. The caller owns the
// object.
std::unique_ptr<RichPresence> CreateRichPresence(bool dedicated) {
    if (dedicated) return std::make_unique<RichPresence>();
    return std::make_unique<SteamRichPresence>();
}
