#pragma once
// The inventory's log lines: information at level 0, warnings at the warning level, both on the
// general channel.
#include "systemlib/logger.h"

#define INV_LOG(...) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, __VA_ARGS__)
#define INV_WARN(...) LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, __VA_ARGS__)
