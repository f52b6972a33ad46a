#pragma once
// A user signed in to the local store stand-in: what the client's user, friends and networking
// interfaces answer for that user. Identity, name, friends and groups come from the world's
// settings; game-connection tickets are signed by the world; rich presence is shared through
// the world; networking is a peer-to-peer endpoint under the user's id. Several sessions may
// live in one process, each its own user. Call results (the group officer list) and networking
// callbacks wait for RunCallbacks, on the caller's thread, as the store delivers them.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/storep2p.h"
#include "platform/store/storeremotestorage.h"
#include "platform/store/storesocial.h"
#include "platform/store/storeworld.h"
#include "systemlib/storeplatform.h"

class StoreUserSession : public StoreUser {
public:
    // Answer of a pending call: success is the store's, ioFailure that no answer came.
    using CallResult = std::function<void(bool success, bool ioFailure)>;

    // Signed in when the world knows the user; the networking endpoint opens with it.
    StoreUserSession(StoreWorld& world, uint64_t userId);
    ~StoreUserSession() override = default;

    uint64_t GetUserId() override { return mSignedIn ? mUserId : 0; }
    bool IsLoggedOn() override { return mSignedIn; }
    StoreWorld& GetWorld() const { return mWorld; }
    std::string GetPersonaName() const { return mWorld.GetUserName(mUserId); }

    // --- User ---
    // A ticket for the game server into blob; its length, 0 when none can be made.
    int InitiateGameConnection(void* blob, int size, uint64_t gameServer, uint32_t ip, uint16_t port, bool secure);
    void TerminateGameConnection(uint32_t ip, uint16_t port);
    int GetInitiatedConnections() const { return mInitiated; }
    int GetTerminatedConnections() const { return mTerminated; }

    // --- Friends ---
    // The handle of the call; the answer comes with a later RunCallbacks.
    uint64_t RequestClanOfficerList(uint64_t group, CallResult done);
    void CancelCall(uint64_t handle);
    int GetOfficerListRequests() const { return mOfficerListRequests; }
    int GetClanOfficerCount(uint64_t group) const;
    uint64_t GetClanOfficerByIndex(uint64_t group, int index) const;
    int GetFriendCount() const;
    uint64_t GetFriendByIndex(int index) const;
    void RequestFriendRichPresence(uint64_t friendId) { mPresenceRequests.push_back(friendId); }
    const std::vector<uint64_t>& GetPresenceRequests() const { return mPresenceRequests; }
    bool SetRichPresence(const std::string& key, const std::string& value);
    // Every SetRichPresence in order, for tests of what was sent.
    const std::vector<std::pair<std::string, std::string>>& GetPresenceSent() const { return mPresenceSent; }
    // The store's list of users the signed-in user played with (its recent players).
    void SetPlayedWith(uint64_t otherUser) { mPlayedWith.push_back(otherUser); }
    const std::vector<uint64_t>& GetPlayedWith() const { return mPlayedWith; }
    int GetFriendRichPresenceKeyCount(uint64_t friendId) const;
    std::string GetFriendRichPresenceKeyByIndex(uint64_t friendId, int index) const;
    std::string GetFriendRichPresence(uint64_t friendId, const std::string& key) const;

    // --- Networking ---
    StoreP2PEndpoint& GetNetworking() { return mNetworking; }

    // --- Web authentication tickets (storeuser_tickets.cpp) ---
    // A ticket that proves the user to the game's web services: written into buffer at once
    // (length gets its size, 0 when none could be made), its answer (callback 163) delivered with
    // the next RunCallbacks, failed when no ticket was made (a world without a secret). Returns
    // the ticket's handle, never 0 while signed in; 0 and no answer otherwise.
    uint32_t GetAuthSessionTicket(void* buffer, int size, uint32_t* length);
    // The ticket is no longer good, and an answer still waiting for it is dropped.
    void CancelAuthTicket(uint32_t handle);
    bool IsAuthTicketActive(uint32_t handle) const;
    // (handle, ok): the store's answer to a ticket request.
    using AuthTicketCallback = std::function<void(uint32_t handle, bool ok)>;
    void RegisterAuthTicketResponse(AuthTicketCallback callback) { mAuthTicketCallback = std::move(callback); }

    // --- Join requests (storeuser_tickets.cpp) ---
    // The store client asks the game to join a server (callback 332: its address and password)
    // or a friend's game (callback 337: the friend and the connect text of its rich presence).
    // Null when the store delivered the callback without its data.
    struct JoinServerRequest {
        std::string server;
        std::string password;
    };
    struct RichPresenceJoinRequest {
        uint64_t friendId = 0;
        std::string connect;
    };
    using JoinServerCallback = std::function<void(const JoinServerRequest*)>;
    using RichPresenceJoinCallback = std::function<void(const RichPresenceJoinRequest*)>;
    void RegisterJoinServerRequested(JoinServerCallback callback) { mJoinServerCallback = std::move(callback); }
    void RegisterRichPresenceJoinRequested(RichPresenceJoinCallback callback) {
        mRichPresenceJoinCallback = std::move(callback);
    }
    // What the user chose in the store client (a test, or a tool); nullopt: no data. Delivered
    // with the next RunCallbacks.
    void PostJoinServerRequest(std::optional<JoinServerRequest> request);
    void PostRichPresenceJoinRequest(std::optional<RichPresenceJoinRequest> request);

    // --- Social: friends, games, groups, lobbies and the store's callbacks (storeuser_social.cpp)
    using CallbackListener = std::function<void(const StoreCallbackRecord&)>;
    // One listener per callback id, called by RunCallbacks; registering again replaces it.
    void RegisterCallback(int32_t id, CallbackListener listener);
    void UnregisterCallback(int32_t id);
    bool IsCallbackRegistered(int32_t id) const { return mListeners.count(id) != 0; }
    // The friends the flags select (0x04 friends, 0x400 ignored friends).
    int GetFriendCount(int flags) const;
    uint64_t GetFriendByIndex(int index, int flags) const;
    // 3 friend, 6 ignored friend, 0 none.
    int GetFriendRelationship(uint64_t other) const;
    std::string GetFriendPersonaName(uint64_t other) const { return mWorld.GetUserName(other); }
    // False when the friend plays nothing.
    bool GetFriendGamePlayed(uint64_t other, StoreGamePlayed& game) const;
    // What the user plays, for the friends to see (ip in host order; 0 outside a server).
    void SetGamePlayed(uint32_t appId, uint32_t ip, uint16_t port);
    int GetClanCount() const;
    uint64_t GetClanByIndex(int index) const;
    void CreateLobby(int maxMembers);
    void JoinLobby(uint64_t lobby);
    void LeaveLobby(uint64_t lobby);
    bool InviteUserToLobby(uint64_t lobby, uint64_t invitee);
    int GetNumLobbyMembers(uint64_t lobby) const;
    uint64_t GetLobbyMemberByIndex(uint64_t lobby, int index) const;
    bool SendLobbyChatMsg(uint64_t lobby, const void* data, int length);
    int GetLobbyChatEntry(uint64_t lobby, uint32_t chatId, uint64_t* sender, void* buffer, int size) const;
    void SetLobbyGameServer(uint64_t lobby, uint32_t ip, uint16_t port, uint64_t server);
    StoreRemoteStorage& GetRemoteStorage() { return mRemoteStorage; }

    void RunCallbacks();

private:
    struct Call {
        uint64_t group;
        CallResult done;
    };

    StoreWorld& mWorld;
    uint64_t mUserId;
    bool mSignedIn;
    int mInitiated = 0;
    int mTerminated = 0;
    int mOfficerListRequests = 0;
    uint64_t mNextCall = 1;
    std::map<uint64_t, Call> mCalls;
    std::vector<uint64_t> mPresenceRequests;
    std::vector<std::pair<std::string, std::string>> mPresenceSent;
    std::vector<uint64_t> mPlayedWith;
    StoreP2PEndpoint mNetworking;

    void RunTicketAndJoinCallbacks();
    uint32_t mNextTicket = 1;
    std::vector<uint32_t> mActiveTickets;
    std::vector<std::pair<uint32_t, bool>> mTicketAnswers;
    AuthTicketCallback mAuthTicketCallback;
    std::vector<std::optional<JoinServerRequest>> mJoinServerRequests;
    std::vector<std::optional<RichPresenceJoinRequest>> mRichPresenceJoinRequests;
    JoinServerCallback mJoinServerCallback;
    RichPresenceJoinCallback mRichPresenceJoinCallback;

    std::map<int32_t, CallbackListener> mListeners;
    StoreRemoteStorage mRemoteStorage{mWorld, mUserId};

    void DeliverSocialCallbacks();
};
