#pragma once
// A client's attempt to join one server: the target (an address, a GUID from the server list, a
// platform NetID), the pings that find the server directly and through the platform's
// punchthrough, the listing its pong carries, the wait for the scripts' answer and for a game
// session token, and the connection attempt itself. The network manager drives it each frame.
//
// States: 0 idle, 1 requested (the next frame starts it), 2 ready (the manager decides the next
// step), 3 waiting for the game session token, 5 pinging, 6 waiting for the scripts'
// JoinServerResponse, 7 connecting. A full reset drops the target; a partial one keeps it and
// starts over from 1.
#include <cstdint>
#include <functional>
#include <string>

#include "networklib/listings/serverlisting.h"
#include "transport/netid.h"
#include "transport/raknettypes.h"

namespace RakNet {
class BitStream;
class RakPeer;
}  // namespace RakNet
class cSteamPunchthrough;

// When to ping a server: a pass every interval seconds, direct pings on passes
// [firstDirect, firstDirect + directPasses), punchthrough pings on [firstPunchthrough,
// firstPunchthrough + punchthroughPasses), failure after timeout seconds. A server that is not up
// yet misses that first burst: after it, a pass every laterInterval seconds pings each target
// again until the time-out, so that a client started before its server still finds it.
struct PingTiming {
    float interval = 0.2f;
    float timeout = 20.0f;
    int32_t firstDirect = 0;
    int32_t directPasses = 10;
    int32_t firstPunchthrough = 1;
    int32_t punchthroughPasses = 9;
    float laterInterval = 1.0f;

    // Seconds from the start to the pass.
    double PassTime(int32_t pass) const;
};

class PendingConnection {
public:
    enum State : int32_t {
        kIdle = 0,
        kRequested = 1,
        kReady = 2,
        kAwaitingToken = 3,
        kPinging = 5,
        kAwaitingJoinResponse = 6,
        kConnecting = 7,
    };
    // Seconds on a steady clock; tests give their own.
    using Clock = std::function<double()>;

    explicit PendingConnection(Clock clock = Clock());

    void Reset(bool full);
    void SetTarget(bool silent, const std::string& address, uint16_t port, const RakNet::RakNetGUID& guid,
                   const std::string& password, const NetID& netId);
    void SetTargetWithRow(bool silent, const std::string& address, uint16_t port, const RakNet::RakNetGUID& guid,
                          const std::string& password, const NetID& netId, const std::string& rowId,
                          const std::string& region);
    // The server list knew the server: its listing, address, port, GUID and NetID (none for a
    // listing found on the LAN: no punchthrough then).
    void SetListing(const cServerListing& listing);

    void SetReady() { mState = kReady; }
    void SetAwaitingToken() { mState = kAwaitingToken; }
    void SetTokenReceived();
    void SetAwaitingJoinResponse() { mState = kAwaitingJoinResponse; }
    // An empty password keeps the stored one.
    void SetPasswordAndReady(const std::string& password);
    // Enters state 7; the attempt's silence counts from here.
    void SetConnecting();
    bool IsAwaitingTokenFor(const std::string& hostUserId) const;

    // Enters state 5 and runs the first pass, unless pinging already began or there is no peer.
    void StartPinging(RakNet::RakPeer* peer, cSteamPunchthrough* punchthrough);
    // One step of the schedule; false once the time-out has passed (or when not pinging).
    bool UpdatePings(RakNet::RakPeer* peer, cSteamPunchthrough* punchthrough);
    // Seconds since the step that waits on the server began: the pinging (until a pong) or the
    // connection attempt; 0 in the other states, which wait on something else.
    double SecondsWaitingOnServer() const;
    // Only a pong from the direct or the punchthrough target, and only while pinging.
    bool IsExpectedPongSource(const std::string& address, uint16_t port) const;
    // Reads the pong's listing (compact form); on success the pong's sender is the address to
    // connect to and the attempt is ready. On failure the listing is as before.
    bool ReceivePong(RakNet::BitStream& response, const std::string& address, uint16_t port,
                     const RakNet::RakNetGUID& guid);

    // Where to connect: with a listing its LAN address, its address, the direct address, the
    // pong's; without, the direct address, else the pong's. Empty (port 0) when the result is on
    // the same LAN and that is not allowed, or is the punchthrough address and that is not.
    void GetConnectAddress(bool allowLan, bool allowPunchthrough, std::string& address, uint16_t& port) const;

    int32_t GetState() const { return mState; }
    bool IsSilent() const { return mSilent; }
    const std::string& GetDirectAddress() const { return mDirectAddress; }
    uint16_t GetDirectPort() const { return mDirectPort; }
    const RakNet::RakNetGUID& GetServerGUID() const { return mServerGuid; }
    const std::string& GetPassword() const { return mPassword; }
    const NetID& GetServerNetID() const { return mServerNetID; }
    const std::string& GetRowId() const { return mRowId; }
    bool HasListing() const { return mHaveListing; }
    const cServerListing& GetListing() const { return mListing; }
    bool IsTokenReceived() const { return mTokenReceived; }
    int32_t GetPingCount() const { return mPingCount; }
    const std::string& GetPongAddress() const { return mPongAddress; }
    uint16_t GetPongPort() const { return mPongPort; }
    const PingTiming& GetTiming() const { return mTiming[mServerNetID.IsEmpty() ? 1 : 0]; }
    // The platform's schedules: for a server with a NetID, and for one without.
    void SetTimings(const PingTiming& withNetId, const PingTiming& withoutNetId);

private:
    void StoreTarget(bool silent, const std::string& address, uint16_t port, const RakNet::RakNetGUID& guid,
                     const std::string& password, const NetID& netId);

    Clock mClock;
    int32_t mState = kIdle;
    bool mSilent = false;
    std::string mDirectAddress;
    uint16_t mDirectPort = 0;
    RakNet::RakNetGUID mServerGuid;
    std::string mPassword;
    NetID mServerNetID;
    std::string mRowId;
    std::string mRegion;
    bool mTokenReceived = false;
    int32_t mPingCount = 0;
    double mStartTime = 0.0;
    double mConnectTime = 0.0;
    bool mHaveListing = false;
    cServerListing mListing;
    std::string mPunchthroughAddress;
    uint16_t mPunchthroughPort = 0;
    PingTiming mTiming[2];
    std::string mPongAddress;
    uint16_t mPongPort = 0;
};

// A host name or dotted text as the dotted address it resolves to; the text as given when it
// does not resolve.
std::string ResolveAddressText(const std::string& host);
