/*
 * Holds the state of one user and replicates its listing from the host to the clients. On the host
 * the setters fill the listing and flip the setup bits; when no bit is left, QueryConstruction
 * lets the object be built at the clients, and Serialize then sends the whole listing once and its
 * changes afterwards. A client fills the same listing from DeserializeConstruction and
 * Deserialize. Quality samples or frame times are graded from 0 to 2 into the listing as well,
 * while the idle timer stays local.
 */
#include "networklib/replication/networkclientobject.h"

#include <algorithm>
#include <chrono>

#include "networklib/replication/networkconnection.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkreplicamanager.h"
#include "networklib/hosting/playercolourpool.h"
#include "simlib/entity.h"
#include "simlib/gameshell.h"
#include "systemlib/peerlog.h"
#include "transport/bitstream.h"
#include "transport/rakpeer.h"
#include "transport/rakstring.h"
#include "transport/statistics.h"

namespace {
// The steady clock never goes backwards, so idle times cannot turn negative when the system time
// is set.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

cNetworkClientObject2::cNetworkClientObject2(const RakNet::RakNetGUID& owner)
    : mOwner(owner), mIdleMark(NowSeconds()) {
    // Its construction waits only for its setup, which it reports.
    mReportsScopeChanges = true;
}

cNetworkClientObject2::~cNetworkClientObject2() = default;

bool cNetworkClientObject2::IsHostSide() const { return mNet && mNet->IsServer(); }

// The pointer is stored on both sides, but only the host edits the listing; clients receive those
// fields by replication.
void cNetworkClientObject2::SetPlayerEntity(Entity* entity) {
    mPlayerEntity = entity;
    if (!IsHostSide()) return;
    if (entity) {
        HashedString prefab;
        prefab.InitRegistered(entity->GetPrefabName().c_str());
        mListing.SetPrefab(prefab);
        mListing.SetLobbyCharacter(HashedString());
        return;
    }
    mListing.SetPrefab(HashedString());
    mListing.SetLobbyCharacter(HashedString());
    mListing.SetBaseSkin(HashedString());
    mListing.SetBodySkin(HashedString());
    mListing.SetHandSkin(HashedString());
    mListing.SetLegsSkin(HashedString());
    mListing.SetFeetSkin(HashedString());
    mListing.ClearEquipment();
}

void cNetworkClientObject2::SetUserID(const std::string& userId, bool keepColour) {
    // The bit has to be flipped and the id stored before AcquireColour, which refuses to run while
    // the user id is pending and asks the pool by that id.
    FlipSetup(kSetupUserId);
    mListing.SetUserId(userId);
    AcquireColour(keepColour);
}

void cNetworkClientObject2::AcquireColour(bool keepColour) {
    // A colour already assigned is never replaced here, so repeated calls are harmless. Without a
    // pool the listing stays unassigned and a later call can try again.
    if (!IsHostSide() || (mPendingSetup & kSetupUserId) ||
        mListing.GetColour() != cPlayerListingData::kUnassignedColour)
        return;
    if (cPlayerColourPool* pool = mNet->GetColourPool())
        mListing.SetColour(pool->AcquireColour(mListing.GetUserId(), !keepColour));
}

void cNetworkClientObject2::SetNetID(const NetID& netId) {
    FlipSetup(kSetupNetID);
    mListing.SetNetID(netId);
}

void cNetworkClientObject2::SetName(const std::string& name) {
    FlipSetup(kSetupName);
    mListing.SetName(name);
}

void cNetworkClientObject2::SetServerAdmin(bool admin) {
    FlipSetup(kSetupServerAdmin);
    mListing.SetServerAdmin(admin);
}

void cNetworkClientObject2::SetLANClient(bool lan) {
    FlipSetup(kSetupLANClient);
    mLANClient = lan;
}

void cNetworkClientObject2::SetMigratingIn(bool migrating) {
    FlipSetup(kSetupMigratingIn);
    mMigratingIn = migrating;
}

void cNetworkClientObject2::FlipSetup(uint8_t bit) {
    // An exclusive or, not a clear: a second call for the same bit makes that step pending again
    // and holds back construction.
    mPendingSetup ^= bit;
    // Whether the object may be constructed at the users depends on its setup.
    ReportChanged();
}

void cNetworkClientObject2::MarkReadyAndJoined() {
    mReady = true;
    // ResetForNewSession clears mReady but not this bit, so a user who was ready once still counts
    // as joined in the next session.
    mJoined |= 1;
    // What waits for the user to be ready is asked again.
    if (mNet && mClientSlotBit != 0) mNet->GetReplicaManager().WakeSlot(mClientSlotBit);
}

void cNetworkClientObject2::ResetForNewSession() {
    mReady = false;
    mListing.SetPlayerAge(0);
    mListing.SetUserFlags(0);
    mListing.SetLobbyCharacter(HashedString());
    // In a world of a cluster the host's own user is not joining; everywhere else every user is.
    const bool shard = mNet && mNet->GetShardManager().IsMasterOrSecondary();
    const bool remote = !mNet || !(mOwner == mNet->GetServerGUID());
    mRemoteShardClient = shard && remote;
    // The flags are thus 0 in one case alone: a cluster world and the host's own user. Without a
    // manager, shard is false and the user is marked joining.
    if (!shard || remote) mListing.SetUserFlags(cPlayerListingData::kUserFlagJoining);
}

// The pause state is kept: after a reset while paused, idle time stays at 0 until the timer is
// resumed.
void cNetworkClientObject2::ResetIdleTimer() {
    mIdleMark = NowSeconds();
    mAccumulatedIdle = 0.0;
    mIdleLatched = false;
}

void cNetworkClientObject2::SetIdleTimerPaused(bool paused) {
    // A repeated pause must not add the running stretch twice, nor a repeated resume move the mark
    // and lose time.
    if (paused == mIdlePaused) return;
    mIdlePaused = paused;
    const double now = NowSeconds();
    // Pausing banks the time since the mark; resuming only moves the mark, so the pause itself is
    // not counted. Reset at 0, paused at 30, resumed at 50 and asked at 60, the user has been idle
    // for 40 seconds.
    if (paused) mAccumulatedIdle += now - mIdleMark;
    mIdleMark = now;
}

bool cNetworkClientObject2::IsIdle(float limitSeconds) {
    if (mIdleLatched) return true;
    const double idle = mAccumulatedIdle + (mIdlePaused ? 0.0 : NowSeconds() - mIdleMark);
    mIdleLatched = idle > limitSeconds;
    return mIdleLatched;
}

// --- Connection quality ---

int cNetworkClientObject2::GradeConnection(float ping, float loss, float spikes) {
    // Rows of the grade table from the highest ping down: the loss bands and, for each, the spike
    // share from which the grade is 2 and from which it is 1.
    struct Band {
        float loss;
        float poorSpikes;
        float fairSpikes;
    };
    // From 300 ms the ping alone decides, and from 150 ms the best possible grade is 1.
    if (ping >= 300.0f) return 2;
    if (ping >= 150.0f) {
        if (loss >= 0.1f) return 2;
        if (loss >= 0.05f) return spikes >= 0.05f ? 2 : 1;
        return spikes >= 0.1f ? 2 : 1;
    }
    static constexpr Band kMid[4] = {{0.2f, 0.0f, 0.0f}, {0.1f, 0.1f, 0.0f}, {0.05f, 0.15f, 0.05f}, {0.0f, 0.2f, 0.1f}};
    static constexpr Band kLow[4] = {{0.4f, 0.0f, 0.0f}, {0.2f, 0.2f, 0.05f}, {0.1f, 0.3f, 0.15f}, {0.0f, 0.4f, 0.25f}};
    // Rows run from the highest loss down and the first one reached decides. Ping 100, loss 0.06
    // and spikes 0.08 pick the 0.05 row of kMid: below 0.15 but not below 0.05, so the grade is 1.
    // The same loss and spikes at ping 50 pick the last row of kLow and give 0.
    for (const Band& band : ping >= 75.0f ? kMid : kLow) {
        if (loss < band.loss) continue;
        // A poorSpikes of 0 marks a row whose loss is enough for grade 2 by itself.
        if (band.poorSpikes == 0.0f || spikes >= band.poorSpikes) return 2;
        return spikes >= band.fairSpikes ? 1 : 0;
    }
    return 0;
}

void cNetworkClientObject2::AddQualitySample(int32_t ping, float loss) {
    // An unknown ping counts as 99999, so a single one lifts the 60-sample average above 1600 ms
    // and keeps the grade at 2 until it leaves the window.
    const uint32_t p = ping < 0 ? 99999u : static_cast<uint32_t>(std::min(ping, 99999));
    // Loss is kept in whole thousandths, rounded by the added half: 0.0126 becomes 13. Integer
    // sums let the old sample be subtracted later without rounding drift.
    const uint16_t l = static_cast<uint16_t>(std::clamp(loss, 0.0f, 1.0f) * 1000.0f + 0.5f);
    // The sum covers 60 samples, so p * 40 > sum means more than 1.5 times the average. At an
    // average of 100 the sum is 6000: 150 is no spike, 151 is one. Pings up to 20 ms never count.
    const uint8_t spike = p > 20 && static_cast<uint64_t>(p) * 40 > mPingSum ? 1 : 0;
    if (mWindowIndex < 0) {
        // The first sample fills the whole window with its ping, so dividing by 60 is right from
        // the start. Its loss and spike are not taken.
        for (QualitySample& sample : mWindow) sample = {p, 0, 0};
        mPingSum = p * 60;
        mLossSum = 0;
        mSpikeCount = 0;
        mWindowIndex = 0;
    } else {
        mWindowIndex = static_cast<int8_t>((mWindowIndex + 1) % 60);
        QualitySample& old = mWindow[mWindowIndex];
        // Each sum still contains the oldest sample, so adding the new value before subtracting
        // the old one cannot go below zero. The slot may be overwritten only after all three sums
        // are updated.
        mPingSum = mPingSum + p - old.ping;
        mLossSum = mLossSum + l - old.loss;
        mSpikeCount = mSpikeCount + spike - old.spike;
        old = {p, l, spike};
    }
    const float averagePing = static_cast<float>(mPingSum) / 60.0f;
    const float averageLoss = static_cast<float>(mLossSum) * 0.001f / 60.0f;
    const float spikes = static_cast<float>(mSpikeCount) / 60.0f;
    mListing.SetPerformance(GradeConnection(averagePing, averageLoss, spikes));
}

void cNetworkClientObject2::UpdatePerformance() {
    RakNet::RakPeer* peer = mNet ? mNet->GetPeer() : nullptr;
    if (!peer) return;
    RakNet::RakNetStatistics statistics;
    const RakNet::SystemAddress address = peer->GetSystemAddressFromGuid(mOwner);
    // When no statistics can be had the loss counts as 0, and the sample is still added with its
    // ping.
    const float loss = peer->GetStatistics(address, &statistics) ? statistics.packetlossLastSecond : 0.0f;
    AddQualitySample(peer->GetLastPing(mOwner), loss);
}

int cNetworkClientObject2::GradeFrameTime(float milliseconds) {
    if (milliseconds <= 20.0f) return 0;
    return milliseconds <= 33.333332f ? 1 : 2;
}

void cNetworkClientObject2::UpdateFrameTimePerformance() {
    const GameShell* game = mNet ? mNet->GetGame() : nullptr;
    // Without a game the frame time is taken as 0 ms, which grades as 0.
    mListing.SetPerformance(GradeFrameTime(game ? game->GetAverageFrameTimeMs() : 0.0f));
}

// --- Replica ---

void cNetworkClientObject2::WriteAllocationID(RakNet::Connection_RM3*, RakNet::BitStream* out) const {
    out->Write(true);  // the client-object kind
}

RakNet::RM3ConstructionState cNetworkClientObject2::QueryConstruction(RakNet::Connection_RM3*) {
    if (!IsHostSide()) return RakNet::RM3CS_NEVER_CONSTRUCT;
    // A pending setup only postpones the construction; FlipSetup reports the change so that the
    // question is put again.
    return mPendingSetup != 0 ? RakNet::RM3CS_NO_ACTION : RakNet::RM3CS_SEND_CONSTRUCTION;
}

void cNetworkClientObject2::SerializeConstruction(RakNet::BitStream* out, RakNet::Connection_RM3*) {
    out->Write(mOwner);
    RakNet::RakString(mListing.GetUserId()).Serialize(*out);
    mListing.GetNetID().Serialize(*out);
    out->Write(mListing.IsServerAdmin());
    // The name is written last and left out when empty; the reader recognises it by unread bits,
    // so any field added after it would be taken for a name.
    if (!mListing.GetName().empty()) RakNet::RakString(mListing.GetName()).Serialize(*out);
}

bool cNetworkClientObject2::DeserializeConstruction(RakNet::BitStream* in, RakNet::Connection_RM3* source) {
    const auto fail = [](const char* field) {
        PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK,
                 "cNetworkClientObject2::DeserializeConstruction Failed to read %s", field);
        return false;
    };
    // The host sends a construction only after setup is complete, so the client's copy has nothing
    // pending. The bits are cleared directly, as no setter with a flip runs here.
    mPendingSetup = 0;
    RakNet::RakNetGUID owner;
    if (!in->Read(owner)) return fail("owner");
    mOwner = owner;
    RakNet::RakString userId;
    if (!userId.Deserialize(*in)) return fail("user identifier");
    mListing.SetUserId(userId.Str());
    NetID netId;
    if (!netId.Deserialize(*in)) return fail("net id");
    mListing.SetNetID(netId);
    bool admin = false;
    if (!in->Read(admin)) return fail("is server admin");
    mListing.SetServerAdmin(admin);
    if (in->GetNumberOfUnreadBits() > 0) {
        RakNet::RakString name;
        if (!name.Deserialize(*in)) return fail("name");
        mListing.SetName(name.Str());
    }
    if (netId.GetKind() == NetID::STEAM)
        if (auto* connection = dynamic_cast<cNetworkConnection*>(source))
            connection->GetManager().GetNetworkManager().GetFriendsManager().SetPlayedWith(netId.GetSteamID());
    return true;
}

RakNet::RM3SerializationResult cNetworkClientObject2::Serialize(RakNet::SerializeParameters* parameters) {
    // A time of 0 means nothing was sent yet, so the full listing goes out even when nothing is
    // dirty.
    const bool served = parameters->whenLastSerialized != 0;
    if (served && !mListing.IsDirty()) return RakNet::RM3SR_DO_NOT_SERIALIZE;
    parameters->pro[0].reliability = RakNet::RELIABLE_ORDERED;
    parameters->pro[0].sendReceipt = 0;
    mListing.SerializeForClient(parameters->outputBitstream[0], !served);
    return RakNet::RM3SR_BROADCAST_IDENTICALLY_FORCE_SERIALIZATION;
}

void cNetworkClientObject2::Deserialize(RakNet::DeserializeParameters* parameters) {
    if (!parameters->bitstreamWrittenTo[0]) return;
    // Only fields in kClientFields are accepted from the stream.
    mListing.Deserialize(parameters->serializationBitstream[0], cPlayerListingData::kClientFields);
}

void cNetworkClientObject2::OnUserReplicaPreSerializeTick() {
    // An unchanged listing must not reach the manager, or every tick would mark the player data
    // changed.
    if (!IsHostSide() || mListing.GetDirty() == 0) return;
    mListing.ClearDirty();
    mNet->MarkPlayerDataChanged();
}
