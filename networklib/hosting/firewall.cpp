/*
 * Answers a port question with a logged warning and false, without probing anything.
 */
#include "networklib/hosting/firewall.h"

#include "systemlib/logger.h"

bool Firewall::IsPortOpen(uint16_t port, int32_t) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Warning] Could not confirm port %hu is open in the firewall. ", port);
    return false;
}
