#pragma once
// What the packet loop refuses of its peers before any handler sees it. A message whose
// identifier the sender's side may not send is ignored, counted and logged once per sender and
// window: a host takes no host's message from a client (a client's "kicked" is nothing), a
// client none of a client's; a reason or a connection event counts only as the transport's own
// notice that the connection closed, never as a peer's message. On the host it also holds the
// connections that have not introduced themselves yet, each until its deadline, in a room far
// larger than the address blocks an attacker holds cheaply, shared by the transport's fairness
// rule (transport/admission/fairshare.h): players take their slots at their introduction, so
// these links must not be able to fill the host. An introduced connection whose token the
// account service checks waits apart (networklib/messages/tokenwait.h), until the answer or its
// deadline. It counts the unconnected pings of all sources for one log line a window.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "networklib/messages/tokenwait.h"
#include "systemlib/lograte.h"
#include "transport/admission/fairshare.h"
#include "transport/admission/strangerlines.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

class cPeerGuard {
public:
    // Connections that wait for their introduction, in all.
    static constexpr size_t kUnintroducedLinks = 256;

    cPeerGuard();

    // Whether the handlers may see a message of the id from the sender. notice: the transport
    // made the packet (its notice of a closed connection, or a local one). Reads the clock only
    // for a message it ignores.
    bool Admits(uint8_t id, bool host, bool notice, const RakNet::RakNetGUID& sender);
    uint64_t GetIgnoredCount() const { return mIgnored; }
    uint8_t GetLastIgnoredId() const { return mLastIgnoredId; }

    // The host's deadline for a connection's introduction: from the connection's arrival until
    // its introduction, its close, or the deadline passing (TakeOverdue names it once). An
    // arrival into a full room makes room by the fairness rule: the newest waiting connection of
    // the source holding the most gives way, or the arrival itself when its own source alone
    // holds the most; never an arrival only for a tie. A store peer counts as a source of its
    // own. The one that gives way leaves the room and is returned for the host to close
    // (unassigned when none must go).
    RakNet::RakNetGUID OnConnected(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& from, uint64_t nowMs);
    // The connection introduced itself, or the account service answered for it, or it is gone.
    void OnIntroducedOrGone(const RakNet::RakNetGUID& guid);
    // An introduced connection whose token the account service is to be asked about: it waits
    // outside the room, until the answer or its deadline, when the wait for tokens has room for it
    // (room: the free player slots) or makes room by the fairness rule.
    cTokenWait::Entry OnAwaitingToken(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& from, size_t room,
                                      uint64_t nowMs);
    // The account service refused the connection's token: it stops waiting, and its source is
    // remembered as failing.
    void OnTokenFailed(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The connections past their deadline, whether waiting for their introduction or their token.
    std::vector<RakNet::RakNetGUID> TakeOverdue(uint64_t nowMs, uint64_t timeoutMs);
    size_t CountUnintroduced() const { return mArrivals.size(); }
    size_t CountAwaitingToken() const { return mTokenWait.Count(); }
    const cTokenWait& GetTokenWait() const { return mTokenWait; }

    // One unconnected ping from the address; the pings of all sources make one line a window.
    void CountPing(const RakNet::SystemAddress& from, bool lanDebugging, uint64_t nowMs);

    void Flush(uint64_t nowMs);

private:
    struct Arrival {
        uint64_t atMs = 0;
        RakNet::Source source;
        uint64_t order = 0;  // the newest of a source gives way
    };

    void LogIgnored(uint64_t sender, uint32_t count) const;
    void LogPings(uint32_t count) const;
    static void LogMadeRoom(const std::string& from, uint32_t count);
    static void LogMadeTokenRoom(const std::string& from, uint32_t count);
    void Leave(std::map<RakNet::RakNetGUID, Arrival>::iterator arrival);

    uint64_t mIgnored = 0;
    uint8_t mLastIgnoredId = 0;
    std::string mLastPingFrom;
    bool mLanDebugging = false;
    LogRateLimiter mIgnoredLog;
    LogRateLimiter mPingLog;
    RakNet::SourceLines mMadeRoomLog;
    RakNet::SourceLines mMadeTokenRoomLog;
    std::map<RakNet::RakNetGUID, Arrival> mArrivals;
    RakNet::SourceCounts mHeld;
    RakNet::TieBreak mTies;
    uint64_t mOrder = 0;
    cTokenWait mTokenWait;
};
