#pragma once
// The social side of the local store stand-in, shared by every session of one world: the lobbies
// (private groups of a few users with a member limit, a chat and a game server), what each user
// plays, and the callbacks the store owes each user. Whatever one session does that another must
// hear of is posted to that user's inbox; the user's session takes its inbox with RunCallbacks,
// on its own thread, in the order posted.
//
// Lobby ids are store ids of account type chat (8) with the lobby flag in the instance field.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One callback as the store delivers it; which fields mean something depends on the id.
struct StoreCallbackRecord {
    enum Id : int32_t {
        kLobbyInvite = 503,          // user: the inviter; lobby; gameId
        kLobbyEnter = 504,           // lobby; result: the enter response (1 success)
        kLobbyChatUpdate = 506,      // lobby; user: the member changed; changer; flags
        kLobbyChatMsg = 507,         // lobby; user: the sender; chatId
        kLobbyGameCreated = 509,     // lobby; ip (host order); port; server
        kLobbyKicked = 512,          // lobby; changer: who removed the user
        kLobbyCreated = 513,         // lobby (0 on failure); result (1 OK)
        kGameLobbyJoinRequested = 333,  // lobby; user: the friend whose invitation was accepted
        kLocalFileChange = 1333,     // nothing: the changes wait at the remote storage
    };
    // Member change flags of kLobbyChatUpdate.
    enum ChatMemberState : uint32_t { kEntered = 1, kLeft = 2, kDisconnected = 4, kKicked = 8, kBanned = 16 };
    enum EnterResponse : uint32_t { kEnterSuccess = 1, kEnterDoesntExist = 2, kEnterFull = 4 };

    int32_t id = 0;
    uint64_t lobby = 0;
    uint64_t user = 0;
    uint64_t changer = 0;
    uint64_t server = 0;
    uint64_t gameId = 0;
    uint32_t result = 0;
    uint32_t flags = 0;
    uint32_t chatId = 0;
    uint32_t ip = 0;
    uint16_t port = 0;
};

// What a user plays, as friends see it.
struct StoreGamePlayed {
    uint64_t gameId = 0;  // the application id in the low 24 bits
    uint32_t ip = 0;      // host order; 0 outside a server
    uint16_t port = 0;
    uint64_t lobby = 0;
};

// Whether a game id (application id in the low 24 bits) names the application.
inline bool IsGameOfApp(uint64_t gameId, uint32_t appId) { return (gameId & 0xFFFFFFu) == (appId & 0xFFFFFFu); }

// Store id helpers: the account type lives in bits 52 to 55, the instance in bits 32 to 51.
inline constexpr uint32_t kStoreAccountIndividual = 1;
inline constexpr uint32_t kStoreAccountClan = 7;
inline constexpr uint32_t kStoreAccountChat = 8;
inline constexpr uint32_t kStoreAccountConsoleUser = 9;
inline constexpr uint64_t kStoreLobbyInstanceFlag = 0x40000;
inline uint32_t StoreAccountType(uint64_t id) { return static_cast<uint32_t>(id >> 52) & 0xF; }
inline bool IsStoreLobbyId(uint64_t id) {
    return StoreAccountType(id) == kStoreAccountChat && ((id >> 32) & 0xFFFFF & kStoreLobbyInstanceFlag) != 0;
}

class StoreSocial {
public:
    static constexpr size_t kMaxChatMessage = 4096;

    // --- Callbacks ---------------------------------------------------------------------------
    void Post(uint64_t user, const StoreCallbackRecord& record);
    std::vector<StoreCallbackRecord> TakeInbox(uint64_t user);

    // --- Games played ------------------------------------------------------------------------
    void SetGamePlayed(uint64_t user, const StoreGamePlayed& game);
    void ClearGamePlayed(uint64_t user);
    // False when the user plays nothing.
    bool GetGamePlayed(uint64_t user, StoreGamePlayed& game) const;

    // --- Lobbies -----------------------------------------------------------------------------
    // The owner gets 513, then enters (504). A limit below 1 fails (513 with result 2).
    void CreateLobby(uint64_t owner, int maxMembers);
    // 504 to the user; 506 (entered) to the members already there.
    void JoinLobby(uint64_t user, uint64_t lobby);
    // 506 (left) to the members who stay; an empty lobby is gone.
    void LeaveLobby(uint64_t user, uint64_t lobby);
    // 512 to the member, 506 (kicked) to the others.
    void KickFromLobby(uint64_t changer, uint64_t lobby, uint64_t member);
    // 503 to the invitee; false unless the inviter is a member of the lobby.
    bool InviteUserToLobby(uint64_t inviter, uint64_t lobby, uint64_t invitee, uint64_t gameId);
    // The user accepts a friend's invitation in the store's overlay (333 to the user).
    void AcceptInvitationInOverlay(uint64_t user, uint64_t lobby, uint64_t inviter);
    int GetNumLobbyMembers(uint64_t lobby) const;
    uint64_t GetLobbyMemberByIndex(uint64_t lobby, int index) const;
    // 507 to every member, the sender included; false unless the sender is a member.
    bool SendLobbyChatMsg(uint64_t sender, uint64_t lobby, const void* data, int length);
    // Copies at most size bytes of the entry; the bytes copied (0 for no such entry).
    int GetLobbyChatEntry(uint64_t lobby, uint32_t chatId, uint64_t* sender, void* buffer, int size) const;
    // 509 to every member; nothing unless the setter is a member.
    void SetLobbyGameServer(uint64_t setter, uint64_t lobby, uint32_t ip, uint16_t port, uint64_t server);
    // Test support: how many lobbies exist, and a lobby's member limit (0 when none).
    size_t GetLobbyCount() const;
    int GetLobbyLimit(uint64_t lobby) const;

private:
    struct Lobby {
        int limit = 0;
        std::vector<uint64_t> members;
        std::vector<std::pair<uint64_t, std::string>> chat;
    };
    // Under mLock.
    void PostLocked(uint64_t user, const StoreCallbackRecord& record);
    void PostToMembers(const Lobby& lobby, const StoreCallbackRecord& record, uint64_t except);
    void RemoveMember(uint64_t lobby, uint64_t member, uint64_t changer, uint32_t flags);

    mutable std::mutex mLock;
    std::map<uint64_t, std::vector<StoreCallbackRecord>> mInboxes;
    std::map<uint64_t, StoreGamePlayed> mGames;
    std::map<uint64_t, Lobby> mLobbies;
    uint32_t mNextLobby = 1;
};
