#pragma once
// The shard manager's log lines: level 0 on the general channel.
#include "systemlib/logger.h"

#define SHARD_LOG(...) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, __VA_ARGS__)
