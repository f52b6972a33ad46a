#pragma once
// The network manager's log lines: level 0 on the general channel unless a line says otherwise.
#include "systemlib/logger.h"

#define NET_LOG(...) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, __VA_ARGS__)
