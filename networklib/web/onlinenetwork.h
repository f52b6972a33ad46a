#pragma once
// What the online services (account, lobby, server browser, lobby registration, inventory) ask
// of the network manager: its state and the few operations they call on it. The network manager
// installs itself at start-up; until then, and in a program without one, the default answers
// as a process that is offline, hosts nothing and joins nothing. Tests install fakes.
#include <cstdint>
#include <string>

#include "transport/raknettypes.h"

namespace RakNet {
class BitStream;
}

class cServerListing;
class NetLinkLines;
class NetworkPlatform;
class FriendsManager;

class OnlineNetwork {
public:
    // The network manager's search state: the online search, a LAN search, and a LAN search for
    // offline servers only.
    enum SearchState : int32_t { kOnlineSearch = 0, kLanSearch = 2, kLanOfflineSearch = 3 };
    // The reason a joining client's connection is closed with when its game session token fails.
    static constexpr uint8_t ID_GLR_GAME_SESSION_AUTH_FAILED = 148;
    // The reason a joining client is told to try again with: the host takes no one just now.
    static constexpr uint8_t ID_GLR_INCOMING_CONNECTIONS_DISABLED = 152;

    virtual ~OnlineNetwork() = default;

    // --- State -------------------------------------------------------------------------------
    virtual bool IsServer() const { return false; }
    virtual bool IsInNetworkGame() const { return false; }
    // Hosting, or joined or joining a server.
    virtual bool IsNetworkSessionActive() const { return false; }
    virtual bool IsOnlineMode() const { return false; }
    virtual void SetOnlineMode(bool online) {}
    virtual int32_t GetSearchState() const { return kOnlineSearch; }
    virtual bool IsLANDebugging() const { return false; }
    virtual const NetworkPlatform& GetPlatform() const;
    virtual FriendsManager& GetFriendsManager();

    // --- Account and joining -----------------------------------------------------------------
    virtual void CancelPendingConnection() {}
    // The store client asks the game to join a server (its address and password), or a friend's
    // game (the connect text of the friend's rich presence).
    virtual void OnDirectJoinRequested(const std::string& address, const std::string& password) {}
    virtual void OnRichPresenceJoinRequested(const std::string& connection) {}
    virtual void PushNetworkDisconnectEvent(const std::string& reason, bool reset) {}
    // The answer to a game session token request for a server (checked against the pending
    // connection).
    virtual void OnGameSessionToken(const std::string& token, const std::string& server) {}
    // Sends the one-byte reason to the connection and closes it.
    virtual void CloseConnectionWithReason(const RakNet::RakNetGUID& connection, uint8_t reason) {}
    // A joining client's token was valid: admit it under that user id.
    virtual void OnValidateGameSessionToken(const RakNet::RakNetGUID& connection, const std::string& userId,
                                            const std::string& token) {}
    // The account service's answers about a joining client's game session token. It confirmed the
    // token for this host, naming its user: the client is admitted under that user id.
    virtual void OnGameSessionTokenConfirmed(const RakNet::RakNetGUID& connection, const std::string& userId,
                                             const std::string& token) {
        OnValidateGameSessionToken(connection, userId, token);
    }
    // It refused the token, or the client sent none: the connection is closed with
    // ID_GLR_GAME_SESSION_AUTH_FAILED, and the host holds it against the client's source.
    virtual void OnGameSessionTokenRefused(const RakNet::RakNetGUID& connection) {
        CloseConnectionWithReason(connection, ID_GLR_GAME_SESSION_AUTH_FAILED);
    }
    // Its answer said nothing of the token (none came, a server error, an answer that cannot be
    // read): the client is told to try again, and nothing is held against it.
    virtual void OnGameSessionTokenUnchecked(const RakNet::RakNetGUID& connection) {
        CloseConnectionWithReason(connection, ID_GLR_INCOMING_CONNECTIONS_DISABLED);
    }
    // Where the lines about a joining client's connection go while it is not a player yet
    // (networklib/networklog.h); null: written at once.
    virtual NetLinkLines* GetLinkLines() { return nullptr; }
    // A dedicated server's scripts: calls the global with no arguments and no results (nothing
    // without scripts).
    virtual void CallScriptGlobal(const char* name) {}
    // Sends the signal of the process's prefix and the suffix to the client that started this
    // server; nothing without a prefix.
    virtual void SignalSupervisor(const char* suffix) {}

    // --- Listings ------------------------------------------------------------------------------
    // The unconnected peer that pings listed servers runs.
    virtual void StartOfflinePeer() {}
    // Pings the listing's server (the network manager queues it on the browser).
    virtual void OfflinePing(const cServerListing& listing) {}
    virtual bool HasPeer() const { return false; }
    // One unconnected ping on the game peer; false when it could not be sent.
    virtual bool Ping(const std::string& address, uint16_t port) { return false; }
    // The hosted game's own listing; false unless a running game is hosted with a peer.
    virtual bool BuildOwnServerListing(cServerListing& listing) { return false; }
    // Whether the own listing may have changed since the mark, which moves on: the network
    // manager refills its listing twice a second, and between refills there is nothing new to
    // tell anyone. Without a network manager every call may bring changes.
    virtual bool OwnListingRefreshedSince(uint32_t& mark) { return true; }
    // Rebuilds the LAN ping response (at once when forced).
    virtual void UpdateOfflinePingResponse(bool forced) {}
    virtual void SetPopupDialogDuringUpdateReason(const std::string& reason) {}
    // The store's game-server object gets the registered listing's JSON (it does nothing with it here).
    virtual void SetRegisteredListingJson(const std::string& json) {}
    // Calls the scripts' OnServerListingUpdated(row).
    virtual void OnServerListingUpdated(const std::string& row) {}

    // --- Inventory -----------------------------------------------------------------------------
    // The scripts' active festival event; empty when there is none or no scripts run.
    virtual std::string GetActiveFestivalEventName() { return std::string(); }
    // Calls the script global with one text and no result; nothing without scripts.
    virtual void CallScriptFunction(const char* name, const std::string& text) {}
    // Whether the user has a client object; its item-service token into token when it has.
    virtual bool FindClientToken(const std::string& userId, std::string& token) const { return false; }
    // The client's player listing gets the event level (nothing when the client is gone).
    virtual void SetClientEventLevel(const std::string& userId, int32_t level) {}
    // Ends a joining client's admission once its inventory checks are done.
    virtual void CompleteClientConnection(const std::string& userId) {}
    // Tells the host that the local player opened the item.
    virtual void SendItemOpened(uint64_t itemId) {}

    // --- Inventory between machines --------------------------------------------------------------
    enum class ClientSend { kSent, kRefused, kNoClient };
    // The local user's id as the host knows it (empty without a session).
    virtual std::string GetLocalUserID() const { return std::string(); }
    // A message to the host (high priority, reliable ordered, channel 0); false when refused.
    virtual bool SendToHost(const RakNet::BitStream& message) { return false; }
    // A message to the user's client the same way.
    virtual ClientSend SendToClient(const std::string& userId, const RakNet::BitStream& message) {
        return ClientSend::kNoClient;
    }
    // The event level of the client's player listing; false when the user has no client object.
    virtual bool GetClientEventLevel(const std::string& userId, uint16_t& level) const { return false; }
    // The user id of a connected client that has finished its setup; false for any other sender.
    virtual bool FindReadyClient(const RakNet::RakNetGUID& sender, std::string& userId) const { return false; }
    // Whether the user has a client object.
    virtual bool IsClientConnected(const std::string& userId) const { return false; }
    // Pushes the entity event to the user's player entity, when the user has one.
    virtual void PushClientPlayerEvent(const std::string& userId, const char* event) {}
    // Whether this machine has a local player taking part in item drops: one exists and its entity
    // does not carry the tag that keeps it out.
    virtual bool HasLocalPlayerForDrops() const { return false; }
    // The item drops' receipt keys (message-channel slot 31) to the host.
    virtual void SendGiftReceipt(RakNet::BitStream& stream) {}
    // A gift notice (message-channel slot 32) to the client of the user.
    virtual void SendInventoryNotification(const std::string& userId, RakNet::BitStream& stream) {}
};

// Never null: the default until the network manager installs itself; null brings it back.
OnlineNetwork& GetOnlineNetwork();
void InstallOnlineNetwork(OnlineNetwork* network);
