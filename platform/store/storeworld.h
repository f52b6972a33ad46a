#pragma once
// The local store stand-in's view of its users: who exists (id and name), their friends, the
// groups with their members and officers, the secret that signs game-connection tickets and how
// long a ticket stays good, and the registry folder through which peer-to-peer endpoints find
// each other. All of it comes from one settings file:
//
//   [STORE]
//   user = 76561190000000001  ; the user signed in to the store client (none: nobody signed in)
//   secret = ...            ; no tickets are made or accepted without one
//   ticket_lifetime = 300   ; seconds
//   registry = /some/folder
//   steam_deck = false      ; true: the game runs on a Steam Deck (its pad and keys)
//   build_id = 1234         ; the application's build id (-1, the default: none)
//   beta = nightly          ; the beta branch the user is on (none by default)
//   china_launcher = false  ; true: the store client is the China launcher
//   stats = true            ; false: the user-statistics request fails
//   filter_text = true      ; false: the text filter does not start
//   [USER.76561190000000001]
//   name = Ada
//   friends = 76561190000000002, 76561190000000003
//   ignored = 76561190000000004  ; friends the user ignores (relationship 6)
//   cloud = true            ; false: the user switched the store's cloud off for the account
//   [GROUP.103582791400000001]
//   members = 76561190000000001, 76561190000000002
//   officers = 76561190000000001
//
// Several signed-in users may share one process (each a StoreUserSession over the same world).
// The workshop's items and the user's subscriptions come from the same file (ugcsettings.h).
//
// Tickets: user id, game-server id, application id, issue time and a random nonce, signed with
// HMAC-SHA256 under the secret. A ticket names the one game server it was made for.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/store/storesocial.h"
#include "platform/store/ugcsettings.h"

class StoreWorld {
public:
    static constexpr const char* kSettingsVariable = "GLR_STORE_SETTINGS";
    static constexpr size_t kTicketSize = 77;
    static constexpr int64_t kDefaultTicketLifetime = 300;

    enum class TicketCheck { kValid, kMalformed, kBadSignature, kOtherApp, kOtherServer, kExpired };
    // Seconds; the wall clock unless a test sets another.
    using Clock = std::function<int64_t()>;

    StoreWorld();

    bool Load(const std::string& path);
    bool LoadText(const std::string& text);
    void SetClock(Clock clock) { mClock = std::move(clock); }
    int64_t Now() const { return mClock(); }

    bool HasSecret() const { return !mSecret.empty(); }
    // The user the store client runs for; 0 when the settings name none.
    uint64_t GetLocalUser() const { return mLocalUser; }
    int64_t GetTicketLifetime() const { return mTicketLifetime; }
    const std::string& GetRegistry() const { return mRegistry; }
    bool IsSteamDeck() const { return mSteamDeck; }
    int32_t GetAppBuildId() const { return mAppBuildId; }
    const std::string& GetBetaName() const { return mBetaName; }
    bool IsChinaLauncher() const { return mChinaLauncher; }
    bool StatsAvailable() const { return mStatsAvailable; }
    bool FilterTextAvailable() const { return mFilterTextAvailable; }

    bool HasUser(uint64_t user) const { return mUsers.count(user) != 0; }
    std::string GetUserName(uint64_t user) const;
    std::vector<uint64_t> GetFriends(uint64_t user) const;
    // The friends the store flags select: friends (0x04) first, then ignored friends (0x400).
    int GetFriendCount(uint64_t user, int flags) const;
    // 0 past the end.
    uint64_t GetFriendByIndex(uint64_t user, int index, int flags) const;
    // 3 friend, 6 ignored friend, 0 none.
    int GetFriendRelationship(uint64_t user, uint64_t other) const;
    // Moves on whenever any user's friends may have changed: a copy of the friend lists taken at
    // one revision answers for the store while the revision stays the same.
    uint64_t GetFriendsRevision() const { return mFriendsRevision; }
    // The groups the user is a member or an officer of, ascending.
    std::vector<uint64_t> GetUserGroups(uint64_t user) const;
    bool IsCloudEnabledForAccount(uint64_t user) const;
    bool IsGroupMember(uint64_t user, uint64_t group) const;
    bool IsGroupOfficer(uint64_t user, uint64_t group) const;
    std::vector<uint64_t> GetGroupOfficers(uint64_t group) const;

    // Writes a ticket of the user for the game server into out; its length, or 0 without a
    // secret, for an unknown user or when out is too small.
    size_t MakeTicket(uint64_t user, uint64_t gameServer, uint32_t appId, uint8_t* out, size_t size) const;
    // The ticket's user, nonce and issue time are read only when it is not malformed.
    TicketCheck CheckTicket(const uint8_t* ticket, size_t length, uint64_t gameServer, uint32_t appId, uint64_t& user,
                            std::string& nonce, int64_t& issued) const;

    const LocalUGCSettings& GetUGC() const { return mUGC; }

    // What users announce to their friends; shared by every user of the process.
    void SetRichPresence(uint64_t user, const std::string& key, const std::string& value);
    std::map<std::string, std::string> GetRichPresence(uint64_t user) const;
    // One value, or the key at a place in key order; empty when there is none.
    std::string GetRichPresenceValue(uint64_t user, const std::string& key) const;
    std::string GetRichPresenceKey(uint64_t user, int index) const;
    int GetRichPresenceKeyCount(uint64_t user) const;

    // The world of the process: loaded once from the file named by GLR_STORE_SETTINGS, else set
    // by a test; null without either.
    // Lobbies, games played and the callbacks owed to each user.
    StoreSocial& GetSocial() const { return mSocial; }

    static StoreWorld* Process();
    static void SetProcess(StoreWorld* world);
    // True when GLR_STORE_SETTINGS names a file that cannot be read: the store client is not
    // running (no file named means a process without a store).
    static bool ProcessSettingsUnreadable();

private:
    struct User {
        std::string name;
        std::vector<uint64_t> friends;
        std::vector<uint64_t> ignored;
        bool cloud = true;
    };
    struct Group {
        std::vector<uint64_t> members;
        std::vector<uint64_t> officers;
    };

    std::string mSecret;
    uint64_t mLocalUser = 0;
    uint64_t mFriendsRevision = 0;
    int64_t mTicketLifetime = kDefaultTicketLifetime;
    std::string mRegistry;
    bool mSteamDeck = false;
    int32_t mAppBuildId = -1;
    std::string mBetaName;
    bool mChinaLauncher = false;
    bool mStatsAvailable = true;
    bool mFilterTextAvailable = true;
    std::map<uint64_t, User> mUsers;
    std::map<uint64_t, Group> mGroups;
    LocalUGCSettings mUGC;
    Clock mClock;
    mutable std::mutex mPresenceLock;
    std::map<uint64_t, std::map<std::string, std::string>> mPresence;
    mutable StoreSocial mSocial;
};
