#pragma once
// The network manager's NAT punchthrough client, as far as this build has one: the NAT type the
// hosted listing publishes ("nat") and the printer its messages go to. No gateway is asked for
// port mappings here, so the type stays unknown unless a mapping check reports success.
#include <cstdint>
#include <string>

#include "networklib/upnp.h"

class NatPunchthroughClient {
public:
    int32_t GetNatType() const { return mNatType; }
    // The port-mapping check's result: success means the gateway maps ports; failure changes nothing.
    void OnPortMappingResult(bool success) {
        if (success) mNatType = kNatTypeSupportsUPnP;
    }
    // Every message of the client goes to standard output, one line each.
    static void PrintMessage(const std::string& text);

private:
    int32_t mNatType = kNatTypeUnknown;
};
