#pragma once
// Whether an address belongs to one of this machine's local networks: the host admits LAN-only
// players by it and a joining client refuses a LAN-only server outside them. The networks are
// read once from the adapters (first IPv4 address and mask of each, loopback adapters left out)
// and kept for the whole process; while none is known every test asks the adapters again, and
// only "127.0.0.1" counts as local.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One adapter as the operating system reports it: its first IPv4 address and mask as text.
struct LocalAdapter {
    std::string address;
    std::string mask;
};

// Fills the adapter list; false (with errno-style code) when the system refuses.
using LocalAdapterSource = std::function<bool(std::vector<LocalAdapter>& adapters, int& error)>;

// Reads the adapters into the network list unless it already holds one; false when it did.
bool BuildLocalSubnets();
// lanDebugging logs the test ("[LANDBG]").
bool IsIPOnSameLAN(const std::string& address, bool lanDebugging = false);

// The machine's adapters through getifaddrs.
bool ReadSystemAdapters(std::vector<LocalAdapter>& adapters, int& error);
// Tests replace the adapter source; null goes back to the system's. Either empties the list.
void SetLocalAdapterSource(LocalAdapterSource source);
