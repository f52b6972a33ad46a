/*
 * Keeps replicas in step between a host and its clients: it decides what a connection has to
 * construct, update or destroy, packs that into bit-level frames, and applies such frames on the
 * receiving side. A host pass asks for scope and writes constructions first, then walks the
 * connections' held entries for updates, then sends the frames and trims the change logs. The
 * walks stay short through one rising change count: an entry that was parked is asked again once
 * its replica reports a count newer than the last walk. An update alike for several connections is
 * kept once a pass and shared, up to a whole frame built a single time. That shared state is valid
 * until EndSends, and the record layout written here must agree bit for bit with the readers at
 * the end.
 */
#include "networklib/replication/networkreplicamanager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "systemlib/peerlog.h"
#include "transport/gettime.h"
#include "transport/messageidentifiers.h"
#include "transport/packet.h"
#include "transport/rakpeer.h"
#include "util/profiler.h"

namespace {

// Ids travel in 24 bits, so both sides must draw their ids from ranges that end at or below this
// value: WriteId drops the bits above it.
constexpr uint32_t kIdMaximum = 0xFFFFFF;
// The largest count that fits the short form of 10 bits. With its leading bit, 1023 costs 11 bits
// and 1024 costs 33.
constexpr uint32_t kShortCount = 1023;
// The largest update length, in bits, that fits 15 bits. With a 24-bit id and the wide bit this
// makes a header of 40 bits, which is whole bytes.
constexpr uint32_t kShortUpdate = 0x7FFF;
// The wide length has 31 bits and not 32, so that its header comes to 24 + 1 + 31 = 56 bits, again
// whole bytes.
constexpr uint32_t kLongUpdate = 0x7FFFFFFF;
// How many departed replicas may gather before the sorted sets are purged without being asked.
constexpr size_t kLeaversKept = 4096;

void WriteId(RakNet::BitStream& out, RakNet::NetworkID id) {
    out.WriteBitsFromIntegerRange<uint32_t>(static_cast<uint32_t>(id & kIdMaximum), 0, kIdMaximum);
}

// The caller's id is written on success alone, so a failed read leaves it as it was.
bool ReadId(RakNet::BitStream& in, RakNet::NetworkID& id) {
    uint32_t value = 0;
    if (!in.ReadBitsFromIntegerRange<uint32_t>(value, 0, kIdMaximum)) return false;
    id = value;
    return true;
}

// A count that is usually 0: one bit, then the 10/32 form.
void WriteOptionalCount(RakNet::BitStream& out, uint32_t count) {
    out.Write(count != 0);
    if (count != 0) WriteCount(out, count);
}

// An absent count is a good read of 0. False means the stream ended too early.
bool ReadOptionalCount(RakNet::BitStream& in, uint32_t& count) {
    bool present = false;
    count = 0;
    if (!in.Read(present)) return false;
    return !present || ReadCount(in, count);
}

// The parameters of an update, reused from update to update: building their sixteen streams for
// every replica and connection cost more than a pass in which nothing changed. Only the first
// stream is sent: it comes back empty for every update, the others are emptied once a pass.
RakNet::SerializeParameters& UpdateParameters() {
    thread_local RakNet::SerializeParameters parameters;
    return parameters;
}

void EmptyUnsentStreams() {
    for (RakNet::BitStream& stream : UpdateParameters().outputBitstream)
        if (stream.GetNumberOfBitsUsed() > 0) stream.Reset();
}

// Index 70 falls in word 1, bit 6. The vector is not grown, so it must already cover the index.
void Mark(std::vector<uint64_t>& bits, size_t index) { bits[index >> 6] |= uint64_t{1} << (index & 63); }

// The first marked index at or after from; SIZE_MAX when there is none.
size_t NextMarked(const std::vector<uint64_t>& bits, size_t from) {
    size_t word = from >> 6;
    if (word >= bits.size()) return SIZE_MAX;
    // Marks below from are masked off in the first word: from 70 clears bits 0 to 5 of word 1. The
    // shift stays within 0 to 63, which keeps it defined.
    uint64_t marks = bits[word] & (~uint64_t{0} << (from & 63));
    while (marks == 0) {
        if (++word >= bits.size()) return SIZE_MAX;
        marks = bits[word];
    }
    // At least one mark is left here, so the bit position is below 64. Word 1 with lowest bit 6
    // gives index 70.
    return word * 64 + static_cast<size_t>(std::countr_zero(marks));
}

// A change log kept for a walk that stopped running is let go of past this many entries.
size_t LogLimit(size_t replicas) { return 2 * replicas + 4096; }

}  // namespace

// The leading bit tells the reader which width follows, so it has to be written first. ReadCount
// is the exact counterpart: a changed width must change in both.
void WriteCount(RakNet::BitStream& out, uint32_t count) {
    out.Write(count > kShortCount);
    if (count > kShortCount)
        out.WriteBitsFromIntegerRange<uint32_t>(count, 0, UINT32_MAX);
    else
        out.WriteBitsFromIntegerRange<uint32_t>(count, 0, kShortCount);
}

bool ReadCount(RakNet::BitStream& in, uint32_t& count) {
    bool wide = false;
    if (!in.Read(wide)) return false;
    return wide ? in.ReadBitsFromIntegerRange<uint32_t>(count, 0, UINT32_MAX)
                : in.ReadBitsFromIntegerRange<uint32_t>(count, 0, kShortCount);
}

cNetworkReplicaManager::cNetworkReplicaManager(cNetworkManager& net) : mNet(net) { UseHostIdRange(); }

// Clear detaches the replicas but does not delete them: they belong to others and may outlive the
// manager.
cNetworkReplicaManager::~cNetworkReplicaManager() { Clear(); }

// A shorter interval takes effect at once: a countdown of 8 set to 3 ticks goes on from 3. A
// longer one starts after the running countdown. With 0 ticks PassDue falls back to the clock.
void cNetworkReplicaManager::SetSerializeEveryNTicks(uint8_t ticks) {
    mEveryNTicks = ticks;
    mTickCountdown = std::min(mTickCountdown, ticks);
}

RakNet::RakNetGUID cNetworkReplicaManager::MyGUID() const { return RakNet::RakNetGUID(mNet.GetMyGUID()); }

// --- Replicas ---

void cNetworkReplicaManager::Reference(RakNet::Replica3* replica) {
    // The reported sleep changes are taken out of the replica here and handed on, so the first
    // call to SetReplicaSleepMask sees them.
    if (replica) Reference(replica, replica->TakeReportedSleepChanges());
}

// Null and a replica already registered are ignored, so a repeated call changes nothing. The steps
// depend on their order: id manager, id, record, and then the sleep mask, which does nothing for a
// replica without a record.
void cNetworkReplicaManager::Reference(RakNet::Replica3* replica, uint64_t changedBits) {
    if (!replica || mReplicas.count(replica)) return;
    // A replica that comes without an id of its own was made here: a client sends its own.
    const bool made = replica->GetNetworkID() == RakNet::UNASSIGNED_NETWORK_ID;
    // A client must offer its own replicas to the host, which SendOwnReplicas does from this list.
    // A host reaches its replicas through the slots' sets instead.
    if (made && !mNet.IsServer()) mOwnReplicas.push_back(replica);
    replica->SetNetworkIDManager(&mIds);
    // The result is dropped because asking is what makes RakNet give the object an id once its id
    // manager is set. For the same reason "made" is worked out before the manager is set:
    // afterwards the id would no longer be unassigned.
    replica->GetNetworkID();
    replica->SetReplicaManager(this);
    Link(replica);
    SetReplicaSleepMask(replica, replica->mReportedSleepMask, changedBits);
}

// Creates the manager's record and lets the replica point at it, which saves a lookup wherever
// RecordOf is used. The record's address must therefore stay the same until Forget or Clear takes
// the pointer back.
cNetworkReplicaManager::Record& cNetworkReplicaManager::Link(RakNet::Replica3* replica) {
    Record& record = mReplicas[replica];
    record.replica = replica;
    replica->mManagerRecord = &record;
    record.reportsScope = replica->mReportsScopeChanges;
    // A replica that does not report its scope changes cannot be found through the log, so it is
    // put with those that every destruction walk looks at.
    if (!record.reportsScope) mScopeUnreported.insert(replica);
    return record;
}

// Hands out the lowest free number, because heldAt is indexed by it and would otherwise grow with
// every reconnect. With 4 and 1 free the result is 1. With none free the numbering goes on.
uint32_t cNetworkReplicaManager::NumberConnection() {
    if (mFreeNumbers.empty()) return mNextNumber++;
    const auto lowest = std::min_element(mFreeNumbers.begin(), mFreeNumbers.end());
    const uint32_t number = *lowest;
    mFreeNumbers.erase(lowest);
    return number;
}

// Notes at which place of a connection's list the replica is held, so that a change report leads
// to its entry without a search.
void cNetworkReplicaManager::SetHeldAt(RakNet::Replica3* replica, uint32_t connection, uint32_t index) {
    Record* record = RecordOf(replica);
    if (!record) return;
    if (record->heldAt.size() <= connection) {
        // A place beyond the end already reads as not held, so nothing has to be stored.
        if (index == kNotHeld) return;
        // Connection 5 needs six places. Those added for lower numbers start as not held.
        record->heldAt.resize(connection + 1, kNotHeld);
    }
    record->heldAt[connection] = index;
}

// Records a change under a new count. A standing change also concerns scope and goes into both
// logs, another one only into the log that the update walks read.
void cNetworkReplicaManager::CountChange(RakNet::Replica3* replica, bool standing) {
    // Raised even for a replica without a record, so a count is not used for two reports.
    ++mChangeCount;
    Record* record = RecordOf(replica);
    if (!record) return;
    record->changedAt = mChangeCount;
    mChanges.Add(record->changeLogged, replica, mChangeCount);
    if (!standing) return;
    record->scopeChangedAt = mChangeCount;
    mLastScopeChange = mChangeCount;
    mScopeChanges.Add(record->scopeLogged, replica, mChangeCount);
}

// An entry can go once every walk that reads it has started after it. The slowest reader therefore
// sets the bound for each log.
void cNetworkReplicaManager::TrimChangeLogs() {
    // Starts at the newest count, so with no connections nothing holds the log back.
    ChangeCount read = mChangeCount;
    for (const auto& connection : mConnections) read = std::min(read, connection->GetWalkedAt());
    mChanges.TrimTo(read);
    // Slots whose walk count is 0, or with nothing constructed, set no bound: a count of 0 makes
    // DestructionCandidates take the whole constructed set anyway.
    ChangeCount scopeRead = mChangeCount;
    for (int slot = 0; slot < kSlots; ++slot)
        if (mScopeWalkedAt[slot] != 0 && !mConstructed[slot].empty()) scopeRead = std::min(scopeRead, mScopeWalkedAt[slot]);
    mScopeChanges.TrimTo(scopeRead);
    // A walk that does not run (a client's connections but its host's) would keep them forever.
    const size_t limit = LogLimit(mReplicas.size());
    // Past the limit the older part is dropped. With 1000 replicas the limit is 6096, and the cut
    // is made at the count of the entry 3049 places before the end. A reader whose last walk is no
    // longer covered falls back to looking at everything.
    for (ReplicaChangeLog* log : {&mChanges, &mScopeChanges})
        if (log->Size() > limit) log->TrimTo(log->At(log->EndPosition() - limit / 2 - 1)->at);
}

RakNet::Replica3* cNetworkReplicaManager::GetReplicaByNetworkID(RakNet::NetworkID id) const {
    RakNet::NetworkIDObject* object = mIds.GET_BASE_OBJECT_FROM_ID(id);
    auto* replica = dynamic_cast<RakNet::Replica3*>(object);
    // The id manager may know objects that are not replicas, or replicas not linked here. Both
    // come back as null, so callers can use the record of whatever they get.
    return replica && mReplicas.count(replica) ? replica : nullptr;
}

// A set bit means asleep at that slot, a clear one awake. Only the bits in changed are applied to
// the sets: a newly sleeping replica leaves both pending and parked, a newly awake one becomes
// pending. On a client the mask is stored and nothing else happens.
void cNetworkReplicaManager::SetReplicaSleepMask(RakNet::Replica3* replica, uint64_t mask, uint64_t changed) {
    replica->mReportedSleepMask = mask;
    // Only the host decides scope; a client's replicas stay out of the sets.
    if (!mNet.IsServer() || !RecordOf(replica)) return;
    // Its destruction may now be due where it fell asleep.
    if (changed != 0) CountChange(replica, true);
    // Visits the set bits from the lowest up by clearing one a turn: 0b1010 gives slot 1, then
    // slot 3.
    for (uint64_t bits = changed; bits != 0; bits &= bits - 1) {
        const int slot = std::countr_zero(bits);
        const uint64_t slotBit = uint64_t{1} << slot;
        if (mask & slotBit) {
            mPending[slot].erase(replica);
            if (replica->mParkedSlots & slotBit) {
                mParked[slot].erase(replica);
                replica->mParkedSlots &= ~slotBit;
            }
        } else if (!(replica->mParkedSlots & slotBit)) {
            // A parked replica is pending already.
            mPending[slot].insert(replica);
        }
    }
}

// The new state concerns updates alone: parked entries wake in the next walk, while the slots'
// pending and parked sets stay as they are.
void cNetworkReplicaManager::OnReplicaUpdateChanged(RakNet::Replica3* replica) { CountChange(replica, false); }

// A change that may alter scope undoes every parking of the replica, so each slot that had set it
// aside asks again.
void cNetworkReplicaManager::OnReplicaChanged(RakNet::Replica3* replica) {
    CountChange(replica, true);
    for (uint64_t bits = replica->mParkedSlots; bits != 0; bits &= bits - 1) {
        const int slot = std::countr_zero(bits);
        mParked[slot].erase(replica);
        mPending[slot].insert(replica);
    }
    // Cleared after the loop has moved the replica in all its slots. The mask must mirror
    // membership in mParked, since it is used in place of searching the sets.
    replica->mParkedSlots = 0;
}

// Sets replicas aside for a slot until OnReplicaChanged or a wake brings them back. Set and mask
// change together, and a replica leaves pending as it enters parked.
void cNetworkReplicaManager::ParkForSlot(int slot, const std::vector<RakNet::Replica3*>& replicas) {
    const uint64_t slotBit = uint64_t{1} << slot;
    for (RakNet::Replica3* replica : replicas) {
        mPending[slot].erase(replica);
        mParked[slot].insert(replica);
        replica->mParkedSlots |= slotBit;
    }
}

// Makes everything parked at the slot pending again. A bit of 0 stands for no slot and is ignored,
// as countr_zero would give 64, which is no index here.
void cNetworkReplicaManager::WakeSlot(uint64_t slotBit) {
    if (slotBit == 0) return;
    const int slot = std::countr_zero(slotBit);
    for (RakNet::Replica3* replica : mParked[slot]) {
        replica->mParkedSlots &= ~slotBit;
        mPending[slot].insert(replica);
    }
    mParked[slot].clear();
    // A count of 0 means the slot has not been walked, so its next DestructionCandidates returns
    // all that is constructed there.
    mScopeWalkedAt[slot] = 0;
}

void cNetworkReplicaManager::WakeAll() {
    for (int slot = 0; slot < kSlots; ++slot) WakeSlot(uint64_t{1} << slot);
    // Raised before it is stored, so the count lies above that of any walk already begun.
    // SerializeList then treats every parked entry as woken.
    mAllWokenAt = ++mChangeCount;
}

// Pending and parked are cleaned at once, the constructed and pre-existing sets later in one go.
// Until PurgeLeavers has run, those two may still hold the pointer, so they must be purged before
// their replicas are used.
void cNetworkReplicaManager::RemoveFromUpdateLists(RakNet::Replica3* replica) {
    for (int slot = 0; slot < kSlots; ++slot) mPending[slot].erase(replica);
    for (uint64_t bits = replica->mParkedSlots; bits != 0; bits &= bits - 1)
        mParked[std::countr_zero(bits)].erase(replica);
    replica->mParkedSlots = 0;
    // Erasing from the sorted sets one by one would make tearing down many replicas quadratic.
    mLeavers.push_back(replica);
    // A client never reads its sets: the list is kept short all the same.
    if (mLeavers.size() >= kLeaversKept) PurgeLeavers();
}

// Removes many replicas in one linear merge. Both sequences must be sorted alike: a set of 1, 3,
// 5, 8 with leavers 3, 9 keeps 1, 5, 8, and a leaver that is not in the set does no harm.
void cNetworkReplicaManager::EraseSorted(SortedReplicaSet& set, const std::vector<RakNet::Replica3*>& leavers) {
    if (leavers.empty() || set.empty()) return;
    std::vector<RakNet::Replica3*> all = set.extract_sequence();
    std::vector<RakNet::Replica3*> kept;
    kept.reserve(all.size());
    std::set_difference(all.begin(), all.end(), leavers.begin(), leavers.end(), std::back_inserter(kept));
    // What is kept is a subset in the old order, so the set can take it over without sorting it
    // again.
    set.adopt_sequence(boost::container::ordered_unique_range, std::move(kept));
}

// Only addresses are compared here, so the replicas listed may already be gone. They are sorted
// once for the sets of all slots.
void cNetworkReplicaManager::PurgeLeavers() {
    if (mLeavers.empty()) return;
    std::vector<RakNet::Replica3*> leavers;
    leavers.swap(mLeavers);
    std::sort(leavers.begin(), leavers.end());
    leavers.erase(std::unique(leavers.begin(), leavers.end()), leavers.end());
    for (int slot = 0; slot < kSlots; ++slot) {
        EraseSorted(mConstructed[slot], leavers);
        EraseSorted(mPreExisting[slot], leavers);
    }
}

// The replicas must come sorted and without duplicates, as the range tag promises that to the set.
// The bit in constructedSlots repeats the membership, so that a candidate can be tested without
// searching the set.
void cNetworkReplicaManager::AddConstructed(int slot, const std::vector<RakNet::Replica3*>& replicas) {
    mConstructed[slot].insert(boost::container::ordered_unique_range, replicas.begin(), replicas.end());
    for (RakNet::Replica3* replica : replicas)
        if (Record* record = RecordOf(replica)) record->constructedSlots |= uint64_t{1} << slot;
}

// Here too the replicas must be sorted, because EraseSorted merges them with the set.
void cNetworkReplicaManager::RemoveConstructed(int slot, const std::vector<RakNet::Replica3*>& replicas) {
    EraseSorted(mConstructed[slot], replicas);
    for (RakNet::Replica3* replica : replicas)
        if (Record* record = RecordOf(replica)) record->constructedSlots &= ~(uint64_t{1} << slot);
}

// Returns the replicas at the slot whose destruction may be due: those that reported a scope
// change since the slot's last walk and those that do not report. The result lies in mCandidates
// and is overwritten by the next call.
const std::vector<RakNet::Replica3*>& cNetworkReplicaManager::DestructionCandidates(int slot) {
    const SortedReplicaSet& constructed = Constructed(slot);
    const ChangeCount since = mScopeWalkedAt[slot];
    mCandidates.clear();
    // Without an earlier walk, or with a log trimmed past it, the changes are not fully known, so
    // all that is constructed is asked.
    if (since == 0 || !mScopeChanges.Covers(since)) {
        mCandidates.assign(constructed.begin(), constructed.end());
        return mCandidates;
    }
    // The slots usually last walked at the same count: their reports are sorted once.
    if (since != mScopeSortedSince || mScopeChanges.EndPosition() != mScopeSortedEnd) {
        mScopeSorted.clear();
        for (const ReplicaChangeLog::Change* change = mScopeChanges.Since(since); change != mScopeChanges.End(); ++change)
            if (change->replica) mScopeSorted.push_back(change->replica);
        // Sorted by address to allow the merge below. The copy is reused as long as both the
        // starting count and the end of the log are the same.
        std::sort(mScopeSorted.begin(), mScopeSorted.end());
        mScopeSortedSince = since;
        mScopeSortedEnd = mScopeChanges.EndPosition();
    }
    const uint64_t slotBit = uint64_t{1} << slot;
    // The record is used without a test for null: Forget takes a replica out of the log and the
    // unreported set and voids the sorted copy before the record goes.
    auto atSlot = [slotBit](RakNet::Replica3* replica) { return (RecordOf(replica)->constructedSlots & slotBit) != 0; };
    auto reported = mScopeSorted.begin();
    auto unreported = mScopeUnreported.begin();
    // Merges the two sorted lists and drops what is in both. With A and C reported and B and C
    // unreported, the order is A, B, C, and C is looked at once.
    while (reported != mScopeSorted.end() || unreported != mScopeUnreported.end()) {
        RakNet::Replica3* next;
        if (unreported == mScopeUnreported.end() || (reported != mScopeSorted.end() && *reported < *unreported)) {
            next = *reported++;
        } else {
            next = *unreported++;
            if (reported != mScopeSorted.end() && *reported == next) ++reported;
        }
        if (atSlot(next)) mCandidates.push_back(next);
    }
    return mCandidates;
}

// A replica may start or stop reporting while it is linked. The record remembers which group it
// was put in, so the set is touched only when the answer has changed.
void cNetworkReplicaManager::NoteScopeAnswer(RakNet::Replica3* replica) {
    Record* record = RecordOf(replica);
    if (!record || record->reportsScope == replica->mReportsScopeChanges) return;
    record->reportsScope = replica->mReportsScopeChanges;
    if (record->reportsScope)
        mScopeUnreported.erase(replica);
    else
        mScopeUnreported.insert(replica);
}

// The count from the start of the walk is stored, not the present one: a change reported during
// the walk lies above it and is read again next time.
void cNetworkReplicaManager::SetDestructionWalked(int slot, ChangeCount walkStart) {
    mScopeWalkedAt[slot] = walkStart;
    const uint64_t slotBit = uint64_t{1} << slot;
    // The slot counts as quiet when no unreported replica is constructed there. Any new candidate
    // must then show up in the log.
    mConstructedQuiet[slot] = std::none_of(mScopeUnreported.begin(), mScopeUnreported.end(), [slotBit](RakNet::Replica3* replica) {
        return (RecordOf(replica)->constructedSlots & slotBit) != 0;
    });
}

// Gives back everything a leaving user's slot held, so the next user of that slot starts with all
// of it pending and nothing constructed.
void cNetworkReplicaManager::ReleaseClientSlot(uint64_t slotBit) {
    if (slotBit == 0) return;
    // Has to come first: departed replicas still in the sorted sets would otherwise be made
    // pending again below.
    PurgeLeavers();
    const int slot = std::countr_zero(slotBit);
    WakeSlot(slotBit);
    // The bits are cleared while the set still names the replicas. Once it is emptied there is no
    // cheap way to find them.
    for (RakNet::Replica3* replica : mConstructed[slot])
        if (Record* record = RecordOf(replica)) record->constructedSlots &= ~slotBit;
    mPending[slot].insert(mConstructed[slot].begin(), mConstructed[slot].end());
    mPending[slot].insert(mPreExisting[slot].begin(), mPreExisting[slot].end());
    mConstructed[slot].clear();
    mPreExisting[slot].clear();
    mConstructedQuiet[slot] = false;
}

// Removes all traces of a replica from the manager but does not delete it: that is left to the
// caller. It also runs for an object whose own destructor is done, so it may use the base part and
// no overridden method.
void cNetworkReplicaManager::Forget(RakNet::Replica3* replica) {
    RemoveFromUpdateLists(replica);
    std::erase(mOwnReplicas, replica);
    mOwnDecided.erase(replica);
    for (const auto& connection : mConnections) connection->RemoveHeld(replica);
    // The log entries go before the record, because the record holds what is needed to find them.
    if (Record* record = RecordOf(replica)) {
        mChanges.Remove(record->changeLogged);
        mScopeChanges.Remove(record->scopeLogged);
    }
    mScopeUnreported.erase(replica);
    // The sorted copy may still name this replica. A count that no walk has makes the next
    // DestructionCandidates build it anew.
    mScopeSortedSince = UINT64_MAX;
    // Cleared before the record is erased, so the replica does not point at freed storage.
    replica->mManagerRecord = nullptr;
    mReplicas.erase(replica);
    std::erase(mPostTickQueue, replica);
    replica->SetReplicaManager(nullptr);
}

void cNetworkReplicaManager::OnReplicaDestroyed(RakNet::Replica3* replica) {
    // Only the object's identity is usable here: its own destructor has run.
    if (mNet.IsServer()) {
        // Read before Forget, while the replica is still registered.
        const RakNet::NetworkID id = replica->GetNetworkID();
        for (const auto& connection : mConnections) {
            if (!connection->Holds(replica)) continue;
            // Destructions gather in a stream apart from the frame, because a connection that is
            // held back gets no updates but must still hear of them.
            RakNet::BitStream& out = connection->Destructions(ID_GLR_REPLICA_MANAGER_DESTRUCTION);
            WriteId(out, id);
            out.Write(MyGUID());
        }
    }
    // Must follow the loop: Forget removes the replica from the connections, after which Holds
    // would no longer find the ones to tell.
    Forget(replica);
}

// --- Connections ---

cNetworkConnection* cNetworkReplicaManager::PushConnection(const RakNet::SystemAddress& address,
                                                           const RakNet::RakNetGUID& guid) {
    // A second call for the same guid returns the existing connection, which keeps its number and
    // its entries.
    if (cNetworkConnection* existing = GetConnection(guid)) return existing;
    mConnections.push_back(std::make_unique<cNetworkConnection>(address, guid, *this, NumberConnection()));
    return mConnections.back().get();
}

cNetworkConnection* cNetworkReplicaManager::GetConnection(const RakNet::RakNetGUID& guid) const {
    for (const auto& connection : mConnections)
        if (connection->GetRakNetGUID() == guid) return connection.get();
    return nullptr;
}

void cNetworkReplicaManager::PopConnection(const RakNet::RakNetGUID& guid) {
    auto found = std::find_if(mConnections.begin(), mConnections.end(),
                              [&guid](const auto& connection) { return connection->GetRakNetGUID() == guid; });
    if (found == mConnections.end()) return;
    // The connection is taken out of the list but lives until the end of this method. What is
    // called below no longer meets it when going through mConnections.
    std::unique_ptr<cNetworkConnection> connection = std::move(*found);
    mConnections.erase(found);
    // Its number goes to the next connection: no replica is held there any more.
    const uint32_t number = connection->GetNumber();
    // Must be done before the number is free again: the next connection with it would take an old
    // index for a place in its own list.
    for (auto& [replica, record] : mReplicas)
        if (number < record.heldAt.size()) record.heldAt[number] = kNotHeld;
    mFreeNumbers.push_back(number);
    // The user's object goes with its connection.
    if (const cNetworkClientObject2* client = mNet.GetClientObjectByGUID(guid))
        mNet.DestroyClientObject(guid, client->HasLeftCleanly());
}

// Returns the manager to its empty state. The replicas are released, not deleted, and have their
// pointers to the manager and its records cleared first.
void cNetworkReplicaManager::Clear() {
    mConnections.clear();
    mFreeNumbers.clear();
    mNextNumber = 0;
    for (const auto& [replica, record] : mReplicas) {
        replica->SetReplicaManager(nullptr);
        replica->mManagerRecord = nullptr;
    }
    mReplicas.clear();
    mChanges.Clear();
    mScopeChanges.Clear();
    mScopeUnreported.clear();
    mScopeSortedSince = UINT64_MAX;
    mSharedFrameRecords.clear();
    mSharedFrameIsLead = false;
    // This may point into mLeadView, so it is turned back before the view goes.
    mSharedFrameOut = &mSharedFrame;
    mLeadView.reset();
    mLeadRecords.clear();
    mSharedTargets.clear();
    for (int slot = 0; slot < kSlots; ++slot) {
        // The mask lives in the replica, which stays, so it must be cleared while mParked still
        // names it.
        for (RakNet::Replica3* replica : mParked[slot]) replica->mParkedSlots = 0;
        mPending[slot].clear();
        mParked[slot].clear();
        mConstructed[slot].clear();
        mPreExisting[slot].clear();
        mScopeWalkedAt[slot] = 0;
        mConstructedQuiet[slot] = false;
    }
    mLeavers.clear();
    mPostTickQueue.clear();
    mOwnReplicas.clear();
    mOwnDecided.clear();
    mIds.Clear();
}

// Host and clients draw from ranges that do not meet, so an id made by a client cannot equal one
// made by the host. Both bounds belong to the range.
void cNetworkReplicaManager::UseHostIdRange() { mIds.SetRange(kFirstHostId, kHostIdLimit - 1); }

// Ends one below the unassigned id, which marks an object that has no id.
void cNetworkReplicaManager::UseClientIdRange() { mIds.SetRange(kHostIdLimit, RakNet::UNASSIGNED_NETWORK_ID - 1); }

void cNetworkReplicaManager::OnClosedConnection(const RakNet::SystemAddress&, RakNet::RakNetGUID guid,
                                                RakNet::PI2_LostConnectionReason reason) {
    // Has to be set before PopConnection, which destroys the client object and passes its answer
    // on. A link that was lost is the one reason that counts as not clean.
    if (cNetworkClientObject2* client = mNet.GetClientObjectByGUID(guid))
        client->SetLeftCleanly(reason != RakNet::LCR_CONNECTION_LOST);
    PopConnection(guid);
}

// --- The pass ---

bool cNetworkReplicaManager::PassDue() {
    Simulation* sim = mNet.GetSimulation();
    // Ticks count only while the game steps normally: while its frame countdown runs the
    // simulation may not step, and the clock keeps the passes going.
    const bool countdown = mGame && mGame->GetFrameCountdown() != 0;
    // Counting by ticks needs a number of ticks and a source for them, either mTicks or the
    // simulation. Failing that, the clock below decides.
    if (mEveryNTicks != 0 && (sim || mTicks) && !countdown) {
        const uint32_t tick = mTicks ? mTicks() : sim->GetStepCount();
        // Update may run several times within a tick. Only the first call sees a new value.
        if (tick == mLastSerializedTick) return false;
        mLastSerializedTick = tick;
        // With 3 ticks the countdown goes 3, 2, 1: two new ticks are passed over and the third
        // starts a pass. Distinct values are counted, so a jump over several ticks between two
        // calls counts as one.
        if (mTickCountdown > 1) {
            --mTickCountdown;
            return false;
        }
        mTickCountdown = mEveryNTicks;
        return true;
    }
    const RakNet::Time now = Now();
    if (now - mLastPassTime < mInterval) return false;
    // Set to the present and not to the time that was due, so a long gap is followed by one pass
    // and not by several to catch up.
    mLastPassTime = now;
    return true;
}

RakNet::Time cNetworkReplicaManager::Now() const { return mClock ? mClock() : RakNet::GetTime(); }

// A client's own replicas go out at an interval of their own, apart from the pass. An interval of
// 0 turns that off.
void cNetworkReplicaManager::Update() {
    ProfileScope scope("cNetworkReplicaManager::Update", "networklib/NetworkReplicaManager", __LINE__);
    if (PassDue()) RunPass();
    if (!mNet.IsServer() && mClientSendInterval != 0) {
        const RakNet::Time now = Now();
        if (now - mLastClientSend >= mClientSendInterval) {
            mLastClientSend = now;
            SendOwnReplicas();
        }
    }
}

// Tells whether a connection must go without new constructions and updates for now. With a sender
// of its own, or without a peer, there is no backlog to judge by and nothing is held back.
bool cNetworkReplicaManager::HoldsBack(cNetworkConnection& connection, RakNet::Time now) {
    if (connection.IsClosedAsTooSlow()) return true;
    RakNet::RakPeer* peer = mSender ? nullptr : GetRakPeerInterface();
    if (!peer) return false;
    const RakNet::RakNetGUID guid = connection.GetRakNetGUID();
    const std::optional<RakNet::RakPeer::SendBacklog> backlog = peer->GetSendBacklog(RakNet::AddressOrGUID(guid));
    // A connection the link does not know (any more) is left to its close.
    if (!backlog) return false;
    connection.GetPieceSize().Look(*backlog, now);
    const bool host = mNet.IsServer();
    SlowLinkWatch& watch = connection.GetLinkWatch();
    // Passed as a function, so the peer is asked only if the watch wants to know.
    const auto heardAgo = [&] { return peer->GetTimeSinceLastHeard(RakNet::AddressOrGUID(guid)); };
    switch (watch.Look(*backlog, host ? mNet.GetFilePartsQueuedThrough(guid) : 0, now, mSlowLinkBounds, heardAgo)) {
        case SlowLinkWatch::Verdict::kSend:
            return false;
        case SlowLinkWatch::Verdict::kWait:
        // Its other side stopped answering: the link's own time-out ends it as lost.
        case SlowLinkWatch::Verdict::kSilent:
            return true;
        case SlowLinkWatch::Verdict::kTooSlow:
            // A client waits for its host; only a host ends a link.
            if (!host) return true;
            mNet.CloseTooSlowConnection(guid, watch.WaitingBytes(), watch.CarriedBytes(), watch.CarriedInMs());
            // Makes the test at the top answer from now on, so the close is asked for once.
            connection.SetClosedAsTooSlow();
            return true;
    }
    // Reached only by a verdict outside the listed ones, which is treated as a wait.
    return true;
}

// The client's counterpart of a host pass, for its one connection to the host: constructions
// first, then updates, then the send.
void cNetworkReplicaManager::SendOwnReplicas() {
    if (mOwnReplicas.empty() || !mNet.IsClient()) return;
    cNetworkConnection* host = GetConnection(mNet.GetServerGUID());
    if (!host) return;
    const RakNet::Time now = Now();
    host->SetHeldBack(HoldsBack(*host, now));
    if (host->IsHeldBack()) return;
    // Must rise on every call, because an entry whose last time equals this one counts as served.
    // After a pass at 100, a second one at clock time 100 runs as 101.
    mPassTime = std::max(now, mPassTime + 1);
    // The client's side of scope: each of its replicas is asked until it decides.
    std::vector<cNetworkConnection::NewReplica> create;
    for (RakNet::Replica3* replica : mOwnReplicas) {
        if (mOwnDecided.count(replica) || replica->IsReplicaRetired()) continue;
        switch (replica->QueryConstruction(host)) {
            case RakNet::RM3CS_SEND_CONSTRUCTION:
                create.push_back({replica, true});
                break;
            case RakNet::RM3CS_ALREADY_EXISTS_REMOTELY:
                create.push_back({replica, false});
                break;
            case RakNet::RM3CS_NO_ACTION:
                // Leaves the replica undecided, so it is asked again next time. The other answers
                // mark it as decided, whether or not something is sent.
                continue;
            default:
                break;
        }
        mOwnDecided.insert(replica);
    }
    if (!create.empty()) {
        // The records are written first, as WriteConstructions puts their count ahead of them in
        // the frame.
        for (const cNetworkConnection::NewReplica& created : create) WriteConstructionRecord(*host, created);
        WriteConstructions(*host, create, {}, mPassTime);
    }
    SerializeList(*host);
    EmptyUnsentStreams();
    // This flag saves looking for kept updates before a pass has made one. The pass time stored
    // with an update is what really ties it to its pass.
    mAnyIdenticalThisPass = false;
    SendFrames(*host);
    EndSends();
}

// The order is fixed: constructions before updates, so an update finds its object, and all frames
// before EndSends, which drops what was shared.
void cNetworkReplicaManager::RunPass() {
    // Each pass has a time of its own: what was serialized in it is not serialized again.
    const RakNet::Time now = Now();
    mPassTime = std::max(now, mPassTime + 1);
    const bool host = mNet.IsServer();
    // What was parked in the other role was decided under other rules, so everything is asked
    // again after a change.
    if (host != mParkedAsHost) {
        mParkedAsHost = host;
        WakeAll();
    }
    if (host) {
        ProfileScope scope("ReplicaManager3::Update::AutoConstructByQuery", "networklib/NetworkReplicaManager",
                           __LINE__);
        std::vector<cNetworkConnection::NewReplica> create;
        std::vector<RakNet::Replica3*> destroy;
        const uint32_t revision = mNet.GetClientObjectsRevision();
        // Through a link, constructions go out in pieces (see PieceSize).
        const bool paced = !mSender && GetRakPeerInterface();
        for (const auto& connection : mConnections) {
            if (!connection->IsValidated()) continue;
            connection->SetHeldBack(HoldsBack(*connection, now));
            if (connection->IsHeldBack()) continue;
            if (connection->OwesDownload()) {
                RakNet::BitStream notice;
                notice.Write(static_cast<uint8_t>(RakNet::ID_REPLICA_MANAGER_DOWNLOAD_STARTED));
                // Sent at once, while the constructions wait in the connection's frame for
                // SendFrames. The client thus hears of the start before it gets the first of them.
                Send(*connection, notice);
            }
            // Its scope waits while a piece of its constructions is under way.
            if (paced && !connection->GetPieceSize().Ready()) continue;
            // Most passes have nothing for most users' scope.
            const cNetworkClientObject2* client = connection->GetClientObject(revision);
            if (!client || !HasScopeWork(client->GetClientSlotBit())) continue;
            // Both lists are reused from one connection to the next to keep their storage.
            create.clear();
            destroy.clear();
            const uint64_t piece = paced ? connection->GetPieceSize().Bytes() : cNetworkConnection::kWholePiece;
            if (connection->QueryReplicaList(create, destroy, piece)) connection->GetPieceSize().Given(now);
            if (!create.empty() || !destroy.empty()) WriteConstructions(*connection, create, destroy, mPassTime);
        }
        ProfileScope serializeScope("ReplicaManager3::Update::SendSerializeIfChanged Loop",
                                    "networklib/NetworkReplicaManager", __LINE__);
        for (const auto& connection : mConnections)
            if (!connection->IsHeldBack()) SerializeList(*connection);
        EmptyUnsentStreams();
        mAnyIdenticalThisPass = false;
    }
    {
        ProfileScope scope("ReplicaManager3::Update::OnUserReplicaPostSerializeTick",
                           "networklib/NetworkReplicaManager", __LINE__);
        // The queue's storage goes back to it for the next pass.
        std::vector<RakNet::Replica3*> queue;
        // Taken out before the calls, so that a replica queued by one of them lands in a fresh
        // list for the next pass.
        queue.swap(mPostTickQueue);
        // All flags are cleared before the first call. A replica can then be queued again from
        // inside it, which a flag still set would prevent.
        for (RakNet::Replica3* replica : queue) replica->mPendingTickCall = false;
        for (RakNet::Replica3* replica : queue) replica->OnUserReplicaPreSerializeTick();
        if (mPostTickQueue.empty()) {
            queue.clear();
            mPostTickQueue.swap(queue);
        }
    }
    for (const auto& connection : mConnections) {
        if (!connection->IsValidated()) {
            // Its records wait for a later pass: the lead's list goes at the end of this one.
            if (connection->HasSharedRecords()) connection->OwnSharedRecords();
            continue;
        }
        // A connection held back has only its destructions: a network id may be handed out again.
        SendFrames(*connection);
        if (host && connection->OwesDownload() && !connection->IsHeldBack()) {
            RakNet::BitStream notice;
            // Follows the frames of this pass, so the constructions written in it go out ahead of
            // the notice.
            notice.Write(static_cast<uint8_t>(RakNet::ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE));
            Send(*connection, notice);
            connection->ClearDownloadOwed();
        }
    }
    EndSends();
    // Comes after the walks, whose new counts let more of the logs go.
    TrimChangeLogs();
    ++mUpdateCount;
}

// The flag keeps a replica from being listed twice, however many connections ask for it in a pass.
void cNetworkReplicaManager::QueueForPostTick(RakNet::Replica3* replica) {
    if (replica->mPendingTickCall) return;
    replica->mPendingTickCall = true;
    mPostTickQueue.push_back(replica);
}

// Appends id, full bit, length in bits and data to mPieceRecords. They stay there until
// WriteConstructions moves them into a frame, so one connection's records must be moved before
// another's are begun.
void cNetworkReplicaManager::WriteConstructionRecord(cNetworkConnection& connection,
                                                     const cNetworkConnection::NewReplica& created) {
    RakNet::Replica3* replica = created.replica;
    WriteId(mPieceRecords, replica->GetNetworkID());
    mPieceRecords.Write(created.full);
    // Written to a stream of its own because the length has to stand before the data. The length
    // lets a reader step over an object that it cannot build.
    RakNet::BitStream& data = mConstructionData;
    data.Reset();
    if (created.full) {
        // Creator, allocation id, construction data: ReadConstructions takes them in this order.
        data.Write(MyGUID());
        replica->WriteAllocationID(&connection, &data);
        replica->SerializeConstruction(&data, &connection);
    } else {
        replica->SerializeConstructionExisting(&data, &connection);
    }
    WriteCount(mPieceRecords, data.GetNumberOfBitsUsed());
    mPieceRecords.Write(data);
}

// The list create must match the waiting records in number, since the counts written here tell the
// reader how many to expect. This has to run before other updates are written for the connection,
// because the reader looks for the counts right behind the identifier.
void cNetworkReplicaManager::WriteConstructions(cNetworkConnection& connection,
                                                const std::vector<cNetworkConnection::NewReplica>& create,
                                                const std::vector<RakNet::Replica3*>& destroy, RakNet::Time now) {
    RakNet::BitStream& out = connection.Frame(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE);
    WriteOptionalCount(out, static_cast<uint32_t>(create.size()));
    WriteOptionalCount(out, static_cast<uint32_t>(destroy.size()));
    out.Write(mPieceRecords);
    mPieceRecords.Reset();
    for (RakNet::Replica3* replica : destroy) {
        WriteId(out, replica->GetNetworkID());
        out.Write(MyGUID());
        // Dropped from the connection at once, so that the walk later in this pass writes no
        // update for it.
        connection.RemoveHeld(replica);
    }
    // Each new replica's first update follows in the same frame.
    for (const cNetworkConnection::NewReplica& created : create)
        if (cNetworkConnection::SerializeEntry* entry = connection.AddHeld(created.replica))
            SerializeTo(connection, *entry, now);
}

// Called for every user that takes a kept update: it stays in the step that calls it.
[[gnu::always_inline]] inline bool cNetworkReplicaManager::HoldsKept(IdenticalState& kept,
                                                                     const cNetworkConnection::SharedUpdate& held) {
    if (!held) return false;
    // Connections often hold the very same earlier update, so its bytes are compared once and the
    // verdict is kept until another object comes along.
    if (held != kept.comparedWith) CompareKept(kept, held);
    return kept.sameAsCompared;
}

// Asks the entries that are awake or were reported since the last walk and skips the rest by their
// marks. An unchanged connection leaves after one comparison of counts.
void cNetworkReplicaManager::SerializeList(cNetworkConnection& connection) {
    // Passes held back since the last walk: what changed meanwhile may have been written for the
    // others and let go of since, so it is asked for whole.
    const bool missed = connection.TakeMissedWalk();
    // Every entry parked and no object reported a change since the last walk: nothing to ask.
    if (connection.IsQuietSince(mChangeCount)) return;
    // Taken before the first question, so that a change reported during this walk is newer than it
    // and cannot be missed by the next.
    const ChangeCount walkStart = mChangeCount;
    const ChangeCount lastWalkStart = connection.GetWalkedAt();
    const ChangeCount parkedBeforeWalkAt = connection.GetParkedBeforeWalkAt();
    connection.BeginWalk();
    // Needs the last walk's count, which is why it is read above, before BeginWalk.
    MarkEntriesToAsk(connection, lastWalkStart);
    uint64_t seen = mChanges.EndPosition();
    auto& list = connection.GetSerializeList();
    RakNet::SerializeParameters& parameters = UpdateParameters();
    // Entries are only added outside a walk, so the list keeps its place.
    for (size_t index = NextMarked(mAsk, 0); index < list.size(); index = NextMarked(mAsk, index + 1)) {
        Entry& entry = list[index];
        // What an earlier replica did may have dropped it.
        if (!entry.replica) continue;
        if (entry.parked) {
            // Woken by a report since the walk before (or since it was parked outside one).
            ChangeCount since = lastWalkStart;
            if (entry.parkedBeforeWalk) {
                since = parkedBeforeWalkAt;
                entry.parkedBeforeWalk = 0;
            }
            // Marks can be wider than needed, as when the log did not reach back far enough. This
            // test sends the entries that are still parked back to sleep.
            if (RecordOf(entry.replica)->changedAt <= since && mAllWokenAt <= since) continue;
            connection.Unpark(entry);
        }
        if (missed && entry.lastSerialized != mPassTime && MayHaveMissed(entry.replica, lastWalkStart))
            entry.lastSerialized = 0;
        if (StillToAsk(connection, entry, mPassTime)) AskForUpdate(connection, entry, parameters, mPassTime);
        // Serializing one replica can make others report a change. Those further on in the list
        // are still reached by this walk.
        if (mChanges.EndPosition() != seen) MarkLaterChanges(connection, seen, index);
    }
    connection.EndWalk(walkStart);
}

// Starts from the entries that are awake and adds those the log names since the last walk. If the
// log does not reach back that far, or all were woken, every entry in use is marked and
// SerializeList sorts them out.
void cNetworkReplicaManager::MarkEntriesToAsk(cNetworkConnection& connection, ChangeCount lastWalkStart) {
    const std::vector<uint64_t>& awake = connection.GetAwakeBits();
    mAsk.assign(awake.begin(), awake.end());
    const auto& list = connection.GetSerializeList();
    if (!mChanges.Covers(lastWalkStart) || mAllWokenAt > lastWalkStart) {
        // Every parked entry may have woken.
        for (size_t index = 0; index < list.size(); ++index)
            if (list[index].replica) Mark(mAsk, index);
    } else {
        const uint32_t number = connection.GetNumber();
        for (const ReplicaChangeLog::Change* change = mChanges.Since(lastWalkStart); change != mChanges.End(); ++change) {
            if (!change->replica) continue;
            const uint32_t index = HeldAt(change->replica, number);
            // A replica this connection does not hold has no index within the list and drops out
            // here.
            if (index < list.size()) Mark(mAsk, index);
        }
    }
    // These were parked outside a walk, so the last walk's count says nothing about them.
    for (uint32_t index : connection.GetParkedBeforeWalk()) Mark(mAsk, index);
}

// Marks only places the walk has not reached: at index 10, a report for 20 is marked and one for 4
// is left. That one is newer than the walk's start, so the next walk finds it.
void cNetworkReplicaManager::MarkLaterChanges(cNetworkConnection& connection, uint64_t& seen, size_t current) {
    const size_t size = connection.GetSerializeList().size();
    for (const ReplicaChangeLog::Change* change = mChanges.At(seen); change != mChanges.End(); ++change) {
        if (!change->replica) continue;
        const uint32_t index = HeldAt(change->replica, connection.GetNumber());
        if (index < size && index > current) Mark(mAsk, index);
    }
    seen = mChanges.EndPosition();
}

// Most calls find nothing to send, or an update sent alike to the connections before this one:
// this path stays small and in the walk that calls it, and what writes an update lies apart.
[[gnu::always_inline]] inline void cNetworkReplicaManager::SerializeTo(cNetworkConnection& connection,
                                                                       cNetworkConnection::SerializeEntry& entry,
                                                                       RakNet::Time now) {
    if (StillToAsk(connection, entry, now)) SerializeFresh(connection, entry, now);
}

[[gnu::always_inline]] inline bool cNetworkReplicaManager::StillToAsk(cNetworkConnection& connection, Entry& entry,
                                                                      RakNet::Time now) {
    // Comes before the tests, so the replica gets its call after the pass even when nothing is
    // sent for it.
    QueueForPostTick(entry.replica);
    // True for a replica constructed in this pass, whose first update is already in the frame.
    if (entry.lastSerialized == now) return false;
    // Serialized for another connection in this pass already, for every connection alike.
    return !(mAnyIdenticalThisPass && WriteIdenticalUpdate(connection, entry, now));
}

void cNetworkReplicaManager::SerializeFresh(cNetworkConnection& connection, cNetworkConnection::SerializeEntry& entry,
                                            RakNet::Time now) {
    AskForUpdate(connection, entry, UpdateParameters(), now);
}

// Asked for every awake entry of every walk, most often to answer "nothing": that answer costs
// the two calls and no more, whatever else is done with an update lies apart.
[[gnu::always_inline]] inline void cNetworkReplicaManager::AskForUpdate(cNetworkConnection& connection, Entry& entry,
                                                                        RakNet::SerializeParameters& parameters,
                                                                        RakNet::Time now) {
    RakNet::Replica3* replica = entry.replica;
    // The replica answers for this connection alone. A refusal spares the call to Serialize.
    const RakNet::RM3QuerySerializationResult query = replica->QuerySerialization(&connection);
    if (query == RakNet::RM3QSR_NEVER_CALL_SERIALIZE || query == RakNet::RM3QSR_DO_NOT_CALL_SERIALIZE) {
        NotAsked(connection, entry, query == RakNet::RM3QSR_NEVER_CALL_SERIALIZE);
        return;
    }
    // Updates only write to it: one that wrote nothing leaves it as it was.
    if (parameters.outputBitstream[0].GetNumberOfBitsUsed() > 0) parameters.outputBitstream[0].Reset();
    parameters.destinationConnection = &connection;
    parameters.whenLastSerialized = entry.lastSerialized;
    parameters.curTime = now;
    const RakNet::RM3SerializationResult result = replica->Serialize(&parameters);
    // Such an entry stays awake and is asked again in the next walk, since nothing would tell of
    // its change.
    if (result == RakNet::RM3SR_DO_NOT_SERIALIZE && !replica->mReportsUpdateChanges) return;
    Answered(connection, entry, parameters, result, now);
}

// A final refusal drops the entry. A refusal for now parks it if the replica reports its changes,
// and otherwise leaves it awake to be asked again.
void cNetworkReplicaManager::NotAsked(cNetworkConnection& connection, Entry& entry, bool never) {
    if (never)
        connection.DropEntry(entry);
    else if (entry.replica->mReportsUpdateChanges)
        connection.Park(entry, mChangeCount);
}

// Sorts out every answer that did not end the question early: drop, park or write. A result not
// named here has data and is written.
void cNetworkReplicaManager::Answered(cNetworkConnection& connection, Entry& entry,
                                      const RakNet::SerializeParameters& parameters,
                                      RakNet::RM3SerializationResult result, RakNet::Time now) {
    switch (result) {
        case RakNet::RM3SR_NEVER_SERIALIZE_FOR_THIS_CONNECTION:
            connection.DropEntry(entry);
            return;
        case RakNet::RM3SR_DO_NOT_SERIALIZE:
            // One that reports its changes: the others returned before this.
            connection.Park(entry, mChangeCount);
            return;
        default:
            WriteSerialized(connection, entry, parameters, result, now);
            return;
    }
}

// Serves a connection with the update another one caused in this pass, without a call to
// Serialize. False means the replica must be asked. That is so for a forced update when this
// connection has had none yet, as a first update may hold more.
[[gnu::always_inline]] inline bool cNetworkReplicaManager::WriteIdenticalUpdate(
    cNetworkConnection& connection, cNetworkConnection::SerializeEntry& entry, RakNet::Time now) {
    IdenticalState* kept = RecordOf(entry.replica)->identical.get();
    if (!kept || kept->pass != now || (kept->forced && entry.lastSerialized == 0)) return false;
    WriteSharedUpdate(connection, entry, *kept, now);
    return true;
}

namespace {
// Equal bit lengths are required first, which also ensures that both sides have as many bytes as
// are compared.
bool SameUpdate(const cNetworkConnection::SentUpdate& sent, const unsigned char* data, RakNet::BitSize_t bits) {
    return sent.bits == bits && std::equal(sent.Data(), sent.Data() + sent.Size(), data);
}
}  // namespace

// Sends an answer in the way its result asks for: kept and shared for all, compared with what this
// connection last got, or simply written.
void cNetworkReplicaManager::WriteSerialized(cNetworkConnection& connection, cNetworkConnection::SerializeEntry& entry,
                                             const RakNet::SerializeParameters& parameters,
                                             RakNet::RM3SerializationResult result, RakNet::Time now) {
    const RakNet::BitStream& state = parameters.outputBitstream[0];
    const unsigned char* data = state.GetData();
    const RakNet::BitSize_t bits = state.GetNumberOfBitsUsed();
    const size_t bytes = state.GetNumberOfBytesUsed();
    switch (result) {
        case RakNet::RM3SR_BROADCAST_IDENTICALLY_FORCE_SERIALIZATION:
            // A connection served for the first time may have been given everything.
            if (entry.lastSerialized == 0) break;
            [[fallthrough]];
        case RakNet::RM3SR_BROADCAST_IDENTICALLY: {
            std::unique_ptr<IdenticalState>& record = RecordOf(entry.replica)->identical;
            if (!record) record = std::make_unique<IdenticalState>();
            IdenticalState& kept = *record;
            // Remembered with the update because later connections of the pass treat a forced one
            // differently: they take it without comparing.
            kept.forced = result == RakNet::RM3SR_BROADCAST_IDENTICALLY_FORCE_SERIALIZATION;
            // The earlier verdict was about the bytes that are about to be replaced.
            kept.comparedWith.reset();
            // An update is rewritten in place once no connection holds it: connections hold the
            // last pass's, the one before is usually free again.
            if (kept.update && kept.update->holders > 1) {
                if (kept.spare && kept.spare->holders == 1)
                    kept.update.swap(kept.spare);
                else
                    kept.spare = std::move(kept.update);
            }
            if (!kept.update) kept.update = new cNetworkConnection::SentUpdate;
            kept.update->Assign(data, bytes, bits);
            kept.id = entry.replica->GetNetworkID();
            kept.pass = now;
            // Built once here, as it is the same for every connection that takes this update.
            kept.header = MakeRecordHeader(kept.id, bits);
            mAnyIdenticalThisPass = true;
            WriteSharedUpdate(connection, entry, kept, now);
            return;
        }
        case RakNet::RM3SR_SERIALIZED_UNIQUELY:
        case RakNet::RM3SR_SERIALIZED_ALWAYS_IDENTICALLY: {
            // Sent only when it differs from what this connection has (always for the latter).
            if (entry.lastSent && SameUpdate(*entry.lastSent, data, bits) &&
                result != RakNet::RM3SR_SERIALIZED_ALWAYS_IDENTICALLY)
                return;
            // A second holder means that another connection or the replica's record shares these
            // bytes. Rewriting them in place would change what that one is believed to have.
            if (!entry.lastSent || entry.lastSent->holders > 1)
                entry.lastSent = new cNetworkConnection::SentUpdate;
            entry.lastSent->Assign(data, bytes, bits);
            break;
        }
        default:
            break;
    }
    WriteRecord(connection, entry, data, bits, now);
}

// Every connection of a pass but the first comes here for an update sent alike: it stays in
// the walk that calls it.
[[gnu::always_inline]] inline void cNetworkReplicaManager::WriteSharedUpdate(cNetworkConnection& connection,
                                                      cNetworkConnection::SerializeEntry& entry, IdenticalState& kept,
                                                      RakNet::Time now) {
    // A forced update goes out even to a connection that has the same bytes, and leaves lastSent
    // alone.
    if (!kept.forced) {
        // This connection has it already.
        if (HoldsKept(kept, entry.lastSent)) return;
        cNetworkConnection::Share(entry.lastSent, kept.update);
    }
    entry.lastSerialized = now;
    // A frame of shared records alone is built once for every connection it is alike for.
    if (!connection.HasOwnFrame()) {
        // Only noted for now, so that connections with the same list can be sent one common frame.
        // Once a connection has a frame of its own, its updates must go into that one to keep
        // their order.
        connection.AddSharedRecord(kept.id, kept.update, mLeadRecords);
        return;
    }
    WriteKeptRecord(connection, kept);
}

// Stores what was compared along with the verdict, so HoldsKept can tell whether the verdict still
// applies.
void cNetworkReplicaManager::CompareKept(IdenticalState& kept, const cNetworkConnection::SharedUpdate& held) {
    kept.comparedWith = held;
    kept.sameAsCompared = SameUpdate(*held, kept.update->Data(), kept.update->bits);
}

void cNetworkReplicaManager::WriteKeptRecord(cNetworkConnection& connection, const IdenticalState& kept) {
    RakNet::BitStream& out = connection.Frame(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE);
    WriteRecordHeader(out, kept.header);
    out.Write(RakNet::BitStream::ReadOnlyView(kept.update->Data(), kept.update->bits));
}

void cNetworkReplicaManager::WriteRecord(cNetworkConnection& connection, cNetworkConnection::SerializeEntry& entry,
                                         const unsigned char* data, RakNet::BitSize_t bits, RakNet::Time now) {
    RakNet::BitStream& out = connection.Frame(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE);
    WriteRecordHeader(out, entry.replica->GetNetworkID(), bits);
    out.Write(RakNet::BitStream::ReadOnlyView(data, bits));
    // Marks the entry as served in this pass, so StillToAsk passes over it if it comes up again.
    entry.lastSerialized = now;
}

// Gives the same bits as WriteId, the wide bit and a ranged length would one after another, as one
// number that can be written in one go. ReadUpdates reads the parts singly, so the byte order here
// has to match the ranged form.
cNetworkReplicaManager::RecordHeader cNetworkReplicaManager::MakeRecordHeader(RakNet::NetworkID id,
                                                                             RakNet::BitSize_t bits) {
    // The bits the id (ranged: its three bytes low first), the wide bit and the ranged length
    // (its bytes low first, the last giving 7 bits) take one by one, gathered most significant
    // first.
    const uint64_t ranged = id & kIdMaximum;
    const uint64_t idBits = (ranged & 0xFF) << 16 | (ranged & 0xFF00) | (ranged >> 16);
    const uint64_t length = bits;
    if (bits > kShortUpdate) {
        const uint64_t lengthBits =
            (length & 0xFF) << 23 | (length >> 8 & 0xFF) << 15 | (length >> 16 & 0xFF) << 7 | (length >> 24 & 0x7F);
        // Id 0x102 with 40000 bits (0x9C40) gives id bits 0x020100, then the wide bit with the
        // length as 0xA04E0000: in all 0x020100A04E0000, 56 bits.
        return {idBits << 32 | uint64_t{1} << 31 | lengthBits, 56};
    }
    // Id 0x102 with 300 bits (0x12C) gives id bits 0x020100 and length bits 0x2C << 7 | 1 =
    // 0x1601: in all 0x0201001601, 40 bits. The wide bit is the 0 above the 15 length bits.
    return {idBits << 16 | (length & 0xFF) << 7 | (length >> 8 & 0x7F), 40};
}

namespace {
// A header's 40 or 56 bits as whole bytes, most significant first, in one store of eight bytes
// (the caller's buffer has room for them).
void HeaderBytes(const cNetworkReplicaManager::RecordHeader& header, unsigned char* bytes) {
    // Moves the header to the top of the word, by 24 places for 40 bits. The bytes behind it are
    // written as zeros.
    const uint64_t first = header.value << (64 - header.bits);
    if constexpr (std::endian::native == std::endian::little) {
        // A little-endian store would put the lowest byte first, so the bytes are turned around.
        const uint64_t stored = __builtin_bswap64(first);
        std::memcpy(bytes, &stored, sizeof stored);
    } else {
        std::memcpy(bytes, &first, sizeof first);
    }
}
}  // namespace

// Writes the header in one piece when the stream stands on a byte boundary. Otherwise it goes out
// in whole integers from the top down. Both ways must leave the same bits.
void cNetworkReplicaManager::WriteRecordHeader(RakNet::BitStream& out, const RecordHeader& header) {
    if ((out.GetNumberOfBitsUsed() & 7) == 0) {
        unsigned char bytes[8];
        HeaderBytes(header, bytes);
        out.WriteBits(bytes, header.bits);
        return;
    }
    // For 56 bits this takes bits 55 to 24, the next write 23 to 8 and the last 7 to 0. For 40
    // bits it takes 39 to 8, and the middle write falls away.
    out.Write(static_cast<uint32_t>(header.value >> (header.bits - 32)));
    if (header.bits == 56) out.Write(static_cast<uint16_t>(header.value >> 8));
    out.Write(static_cast<uint8_t>(header.value));
}

void cNetworkReplicaManager::WriteRecordHeader(RakNet::BitStream& out, RakNet::NetworkID id, RakNet::BitSize_t bits) {
    WriteRecordHeader(out, MakeRecordHeader(id, bits));
}

void cNetworkReplicaManager::WriteSharedFrame(RakNet::BitStream& out,
                                              std::span<const cNetworkConnection::SharedRecord> records) {
    size_t next = 0;
    // An empty list, or a stream that is not on a byte boundary, takes the plain way below. It
    // gives the same layout.
    if (!records.empty() && (out.GetNumberOfBitsUsed() & 7) == 0) {
        // The identifier and the first record's header in one write.
        const RecordHeader header = MakeRecordHeader(records[0].id, records[0].update->bits);
        // The header store covers eight bytes from the second on, so the buffer must have at least
        // nine.
        unsigned char bytes[16] = {ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE};
        HeaderBytes(header, bytes + 1);
        out.WriteBits(bytes, 8 + header.bits);
        out.Write(RakNet::BitStream::ReadOnlyView(records[0].update->Data(), records[0].update->bits));
        next = 1;
    } else {
        out.Write(static_cast<uint8_t>(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE));
    }
    for (const cNetworkConnection::SharedRecord& record : records.subspan(next)) {
        WriteRecordHeader(out, record.id, record.update->bits);
        out.Write(RakNet::BitStream::ReadOnlyView(record.update->Data(), record.update->bits));
    }
}

// Called for every connection of every pass: it stays in the loop that calls it.
[[gnu::always_inline]] inline void cNetworkReplicaManager::SendFrames(cNetworkConnection& connection) {
    // A connection sends either its own frame or its shared records. Destructions follow as a
    // message of their own, even when there was neither.
    if (connection.HasOwnFrame()) {
        Send(connection, connection.GetFrame());
        connection.GetFrame().Reset();
    } else if (connection.HasSharedRecords()) {
        if (!connection.HoldsWholeLead(mLeadRecords.size()))
            SendShared(connection, SharedFrame(connection.OwnSharedRecords()));
        else  // the lead's frame, built once a pass: no call for the users that follow it
            SendShared(connection, mSharedFrameIsLead ? *mSharedFrameOut : SharedFrame(mLeadRecords));
        connection.ClearSharedRecords();
    }
    if (connection.GetDestructions().GetNumberOfBitsUsed() > 0) {
        Send(connection, connection.GetDestructions());
        connection.GetDestructions().Reset();
    }
}

// Returns the frame for these records and builds it only if it is not the one built last. The
// reference holds until the next call that builds another.
const RakNet::BitStream& cNetworkReplicaManager::SharedFrame(
    const std::vector<cNetworkConnection::SharedRecord>& records) {
    // The lead's list is known by its address, which spares comparing its records for each
    // connection that follows it.
    const bool lead = &records == &mLeadRecords;
    if (lead && mSharedFrameIsLead) return *mSharedFrameOut;
    if (lead || records != mSharedFrameRecords) {
        // The frame about to change may still wait for its sends.
        FlushSharedSends();
        // A single record needs no copy at all: its frame can be completed right in front of the
        // kept update.
        if (lead && records.size() == 1 && LeadFrameInPlace(records.front())) {
            mSharedFrameRecords.clear();
            mSharedFrameIsLead = true;
            return *mSharedFrameOut;
        }
        mSharedFrameOut = &mSharedFrame;
        mSharedFrame.Reset();
        WriteSharedFrame(mSharedFrame, records);
        // The lead's frame is known by its mark: a connection's own records are never compared
        // with it (alike ones only build the same frame again).
        if (lead)
            mSharedFrameRecords.clear();
        else
            mSharedFrameRecords = records;
    }
    mSharedFrameIsLead = lead;
    return mSharedFrame;
}

bool cNetworkReplicaManager::LeadFrameInPlace(const cNetworkConnection::SharedRecord& record) {
    cNetworkConnection::SentUpdate& update = *record.update;
    const RakNet::BitSize_t bits = update.bits;
    // A built frame has zeros after its last bit, so the view must have them too. With 13 bits, 5
    // are used in the last byte and the mask 0x07 tests the other three. If one is set, the caller
    // builds the frame by copying.
    if (const unsigned used = bits & 7; used != 0 && (update.Data()[bits >> 3] & (0xFFu >> used)) != 0) return false;
    // The identifier and the header, ending where the update begins: the frame WriteSharedFrame
    // would build, byte for byte.
    const RecordHeader header = MakeRecordHeader(record.id, bits);
    const unsigned prefixBits = 8 + header.bits;
    // Identifier and header come to 48 or 64 bits. Held in the low end of the word and stored
    // highest byte first, they end right where the update's data begins.
    const uint64_t prefix = static_cast<uint64_t>(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE) << header.bits | header.value;
    static_assert(cNetworkConnection::SentUpdate::kRoom == sizeof prefix);
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t stored = __builtin_bswap64(prefix);
        std::memcpy(update.Room(), &stored, sizeof stored);
    } else {
        std::memcpy(update.Room(), &prefix, sizeof prefix);
    }
    // The frame starts 6 or 8 bytes before the data, depending on the header. It lies in the
    // update's own storage, which therefore must not be rewritten until the sends are done.
    mLeadView.emplace(update.Data() - prefixBits / 8, prefixBits + bits);
    mSharedFrameOut = &mLeadView->stream;
    return true;
}

// Without a sender of its own the manager gathers the guids and leaves the sending to
// FlushSharedSends, in one call for all of them.
inline void cNetworkReplicaManager::SendShared(cNetworkConnection& connection, const RakNet::BitStream& frame) {
    if (mSender) {
        mSender(connection, frame);
        return;
    }
    if (GetRakPeerInterface()) mSharedTargets.push_back(connection.GetRakNetGUID());
}

// Sends the current shared frame to all gathered connections. It must run before that frame is
// changed or exchanged, as the gathered guids refer to whichever frame mSharedFrameOut points at.
void cNetworkReplicaManager::FlushSharedSends() {
    if (mSharedTargets.empty()) return;
    if (RakNet::RakPeer* peer = GetRakPeerInterface())
        peer->SendToEach(mSharedFrameOut, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, mSharedTargets);
    mSharedTargets.clear();
}

void cNetworkReplicaManager::EndSends() {
    // Comes first, while mSharedFrameOut still points at the frame the waiting connections are
    // due.
    FlushSharedSends();
    mSharedFrameRecords.clear();
    mSharedFrameIsLead = false;
    // The view's update may be rewritten by the next pass.
    mSharedFrameOut = &mSharedFrame;
    // Lets go of the shared updates too, so that WriteSerialized can find them free and reuse
    // their storage.
    mLeadRecords.clear();
}

void cNetworkReplicaManager::Send(cNetworkConnection& connection, const RakNet::BitStream& frame) {
    // What was sent to others before goes first.
    FlushSharedSends();
    if (mSender) {
        mSender(connection, frame);
        return;
    }
    // The same ordering channel as for the shared frames, so a connection receives both kinds in
    // the order they were sent.
    if (RakNet::RakPeer* peer = GetRakPeerInterface())
        peer->Send(&frame, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, connection.GetRakNetGUID(), false);
}

// --- Receiving ---

RakNet::PluginReceiveResult cNetworkReplicaManager::OnReceive(RakNet::Packet* packet) {
    size_t offset = 0;
    // A packet with a timestamp carries its identifier behind it.
    if (packet->length > 0 && packet->data[0] == RakNet::ID_TIMESTAMP) offset = RakNet::kTimestampedIdentifierOffset;
    // Covers an empty packet as well, and ensures that reading the identifier stays within the
    // data.
    if (packet->length <= offset) return RakNet::RR_CONTINUE_PROCESSING;
    const uint8_t id = packet->data[offset];
    // Other identifiers are left for whoever handles them next.
    if (id != ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE && id != ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE &&
        id != ID_GLR_REPLICA_MANAGER_DESTRUCTION)
        return RakNet::RR_CONTINUE_PROCESSING;
    // Replicas flow from the host to its clients only: a host reads none of these, a client
    // takes them from its host alone.
    if (!mNet.IsClient() || mNet.IsServer() || !(packet->guid == mNet.GetServerGUID()))
        return RakNet::RR_STOP_PROCESSING_AND_DEALLOCATE;
    PeerLogScope peerLines(packet->guid.g);
    cNetworkConnection* source = GetConnection(packet->guid);
    if (!source) source = PushConnection(packet->systemAddress, packet->guid);
    // The bits begin right after the identifier. A packet that ends there gives an empty view, as
    // the length was tested above.
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(
        packet->data + offset + 1, static_cast<RakNet::BitSize_t>(packet->length - offset - 1) * 8);
    // The result does not matter to the packet, which is used up either way. Records applied
    // before an unreadable one stay applied.
    ApplyFrame(*source, id, in);
    return RakNet::RR_STOP_PROCESSING_AND_DEALLOCATE;
}

// False means that the frame could not be read to its end. A frame with constructions goes on with
// updates in the same stream, so these can reach the objects just built.
bool cNetworkReplicaManager::ApplyFrame(cNetworkConnection& source, uint8_t id, RakNet::BitStream& in) {
    switch (id) {
        case ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE:
            if (!ReadConstructions(source, in)) return false;
            return ReadUpdates(source, in);
        case ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE:
            return ReadUpdates(source, in);
        case ID_GLR_REPLICA_MANAGER_DESTRUCTION:
            return ReadDestructions(source, in);
        default:
            return false;
    }
}

// Works in two rounds: all objects of the frame are built first and only then told that
// construction is complete, so they can find one another by id at that point.
bool cNetworkReplicaManager::ReadConstructions(cNetworkConnection& source, RakNet::BitStream& in) {
    uint32_t created = 0;
    uint32_t destroyed = 0;
    if (!ReadOptionalCount(in, created) || !ReadOptionalCount(in, destroyed)) return false;
    std::vector<RakNet::Replica3*> built;
    for (uint32_t i = 0; i < created; ++i) {
        RakNet::NetworkID id = 0;
        bool full = false;
        uint32_t length = 0;
        // The announced length is checked against what is left before anything is copied.
        if (!ReadId(in, id) || !in.Read(full) || !ReadCount(in, length) || length > in.GetNumberOfUnreadBits())
            return false;
        RakNet::BitStream data;
        // Each object reads from a copy of its own part. However much it takes, the next record
        // starts at the right place.
        data.Write(in, length);
        if (!full) {
            if (RakNet::Replica3* existing = GetReplicaByNetworkID(id))
                existing->DeserializeConstructionExisting(&data, &source);
            continue;
        }
        // An id in use is not built a second time. The record has been consumed already, so the
        // loop simply goes on.
        if (mIds.GET_BASE_OBJECT_FROM_ID(id)) continue;
        RakNet::RakNetGUID creator;
        if (!data.Read(creator)) continue;
        RakNet::Replica3* replica = source.AllocReplica(&data);
        if (!replica) continue;
        replica->SetNetworkIDManager(&mIds);
        replica->SetReplicaManager(this);
        // Linked directly and not through Reference, which would first let a missing id be drawn
        // from this side's range.
        Link(replica);
        // The tests run in this order and stop at the first that fails: id taken, construction
        // refused, data not accepted. The object must be linked by then, as Forget undoes exactly
        // that.
        if (!replica->SetNetworkID(id) || !replica->QueryRemoteConstruction(&source) ||
            !replica->DeserializeConstruction(&data, &source)) {
            Forget(replica);
            // Comes after Forget, so no list still names the object when it is freed.
            replica->DeallocReplica(&source);
            continue;
        }
        built.push_back(replica);
    }
    for (RakNet::Replica3* replica : built) {
        replica->PostDeserializeConstruction(nullptr, &source);
        // A client object is handed over to the network manager, which owns it from here on.
        if (auto* client = dynamic_cast<cNetworkClientObject2*>(replica))
            mNet.AssignClientSlot(std::unique_ptr<cNetworkClientObject2>(client));
    }
    for (uint32_t i = 0; i < destroyed; ++i) {
        RakNet::NetworkID id = 0;
        RakNet::RakNetGUID guid;
        if (!ReadId(in, id) || !in.Read(guid)) return false;
        if (RakNet::Replica3* replica = GetReplicaByNetworkID(id)) DestroyReceived(source, replica);
    }
    return true;
}

bool cNetworkReplicaManager::ReadUpdates(cNetworkConnection& source, RakNet::BitStream& in) {
    // Up to 7 bits may be left over from filling the last byte. A real record has at least 40.
    while (in.GetNumberOfUnreadBits() > 7) {
        RakNet::NetworkID id = 0;
        bool wide = false;
        uint32_t length = 0;
        if (!ReadId(in, id) || !in.Read(wide)) return false;
        if (wide ? !in.ReadBitsFromIntegerRange<uint32_t>(length, 0, kLongUpdate)
                 : !in.ReadBitsFromIntegerRange<uint32_t>(length, 0, kShortUpdate))
            return false;
        if (length > in.GetNumberOfUnreadBits()) return false;
        RakNet::Replica3* replica = GetReplicaByNetworkID(id);
        if (!replica) {
            PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "RakNet detected a missing replica (%llu)",
                     static_cast<unsigned long long>(id));
            // The update is stepped over by its length, so one unknown id does not cost the rest
            // of the frame.
            in.SetReadOffset(in.GetReadOffset() + length);
            continue;
        }
        RakNet::DeserializeParameters parameters;
        parameters.serializationBitstream[0].Write(in, length);
        // An update of no bits is still delivered, with this mark telling the replica that there
        // is nothing to read.
        parameters.bitstreamWrittenTo[0] = length > 0;
        parameters.sourceConnection = &source;
        replica->Deserialize(&parameters);
    }
    return true;
}

// Ids that are not known here are passed over. The guid is read to get to the next record and
// plays no further part.
bool cNetworkReplicaManager::ReadDestructions(cNetworkConnection& source, RakNet::BitStream& in) {
    while (in.GetNumberOfUnreadBits() > 7) {
        RakNet::NetworkID id = 0;
        RakNet::RakNetGUID guid;
        if (!ReadId(in, id) || !in.Read(guid)) return false;
        if (RakNet::Replica3* replica = GetReplicaByNetworkID(id)) DestroyReceived(source, replica);
    }
    return true;
}

// The replica may refuse, in which case it stays registered and alive.
void cNetworkReplicaManager::DestroyReceived(cNetworkConnection& source, RakNet::Replica3* replica) {
    RakNet::BitStream nothing;
    if (!replica->DeserializeDestruction(&nothing, &source)) return;
    // Has to come before the object is destroyed in either way below, while its pointer is still
    // good.
    Forget(replica);
    if (auto* client = dynamic_cast<cNetworkClientObject2*>(replica)) {
        // A client object belongs to the network manager, so that is where it is destroyed. Other
        // replicas free themselves through DeallocReplica.
        mNet.DestroyClientObject(client->GetOwner(), true);
        return;
    }
    replica->DeallocReplica(&source);
}
