#pragma once
// The operating system's firewall as a hosting process asks it. Linux keeps no list of
// authorised programs and no portable record of open ports a program could read without
// privileges: the program counts as authorised, and no port can be confirmed open, so that the
// log never claims a reachability nobody checked.
#include <cstdint>

class Firewall {
public:
    enum Protocol : int32_t { kTCP = 0, kUDP = 1, kBoth = 2 };

    virtual ~Firewall() = default;
    virtual bool IsAppAuthorized() { return true; }
    // Logs that the port could not be confirmed open and answers false.
    virtual bool IsPortOpen(uint16_t port, int32_t protocol);
    virtual bool AuthorizeApp() { return true; }
};
