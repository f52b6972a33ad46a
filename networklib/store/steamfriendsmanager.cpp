#include "networklib/store/steamfriendsmanager.h"

#include <algorithm>
#include <cstring>

#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/store/party.h"
#include "networklib/store/richpresence.h"
#include "platform/store/storeuser.h"
#include "systemlib/storeplatform.h"
#include "util/profiler.h"

namespace {

constexpr const char* kZoneFile = "networklib/store/SteamFriendsManager";
constexpr int kFriendFlags = 0x404;
constexpr int kRelationshipFriend = 3;
constexpr int kRelationshipIgnoredFriend = 6;

template <class T>
void SortUnique(std::vector<T>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// Address and port in one number, in the order of the pair (address first).
uint64_t ServerKey(uint32_t address, uint16_t port) { return static_cast<uint64_t>(address) << 16 | port; }

// Equal for equal address texts and ports, and cheap: a listed server no friend plays on (by far
// the most) is turned away without parsing its address.
uint64_t TextFingerprint(const std::string& text, uint16_t port) {
    const char* data = text.data();
    const size_t size = text.size();
    uint64_t first = 0, last = 0;
    if (size >= 8) {
        std::memcpy(&first, data, 8);
        std::memcpy(&last, data + size - 8, 8);
    } else if (size >= 4) {
        uint32_t head = 0, tail = 0;
        std::memcpy(&head, data, 4);
        std::memcpy(&tail, data + size - 4, 4);
        first = head;
        last = tail;
    } else {
        for (size_t i = 0; i < size; ++i) first = first << 8 | static_cast<unsigned char>(data[i]);
    }
    return (first * 0x9E3779B97F4A7C15ull) ^ (last * 0xC2B2AE3D27D4EB4Full) ^ (uint64_t{size} << 56) ^
           (uint64_t{port} * 0x165667B19E3779F9ull);
}

// Each refresh writes one per server a friend plays on: digits by hand, not through printf.
std::string DottedText(uint32_t address) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (address >> shift) & 0xFF;
        if (part >= 100) text += static_cast<char>('0' + part / 100);
        if (part >= 10) text += static_cast<char>('0' + part / 10 % 10);
        text += static_cast<char>('0' + part % 10);
        if (shift) text += '.';
    }
    return text;
}

// Four decimal numbers 0 to 255 without leading zeros, separated by dots, nothing else (what
// inet_pton takes for IPv4), in host byte order. Every character takes the same steps, faults
// gathered in one flag: the filter parses one address per listed server, and branching on each
// digit and dot of text of varying length mispredicts several times per address.
bool ParseIPv4(const std::string& text, uint32_t& address) {
    if (text.empty() || text.size() > 15) return false;
    uint32_t value = 0, part = 0, digits = 0, dots = 0;
    bool bad = false;
    for (const char c : text) {
        const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(c)) - uint32_t{'0'};
        const bool isDigit = digit < 10, isDot = c == '.';
        bad |= !isDigit & !isDot;
        bad |= isDot & (digits == 0);                  // a dot ends a number
        bad |= isDigit & (digits == 1) & (part == 0);  // no leading zero
        value = isDot ? value << 8 | part : value;
        dots += isDot;
        part = isDot ? 0 : part * 10 + digit;
        digits = isDot ? 0 : digits + 1;
        bad |= part > 255;
    }
    if (bad || dots != 3 || digits == 0) return false;
    address = value << 8 | part;
    return true;
}

}  // namespace

void FriendsManager::SetPlayedWith(uint64_t storeUserId) {
    if (auto* user = dynamic_cast<StoreUserSession*>(GetStoreUser()); user && user->IsLoggedOn())
        user->SetPlayedWith(storeUserId);
}

std::string FriendsManager::GetPersonaName(uint64_t storeUserId) const {
    // The signed-in user's store knows every user of its world; without one the process's world.
    const auto* user = dynamic_cast<StoreUserSession*>(GetStoreUser());
    const StoreWorld* world = user ? &user->GetWorld() : StoreWorld::Process();
    return world && storeUserId != 0 ? world->GetUserName(storeUserId) : std::string();
}

void SteamFriendsManager::ProbeSet::Assign(const std::vector<uint64_t>& keys) {
    // At most half full: a key that passes the filter but is absent meets an empty slot soon.
    constexpr unsigned kFilterBitsPerSlot = 3;  // 2^3 filter bits per slot
    size_t capacity = 8;
    unsigned bits = 3;
    while (capacity < keys.size() * 2) {
        capacity *= 2;
        ++bits;
    }
    mSlots.assign(capacity, 0);
    mMask = capacity - 1;
    mShift = 64 - bits;
    mFilterShift = 64 - bits - kFilterBitsPerSlot;
    mFilter.assign((capacity << kFilterBitsPerSlot) / 64, 0);
    mHasZero = false;
    for (const uint64_t key : keys) {
        if (key == 0) {
            mHasZero = true;
            continue;
        }
        const uint64_t hash = key * 0x9E3779B97F4A7C15ull;
        const uint64_t bit = hash >> mFilterShift;
        mFilter[bit >> 6] |= uint64_t{1} << (bit & 63);
        size_t slot = static_cast<size_t>(hash >> mShift) & mMask;
        while (mSlots[slot] != 0 && mSlots[slot] != key) slot = (slot + 1) & mMask;
        mSlots[slot] = key;
    }
}

StoreUserSession* SteamFriendsManager::User() const {
    return mUser ? mUser : dynamic_cast<StoreUserSession*>(GetStoreUser());
}

void SteamFriendsManager::SetPlayedWith(uint64_t storeUserId) {
    if (StoreUserSession* user = User(); user && user->IsLoggedOn()) user->SetPlayedWith(storeUserId);
}

void SteamFriendsManager::Refresh() {
    if (!mDirty) return;
    ProfileScope zone("STEAM Info load", kZoneFile, __LINE__);
    mHostedServers.clear();
    mDedicatedServers.clear();
    mClans.clear();
    mFriends.clear();
    mFriendsOf = nullptr;
    if (StoreUserSession* user = User()) {
        mFriendsOf = user;
        mFriendsRevision = user->GetWorld().GetFriendsRevision();
        const int count = user->GetFriendCount(kFriendFlags);
        for (int i = 0; i < count; ++i) {
            const uint64_t friendId = user->GetFriendByIndex(i, kFriendFlags);
            mFriends.push_back(friendId);
            StoreGamePlayed game;
            if (!user->GetFriendGamePlayed(friendId, game) || !IsGameOfApp(game.gameId, kStoreAppId)) continue;
            const NetID server = ReadFriendServerNetID(*user, friendId);
            if (server.GetKind() == NetID::STEAM) mHostedServers.push_back(server.GetSteamID());
            if (game.ip != 0 && game.port != 0) mDedicatedServers.push_back(ServerKey(game.ip, game.port));
        }
        const int clans = user->GetClanCount();
        for (int i = 0; i < clans; ++i) mClans.push_back(user->GetClanByIndex(i));
    }
    SortUnique(mHostedServers);
    SortUnique(mDedicatedServers);
    SortUnique(mClans);
    SortUnique(mFriends);
    mHostedProbe.Assign(mHostedServers);
    mDedicatedProbe.Assign(mDedicatedServers);
    // The plain dotted form is the only text that names an address, so it is the one to expect.
    mDedicatedTexts.clear();
    for (const uint64_t server : mDedicatedServers)
        mDedicatedTexts.push_back(TextFingerprint(DottedText(static_cast<uint32_t>(server >> 16)),
                                                  static_cast<uint16_t>(server & 0xFFFF)));
    mDedicatedTextProbe.Assign(mDedicatedTexts);
    mClanProbe.Assign(mClans);
    mFriendProbe.Assign(mFriends);
    NET_LOG("Friends are currently playing in %llu games(s)!",
            static_cast<unsigned long long>(mDedicatedServers.size() + mHostedServers.size()));
    NET_LOG("You belong to %llu clan(s)!", static_cast<unsigned long long>(mClans.size()));
    mDirty = false;
    ++mRefreshes;
}

bool SteamFriendsManager::IsFriend(const NetID& id) {
    if (id.GetKind() != NetID::STEAM) return false;
    const uint64_t storeId = id.GetSteamID();
    // A store that knows only who is signed in still knows the user.
    StoreUser* signedIn = mUser ? mUser : GetStoreUser();
    if (storeId != 0 && signedIn && storeId == signedIn->GetUserId()) return true;
    StoreUserSession* user = User();
    if (!user) return false;
    const uint32_t type = StoreAccountType(storeId);
    if (type != kStoreAccountIndividual && type != kStoreAccountConsoleUser) return false;
    if (FriendsCopyCurrent(*user)) return mFriendProbe.Contains(storeId);
    const int relationship = user->GetFriendRelationship(storeId);
    return relationship == kRelationshipFriend || relationship == kRelationshipIgnoredFriend;
}

bool SteamFriendsManager::FriendsCopyCurrent(StoreUserSession& user) const {
    // A signed-out user has no friends in the store's answers, whatever the copy holds.
    return !mDirty && mFriendsOf == &user && user.IsLoggedOn() &&
           user.GetWorld().GetFriendsRevision() == mFriendsRevision;
}

bool SteamFriendsManager::IsFriendPlayingOnServer(const std::string& address, uint16_t port) {
    ProfileScope zone("Friend check - Dedicated", kZoneFile, __LINE__);
    if (address.empty() || port == 0) return false;
    Refresh();
    ProfileScope find("Friend check - FIND dedicated", kZoneFile, __LINE__);
    uint32_t parsed = 0;
    if (!mDedicatedTextProbe.Contains(TextFingerprint(address, port))) return false;
    return ParseIPv4(address, parsed) && mDedicatedProbe.Contains(ServerKey(parsed, port));
}

bool SteamFriendsManager::IsFriendPlayingHosted(const NetID& host) {
    ProfileScope zone("Friend check - Hosted", kZoneFile, __LINE__);
    if (host.GetKind() != NetID::STEAM) return false;
    Refresh();
    ProfileScope find("Friend check - FIND netid", kZoneFile, __LINE__);
    return mHostedProbe.Contains(host.GetSteamID());
}

bool SteamFriendsManager::IsInClan(const NetID& clan) {
    Refresh();
    if (clan.GetKind() != NetID::STEAM || mClans.empty()) return false;
    return mClanProbe.Contains(clan.GetSteamID());
}

void SteamFriendsManager::ListFriends(std::vector<cFriendEntry>& entries) const {
    ProfileScope zone("STEAM list friends", kZoneFile, __LINE__);
    StoreUserSession* user = User();
    if (!user) return;
    const bool session = mNetwork && mNetwork->IsNetworkSessionActive();
    const int count = user->GetFriendCount(kFriendFlags);
    for (int i = 0; i < count; ++i) {
        const uint64_t friendId = user->GetFriendByIndex(i, kFriendFlags);
        StoreGamePlayed game;
        if (!user->GetFriendGamePlayed(friendId, game) || !IsGameOfApp(game.gameId, kStoreAppId)) continue;
        cFriendEntry row;
        row.name = user->GetFriendPersonaName(friendId);
        row.netid = MakeStoreNetID(friendId);
        row.inparty = mParty && mParty->IsInAnyParty(row.netid);
        row.myparty = row.inparty && mParty->IsInMyParty(row.netid);
        if (session && mNetwork->GetClientObjectByNetID(row.netid)) {
            row.ingame = row.mygame = true;
        } else {
            row.ingame = game.ip != 0 && game.port != 0;
        }
        entries.push_back(std::move(row));
    }
}

std::unique_ptr<FriendsManager> CreateFriendsManager(bool dedicated, bool startedByClient, const Party* party,
                                                     const cNetworkManager* network) {
    if (dedicated) return std::make_unique<DedicatedFriendsManager>(startedByClient);
    return std::make_unique<SteamFriendsManager>(party, network);
}
