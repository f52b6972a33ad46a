#pragma once
// The client's introduction to its host (ID_GLR_HANDSHAKE_CLIENT_INFO): game session token,
// NetID, user name, offline user id and metrics, in that order after the identifier. The client
// writes it, the host reads it from a stranger.
#include <string>

#include "networklib/messages/metricsuser.h"
#include "transport/netid.h"

namespace RakNet {
class BitStream;
}

struct ClientInformation {
    std::string token;
    NetID netId;
    std::string name;
    std::string userId;
    MetricsUser metrics;

    // The whole message, identifier first.
    void Write(RakNet::BitStream& out) const;
    // The fields after the identifier; false when one cannot be read.
    bool Read(RakNet::BitStream& in);
};
