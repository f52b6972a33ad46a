/*
 * Keeps the target and progress of one join attempt and works out when to ping, which pongs count
 * and which address to connect to. Setting a target resolves its address and enters the requested
 * state; StartPinging then runs the first pass, and UpdatePings has to be called repeatedly to run
 * the rest. A pong that passes IsExpectedPongSource goes to ReceivePong, which stores its listing
 * and ends the pinging by making the attempt ready. GetConnectAddress then chooses among the
 * addresses gathered on the way. The state and the ping count guard these steps, so a new round of
 * pings needs a Reset first.
 */
#include "networklib/manager/pendingconnection.h"

#include <algorithm>
#include <chrono>

#include "networklib/hosting/localsubnets.h"
#include "networklib/store/steampunchthrough.h"
#include "systemlib/logger.h"
#include "transport/bitstream.h"
#include "transport/rakpeer.h"
#include "transport/systemaddress.h"

#define CONNECT_LOG(...) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, __VA_ARGS__)

namespace {
// A steady clock does not jump when the system time is changed; its starting point is arbitrary,
// so only differences between two readings mean anything.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

double PingTiming::PassTime(int32_t pass) const {
    // With the default timing the burst is max(0 + 10, 1 + 9, 1) = 10 passes: pass 9 is due at 9 *
    // 0.2 = 1.8 s, pass 10 at 1.8 + 1.0 = 2.8 s and pass 11 at 3.8 s. The lower bound of 1 keeps
    // pass 0 at 0 s even when the schedule has no passes.
    const int32_t burst = std::max({firstDirect + directPasses, firstPunchthrough + punchthroughPasses, 1});
    if (pass < burst) return pass * static_cast<double>(interval);
    return (burst - 1) * static_cast<double>(interval) + (pass - burst + 1) * static_cast<double>(laterInterval);
}

std::string ResolveAddressText(const std::string& host) {
    RakNet::SystemAddress resolved;
    if (host.empty() || !resolved.FromString(host)) return host;
    // The port is left out because the address is later compared as plain text with a pong's
    // source, whose port is compared separately.
    return resolved.ToString(false);
}

PendingConnection::PendingConnection(Clock clock) : mClock(clock ? std::move(clock) : Clock(SteadySeconds)) {
    Reset(true);
}

void PendingConnection::Reset(bool full) {
    CONNECT_LOG("[Connect] PendingConnection::Reset(%s)", full ? "true" : "false");
    if (full) {
        mState = kIdle;
        mSilent = false;
        mDirectAddress.clear();
        mDirectPort = 0;
        mServerGuid = RakNet::UNASSIGNED_RAKNET_GUID;
        mPassword.clear();
        mServerNetID.Clear();
        mRowId.clear();
        mRegion.clear();
    } else {
        // A partial reset keeps the target as it stands now, including an address, GUID or NetID
        // that SetListing has replaced since. The timings survive both kinds of reset.
        mState = kRequested;
    }
    mTokenReceived = false;
    // StartPinging refuses to run while this is not zero, so clearing it is what permits another
    // round.
    mPingCount = 0;
    mHaveListing = false;
    mPunchthroughAddress.clear();
    mPunchthroughPort = 0;
    mPongAddress.clear();
    mPongPort = 0;
    mListing = cServerListing();
}

void PendingConnection::StoreTarget(bool silent, const std::string& address, uint16_t port,
                                    const RakNet::RakNetGUID& guid, const std::string& password, const NetID& netId) {
    // The reset clears the very fields filled in below, so it has to come first. For the same
    // reason the arguments must not be references to this object's own strings, such as the one
    // GetPassword returns.
    Reset(true);
    mState = kRequested;
    mSilent = silent;
    mDirectAddress = ResolveAddressText(address);
    mDirectPort = port;
    mServerGuid = guid;
    mPassword = password;
    mServerNetID.Assign(netId);
}

void PendingConnection::SetTarget(bool silent, const std::string& address, uint16_t port,
                                  const RakNet::RakNetGUID& guid, const std::string& password, const NetID& netId) {
    StoreTarget(silent, address, port, guid, password, netId);
}

void PendingConnection::SetTargetWithRow(bool silent, const std::string& address, uint16_t port,
                                         const RakNet::RakNetGUID& guid, const std::string& password,
                                         const NetID& netId, const std::string& rowId, const std::string& region) {
    StoreTarget(silent, address, port, guid, password, netId);
    mRowId = rowId;
    mRegion = region;
}

void PendingConnection::SetListing(const cServerListing& listing) {
    mListing.Assign(listing);
    mHaveListing = true;
    mDirectAddress = ResolveAddressText(listing.ip);
    mDirectPort = listing.port;
    mServerGuid = listing.guid;
    mServerNetID.Assign(listing.steamid);
    mRowId.clear();
    mRegion.clear();
    // Must follow the assignment above. With the NetID empty, UpdatePings looks up no punchthrough
    // address and GetTiming picks the second schedule.
    if (listing.found_on_lan) mServerNetID.Clear();
}

void PendingConnection::SetTokenReceived() {
    mTokenReceived = true;
    mState = kReady;
}

void PendingConnection::SetPasswordAndReady(const std::string& password) {
    if (!password.empty()) mPassword = password;
    mState = kReady;
}

bool PendingConnection::IsAwaitingTokenFor(const std::string& hostUserId) const {
    // The host is taken from the listing, so a token for another host, or one that arrives after
    // the state has moved on, does not match.
    return mState == kAwaitingToken && mListing.host == hostUserId;
}

void PendingConnection::SetTimings(const PingTiming& withNetId, const PingTiming& withoutNetId) {
    mTiming[0] = withNetId;
    mTiming[1] = withoutNetId;
}

void PendingConnection::StartPinging(RakNet::RakPeer* peer, cSteamPunchthrough* punchthrough) {
    // The count stays above zero after a pong has ended the pinging, so a second call does not
    // restart the schedule until a Reset.
    if (mState == kPinging || mPingCount != 0 || !peer) return;
    mState = kPinging;
    mStartTime = mClock();
    UpdatePings(peer, punchthrough);
}

void PendingConnection::SetConnecting() {
    mState = kConnecting;
    mConnectTime = mClock();
}

double PendingConnection::SecondsWaitingOnServer() const {
    if (mState == kPinging) return mClock() - mStartTime;
    if (mState == kConnecting) return mClock() - mConnectTime;
    return 0.0;
}

bool PendingConnection::UpdatePings(RakNet::RakPeer* peer, cSteamPunchthrough* punchthrough) {
    if (mState != kPinging || !peer) return false;
    const PingTiming& timing = GetTiming();
    const double elapsed = mClock() - mStartTime;
    // Running out of time only returns false and leaves the state at pinging; the caller has to
    // end or reset the attempt.
    if (elapsed >= timing.timeout) return false;
    // At most one pass runs per call, and late passes are made up on later calls. With a 0.2 s
    // interval and one pass done, a call at 0.5 s runs pass 1 (due at 0.2 s), the next runs pass 2
    // (due at 0.4 s), and then nothing is sent until 0.6 s.
    if (timing.PassTime(mPingCount) > elapsed) return true;

    // The count equals this value on a single pass per round, so the address is looked up once. If
    // none is found, the direct pings go on alone.
    if (mPingCount == timing.firstPunchthrough) {
        if (mServerNetID.IsEmpty()) {
            CONNECT_LOG("[Connect] Server has no net id, not attempting punchthrough.");
        } else if (punchthrough) {
            punchthrough->AttachToPeer(peer);
            const RakNet::SystemAddress found = punchthrough->GetSystemAddressForNetID(mServerNetID);
            if (found.IsAssigned()) {
                mPunchthroughAddress = found.ToString(false);
                mPunchthroughPort = found.GetPort();
                CONNECT_LOG("[Connect] Punchthrough address is %s|%hu.", mPunchthroughAddress.c_str(),
                            mPunchthroughPort);
            } else {
                CONNECT_LOG("[Connect] Couldn't get a punchthrough address");
            }
        }
    }
    // A target of the schedule is pinged on its passes, and on every pass after them all.
    const int32_t burst = std::max(timing.firstDirect + timing.directPasses,
                                   timing.firstPunchthrough + timing.punchthroughPasses);
    // With direct passes 0 to 2 and a burst of 10, the direct target is pinged on passes 0, 1 and
    // 2, skipped on 3 to 9 and pinged again from 10 on. A target with zero passes is left out of
    // the later pings too.
    const auto inside = [this, burst](int32_t first, int32_t passes) {
        return passes > 0 && mPingCount >= first && (mPingCount < first + passes || mPingCount >= burst);
    };
    if (!mDirectAddress.empty() && inside(timing.firstDirect, timing.directPasses)) {
        CONNECT_LOG("[Connect] DirectConnect Ping %s|%hu", mDirectAddress.c_str(), mDirectPort);
        peer->Ping(mDirectAddress.c_str(), mDirectPort, false, 0);
    }
    if (!mPunchthroughAddress.empty() && inside(timing.firstPunchthrough, timing.punchthroughPasses)) {
        CONNECT_LOG("[Connect] Punchthrough Ping %s|%hu", mPunchthroughAddress.c_str(), mPunchthroughPort);
        peer->Ping(mPunchthroughAddress.c_str(), mPunchthroughPort, false, 0);
    }
    // Counts the pass even when no address was there to ping, so that the schedule moves on.
    ++mPingCount;
    return true;
}

bool PendingConnection::IsExpectedPongSource(const std::string& address, uint16_t port) const {
    if (mState != kPinging) return false;
    // The checks for empty text keep an unset address from matching an empty source.
    if (!mDirectAddress.empty() && address == mDirectAddress && port == mDirectPort) return true;
    return !mPunchthroughAddress.empty() && address == mPunchthroughAddress && port == mPunchthroughPort;
}

bool PendingConnection::ReceivePong(RakNet::BitStream& response, const std::string& address, uint16_t port,
                                    const RakNet::RakNetGUID& guid) {
    // Deserialize works directly on mListing, so a copy is kept to undo a read that fails partway.
    cServerListing before;
    before.Assign(mListing);
    if (!mListing.Deserialize(response)) {
        mListing.Assign(before);
        return false;
    }
    // The sender's address and GUID fill the listing only when none was known before; mServerGuid
    // is not changed in either case.
    if (!mHaveListing) {
        mListing.ip = address;
        mListing.port = port;
        mListing.guid = guid;
    }
    mHaveListing = true;
    mPongAddress = address;
    mPongPort = port;
    // Leaving the pinging state also makes UpdatePings stop and IsExpectedPongSource turn down
    // further pongs.
    SetReady();
    return true;
}

void PendingConnection::GetConnectAddress(bool allowLan, bool allowPunchthrough, std::string& address,
                                          uint16_t& port) const {
    const auto pick = [&](const std::string& a, uint16_t p) {
        if (!address.empty() || a.empty()) return;
        address = a;
        port = p;
    };
    // Has to be cleared before the picks, since pick fills only an empty address: the first
    // candidate that has text wins, and its port comes with it.
    address.clear();
    port = 0;
    if (mHaveListing) {
        pick(mListing.internet_ip, mListing.internet_port);
        pick(mListing.ip, mListing.port);
    }
    pick(mDirectAddress, mDirectPort);
    pick(mPongAddress, mPongPort);
    // Only the winning candidate is tested, and a refusal does not fall back to the next one: if
    // the direct address wins, is on the LAN and LAN is not allowed, the result is empty even
    // though a pong address is known.
    const bool refused = (!allowLan && !address.empty() && IsIPOnSameLAN(address)) ||
                         (!allowPunchthrough && address == mPunchthroughAddress && port == mPunchthroughPort);
    if (refused) {
        address.clear();
        port = 0;
    }
}
