#pragma once
// The network manager's platform-transport object: the store's peer-to-peer transport
// (steamp2ptransport.h) plus everything else store-specific about a network session.
//
// It comes in two flavours, chosen with the process's (or set by a test):
// - the client's, over the signed-in store user (StoreUserSession): a joining client sends its
//   authentication message with a game-connection ticket when the server is a dedicated one,
//   offline too (its game server vouches for the players on its admin list); a client-hosted
//   server checks no ticket, admits every player whose connection it knows, and asks the store for
//   the configured group's officers to make those that came over its networking administrators;
// - the dedicated server's, over the store's game server (StoreGameServer): each ticket goes to
//   the game server, whose approval or denial decides; a group-only server admits members only;
//   officers of the group become administrators; the store is told the server's details and
//   who left. A store that does not answer within the connection time-out counts as a denial.
//
// A NetID counts as verified only after the store approved the player's ticket, or when the
// player's connection comes over the store's peer-to-peer networking from that NetID; the network
// manager grants the platform's administrator rights to verified identities only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "networklib/store/steamp2ptransport.h"
#include "platform/store/gameserver.h"
#include "transport/netid.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

class cNetworkClientObject2;
class cNetworkManager;
class cServerListing;
class StoreUserSession;

class cSteamPunchthrough : public SteamP2PTransport, private StoreGameServer::AuthListener {
public:
    static constexpr int kTicketBufferSize = 2048;
    // Milliseconds.
    using Clock = std::function<uint64_t()>;

    explicit cSteamPunchthrough(cNetworkManager& network);
    ~cSteamPunchthrough() override;

    // --- Which store it speaks to ---
    void SetDedicated(bool dedicated);
    bool IsDedicated() const { return mDedicated; }
    // The client's store user; the process's (GetStoreUser) unless set.
    void SetStoreUser(StoreUserSession* user) { mUser = user; }
    StoreUserSession* GetUser() const;
    // The dedicated server's game server; the process's unless set.
    void SetGameServer(StoreGameServer* server);
    StoreGameServer* GetGameServer() const;
    void SetClock(Clock clock) { mClock = std::move(clock); }

    // --- The platform-transport interface ---
    void AttachToPeer(RakNet::RakPeer* peer) override;
    void DetachFromPeer() override;
    // Every hosting tick: what the store's game server knows of the server and its players, told
    // again when it may have changed.
    void UpdateServerDetails();
    void OnClientDisconnected(const cNetworkClientObject2& client);
    void AdvertiseServer() { mAdvertised = true; }
    void LeaveServerLobby() {}
    void JoinServerLobby(uint64_t lobbyId, const cServerListing& listing) {}
    RakNet::SystemAddress GetSystemAddressForNetID(const NetID& netId) override;
    bool OnServerListingSent(const std::string& listingText) { return false; }
    void ReceiveAuthenticationBlob(const uint8_t* ticket, uint32_t length, const RakNet::RakNetGUID& guid,
                                   const RakNet::SystemAddress& address);
    bool ShouldAdvertiseServer() const;
    bool SendAuthenticationBlob(const cServerListing& listing, const std::string& host, uint16_t port);
    uint64_t GetServerLobbyID() const { return 0; }
    NetID GetLocalNetID() const;
    std::unique_ptr<SteamP2PSocket> CreateSocket() override;

    StoreP2PEndpoint* GetNetworking() override;
    void RunStoreCallbacks() override;

    // Per hosting tick: store answers overdue past the connection time-out count as denials, and
    // the socket's incoming-session cap follows the player limit.
    void Update();
    // The store vouched for the NetID the client of this connection claims.
    bool IsIdentityVerified(const RakNet::RakNetGUID& guid, const NetID& netId) const;

    // --- The store's answers ---
    void OnRequestClanOfficerList(bool success, bool ioFailure);
    void onAuthenticationApproved(uint64_t storeId, uint64_t ownerId);
    void onAuthenticationDenied(uint64_t storeId, int32_t reason, const std::string& text);
    void onUserGroupStatus(uint64_t user, uint64_t group, bool member, bool officer);

    bool IsGameConnectionInitiated() const { return mGameConnectionInitiated; }
    size_t GetPendingOfficerChecks() const { return mPendingOfficerChecks.size(); }

private:
    void OnClientApprove(uint64_t user, uint64_t owner) override { onAuthenticationApproved(user, owner); }
    void OnClientDeny(uint64_t user, int32_t reason, const std::string& text) override {
        onAuthenticationDenied(user, reason, text);
    }
    void OnClientGroupStatus(uint64_t user, uint64_t group, bool member, bool officer) override {
        onUserGroupStatus(user, group, member, officer);
    }

    void ReceiveOnClientHosted(cNetworkClientObject2& client, const RakNet::RakNetGUID& guid,
                               const RakNet::SystemAddress& address);
    void ReceiveOnDedicated(cNetworkClientObject2& client, const uint8_t* ticket, uint32_t length,
                            const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& address);
    // The game server started, is there and (with loggedOn) logged on.
    bool GameServerReady(bool loggedOn) const;
    bool IsSecondary() const;
    // The client of a store answer that may still be handled; null (logged) otherwise.
    cNetworkClientObject2* FindAnsweredClient(uint64_t storeId, const char* handler);
    // Waits for the store's answer about this connection until the connection time-out.
    void Wait(const RakNet::RakNetGUID& guid, uint64_t storeId);
    // A denial, or no answer in time: an open server admits the player unverified.
    void AdmitDenied(cNetworkClientObject2& client);
    uint64_t Now() const { return mClock(); }

    cNetworkManager& mNetwork;
    bool mDedicated;
    StoreUserSession* mUser = nullptr;
    StoreGameServer* mGameServer = nullptr;
    bool mGameServerSet = false;
    StoreGameServer* mListeningTo = nullptr;
    Clock mClock;

    // Client build.
    uint64_t mOfficerListCall = 0;
    std::vector<RakNet::RakNetGUID> mPendingOfficerChecks;
    bool mGameConnectionInitiated = false;
    uint32_t mGameServerAddress = 0;
    uint16_t mGameServerPort = 0;

    // Dedicated server build.
    bool mAdvertised = false;
    // What the store was last told of the server: after which listing refill and client change.
    bool mDetailsTold = false;
    uint32_t mDetailsListingMark = 0;
    uint32_t mToldClientsRevision = 0;
    struct Waiting {
        uint64_t storeId = 0;
        uint64_t deadline = 0;
    };
    std::map<RakNet::RakNetGUID, Waiting> mWaiting;

    // The store ids the store vouched for, by connection.
    std::map<RakNet::RakNetGUID, uint64_t> mVerified;
};
