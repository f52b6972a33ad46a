#pragma once
// The network manager's log lines: level 0 on the general channel unless a line says otherwise.
// They are peer lines (systemlib/peerlog.h): while a peer's message is handled, what it makes the
// manager log is held to the peer's limit and escaped.
#include "systemlib/peerlog.h"

#define NET_LOG(...) PEER_LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, __VA_ARGS__)
