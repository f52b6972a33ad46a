#include "platform/store/storeworld.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "systemlib/inifile.h"
#include "systemlib/storeplatform.h"
#include "systemlib/securerandom.h"
#include "util/hmacsha256.h"

namespace {

constexpr uint8_t kTicketVersion = 1;
constexpr size_t kNonceSize = 16;
constexpr size_t kSignedSize = StoreWorld::kTicketSize - kHmacSha256Size;

void PutBig(uint8_t*& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) *out++ = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetBig(const uint8_t*& in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | *in++;
    return value;
}

// A section name "<prefix><decimal id>"; 0 when it is not one.
uint64_t SectionId(const char* section, const char* prefix) {
    const size_t length = std::strlen(prefix);
    if (std::strncmp(section, prefix, length) != 0) return 0;
    char* end = nullptr;
    const unsigned long long id = std::strtoull(section + length, &end, 10);
    return end && *end == '\0' ? id : 0;
}

bool Contains(const std::vector<uint64_t>& ids, uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Equal without telling how far: a forger learns nothing from the time a refusal takes.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t length) {
    uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

std::atomic<StoreWorld*> gProcessWorld{nullptr};

}  // namespace

StoreWorld::StoreWorld() : mClock([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

bool StoreWorld::Load(const std::string& path) {
    IniFile ini;
    if (!ini.Load(path)) return false;
    std::string text;
    if (ini.SaveText(text) < 0) return false;
    return LoadText(text);
}

bool StoreWorld::LoadText(const std::string& text) {
    IniFile ini;
    if (ini.LoadData(text) < 0) return false;
    mSecret = ini.GetValue("STORE", "secret", "");
    // A plain decimal id or nobody: a mistyped id must not sign in someone else.
    mLocalUser = SectionId(ini.GetValue("STORE", "user", ""), "");
    mTicketLifetime = ini.GetLongValue("STORE", "ticket_lifetime", kDefaultTicketLifetime);
    if (mTicketLifetime <= 0) mTicketLifetime = kDefaultTicketLifetime;
    mRegistry = ini.GetValue("STORE", "registry", "");
    mSteamDeck = ini.GetBoolValue("STORE", "steam_deck", false);
    mAppBuildId = static_cast<int32_t>(ini.GetLongValue("STORE", "build_id", -1));
    mBetaName = ini.GetValue("STORE", "beta", "");
    mChinaLauncher = ini.GetBoolValue("STORE", "china_launcher", false);
    mStatsAvailable = ini.GetBoolValue("STORE", "stats", true);
    mFilterTextAvailable = ini.GetBoolValue("STORE", "filter_text", true);
    if (!mRegistry.empty() && mRegistry.back() != '/') mRegistry += '/';
    mUsers.clear();
    ++mFriendsRevision;
    mGroups.clear();
    mUGC = ReadUGCSettings(ini, kStoreAppId);
    IniFile::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        if (const uint64_t id = SectionId(section.pItem, "USER.")) {
            User& user = mUsers[id];
            user.name = ini.GetValue(section.pItem, "name", "");
            user.friends = ParseStoreIdList(ini.GetValue(section.pItem, "friends", ""));
            user.ignored = ParseStoreIdList(ini.GetValue(section.pItem, "ignored", ""));
            user.cloud = ini.GetBoolValue(section.pItem, "cloud", true);
        } else if (const uint64_t group = SectionId(section.pItem, "GROUP.")) {
            Group& entry = mGroups[group];
            entry.members = ParseStoreIdList(ini.GetValue(section.pItem, "members", ""));
            entry.officers = ParseStoreIdList(ini.GetValue(section.pItem, "officers", ""));
        }
    }
    return true;
}

std::string StoreWorld::GetUserName(uint64_t user) const {
    auto found = mUsers.find(user);
    return found == mUsers.end() ? std::string() : found->second.name;
}

std::vector<uint64_t> StoreWorld::GetFriends(uint64_t user) const {
    auto found = mUsers.find(user);
    return found == mUsers.end() ? std::vector<uint64_t>() : found->second.friends;
}

int StoreWorld::GetFriendCount(uint64_t user, int flags) const {
    auto found = mUsers.find(user);
    if (found == mUsers.end()) return 0;
    size_t count = 0;
    if (flags & 0x04) count += found->second.friends.size();
    if (flags & 0x400) count += found->second.ignored.size();
    return static_cast<int>(count);
}

uint64_t StoreWorld::GetFriendByIndex(uint64_t user, int index, int flags) const {
    auto found = mUsers.find(user);
    if (found == mUsers.end() || index < 0) return 0;
    size_t at = static_cast<size_t>(index);
    for (const auto* list : {&found->second.friends, &found->second.ignored}) {
        const bool selected = list == &found->second.friends ? (flags & 0x04) != 0 : (flags & 0x400) != 0;
        if (!selected) continue;
        if (at < list->size()) return (*list)[at];
        at -= list->size();
    }
    return 0;
}

int StoreWorld::GetFriendRelationship(uint64_t user, uint64_t other) const {
    auto found = mUsers.find(user);
    if (found == mUsers.end()) return 0;
    if (Contains(found->second.friends, other)) return 3;
    if (Contains(found->second.ignored, other)) return 6;
    return 0;
}

std::vector<uint64_t> StoreWorld::GetUserGroups(uint64_t user) const {
    std::vector<uint64_t> groups;
    for (const auto& [id, group] : mGroups)
        if (Contains(group.members, user) || Contains(group.officers, user)) groups.push_back(id);
    return groups;
}

bool StoreWorld::IsCloudEnabledForAccount(uint64_t user) const {
    auto found = mUsers.find(user);
    return found != mUsers.end() && found->second.cloud;
}

bool StoreWorld::IsGroupMember(uint64_t user, uint64_t group) const {
    auto found = mGroups.find(group);
    return found != mGroups.end() && (Contains(found->second.members, user) || Contains(found->second.officers, user));
}

bool StoreWorld::IsGroupOfficer(uint64_t user, uint64_t group) const {
    auto found = mGroups.find(group);
    return found != mGroups.end() && Contains(found->second.officers, user);
}

std::vector<uint64_t> StoreWorld::GetGroupOfficers(uint64_t group) const {
    auto found = mGroups.find(group);
    return found == mGroups.end() ? std::vector<uint64_t>() : found->second.officers;
}

size_t StoreWorld::MakeTicket(uint64_t user, uint64_t gameServer, uint32_t appId, uint8_t* out, size_t size) const {
    if (mSecret.empty() || !HasUser(user) || !out || size < kTicketSize) return 0;
    uint8_t nonce[kNonceSize];
    if (!SecureRandomBytes(nonce, sizeof nonce)) return 0;
    uint8_t* p = out;
    *p++ = kTicketVersion;
    PutBig(p, user, 8);
    PutBig(p, gameServer, 8);
    PutBig(p, appId, 4);
    PutBig(p, static_cast<uint64_t>(Now()), 8);
    std::memcpy(p, nonce, kNonceSize);
    p += kNonceSize;
    HmacSha256(mSecret.data(), mSecret.size(), out, kSignedSize, p);
    return kTicketSize;
}

StoreWorld::TicketCheck StoreWorld::CheckTicket(const uint8_t* ticket, size_t length, uint64_t gameServer,
                                                uint32_t appId, uint64_t& user, std::string& nonce,
                                                int64_t& issued) const {
    if (!ticket || length != kTicketSize || ticket[0] != kTicketVersion) return TicketCheck::kMalformed;
    if (mSecret.empty()) return TicketCheck::kBadSignature;
    uint8_t expected[kHmacSha256Size];
    HmacSha256(mSecret.data(), mSecret.size(), ticket, kSignedSize, expected);
    if (!SameBytes(expected, ticket + kSignedSize, kHmacSha256Size)) return TicketCheck::kBadSignature;
    const uint8_t* p = ticket + 1;
    user = GetBig(p, 8);
    const uint64_t server = GetBig(p, 8);
    const uint32_t app = static_cast<uint32_t>(GetBig(p, 4));
    issued = static_cast<int64_t>(GetBig(p, 8));
    nonce.assign(reinterpret_cast<const char*>(p), kNonceSize);
    if (app != appId) return TicketCheck::kOtherApp;
    if (server != gameServer) return TicketCheck::kOtherServer;
    const int64_t age = Now() - issued;
    // A ticket from the future is as good as a stale one: both say the clock was tampered with.
    if (age < -mTicketLifetime || age > mTicketLifetime) return TicketCheck::kExpired;
    return TicketCheck::kValid;
}

void StoreWorld::SetRichPresence(uint64_t user, const std::string& key, const std::string& value) {
    std::lock_guard lock(mPresenceLock);
    if (value.empty())
        mPresence[user].erase(key);
    else
        mPresence[user][key] = value;
}

std::map<std::string, std::string> StoreWorld::GetRichPresence(uint64_t user) const {
    std::lock_guard lock(mPresenceLock);
    auto found = mPresence.find(user);
    return found == mPresence.end() ? std::map<std::string, std::string>() : found->second;
}

std::string StoreWorld::GetRichPresenceValue(uint64_t user, const std::string& key) const {
    std::lock_guard lock(mPresenceLock);
    auto found = mPresence.find(user);
    if (found == mPresence.end()) return std::string();
    auto value = found->second.find(key);
    return value == found->second.end() ? std::string() : value->second;
}

std::string StoreWorld::GetRichPresenceKey(uint64_t user, int index) const {
    std::lock_guard lock(mPresenceLock);
    auto found = mPresence.find(user);
    if (found == mPresence.end() || index < 0 || static_cast<size_t>(index) >= found->second.size())
        return std::string();
    return std::next(found->second.begin(), index)->first;
}

int StoreWorld::GetRichPresenceKeyCount(uint64_t user) const {
    std::lock_guard lock(mPresenceLock);
    auto found = mPresence.find(user);
    return found == mPresence.end() ? 0 : static_cast<int>(found->second.size());
}

namespace {
struct LoadedProcessWorld {
    StoreWorld* world = nullptr;
    bool unreadable = false;
};

const LoadedProcessWorld& LoadProcessWorld() {
    static const LoadedProcessWorld loaded = []() -> LoadedProcessWorld {
        const char* path = std::getenv(StoreWorld::kSettingsVariable);
        if (!path || !*path) return {};
        auto world = std::make_unique<StoreWorld>();
        if (!world->Load(path)) return {nullptr, true};
        return {world.release(), false};
    }();
    return loaded;
}
}  // namespace

bool StoreWorld::ProcessSettingsUnreadable() { return !gProcessWorld.load() && LoadProcessWorld().unreadable; }

StoreWorld* StoreWorld::Process() {
    if (StoreWorld* world = gProcessWorld.load()) return world;
    return LoadProcessWorld().world;
}

void StoreWorld::SetProcess(StoreWorld* world) { gProcessWorld = world; }
