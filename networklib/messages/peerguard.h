#pragma once
// What the packet loop refuses of its peers before any handler sees it. A message whose
// identifier the sender's side may not send is ignored, counted and logged once per sender and
// window: a host takes no host's message from a client (a client's "kicked" is nothing), a
// client none of a client's; a reason or a connection event counts only as the transport's own
// notice that the connection closed, never as a peer's message. On the host it also holds the
// connections that have not introduced themselves yet: each until its deadline, a few per
// address and a bounded number in all, shared fairly between sources (players take their slots
// at their introduction, so these links must not be able to fill the host), and it counts the
// unconnected pings of all sources for one log line a window.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "systemlib/lograte.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

class cPeerGuard {
public:
    // Connections that wait for their introduction: per address, and in all.
    static constexpr size_t kUnintroducedPerAddress = 4;
    static constexpr size_t kUnintroducedLinks = 16;

    cPeerGuard();

    // Whether the handlers may see a message of the id from the sender. notice: the transport
    // made the packet (its notice of a closed connection, or a local one). Reads the clock only
    // for a message it ignores.
    bool Admits(uint8_t id, bool host, bool notice, const RakNet::RakNetGUID& sender);
    uint64_t GetIgnoredCount() const { return mIgnored; }
    uint8_t GetLastIgnoredId() const { return mLastIgnoredId; }

    // The host's deadline for a connection's introduction: from the connection's arrival until
    // its introduction, its close, or the deadline passing (TakeOverdue names it once). An
    // arrival beyond its address's share makes the oldest waiting connection of that address give
    // way; one beyond the room for all, the oldest of the source holding the most (by address
    // block, then address; transport/fairshare.h), which may be the arrival itself. The one that
    // gives way leaves the table and is returned for the host to close (unassigned when none must
    // go).
    RakNet::RakNetGUID OnConnected(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& from, uint64_t nowMs);
    void OnIntroducedOrGone(const RakNet::RakNetGUID& guid);
    std::vector<RakNet::RakNetGUID> TakeOverdue(uint64_t nowMs, uint64_t timeoutMs);
    size_t CountUnintroduced() const { return mArrivals.size(); }

    // One unconnected ping from the address; the pings of all sources make one line a window.
    void CountPing(const RakNet::SystemAddress& from, bool lanDebugging, uint64_t nowMs);

    void Flush(uint64_t nowMs);

private:
    struct Arrival {
        uint64_t atMs = 0;
        uint32_t address = 0;
    };

    void LogIgnored(uint64_t sender, uint32_t count) const;
    void LogPings(uint32_t count) const;
    void LogMadeRoom(uint64_t address, uint32_t count) const;
    // The oldest waiting connection of the address.
    std::map<RakNet::RakNetGUID, Arrival>::iterator Oldest(uint32_t address);

    uint64_t mIgnored = 0;
    uint8_t mLastIgnoredId = 0;
    std::string mLastPingFrom;
    bool mLanDebugging = false;
    LogRateLimiter mIgnoredLog;
    LogRateLimiter mPingLog;
    LogRateLimiter mMadeRoomLog;
    std::map<RakNet::RakNetGUID, Arrival> mArrivals;
};
