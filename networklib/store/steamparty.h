#pragma once
// The client's party, on the store's lobbies: a private lobby of at most three members. Members
// announce the party to their friends through the rich presence key "party" (the lobby id in
// decimal). The party is created by the first invite and becomes joined when a second member is
// in; a party that shrinks to one member is left. The scripts drive it through TheNet and hear of
// it through the global functions "Networking_PartyInvite", "Networking_PartyChanged",
// "Networking_PartyServer", "Networking_JoinedParty", "Networking_LeftParty" and
// "Networking_PartyChat".
//
// Everything runs on the thread of the game update: the store's callbacks arrive with the
// user's RunCallbacks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "networklib/store/party.h"

class cNetworkManager;
class StoreUserSession;
struct StoreCallbackRecord;

class SteamParty : public Party {
public:
    static constexpr int kMaxMembers = 3;
    static constexpr size_t kMaxChatHistory = 50;
    static constexpr int kChatBufferSize = 256;
    // Calls the named global with the arguments the pusher leaves on the stack (it answers how many).
    using EventCaller = std::function<void(const char* name, const std::function<int(lua_State*)>& pushArgs)>;

    // user: the store user (the process's when null); network: the session the rows and the
    // events are asked of (may be null).
    explicit SteamParty(StoreUserSession* user = nullptr, cNetworkManager* network = nullptr);
    ~SteamParty() override;
    SteamParty(const SteamParty&) = delete;
    SteamParty& operator=(const SteamParty&) = delete;

    // Where the events go; by default the network manager's simulation.
    void SetEventCaller(EventCaller caller) { mCallEvent = std::move(caller); }

    void InviteToParty(const NetID& member) override;
    void JoinParty(const std::string& partyId) override;
    void LeaveParty() override;
    void SetPartyServer(const std::string& address, uint16_t port) override;
    void PartyChat(const std::string& text) override;
    bool IsInParty() const override;
    bool IsInAnyParty(const NetID& person) const override;
    bool IsInMyParty(const NetID& person) const override;
    int GetPartyMemberCount() const override;
    void GetPartyMembers(std::vector<cFriendEntry>& entries) const override;

    uint64_t GetLobby() const { return mLobby; }
    const std::string& GetPublished() const { return mPublished; }
    size_t GetPendingInviteCount() const { return mPendingInvites.size(); }
    const std::vector<ChatEntry>& GetChatHistory() const { return mChatHistory; }

private:
    bool InLobby() const;
    void Publish();
    void CreateParty();
    void ClearPendingInvites();
    // True when the party was left because it has one member or none.
    bool LeaveWhenAlone();
    void Event(const char* name, const std::function<int(lua_State*)>& pushArgs = {});

    void OnLobbyCreated(const StoreCallbackRecord& record);
    void OnLobbyEnter(const StoreCallbackRecord& record);
    void OnLobbyChatUpdate(const StoreCallbackRecord& record);
    void OnLobbyInvite(const StoreCallbackRecord& record);
    void OnJoinRequested(const StoreCallbackRecord& record);
    void OnLobbyKicked(const StoreCallbackRecord& record);
    void OnLobbyGameCreated(const StoreCallbackRecord& record);
    void OnLobbyChatMsg(const StoreCallbackRecord& record);

    StoreUserSession* mUser;
    cNetworkManager* mNetwork;
    EventCaller mCallEvent;
    uint64_t mLobby = 0;
    std::vector<NetID> mPendingInvites;
    std::string mPublished;
    char mChatBuffer[kChatBufferSize] = {};
};

// The network manager's party: the base (nothing) on the dedicated server, else the store's.
std::unique_ptr<Party> CreateParty(bool dedicated, cNetworkManager* network);
