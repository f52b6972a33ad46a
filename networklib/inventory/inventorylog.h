#pragma once
// The inventory's log lines: information at level 0, warnings at the warning level, both on the
// general channel; peer lines (systemlib/peerlog.h) while a peer's message is handled.
#include "systemlib/peerlog.h"

#define INV_LOG(...) PEER_LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, __VA_ARGS__)
#define INV_WARN(...) PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, __VA_ARGS__)
