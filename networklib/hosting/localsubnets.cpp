/*
 * Tells whether an IPv4 address is local by masking it and comparing the result with a table of
 * the adapters' networks. The table is filled on the first question, and its being empty is the
 * mark that it still has to be built. One mutex guards the table and the adapter source and is
 * held while the adapters are read, so a replacement source must not call back into the functions
 * that take it.
 */
#include "networklib/hosting/localsubnets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "systemlib/logger.h"

namespace {

// Masking and comparing for equality work in any byte order, so neither value is converted.
struct LocalSubnet {
    uint32_t network;  // network byte order
    uint32_t mask;     // network byte order
};

struct SubnetTable {
    std::mutex lock;
    std::vector<LocalSubnet> subnets;
    LocalAdapterSource source;
};

SubnetTable& Table() {
    static SubnetTable table;
    return table;
}

bool ParseIPv4(const std::string& text, uint32_t& out) {
    in_addr parsed{};
    // Only a complete dotted IPv4 address gives 1; for other text, IPv6 included, the output is
    // left alone.
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    out = parsed.s_addr;
    return true;
}

// Called with the table locked.
bool BuildLocked(SubnetTable& table) {
    if (!table.subnets.empty()) return false;
    std::vector<LocalAdapter> adapters;
    int error = 0;
    const bool read = table.source ? table.source(adapters, error) : ReadSystemAdapters(adapters, error);
    if (!read) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Warning] getifaddrs failed with error: %d", error);
        // The table stays empty after a failure, so the next question tries again.
        return true;
    }
    for (const LocalAdapter& adapter : adapters) {
        if (adapter.address == "0.0.0.0") continue;
        uint32_t address = 0, mask = 0;
        if (!ParseIPv4(adapter.address, address) || !ParseIPv4(adapter.mask, mask)) continue;
        table.subnets.push_back({address & mask, mask});
    }
    return true;
}

}  // namespace

bool ReadSystemAdapters(std::vector<LocalAdapter>& adapters, int& error) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = errno;
        return false;
    }
    // One record per adapter: its first IPv4 address. Loopback adapters carry no local network
    // of their own: "127.0.0.1" is tested by name.
    std::set<std::string> seen;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry can come without an address, so the pointers are tested before the family is
        // read.
        if (!entry->ifa_addr || !entry->ifa_netmask || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) || !seen.insert(entry->ifa_name).second) continue;
        char address[INET_ADDRSTRLEN] = {};
        char mask[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, address, sizeof address);
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr, mask, sizeof mask);
        adapters.push_back({address, mask});
    }
    // The texts were copied into the adapter list, so the system's list can go.
    freeifaddrs(list);
    return true;
}

bool BuildLocalSubnets() {
    SubnetTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    return BuildLocked(table);
}

bool IsIPOnSameLAN(const std::string& address, bool lanDebugging) {
    if (lanDebugging) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[LANDBG] IsIPOnSameLAN:%s", address.c_str());
    SubnetTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    if (table.subnets.empty()) BuildLocked(table);
    // Loopback adapters are not in the table, so this address needs its own test.
    if (address == "127.0.0.1") return true;
    uint32_t parsed = 0;
    if (!ParseIPv4(address, parsed)) return false;
    for (const LocalSubnet& subnet : table.subnets)
        if ((parsed & subnet.mask) == subnet.network) return true;
    return false;
}

void SetLocalAdapterSource(LocalAdapterSource source) {
    SubnetTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    table.source = std::move(source);
    // Networks from the old source must not answer for the new one.
    table.subnets.clear();
}
