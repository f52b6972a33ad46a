/*
 * Prints a message and flushes it, so that it shows at once.
 */
#include "networklib/hosting/natpunchthroughclient.h"

#include <cstdio>

void NatPunchthroughClient::PrintMessage(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}
