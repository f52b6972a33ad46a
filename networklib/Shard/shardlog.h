#pragma once
// The shard manager's log lines: level 0 on the general channel; peer lines
// (systemlib/peerlog.h) while a peer's message is handled.
#include "systemlib/peerlog.h"

#define SHARD_LOG(...) PEER_LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, __VA_ARGS__)
