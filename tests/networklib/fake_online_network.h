/*
 * Answers the online services' queries from plain public fields and appends what they ask for to
 * vectors, counters and a string that a test reads afterwards. The constructor hands the object to
 * InstallOnlineNetwork, so services reach it without being passed it. Queries and records are
 * mostly independent: a recorded disconnect or join changes no state flag, so a test sets the
 * flags itself. SetOnlineMode is the exception, doing both.
 */
#pragma once
// A network manager for the online-service tests: the state they set, and a record of every
// call the services make on it. Installs itself while it lives.
#include <string>
#include <utility>
#include <vector>

#include "networklib/web/onlinenetwork.h"
#include "networklib/listings/serverlisting.h"
#include "networklib/store/networkplatform.h"
#include "networklib/store/steamfriendsmanager.h"

namespace webtest {

class FakeOnlineNetwork : public OnlineNetwork {
public:
    FakeOnlineNetwork() { InstallOnlineNetwork(this); }
    // Installs null rather than an earlier instance, so fakes should live one at a time. The body
    // runs before the members are destroyed.
    ~FakeOnlineNetwork() override { InstallOnlineNetwork(nullptr); }

    bool IsServer() const override { return server; }
    bool IsInNetworkGame() const override { return inNetworkGame; }
    bool IsNetworkSessionActive() const override { return sessionActive; }
    bool IsOnlineMode() const override { return online; }
    void SetOnlineMode(bool on) override {
        online = on;
        // Repeats are kept too: true, true, false leaves three entries while online ends false.
        onlineModeCalls.push_back(on);
    }
    int32_t GetSearchState() const override { return searchState; }
    FriendsManager& GetFriendsManager() override { return friends; }

    void CancelPendingConnection() override { ++cancelledConnections; }
    void OnDirectJoinRequested(const std::string& address, const std::string& password) override {
        directJoins.emplace_back(address, password);
    }
    void OnRichPresenceJoinRequested(const std::string& connection) override { presenceJoins.push_back(connection); }
    void PushNetworkDisconnectEvent(const std::string& reason, bool reset) override {
        disconnects.emplace_back(reason, reset);
    }
    // The string parameter hides the bool member of the same name inside this body.
    void OnGameSessionToken(const std::string& token, const std::string& server) override {
        gameSessionTokens.emplace_back(token, server);
    }
    void CloseConnectionWithReason(const RakNet::RakNetGUID& connection, uint8_t reason) override {
        closed.emplace_back(connection.g, reason);
    }
    void OnValidateGameSessionToken(const RakNet::RakNetGUID& connection, const std::string& userId,
                                    const std::string& token) override {
        // Only the connection's number and the user id are kept; the token is dropped.
        admitted.emplace_back(connection.g, userId);
    }

    // The name is copied into a string, so it must not be null but need not outlive the call.
    void CallScriptGlobal(const char* name) override { scriptCalls.push_back(name); }
    void SignalSupervisor(const char* suffix) override { signals.push_back(suffix); }
    const NetworkPlatform& GetPlatform() const override { return platform; }

    void StartOfflinePeer() override { ++offlinePeerStarts; }
    void OfflinePing(const cServerListing& listing) override { offlinePings.push_back(listing.ip); }
    bool HasPeer() const override { return peer; }
    bool Ping(const std::string& address, uint16_t port) override {
        pings.push_back(address + ":" + std::to_string(port));
        // Succeeds even when peer is false; a caller learns of a missing peer only through
        // HasPeer.
        return true;
    }
    bool BuildOwnServerListing(cServerListing& listing) override {
        // When not hosting, the caller's listing is left untouched.
        if (!hosting) return false;
        listing = own;
        return true;
    }
    // Adds 1 for a forced call and 0 otherwise: true, false, true counts 2.
    void UpdateOfflinePingResponse(bool forced) override { offlinePingResponses += forced; }
    void SetPopupDialogDuringUpdateReason(const std::string& reason) override { popup = reason; }
    void OnServerListingUpdated(const std::string& row) override { updatedRows.push_back(row); }

    bool server = false;
    bool inNetworkGame = false;
    bool sessionActive = false;
    bool online = false;
    bool peer = true;
    bool hosting = false;
    int32_t searchState = kOnlineSearch;
    cServerListing own;
    SteamFriendsManager friends;
    SteamNetworkPlatform platform;

    std::vector<bool> onlineModeCalls;
    int cancelledConnections = 0;
    std::vector<std::pair<std::string, std::string>> directJoins;
    std::vector<std::string> presenceJoins;
    std::vector<std::pair<std::string, bool>> disconnects;
    std::vector<std::pair<std::string, std::string>> gameSessionTokens;
    std::vector<std::pair<uint64_t, uint8_t>> closed;
    std::vector<std::pair<uint64_t, std::string>> admitted;
    int offlinePeerStarts = 0;
    std::vector<std::string> offlinePings;
    std::vector<std::string> pings;
    int offlinePingResponses = 0;
    // Holds the last reason only; each call overwrites it.
    std::string popup;
    std::vector<std::string> updatedRows;
    std::vector<std::string> scriptCalls;
    std::vector<std::string> signals;
};

}  // namespace webtest
