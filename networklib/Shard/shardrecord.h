#pragma once
// One other world of the cluster as this world knows it. The master keeps one per connected
// secondary; a secondary keeps one per world the master announced as available, the master
// itself included under id 1.
#include <cstdint>
#include <string>

#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

struct ShardRecord {
    enum State : int32_t { kUnavailable = 0, kAvailable = 1 };

    // The world's link connection (on the master: the secondary's own connection).
    RakNet::RakNetGUID linkGuid;
    RakNet::SystemAddress linkAddress;
    uint32_t shardId = 0;
    std::string name;
    // The world's IP without port, as the link knows it, and its advertised game port.
    std::string address;
    uint16_t port = 0;
    bool sameLan = false;
    int32_t state = kUnavailable;
    // From the secondary's ready message; the master's only.
    std::string serverTags;
    std::string worldData;
    std::string externalIp;
    std::string netId;
    std::string sessionId;
};
