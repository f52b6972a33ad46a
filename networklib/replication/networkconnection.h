#pragma once
// One remote system as the replica manager serves it: on the host, the replicas constructed
// there with the time each was last serialized to it, and the scope pass that decides from the
// user's slot which replicas to construct and destroy; on a client, the host it takes replicas
// from and the building of a replica from a construction. Each connection gathers the frames of
// one replication pass (constructions and updates in one, destructions in another) and sends
// them at the end of the pass.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "networklib/replication/piecesize.h"
#include "networklib/replication/slowlinkwatch.h"
#include "transport/bitstream.h"
#include "transport/replica3.h"

class cNetworkClientObject2;
class cNetworkReplicaManager;

class cNetworkConnection : public RakNet::Connection_RM3 {
public:
    enum ConstructionMode { QUERY_REPLICA_FOR_CONSTRUCTION_AND_DESTRUCTION = 1, QUERY_CONNECTION_FOR_REPLICA_LIST = 2 };

    // The update a connection was last sent of a replica; an update every connection gets alike
    // is shared by all of them.
    struct SentUpdate {
        // A frame's identifier and a record's header (at most 8 bytes) fit in front of the
        // update: a frame of this update alone goes out from here, without a copy.
        static constexpr size_t kRoom = 8;
        // kRoom bytes, then the update's.
        std::vector<unsigned char> storage = std::vector<unsigned char>(kRoom);
        RakNet::BitSize_t bits = 0;
        const unsigned char* Data() const { return storage.data() + kRoom; }
        size_t Size() const { return storage.size() - kRoom; }
        unsigned char* Room() { return storage.data(); }
        void Assign(const unsigned char* data, size_t bytes, RakNet::BitSize_t bitCount) {
            storage.resize(kRoom + bytes);
            if (bytes != 0) std::memcpy(storage.data() + kRoom, data, bytes);
            bits = bitCount;
        }
        // The replica manager runs on one thread: its shared updates count their holders plainly.
        uint32_t holders = 0;
        friend void intrusive_ptr_add_ref(SentUpdate* update) { ++update->holders; }
        friend void intrusive_ptr_release(SentUpdate* update) {
            if (--update->holders == 0) Free(update);
        }
        // Apart, so that letting go of a pointer (every user, every pass) stays small enough to inline.
        static void Free(SentUpdate* update);
    };
    // One pointer: every connection keeps one per replica.
    using SharedUpdate = boost::intrusive_ptr<SentUpdate>;
    // held = update, for a non-null update: done for every user of a pass, where the pointer's
    // own assignment left its temporary's release to a call.
    [[gnu::always_inline]] static void Share(SharedUpdate& held, const SharedUpdate& update) {
        SentUpdate* next = update.get();
        ++next->holders;
        SentUpdate* old = held.detach();
        held.reset(next, false);
        if (old && --old->holders == 0) SentUpdate::Free(old);
    }
    // Every pass walks every connection's list, mostly to find nothing changed: an entry keeps
    // only what that walk reads, and the last update sent lies apart until there is one.
    struct SerializeEntry {
        RakNet::Replica3* replica = nullptr;  // null: removed, awaiting compaction
        // 0: never. A pass's time in milliseconds stays far below 2^62.
        RakNet::Time lastSerialized : 62 = 0;
        // An object that reports its changes answered "nothing" here: it is asked again once it
        // reports a change after the connection's last walk began (a change before that was seen
        // by that walk, or came before the answer). Parked outside a walk (its first update, at
        // its construction), it is measured by the earliest such answer since the last walk.
        RakNet::Time parked : 1 = 0;
        RakNet::Time parkedBeforeWalk : 1 = 0;
        SharedUpdate lastSent;
    };
    // A record of an update every connection gets alike: the replica's id and the shared update.
    struct SharedRecord {
        RakNet::NetworkID id = 0;
        SharedUpdate update;
        bool operator==(const SharedRecord& other) const { return id == other.id && update == other.update; }
    };
    // A replica of the scope pass to construct: fully, or as one the remote side holds already.
    struct NewReplica {
        RakNet::Replica3* replica = nullptr;
        bool full = true;
    };

    // number: the connection's place in the replicas' records of the manager (unique among its
    // connections).
    cNetworkConnection(const RakNet::SystemAddress& address, const RakNet::RakNetGUID& guid,
                       cNetworkReplicaManager& manager, uint32_t number);

    cNetworkReplicaManager& GetManager() const { return mManager; }
    uint32_t GetNumber() const { return mNumber; }
    ConstructionMode QueryConstructionMode() const;
    bool QueryGroupDownloadMessages() const { return true; }
    // Host: from the pending replicas of the user's slot, those to construct; from those
    // constructed there, those to destroy. Nothing for a user without a client object or slot.
    // With a piece (bytes), the constructions stop once their records (written as they are
    // taken, see cNetworkReplicaManager::WriteConstructionRecord) fill it: the users' objects
    // first, then the nearest to the user's figure; the rest stay pending for the next piece.
    // True when some were left for it.
    static constexpr uint64_t kWholePiece = UINT64_MAX;
    bool QueryReplicaList(std::vector<NewReplica>& create, std::vector<RakNet::Replica3*>& destroy,
                          uint64_t pieceBytes = kWholePiece);
    // A replica from its construction data (read position just past the creator's identity).
    // The read position is left just after the kind bit. Null when nothing can be built.
    RakNet::Replica3* AllocReplica(RakNet::BitStream* in);

    // The user's object (null without one); the network manager's map is searched again only
    // after it changed.
    const cNetworkClientObject2* GetClientObject();
    // The same at the network manager's client-object revision given (a pass reads it once).
    const cNetworkClientObject2* GetClientObject(uint32_t revision) {
        if (mClientKnown && mClientRevision == revision) return mClient;
        return FindClientObject(revision);
    }

    bool IsValidated() const { return mValidated; }
    bool OwesDownload() const { return mDownloadOwed; }
    void ClearDownloadOwed() { mDownloadOwed = false; }

    // Its link as the passes see it. A connection held back from a pass (its link still holds
    // what it was sent) gets no scope pass, no walk and no frame of updates in it, only its
    // destructions; the walk after missed ones asks what changed meanwhile for whole updates (the
    // replicas may have let go of the changes they wrote for the others since). Once closed as
    // too slow it gets nothing.
    SlowLinkWatch& GetLinkWatch() { return mLinkWatch; }
    bool IsHeldBack() const { return mHeldBack || mClosedAsTooSlow; }
    void SetHeldBack(bool held) {
        mHeldBack = held;
        if (held) mMissedWalk = true;
    }
    bool TakeMissedWalk() { return std::exchange(mMissedWalk, false); }
    void SetClosedAsTooSlow() { mClosedAsTooSlow = true; }
    bool IsClosedAsTooSlow() const { return mClosedAsTooSlow; }

    // Through a link, its constructions go out in pieces, one once the link carried the last: its
    // scope pass waits meanwhile (the rest stay pending).
    PieceSize& GetPieceSize() { return mPieceSize; }

    bool Holds(const RakNet::Replica3* replica) const;
    // A new held replica's entry goes last on the serialize list. The replica's entry; null when
    // it was held already and its entry dropped.
    SerializeEntry* AddHeld(RakNet::Replica3* replica);
    void RemoveHeld(RakNet::Replica3* replica);
    // The replica stays held (its destruction still reaches this system) but is never asked for
    // an update here again.
    void DropEntry(SerializeEntry& entry);
    size_t GetHeldCount() const { return mHeldCount; }

    // The serialize list in order; removed entries (null replica) may lie between until the list
    // is compacted (once they outnumber the live ones, outside a walk).
    std::vector<SerializeEntry>& GetSerializeList() { return mSerializeList; }
    // Whether the walk may be skipped: every entry is parked and no object reported a change since
    // the last walk began (at the manager's change count given).
    bool IsQuietSince(uint64_t changeCount) const { return mAwake == 0 && mWalkedAt == changeCount; }
    // The manager's change count when the last walk of the list began, and at the earliest park
    // outside a walk since.
    uint64_t GetWalkedAt() const { return mWalkedAt; }
    uint64_t GetParkedBeforeWalkAt() const { return mParkedBeforeWalkAt; }
    size_t GetAwakeCount() const { return mAwake; }
    // A bit for each entry of the list: set for the live entries that are not parked.
    const std::vector<uint64_t>& GetAwakeBits() const { return mAwakeBits; }
    // The entries parked outside a walk since the last one (they carry a mark of their own).
    const std::vector<uint32_t>& GetParkedBeforeWalk() const { return mParkedBeforeWalk; }
    // A walk of the list begins: nothing may compact the list until EndWalk.
    void BeginWalk() { mWalking = true; }
    void EndWalk(uint64_t walkedAt);
    void Park(SerializeEntry& entry, uint64_t changeCount);
    void Unpark(SerializeEntry& entry);

    // The frames of the pass; a frame starts with its identifier at its first record. Until a
    // record of its own is written, the frame holds only shared records, kept by reference:
    // connections whose frames are alike then send one frame built once. Frame() writes them out
    // first.
    //
    // The first connection of a pass to take a shared record leads: its records go to the
    // manager's lead list. The others mostly take the same records in the same order and only
    // count how many of the lead's they hold; one that parts from the lead copies what it held of
    // it and keeps its own list from then on.
    RakNet::BitStream& Frame(uint8_t startId);
    // The lead list is the manager's (given here, so that following it costs no call).
    [[gnu::always_inline]] void AddSharedRecord(RakNet::NetworkID id, const SharedUpdate& update,
                                                std::vector<SharedRecord>& lead) {
        if (!mOwnShared && !mLeadsShared && mSharedCount < lead.size() && lead[mSharedCount].id == id &&
            lead[mSharedCount].update == update) {
            ++mSharedCount;
            return;
        }
        AddSharedRecordApart(id, update, lead);
    }
    bool HasOwnFrame() const { return mFrame.GetNumberOfBitsUsed() > 0; }
    bool HasSharedRecords() const { return mSharedCount != 0; }
    // Whether its shared records are the lead's, every one of them.
    bool HoldsWholeLead(size_t leadCount) const { return !mOwnShared && mSharedCount == leadCount; }
    // Its shared records in a list of its own (what it held of the lead's is copied first).
    const std::vector<SharedRecord>& OwnSharedRecords();
    void ClearSharedRecords() {
        if (mOwnShared) mSharedRecords.clear();
        mSharedCount = 0;
        mOwnShared = false;
        mLeadsShared = false;
    }
    RakNet::BitStream& Destructions(uint8_t startId);
    RakNet::BitStream& GetFrame() { return mFrame; }
    RakNet::BitStream& GetDestructions() { return mDestructions; }

private:
    const cNetworkClientObject2* FindClientObject(uint32_t revision);
    void SetAwake(size_t index, bool awake) {
        if (awake)
            mAwakeBits[index >> 6] |= uint64_t{1} << (index & 63);
        else
            mAwakeBits[index >> 6] &= ~(uint64_t{1} << (index & 63));
    }
    void AddSharedRecordApart(RakNet::NetworkID id, const SharedUpdate& update, std::vector<SharedRecord>& lead);
    // Its shared records become a list of its own: the lead's it held so far.
    void CopyLeadRecords(const std::vector<SharedRecord>& lead);
    // The scope pass of a slot that has pending replicas or constructed ones to ask.
    bool QuerySlot(int slot, std::vector<NewReplica>& create, std::vector<RakNet::Replica3*>& destroy,
                   uint64_t pieceBytes);
    // The offered replicas that go in this piece, their records written: all of them for a whole
    // piece, else the users' objects and then the nearest to the user's figure while the piece
    // has room. Those taken come first in the list; how many were.
    size_t TakePiece(std::vector<NewReplica>& offered, uint64_t pieceBytes);

    cNetworkReplicaManager& mManager;
    const cNetworkClientObject2* mClient = nullptr;
    uint32_t mClientRevision = 0;
    bool mClientKnown = false;
    bool mValidated = true;
    bool mDownloadOwed = true;
    SlowLinkWatch mLinkWatch;
    bool mHeldBack = false;
    bool mMissedWalk = false;
    bool mClosedAsTooSlow = false;
    PieceSize mPieceSize;
    void Compact();

    // Replicas held: the manager's record of each says where its entry lies on the serialize list
    // (or that it has none). A removal only clears its entry, so that tearing down many replicas
    // stays linear; the list is compacted once removed entries outnumber the live ones.
    const uint32_t mNumber;
    size_t mHeldCount = 0;
    std::vector<SerializeEntry> mSerializeList;
    std::vector<uint64_t> mAwakeBits;
    std::vector<uint32_t> mParkedBeforeWalk;
    size_t mRemoved = 0;
    size_t mAwake = 0;  // live entries not parked
    uint64_t mWalkedAt = 0;
    uint64_t mParkedBeforeWalkAt = 0;
    bool mParksBeforeWalk = false;
    bool mWalking = false;
    RakNet::BitStream mFrame;
    std::vector<SharedRecord> mSharedRecords;
    uint32_t mSharedCount = 0;
    bool mOwnShared = false;
    bool mLeadsShared = false;
    RakNet::BitStream mDestructions;
};
