#pragma once
// Who hears how the hosted server's lobby registration went: the shard manager, which passes the
// lobby row and region on to the other worlds of the cluster.
#include <string>

class LobbyRegistrationListener {
public:
    virtual ~LobbyRegistrationListener() = default;
    // An answer of the lobby was read; row and region are empty unless it carried them.
    virtual void OnLobbyRegistered(const std::string& rowId, const std::string& region) = 0;
    virtual void OnMasterBroadcastFailed() = 0;
};
