#pragma once
// The network manager's NAT punchthrough client, as far as this build has one: the NAT type the
// hosted listing publishes ("nat") and the printer its messages go to. The type stays unknown
// unless a gateway confirms a port mapping (networklib/hosting/upnp.h), whose thread reports it.
#include <atomic>
#include <cstdint>
#include <string>

#include "networklib/hosting/upnp.h"

class NatPunchthroughClient {
public:
    int32_t GetNatType() const { return mNatType.load(); }
    // The port-mapping check's result: success means the gateway maps ports; failure changes nothing.
    void OnPortMappingResult(bool success) {
        if (success) mNatType.store(kNatTypeSupportsUPnP);
    }
    // Every message of the client goes to standard output, one line each.
    static void PrintMessage(const std::string& text);

private:
    // Written by a mapping thread, read by the game's.
    std::atomic<int32_t> mNatType{kNatTypeUnknown};
};
