#pragma once
// The replica manager: a plug-in of the network manager's peer that keeps the replicated objects
// of the game (entities' Network components and the users' client objects) in step between the
// host and its clients.
//
// The host keeps, per user slot (0..63), three sets of replicas: pending (awake for the slot and
// not yet decided: only these are offered to the slot's scope pass), constructed (sent to that
// user) and pre-existing (held there without a construction). A replica enters the pending sets
// through its sleep mask (awake bits) and goes back there when it is destroyed at a user while
// still awake for it; a replica asleep for a slot costs that slot nothing until it wakes.
//
// A pass works in proportion to what changed: replicas report their changes (those of their
// standing at the users, and those of their updates alone), and the manager's change logs tell
// each connection's walk and each slot's destruction questions which replicas reported since
// they last ran; the rest are not looked at.
//
// One pass runs every N simulation ticks (or, with N = 0, no simulation or while the game's frame
// countdown runs, every interval in milliseconds): scope passes and constructions per connection, then every constructed replica's
// update per connection (each at most once per pass), then every serialized replica's
// post-serialize tick, then each connection's frames go out. An update every connection gets
// alike is serialized once a pass. A client sends the replicas it made itself to its host at its
// own send interval.
//
// Through a link, the host gives a connection nothing new while its link still holds what it was
// sent (SlowLinkWatch), and its constructions in pieces the link carries as it carries them
// (PieceSize): the users' objects, then the replicas nearest the user's figure; the rest stay
// pending, undecided, for the next piece. A thin line so gets its player's surroundings first.
//
// Frames: 135 (constructions, then updates), 136 (updates), 139 (destructions); network ids are
// 24-bit ranged integers, counts and construction lengths take the 10/32 form (0 and 10 bits up
// to 1023, else 1 and 32 bits), update lengths the 15/31 form. A host drops frames that clients
// send; a client takes them only from its host.
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/container/flat_set.hpp>

#include "networklib/replication/networkconnection.h"
#include "networklib/replication/replicachangelog.h"
#include "transport/networkidmanager.h"
#include "transport/plugininterface.h"
#include "transport/replica3.h"

class cNetworkManager;
class GameShell;

class cNetworkReplicaManager : public RakNet::PluginInterface2, public RakNet::ReplicaManagerLink {
    // What the manager keeps of each replica it holds (Replica3::mManagerRecord).
    struct Record;

public:
    static constexpr int kSlots = 64;
    // Network ids travel in 24 bits: the host hands out ids below this, from kFirstHostId (the
    // ids below it are the map's tile regions, which both sides number alike); a client hands out
    // ids from kHostIdLimit up, so that its own never meet the host's.
    static constexpr RakNet::NetworkID kFirstHostId = 0x4000;
    static constexpr RakNet::NetworkID kHostIdLimit = 0x1000000;
    // The pending sets change with every sleep and wake. The constructed and pre-existing sets
    // change with constructions and destructions only: they are sorted arrays, which a slot's
    // walk from afresh reads in order.
    // Their nodes come from the manager's own pool: a replica is pending for every slot its
    // mask leaves awake, used or not, and nodes taken from the general heap one replica at a time
    // would lie between the replicas a caller makes one by one, spreading them (and every walk
    // over them) across many more cache lines and pages.
    using ReplicaSet = std::pmr::set<RakNet::Replica3*>;
    using SortedReplicaSet =
        boost::container::flat_set<RakNet::Replica3*, std::less<RakNet::Replica3*>, std::vector<RakNet::Replica3*>>;
    // Where a connection's frames go when there is no peer (tests); with a peer they are sent.
    using Sender = std::function<void(cNetworkConnection& to, const RakNet::BitStream& frame)>;

    explicit cNetworkReplicaManager(cNetworkManager& net);
    ~cNetworkReplicaManager() override;
    cNetworkReplicaManager(const cNetworkReplicaManager&) = delete;
    cNetworkReplicaManager& operator=(const cNetworkReplicaManager&) = delete;

    void SetGame(GameShell* game) { mGame = game; }
    cNetworkManager& GetNetworkManager() const { return mNet; }
    RakNet::NetworkIDManager& GetNetworkIDManager() { return mIds; }

    // --- Cadence ---
    // N simulation ticks between passes (0: by the interval); the countdown never exceeds N.
    void SetSerializeEveryNTicks(uint8_t ticks);
    uint8_t GetSerializeEveryNTicks() const { return mEveryNTicks; }
    void SetAutoSerializeInterval(RakNet::Time milliseconds) { mInterval = milliseconds; }
    RakNet::Time GetAutoSerializeInterval() const { return mInterval; }
    // The client's send interval: a client sends the replicas it made to its host this often;
    // never at 0.
    void SetClientSendInterval(RakNet::Time milliseconds) { mClientSendInterval = milliseconds; }
    RakNet::Time GetClientSendInterval() const { return mClientSendInterval; }
    void UseHostIdRange();
    void UseClientIdRange();
    uint32_t GetNetworkUpdateCount() const { return mUpdateCount; }
    // The clock of the time cadence (GetTime unless a test sets one).
    void SetClock(std::function<RakNet::Time()> clock) { mClock = std::move(clock); }
    // The simulation tick of the tick cadence (the simulation's step count unless a test sets one).
    void SetTickSource(std::function<uint32_t()> ticks) { mTicks = std::move(ticks); }
    void SetSender(Sender sender) { mSender = std::move(sender); }
    // How long and how much a link may hold of what it was sent before the host closes it as too
    // slow (the tests shorten them).
    void SetSlowLinkBounds(const SlowLinkWatch::Bounds& bounds) { mSlowLinkBounds = bounds; }

    // --- Replicas ---
    // Host: the replica takes an id, joins the manager and becomes pending for the slots its
    // sleep mask leaves awake (all changed bits reported so far, or the given ones).
    void Reference(RakNet::Replica3* replica);
    void Reference(RakNet::Replica3* replica, uint64_t changedBits);
    size_t GetReplicaCount() const { return mReplicas.size(); }
    RakNet::Replica3* GetReplicaByNetworkID(RakNet::NetworkID id) const;
    void SetReplicaSleepMask(RakNet::Replica3* replica, uint64_t mask, uint64_t changed) override;
    void OnReplicaDestroyed(RakNet::Replica3* replica) override;
    void OnReplicaChanged(RakNet::Replica3* replica) override;
    void OnReplicaUpdateChanged(RakNet::Replica3* replica) override;
    void RemoveFromUpdateLists(RakNet::Replica3* replica);
    // The slot's constructed and pre-existing replicas become pending again; both sets empty.
    void ReleaseClientSlot(uint64_t slotBit);
    // Something the answers for this slot's user depend on changed (the user became ready):
    // every replica parked for the slot is asked again.
    void WakeSlot(uint64_t slotBit);
    // Every parked replica is asked again, for every slot and connection.
    void WakeAll();
    // Pending replicas of the slot that reported changes answer "not yet" here until they
    // report a change (or the slot wakes); the scope pass does not ask them meanwhile.
    ReplicaSet& Pending(int slot) { return mPending[slot]; }
    const ReplicaSet& Parked(int slot) const { return mParked[slot]; }
    SortedReplicaSet& Constructed(int slot) {
        if (!mLeavers.empty()) PurgeLeavers();
        return mConstructed[slot];
    }
    SortedReplicaSet& PreExisting(int slot) {
        if (!mLeavers.empty()) PurgeLeavers();
        return mPreExisting[slot];
    }
    // The scope pass of the slot: pending replicas that answered "not yet" and report their
    // changes are parked.
    void ParkForSlot(int slot, const std::vector<RakNet::Replica3*>& replicas);
    // Replicas newly constructed at the slot (ascending), and those no longer constructed there.
    void AddConstructed(int slot, const std::vector<RakNet::Replica3*>& replicas);
    void RemoveConstructed(int slot, const std::vector<RakNet::Replica3*>& replicas);
    // Gone replicas only leave the set: empty now means empty once they are purged.
    bool ConstructedEmpty(int slot) const { return mConstructed[slot].empty(); }
    // Whether the slot's scope pass has pending replicas or constructed ones to ask.
    bool HasScopeWork(uint64_t slotBit) const {
        if (slotBit == 0) return false;
        const int slot = std::countr_zero(slotBit);
        return !mPending[slot].empty() || (!mConstructed[slot].empty() && ConstructedNeedAsking(slot));
    }
    // Whether any constructed replica of the slot must be asked for its destruction: one that
    // does not report its changes, or one that reported a change of its standing since the
    // slot's last destruction walk.
    bool ConstructedNeedAsking(int slot) const {
        return !mConstructedQuiet[slot] || mScopeWalkedAt[slot] < mLastScopeChange;
    }
    // The constructed replicas of the slot its destruction walk asks, in the set's order (of
    // their addresses): every one when the slot's walk starts afresh, else those that reported
    // a change of their standing since its last walk or report none.
    const std::vector<RakNet::Replica3*>& DestructionCandidates(int slot);
    // Whether the slot's destruction walk must ask this constructed replica.
    bool MustAskDestruction(int slot, const RakNet::Replica3* replica) const {
        return !replica->mReportsScopeChanges || mScopeWalkedAt[slot] == 0 ||
               RecordOf(replica)->scopeChangedAt > mScopeWalkedAt[slot];
    }
    using ChangeCount = ReplicaChangeLog::Count;
    // The replica answered a question of its standing: whether it reports such changes may have
    // changed with it.
    void NoteScopeAnswer(RakNet::Replica3* replica);
    // The slot's destruction walk that began at the change count given is over.
    void SetDestructionWalked(int slot, ChangeCount walkStart);
    ChangeCount GetChangeCount() const { return mChangeCount; }
    // Removes the leavers (ascending) from the set in one merge.
    static void EraseSorted(SortedReplicaSet& set, const std::vector<RakNet::Replica3*>& leavers);

    static Record* RecordOf(const RakNet::Replica3* replica) { return static_cast<Record*>(replica->mManagerRecord); }
    // Where the replica stands on the connection's serialize list (by the connection's number).
    static constexpr uint32_t kNotHeld = UINT32_MAX;
    static constexpr uint32_t kHeldWithoutEntry = UINT32_MAX - 1;
    static uint32_t HeldAt(const RakNet::Replica3* replica, uint32_t connection);
    static void SetHeldAt(RakNet::Replica3* replica, uint32_t connection, uint32_t index);

    // --- Connections ---
    cNetworkConnection* PushConnection(const RakNet::SystemAddress& address, const RakNet::RakNetGUID& guid);
    cNetworkConnection* GetConnection(const RakNet::RakNetGUID& guid) const;
    void PopConnection(const RakNet::RakNetGUID& guid);
    size_t GetConnectionCount() const { return mConnections.size(); }
    const std::vector<std::unique_ptr<cNetworkConnection>>& GetConnections() const { return mConnections; }
    // Forgets every connection and replica (the replicas stay where they are).
    void Clear();

    // --- The pass and the frames ---
    // One pass when the cadence allows (the plug-in's update).
    void Update() override;
    // One pass now, whatever the cadence.
    void RunPass();
    // Applies a frame (135, 136, 139) from the connection; false when it was cut short.
    bool ApplyFrame(cNetworkConnection& source, uint8_t id, RakNet::BitStream& in);

    // The record of one construction for the connection (its id, kind and data), written ahead
    // of the frame that carries it; and the bits of those written so far.
    void WriteConstructionRecord(cNetworkConnection& connection, const cNetworkConnection::NewReplica& created);
    uint64_t GetPieceBits() const { return mPieceRecords.GetNumberOfBitsUsed(); }

    // A frame of records only shared among connections: its identifier, then each record.
    static void WriteSharedFrame(RakNet::BitStream& out, std::span<const cNetworkConnection::SharedRecord> records);
    // The shared records of the pass's lead connection (see cNetworkConnection::Frame).
    std::vector<cNetworkConnection::SharedRecord>& LeadRecords() { return mLeadRecords; }
    static void WriteRecordHeader(RakNet::BitStream& out, RakNet::NetworkID id, RakNet::BitSize_t bits);
    // A record's id and length as they go out (40 or 56 bits, most significant first): written
    // in one or two steps instead of six.
    struct RecordHeader {
        uint64_t value = 0;
        unsigned bits = 0;
    };
    static RecordHeader MakeRecordHeader(RakNet::NetworkID id, RakNet::BitSize_t bits);
    static void WriteRecordHeader(RakNet::BitStream& out, const RecordHeader& header);

    RakNet::PluginReceiveResult OnReceive(RakNet::Packet* packet) override;
    void OnClosedConnection(const RakNet::SystemAddress& address, RakNet::RakNetGUID guid,
                            RakNet::PI2_LostConnectionReason reason) override;
    void OnRakPeerShutdown() override { Clear(); }

private:
    // The updates that every connection gets alike (RM3SR_BROADCAST_IDENTICALLY and its forced
    // form): serialized for the first connection of a pass, shared with the others. The
    // connections usually all held the same update before: it is compared once. A forced update
    // goes to every connection whatever it held, and only to those served before (one served
    // for the first time asks for its own, which may carry everything).
    struct IdenticalState {
        cNetworkConnection::SharedUpdate update;
        RakNet::NetworkID id = 0;
        RakNet::Time pass = 0;
        bool forced = false;
        cNetworkConnection::SharedUpdate comparedWith;
        bool sameAsCompared = false;
        // The record's id and length, alike for every connection.
        RecordHeader header;
        // The update before: rewritten for a later pass once the connections let go of it.
        cNetworkConnection::SharedUpdate spare;
    };
    struct Record {
        RakNet::Replica3* replica = nullptr;
        // By connection number: the index of the replica's entry on that connection's serialize
        // list, kHeldWithoutEntry, or kNotHeld (also past the end).
        std::vector<uint32_t> heldAt;
        // The slots it is constructed at.
        uint64_t constructedSlots = 0;
        // Its latest report of a change, and of a change of its standing; its places in the
        // change logs.
        ReplicaChangeLog::Count changedAt = 0;
        ReplicaChangeLog::Count scopeChangedAt = 0;
        uint64_t changeLogged = ReplicaChangeLog::kNotLogged;
        uint64_t scopeLogged = ReplicaChangeLog::kNotLogged;
        // Whether it reported changes of its standing when it last answered a question of it.
        bool reportsScope = false;
        // The update it made alike for every connection (once it made one).
        std::unique_ptr<IdenticalState> identical;
    };

    // A change report is counted and logged (as a change of the replica's standing too, or of
    // its update alone).
    void CountChange(RakNet::Replica3* replica, bool standing);
    // Lets the change logs go up to what every walk has read; a walk left behind (one that does
    // not run) looks at everything it holds when it runs again.
    void TrimChangeLogs();
    // The awake and changed entries of the connection's list, and those parked since its last
    // walk, marked in mAsk (the walk asks the rest of them as the rules say).
    void MarkEntriesToAsk(cNetworkConnection& connection, ChangeCount lastWalkStart);
    // Whether an update of the replica may have been written and let go of since the walk that
    // began at the count given: it reported a change since, or it reports none.
    static bool MayHaveMissed(const RakNet::Replica3* replica, ChangeCount since) {
        return !replica->mReportsUpdateChanges || RecordOf(replica)->changedAt > since;
    }
    // A report during the walk, of a replica whose entry comes later, is asked in this walk.
    void MarkLaterChanges(cNetworkConnection& connection, uint64_t& seen, size_t current);
    uint32_t NumberConnection();
    // Whether the connection gets nothing new this pass: through a peer, its link still holds
    // more than the allowance of what it was sent. The host closes a link that held it too long.
    bool HoldsBack(cNetworkConnection& connection, RakNet::Time now);
    bool PassDue();
    RakNet::Time Now() const;
    // A client's own replicas to its host: their constructions and changed updates.
    void SendOwnReplicas();
    // The frame of constructions: the records written for create (in its order), then destroy,
    // then each new replica's first update.
    void WriteConstructions(cNetworkConnection& connection, const std::vector<cNetworkConnection::NewReplica>& create,
                            const std::vector<RakNet::Replica3*>& destroy, RakNet::Time now);
    // Every replica on the connection's list, in order (SerializeTo at the pass's time).
    void SerializeList(cNetworkConnection& connection);
    // Writes the replica's update to the connection (a record of the frame) when it has one.
    void SerializeTo(cNetworkConnection& connection, cNetworkConnection::SerializeEntry& entry, RakNet::Time now);
    using Entry = cNetworkConnection::SerializeEntry;
    // Queues the replica for the post-tick and answers whether it is still to be asked for its
    // update: not when this pass serialized it here, or took an update made alike for everyone.
    bool StillToAsk(cNetworkConnection& connection, Entry& entry, RakNet::Time now);
    // Replicas gone since the constructed and pre-existing sets were last cleaned leave them
    // (one merge per set, however many went).
    void PurgeLeavers();
    // The update of a replica serialized for every connection alike, from the first connection
    // that had it this pass; false when there is none (or it may not serve this connection).
    bool WriteIdenticalUpdate(cNetworkConnection& connection, cNetworkConnection::SerializeEntry& entry,
                              RakNet::Time now);
    // The update the replica wrote into the parameters (kept for the other connections when
    // it is for all alike).
    void WriteSerialized(cNetworkConnection& connection, cNetworkConnection::SerializeEntry& entry,
                         const RakNet::SerializeParameters& parameters, RakNet::RM3SerializationResult result,
                         RakNet::Time now);
    void WriteSharedUpdate(cNetworkConnection& connection, cNetworkConnection::SerializeEntry& entry,
                           IdenticalState& kept, RakNet::Time now);
    // Whether the update a connection holds is the kept one's bytes (none held: false).
    bool HoldsKept(IdenticalState& kept, const cNetworkConnection::SharedUpdate& held);
    // Whether the update held is the kept one (remembered for the connections that hold it too).
    void CompareKept(IdenticalState& kept, const cNetworkConnection::SharedUpdate& held);
    void WriteKeptRecord(cNetworkConnection& connection, const IdenticalState& kept);
    // The replica asked for an update of its own for this connection.
    void SerializeFresh(cNetworkConnection& connection, cNetworkConnection::SerializeEntry& entry, RakNet::Time now);
    // The same with the update parameters at hand (a run takes them once).
    void AskForUpdate(cNetworkConnection& connection, Entry& entry, RakNet::SerializeParameters& parameters,
                      RakNet::Time now);
    // The replica would not be asked (never again here, or not this time).
    void NotAsked(cNetworkConnection& connection, Entry& entry, bool never);
    // Any answer but "nothing" from an object that does not report its changes: the entry is
    // dropped, parked or given its record.
    void Answered(cNetworkConnection& connection, Entry& entry, const RakNet::SerializeParameters& parameters,
                  RakNet::RM3SerializationResult result, RakNet::Time now);
    // The record of one update in the connection's frame: its id and length, then the update.
    void WriteRecord(cNetworkConnection& connection, cNetworkConnection::SerializeEntry& entry,
                     const unsigned char* data, RakNet::BitSize_t bits, RakNet::Time now);
    void QueueForPostTick(RakNet::Replica3* replica);
    void SendFrames(cNetworkConnection& connection);
    void Send(cNetworkConnection& connection, const RakNet::BitStream& frame);
    // The frame of shared records alike for a run of connections: built for the first of them,
    // reused while the records stay the same.
    const RakNet::BitStream& SharedFrame(const std::vector<cNetworkConnection::SharedRecord>& records);
    // The lead's frame of its one record as a view of the update's storage; false when its last
    // byte carries bits past the update (the frame built by copying clears them).
    bool LeadFrameInPlace(const cNetworkConnection::SharedRecord& record);
    // Through a peer, the connections that get the shared frame are gathered and it is queued
    // once for all of them; any other send goes out after them.
    void SendShared(cNetworkConnection& connection, const RakNet::BitStream& frame);
    void FlushSharedSends();
    // The end of a pass's sends: the shared frame's records are let go.
    void EndSends();
    void Forget(RakNet::Replica3* replica);
    bool ReadConstructions(cNetworkConnection& source, RakNet::BitStream& in);
    bool ReadUpdates(cNetworkConnection& source, RakNet::BitStream& in);
    bool ReadDestructions(cNetworkConnection& source, RakNet::BitStream& in);
    void DestroyReceived(cNetworkConnection& source, RakNet::Replica3* replica);
    RakNet::RakNetGUID MyGUID() const;

    cNetworkManager& mNet;
    GameShell* mGame = nullptr;
    RakNet::NetworkIDManager mIds;
    uint32_t mLastSerializedTick = UINT32_MAX;
    uint8_t mTickCountdown = 0;
    uint8_t mEveryNTicks = 0;
    uint32_t mUpdateCount = 0;
    RakNet::Time mInterval = 100;
    RakNet::Time mClientSendInterval = 0;
    RakNet::Time mLastPassTime = 0;
    RakNet::Time mLastClientSend = 0;
    RakNet::Time mPassTime = 0;
    std::function<RakNet::Time()> mClock;
    std::function<uint32_t()> mTicks;
    Sender mSender;
    SlowLinkWatch::Bounds mSlowLinkBounds;
    template <size_t... Slot>
    static std::array<ReplicaSet, kSlots> MakeSets(std::pmr::memory_resource* nodes, std::index_sequence<Slot...>) {
        return {((void)Slot, ReplicaSet(nodes))...};
    }
    std::pmr::unsynchronized_pool_resource mSetNodes;
    std::array<ReplicaSet, kSlots> mPending = MakeSets(&mSetNodes, std::make_index_sequence<kSlots>());
    std::array<ReplicaSet, kSlots> mParked = MakeSets(&mSetNodes, std::make_index_sequence<kSlots>());
    SortedReplicaSet mConstructed[kSlots];
    SortedReplicaSet mPreExisting[kSlots];
    std::vector<RakNet::Replica3*> mLeavers;
    // Changes reported so far (starts at 1: 0 marks "never"), the last of them that changed a
    // replica's standing; per slot, the count when its constructed replicas were last asked for
    // destruction (0: ask all) and whether every one of them reports its changes.
    ChangeCount mChangeCount = 1;
    ChangeCount mLastScopeChange = 0;
    ChangeCount mAllWokenAt = 0;
    // Every change, and the changes of standing, each replica at its latest report.
    ReplicaChangeLog mChanges;
    ReplicaChangeLog mScopeChanges;
    // The replicas that do not report changes of their standing (as they last answered): every
    // new entity replica until it is first asked.
    ReplicaSet mScopeUnreported{&mSetNodes};
    // The reports of standing since a count, in address order, shared by the slots whose
    // destruction walks last ran at that count; the candidates of the slot asking now.
    ChangeCount mScopeSortedSince = UINT64_MAX;
    uint64_t mScopeSortedEnd = 0;
    std::vector<RakNet::Replica3*> mScopeSorted;
    std::vector<RakNet::Replica3*> mCandidates;
    // The entries a walk asks (a bit for each of the connection's list).
    std::vector<uint64_t> mAsk;
    // Connection numbers given back, to be given again (lowest first), and the next new one.
    std::vector<uint32_t> mFreeNumbers;
    uint32_t mNextNumber = 0;
    // The role the parked answers were given in: a change of role wakes everything.
    bool mParkedAsHost = false;
    ChangeCount mScopeWalkedAt[kSlots] = {};
    bool mConstructedQuiet[kSlots] = {};
    std::vector<RakNet::Replica3*> mPostTickQueue;
    // The construction records of the connection in hand, and a construction's data.
    RakNet::BitStream mPieceRecords;
    RakNet::BitStream mConstructionData;
    bool mAnyIdenticalThisPass = false;
    // The last shared frame built, its records, and the connections it waits to be sent to;
    // whether it was built from the lead's records of this pass.
    RakNet::BitStream mSharedFrame;
    // A lead of one record goes out from its update's own storage, identifier and header written
    // in the room in front: a view of it. The frame the connections gathered wait for is either.
    struct FrameView {
        RakNet::BitStream stream;
        FrameView(const unsigned char* data, RakNet::BitSize_t bits)
            : stream(RakNet::BitStream::ReadOnlyView(data, bits)) {}
    };
    std::optional<FrameView> mLeadView;
    const RakNet::BitStream* mSharedFrameOut = &mSharedFrame;
    std::vector<cNetworkConnection::SharedRecord> mSharedFrameRecords;
    bool mSharedFrameIsLead = false;
    std::vector<cNetworkConnection::SharedRecord> mLeadRecords;
    std::vector<RakNet::RakNetGUID> mSharedTargets;
    // Every replica linked to this manager (referenced here or built from a construction), with
    // its record. (Nodes from the pool, for the same reason as the sets'.)
    Record& Link(RakNet::Replica3* replica);
    std::pmr::unordered_map<RakNet::Replica3*, Record> mReplicas{&mSetNodes};
    std::vector<std::unique_ptr<cNetworkConnection>> mConnections;
    // A client's replicas made here (not built from the host's constructions), in the order they
    // came, and those whose construction at the host is decided.
    std::vector<RakNet::Replica3*> mOwnReplicas;
    std::unordered_set<RakNet::Replica3*> mOwnDecided;
};

inline uint32_t cNetworkReplicaManager::HeldAt(const RakNet::Replica3* replica, uint32_t connection) {
    const Record* record = RecordOf(replica);
    return record && connection < record->heldAt.size() ? record->heldAt[connection] : kNotHeld;
}

// The 10/32 form of a count or length.
void WriteCount(RakNet::BitStream& out, uint32_t count);
bool ReadCount(RakNet::BitStream& in, uint32_t& count);
