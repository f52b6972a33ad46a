#pragma once
// The lobby questions of the shard manager: a secondary world asks for its own address as the
// lobby sees it ("/lobby/getIP"), which it reports to its master when it declares itself ready;
// a player's client told to move to another world of an online cluster asks for that world's
// address, port and store identity ("/lobby/read") and hands them to its network manager. Both
// share one retrying web interface, so a new question cancels the one in flight.
#include <cstdint>
#include <memory>
#include <string>

#include "transport/netid.h"

class HttpInterface;
class ShardHost;
class cShardManager;

class cShardLobbyLookup {
public:
    cShardLobbyLookup(cShardManager& manager, ShardHost& host);
    ~cShardLobbyLookup();
    cShardLobbyLookup(const cShardLobbyLookup&) = delete;
    cShardLobbyLookup& operator=(const cShardLobbyLookup&) = delete;

    // Only a secondary asks, and only once the platform transport gives it a network identity,
    // which becomes the identity it announces (the wait for one is logged once); the answer comes
    // through the manager's external-address outcomes.
    void RequestOwnAddress(const std::string& region);
    // Once a frame on a registering or ready secondary: when the transport's identity changed,
    // the lobby is asked again under the new one (offline: the ready step runs), and the first
    // change of the process is reported to the chat webhook.
    void CheckNetIDChange();
    const NetID& GetAnnouncedNetID() const { return mAnnounced; }
    // Only a player's client asks; the answer goes to the host's migration info, or fails the
    // pending connection.
    void RequestDestinationInfo(const std::string& rowId, const std::string& region, uint32_t destination,
                                const std::string& password);

    // The completions (public for tests that feed answers directly).
    void OnOwnAddressResponse(const std::string& body, bool succeeded, int32_t status);
    void OnDestinationInfoResponse(const std::string& body, bool succeeded, uint32_t destination,
                                   const std::string& password);

private:
    struct DestinationInfoRequest {
        uint32_t destination = 0;
        std::string password;
    };
    static void OwnAddressCallback(const std::string& body, bool succeeded, int32_t status, void* self);
    static void DestinationCallback(const std::string& body, bool succeeded, int32_t status, void* self);

    cShardManager& mManager;
    ShardHost& mHost;
    std::unique_ptr<HttpInterface> mInterface;
    // The identity of the last lobby question; empty until the transport gave one.
    NetID mAnnounced;
    // Why the address is not asked for yet was logged, since the last question.
    bool mToldWaiting = false;
    // The destination question in flight; dropped with it when a new question cancels it.
    std::unique_ptr<DestinationInfoRequest> mDestination;
};
