#pragma once
// The rules a cloud server's game object keeps, from the dedicated server's command line: the
// program fills them at start-up (the initiator of a reservation lives in the network manager,
// where the scripts can set it too).
#include <cstdint>

struct CloudServerSettings {
    bool cloudServer = false;         // "-cloudserver"
    bool killAfterUse = false;        // "-cloudserverkillafteruse"
    int32_t timeout = -1;             // "-cloudservertimeout", seconds; 0 or less: off
    int32_t reservationTimeout = -1;  // "-cloudserverreservationtimeout", seconds; 0 or less: off
};
