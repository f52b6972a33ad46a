#pragma once
// What the packet loop refuses of its peers before any handler sees it. A message whose
// identifier the sender's side may not send is ignored, counted and logged once per sender and
// window: a host takes no host's message from a client (a client's "kicked" is nothing), a
// client none of a client's; a reason or a connection event counts only as the transport's own
// notice that the connection closed, never as a peer's message. On the host it also holds the
// deadline of every connection that has not introduced itself yet, and throttles the log lines
// of unconnected pings.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "systemlib/lograte.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

class cPeerGuard {
public:
    cPeerGuard();

    // Whether the handlers may see a message of the id from the sender. notice: the transport
    // made the packet (its notice of a closed connection, or a local one). Reads the clock only
    // for a message it ignores.
    bool Admits(uint8_t id, bool host, bool notice, const RakNet::RakNetGUID& sender);
    uint64_t GetIgnoredCount() const { return mIgnored; }
    uint8_t GetLastIgnoredId() const { return mLastIgnoredId; }

    // The host's deadline for a connection's introduction: from the connection's arrival until
    // its introduction, its close, or the deadline passing (TakeOverdue names it once).
    void OnConnected(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    void OnIntroducedOrGone(const RakNet::RakNetGUID& guid);
    std::vector<RakNet::RakNetGUID> TakeOverdue(uint64_t nowMs, uint64_t timeoutMs);
    size_t CountUnintroduced() const { return mArrivals.size(); }

    // One unconnected ping from the address; logged once per source per window.
    void CountPing(const RakNet::SystemAddress& from, bool lanDebugging, uint64_t nowMs);

    void Flush(uint64_t nowMs);

private:
    void LogIgnored(uint64_t sender, uint32_t count) const;
    void LogPings(uint64_t source, uint32_t count) const;

    uint64_t mIgnored = 0;
    uint8_t mLastIgnoredId = 0;
    std::string mLastPingFrom;
    uint32_t mLastPingSource = 0;
    bool mLanDebugging = false;
    LogRateLimiter mIgnoredLog;
    LogRateLimiter mPingLog;
    std::map<RakNet::RakNetGUID, uint64_t> mArrivals;
};
