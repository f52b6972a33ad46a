#pragma once
// The operating system's firewall as a hosting process asks it. Linux has no application
// firewall to configure: the program counts as authorised and every port as open.
#include <cstdint>

class Firewall {
public:
    enum Protocol : int32_t { kTCP = 0, kUDP = 1, kBoth = 2 };

    virtual ~Firewall() = default;
    virtual bool IsAppAuthorized() { return true; }
    virtual bool IsPortOpen(uint16_t port, int32_t protocol) { return true; }
    virtual bool AuthorizeApp() { return true; }
};
