#pragma once
// What the packet loop refuses of its peers before any handler sees it. A message whose
// identifier the sender's side may not send is ignored, counted and logged once per sender and
// window: a host takes no host's message from a client (a client's "kicked" is nothing), a
// client none of a client's; a reason or a connection event counts only as the transport's own
// notice that the connection closed, never as a peer's message. On the host it also holds the
// connections that have not introduced themselves yet, each until its deadline, in a room far
// larger than the address blocks an attacker holds cheaply, shared by the transport's fairness
// rule (transport/admission/fairshare.h), so that these links cannot keep a player from
// introducing itself. An introduced connection whose token the account service checks waits
// apart (networklib/messages/tokenwait.h), in line for a check and then until the answer or its
// deadline. It counts the unconnected pings of all sources for one log line a window, and keeps
// the lines of the connections that are not players yet (networklib/messages/linklines.h).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "networklib/messages/linklines.h"
#include "networklib/messages/tokenwait.h"
#include "systemlib/lograte.h"
#include "transport/admission/fairshare.h"
#include "transport/admission/strangerlines.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

// The source a sender counts as in the fairness rule and the stranger lines: its address in its /24,
// or a block of its own for a store peer, whose pseudo address says nothing of a network.
RakNet::Source PeerSource(const RakNet::SystemAddress& from);

class cPeerGuard {
public:
    // Connections that wait for their introduction, in all.
    static constexpr size_t kUnintroducedLinks = 256;
    // Introduced connections that wait for their token's check, in line or checked, in all.
    static constexpr size_t kAwaitingTokenLinks = cTokenWait::kLineLinks + cTokenWait::kChecksAtOnce;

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
    // (unassigned when none must go). The connection's lines are its own from here on.
    RakNet::RakNetGUID OnConnected(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& from, uint64_t nowMs);
    // The connection introduced itself: its introduction's deadline no longer applies.
    void OnIntroduced(const RakNet::RakNetGUID& guid);
    // The connection is gone: it leaves the line for token checks, or a check it waited for keeps
    // its place until it ends.
    void OnGone(const RakNet::RakNetGUID& guid);
    // The connection is a player: the lines it held are written.
    void OnPlayer(const RakNet::RakNetGUID& guid) { mLinkLines.BecamePlayer(guid); }
    // The host is done with the connection (its close handled): the lines of one that never
    // became a player are counted for its source, once a token check it left behind ends (the
    // check's answer is about it too).
    void OnEnded(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The connections' lines, for the scopes that name a connection (networklib/networklog.h).
    NetLinkLines* GetLinkLines() { return &mLinkLines; }
    // An introduced connection whose token the account service is to be asked about: it waits in
    // line, outside the room, until its check starts (TakeTokenChecks), and then until the answer
    // or its deadline. A full line makes room by its rule or tells the connection to try again.
    cTokenWait::Entry OnAwaitingToken(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& from,
                                      cTokenWait::Introduction introduction, uint64_t nowMs);
    // The checks that start now.
    std::vector<cTokenWait::Start> TakeTokenChecks(uint64_t nowMs) { return mTokenWait.TakeStarts(nowMs); }
    // Whether the connection waits in line for its token's check or for its answer.
    bool IsAwaitingToken(const RakNet::RakNetGUID& guid) const { return mTokenWait.IsWaiting(guid); }
    // The account service confirmed the connection's token: its check ends (introduction: what it
    // said of itself, when it still waits).
    cTokenWait::Answer OnTokenAnswered(const RakNet::RakNetGUID& guid, uint64_t nowMs,
                                       cTokenWait::Introduction* introduction = nullptr);
    // The account service's answer said nothing of the connection's token: its check ends, and
    // the connection, when it still waits, is told to try again.
    cTokenWait::Answer OnTokenUnchecked(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The account service refused the connection's token: its check ends and its block is marked.
    cTokenWait::Answer OnTokenRefused(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // What passed its deadline: connections that did not introduce themselves within
    // introductionMs, connections whose token check did not end within checkMs, checks that
    // their connections had left behind, and connections whose check had no place for them
    // within the line's wait.
    struct Overdue {
        std::vector<RakNet::RakNetGUID> unintroduced;
        std::vector<RakNet::RakNetGUID> unanswered;
        std::vector<RakNet::RakNetGUID> leftBehind;
        std::vector<RakNet::RakNetGUID> unplaced;
    };
    Overdue TakeOverdue(uint64_t nowMs, uint64_t introductionMs, uint64_t checkMs);
    // The session ended: its connections, their checks and their held lines are forgotten (what
    // the service said of blocks' tokens is still remembered).
    void EndSession();
    size_t CountUnintroduced() const { return mArrivals.size(); }
    size_t CountAwaitingToken() const { return mTokenWait.Count() + mTokenWait.CountInLine(); }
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
    static void LogTokenWaitFull(uint32_t count);
    void Leave(std::map<RakNet::RakNetGUID, Arrival>::iterator arrival);
    // A token check ended: the lines of a connection that had left it behind are counted.
    cTokenWait::Answer CheckEnded(const RakNet::RakNetGUID& guid, cTokenWait::Answer answer, uint64_t nowMs);

    uint64_t mIgnored = 0;
    uint8_t mLastIgnoredId = 0;
    std::string mLastPingFrom;
    bool mLanDebugging = false;
    LogRateLimiter mIgnoredLog;
    LogRateLimiter mPingLog;
    RakNet::SourceLines mMadeRoomLog;
    RakNet::SourceLines mMadeTokenRoomLog;
    LogRateLimiter mTokenWaitFullLog;
    std::map<RakNet::RakNetGUID, Arrival> mArrivals;
    RakNet::SourceCounts mHeld;
    RakNet::TieBreak mTies;
    uint64_t mOrder = 0;
    cTokenWait mTokenWait;
    cLinkLines mLinkLines;
};
