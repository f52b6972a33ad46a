#include "networklib/replication/networkconnection.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>
#include <vector>

#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkreplicamanager.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/networkowner.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "transport/rakstring.h"
#include "util/profiler.h"

namespace {
constexpr uint32_t kNetworkComponentID = 0x64D5C3EE;  // "Network"
}  // namespace

// Every pass walks every connection's entries: the park mark rides in the time's spare bit.
static_assert(sizeof(cNetworkConnection::SerializeEntry) == 3 * sizeof(void*));

void cNetworkConnection::SentUpdate::Free(SentUpdate* update) { delete update; }

cNetworkConnection::cNetworkConnection(const RakNet::SystemAddress& address, const RakNet::RakNetGUID& guid,
                                       cNetworkReplicaManager& manager, uint32_t number)
    : Connection_RM3(guid, address), mManager(manager), mNumber(number) {}

const cNetworkClientObject2* cNetworkConnection::GetClientObject() {
    return GetClientObject(mManager.GetNetworkManager().GetClientObjectsRevision());
}

const cNetworkClientObject2* cNetworkConnection::FindClientObject(uint32_t revision) {
    mClient = mManager.GetNetworkManager().GetClientObjectByGUID(GetRakNetGUID());
    mClientRevision = revision;
    mClientKnown = true;
    return mClient;
}

cNetworkConnection::ConstructionMode cNetworkConnection::QueryConstructionMode() const {
    return mManager.GetNetworkManager().IsServer() ? QUERY_CONNECTION_FOR_REPLICA_LIST
                                                   : QUERY_REPLICA_FOR_CONSTRUCTION_AND_DESTRUCTION;
}

bool cNetworkConnection::QueryReplicaList(std::vector<NewReplica>& create, std::vector<RakNet::Replica3*>& destroy,
                                          uint64_t pieceBytes) {
    const cNetworkClientObject2* client = GetClientObject();
    if (!client || client->GetClientSlotBit() == 0) return false;
    const int slot = std::countr_zero(client->GetClientSlotBit());
    // Most passes find nothing pending and nothing to ask of the constructed replicas: they
    // cost every user no more than this.
    if (mManager.Pending(slot).empty() && (mManager.ConstructedEmpty(slot) || !mManager.ConstructedNeedAsking(slot)))
        return false;
    return QuerySlot(slot, create, destroy, pieceBytes);
}

bool cNetworkConnection::QuerySlot(int slot, std::vector<NewReplica>& create, std::vector<RakNet::Replica3*>& destroy,
                                   uint64_t pieceBytes) {
    ProfileScope scope("cNetworkConnection::QueryReplicaList", "networklib/NetworkConnection", __LINE__);
    cNetworkReplicaManager::ReplicaSet& pending = mManager.Pending(slot);
    cNetworkReplicaManager::SortedReplicaSet& constructed = mManager.Constructed(slot);
    cNetworkReplicaManager::SortedReplicaSet& preExisting = mManager.PreExisting(slot);

    // The sets are walked in order, so the lists made here are ascending (those a piece took are
    // put in order): each set takes its newcomers, or gives up what leaves it, in one merge.
    std::vector<RakNet::Replica3*> decided, newlyConstructed, newlyPreExisting, parked;
    // Those to construct, fully or as existing there already: a piece takes what fits of them.
    std::vector<NewReplica> offered;
    for (RakNet::Replica3* replica : pending) {
        if (replica->IsReplicaRetired()) {
            decided.push_back(replica);
            continue;
        }
        const RakNet::RM3ConstructionState answer = replica->QueryConstruction(this);
        mManager.NoteScopeAnswer(replica);
        switch (answer) {
            case RakNet::RM3CS_SEND_CONSTRUCTION:
                if (!constructed.count(replica))
                    offered.push_back({replica, true});
                else
                    decided.push_back(replica);
                break;
            case RakNet::RM3CS_ALREADY_EXISTS_REMOTELY:
                if (!preExisting.count(replica))
                    offered.push_back({replica, false});
                else
                    decided.push_back(replica);
                break;
            case RakNet::RM3CS_ALREADY_EXISTS_REMOTELY_DO_NOT_CONSTRUCT:
                if (!preExisting.count(replica)) newlyPreExisting.push_back(replica);
                decided.push_back(replica);
                break;
            case RakNet::RM3CS_NEVER_CONSTRUCT:
                decided.push_back(replica);
                break;
            default:
                // Asked again next pass; one that reports its changes waits for a change.
                if (replica->mReportsScopeChanges) parked.push_back(replica);
                break;
        }
    }
    // What the piece has no room for stays pending, undecided: asked again for the next piece, it
    // leaves as any pending replica does when it falls asleep for this user or goes.
    const size_t taken = offered.empty() ? 0 : TakePiece(offered, pieceBytes);
    const bool cut = taken < offered.size();
    for (size_t i = 0; i < taken; ++i) {
        const NewReplica& offer = offered[i];
        create.push_back(offer);
        (offer.full ? newlyConstructed : newlyPreExisting).push_back(offer.replica);
        decided.push_back(offer.replica);
    }
    // A piece is taken nearest first, and those taken join those decided in the walk: the sets
    // take them in their own order.
    for (std::vector<RakNet::Replica3*>* newcomers : {&newlyConstructed, &newlyPreExisting})
        if (!std::is_sorted(newcomers->begin(), newcomers->end())) std::sort(newcomers->begin(), newcomers->end());
    // Most passes decide nothing: the sets are left alone then.
    if (!newlyConstructed.empty()) mManager.AddConstructed(slot, newlyConstructed);
    if (!newlyPreExisting.empty())
        preExisting.insert(boost::container::ordered_unique_range, newlyPreExisting.begin(), newlyPreExisting.end());
    for (RakNet::Replica3* replica : decided) pending.erase(replica);
    if (!parked.empty()) mManager.ParkForSlot(slot, parked);

    // Replicas that report their changes are asked for destruction only after one; when every
    // constructed replica does and none reported a change of its standing, nothing is asked.
    if (newlyConstructed.empty() && !mManager.ConstructedNeedAsking(slot)) return cut;
    const uint64_t walkStart = mManager.GetChangeCount();
    for (RakNet::Replica3* replica : mManager.DestructionCandidates(slot)) {
        if (!mManager.MustAskDestruction(slot, replica)) continue;
        const RakNet::RM3DestructionState answer = replica->QueryDestruction(this);
        mManager.NoteScopeAnswer(replica);
        if (answer == RakNet::RM3DS_SEND_DESTRUCTION) destroy.push_back(replica);
    }
    mManager.SetDestructionWalked(slot, walkStart);
    mManager.RemoveConstructed(slot, destroy);
    const uint64_t slotBit = uint64_t{1} << slot;
    for (RakNet::Replica3* replica : destroy) {
        // Asleep for this user: it comes back when it wakes.
        if (!(replica->mReportedSleepMask & slotBit)) pending.insert(replica);
    }
    return cut;
}

namespace {
// Where a replica stands: its entity's place (its root's, as the sleep predicates measure it);
// null for one without (a user's object).
const Vector3* PlaceOf(const RakNet::Replica3* replica) {
    const auto* component = dynamic_cast<const cComponent*>(replica);
    Entity* entity = component ? component->GetEntity() : nullptr;
    return entity ? &entity->GetRootEntity()->GetWorldPosition() : nullptr;
}
}  // namespace

size_t cNetworkConnection::TakePiece(std::vector<NewReplica>& offered, uint64_t pieceBytes) {
    if (pieceBytes == kWholePiece) {
        for (const NewReplica& offer : offered) mManager.WriteConstructionRecord(*this, offer);
        return offered.size();
    }
    // The users' objects rank first (every user needs its own before anything else, and they are
    // few), then the others by their distance on the ground from the user's figure (without one,
    // all alike).
    struct Ranked {
        float rank = 0.0f;
        NewReplica offer;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(offered.size());
    const cNetworkClientObject2* client = GetClientObject();
    Entity* player = client ? client->GetPlayerEntity() : nullptr;
    const Vector3* figure = player ? &player->GetRootEntity()->GetWorldPosition() : nullptr;
    for (const NewReplica& offer : offered) {
        const Vector3* place = PlaceOf(offer.replica);
        float rank = -1.0f;
        if (place) {
            const float dx = figure ? place->x - figure->x : 0.0f;
            const float dz = figure ? place->z - figure->z : 0.0f;
            rank = dx * dx + dz * dz;
        }
        ranked.push_back({rank, offer});
    }
    const auto nearer = [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; };
    const uint64_t pieceBits = pieceBytes * 8;
    size_t taken = 0;
    size_t ordered = 0;
    while (taken < ranked.size()) {
        if (taken == ordered) {
            // Put in order a run at a time, each twice the last: a piece mostly takes a few of many.
            ordered = std::min(ranked.size(), std::max<size_t>(2 * ordered, 64));
            const auto from = ranked.begin() + static_cast<std::ptrdiff_t>(taken);
            const auto to = ranked.begin() + static_cast<std::ptrdiff_t>(ordered);
            if (to != ranked.end()) std::nth_element(from, to, ranked.end(), nearer);
            std::sort(from, to, nearer);
        }
        const Ranked& next = ranked[taken];
        if (next.rank >= 0.0f && taken > 0 && mManager.GetPieceBits() >= pieceBits) break;
        mManager.WriteConstructionRecord(*this, next.offer);
        ++taken;
    }
    for (size_t i = 0; i < ranked.size(); ++i) offered[i] = ranked[i].offer;
    return taken;
}

RakNet::Replica3* cNetworkConnection::AllocReplica(RakNet::BitStream* in) {
    bool clientObject = false;
    const bool readKind = in->Read(clientObject);
    ORVU_ASSERT_TEXT(readKind,
                     "read_entity_type_index && \"cNetworkConnection::AllocReplica Failed to read entity_type_index\"");
    if (!readKind) return nullptr;
    const RakNet::BitSize_t afterKind = in->GetReadOffset();
    RakNet::Replica3* replica = nullptr;
    if (clientObject) {
        RakNet::RakNetGUID owner;
        const bool readOwner = in->Read(owner);
        ORVU_ASSERT_TEXT(readOwner,
                         "read_owner_guid && \"cNetworkConnection::AllocReplica Failed to read owner guid, "
                         "likely an invalid object\"");
        replica = new cNetworkClientObject2(readOwner ? owner : RakNet::UNASSIGNED_RAKNET_GUID);
    } else {
        RakNet::RakString prefab;
        if (!prefab.Deserialize(*in)) {
            ORVU_ASSERT_TEXT(false, "false && \"cNetworkConnection::AllocReplica Failed to read prefab_name\"");
            return nullptr;
        }
        RakNet::RakNetGUID owner;
        if (in->GetNumberOfUnreadBits() > 0 && !in->Read(owner)) {
            ORVU_ASSERT_TEXT(false, "false && \"cNetworkConnection::AllocReplica Failed to read owner_guid\"");
            return nullptr;
        }
        if (prefab.Str().empty()) {
            ORVU_ASSERT_TEXT(false, "false && \"cNetworkConnection::AllocReplica Invalid Prefab\"");
            return nullptr;
        }
        Simulation* sim = mManager.GetNetworkManager().GetSimulation();
        Entity* entity = sim ? sim->SpawnPrefabFromSim(prefab.C_String()) : nullptr;
        if (!entity) return nullptr;
        cComponent* network = entity->GetNetworkComponent();
        if (!network) network = sim->GetEntityManager()->AddComponentByID(entity, kNetworkComponentID);
        replica = dynamic_cast<RakNet::Replica3*>(network);
        if (!replica) return nullptr;
        if (owner.IsAssigned())
            if (NetworkOwner* owned = entity->GetNetworkOwner()) owned->SetOwner(owner.g);
    }
    in->SetReadOffset(afterKind);
    return replica;
}

bool cNetworkConnection::Holds(const RakNet::Replica3* replica) const {
    return cNetworkReplicaManager::HeldAt(replica, mNumber) != cNetworkReplicaManager::kNotHeld;
}

cNetworkConnection::SerializeEntry* cNetworkConnection::AddHeld(RakNet::Replica3* replica) {
    const uint32_t held = cNetworkReplicaManager::HeldAt(replica, mNumber);
    if (held == cNetworkReplicaManager::kHeldWithoutEntry) return nullptr;
    if (held != cNetworkReplicaManager::kNotHeld) return &mSerializeList[held];
    if (!mWalking && mRemoved > 64 && mRemoved > mSerializeList.size() / 2) Compact();
    const size_t index = mSerializeList.size();
    cNetworkReplicaManager::SetHeldAt(replica, mNumber, static_cast<uint32_t>(index));
    ++mHeldCount;
    SerializeEntry& entry = mSerializeList.emplace_back();
    entry.replica = replica;
    if (mAwakeBits.size() * 64 <= index) mAwakeBits.push_back(0);
    SetAwake(index, true);
    ++mAwake;
    return &entry;
}

void cNetworkConnection::RemoveHeld(RakNet::Replica3* replica) {
    const uint32_t held = cNetworkReplicaManager::HeldAt(replica, mNumber);
    if (held == cNetworkReplicaManager::kNotHeld) return;
    if (held != cNetworkReplicaManager::kHeldWithoutEntry) DropEntry(mSerializeList[held]);
    cNetworkReplicaManager::SetHeldAt(replica, mNumber, cNetworkReplicaManager::kNotHeld);
    --mHeldCount;
    if (!mWalking && mRemoved > 64 && mRemoved > mSerializeList.size() / 2) Compact();
}

void cNetworkConnection::DropEntry(SerializeEntry& entry) {
    if (!entry.replica) return;
    if (!entry.parked) --mAwake;
    SetAwake(static_cast<size_t>(&entry - mSerializeList.data()), false);
    cNetworkReplicaManager::SetHeldAt(entry.replica, mNumber, cNetworkReplicaManager::kHeldWithoutEntry);
    entry.replica = nullptr;
    entry.lastSent.reset();
    entry.parked = 0;
    entry.parkedBeforeWalk = 0;
    ++mRemoved;
}

void cNetworkConnection::Compact() {
    if (mRemoved == 0) return;
    std::erase_if(mSerializeList, [](const SerializeEntry& entry) { return entry.replica == nullptr; });
    mAwakeBits.assign((mSerializeList.size() + 63) / 64, 0);
    mParkedBeforeWalk.clear();
    for (size_t index = 0; index < mSerializeList.size(); ++index) {
        const SerializeEntry& entry = mSerializeList[index];
        cNetworkReplicaManager::SetHeldAt(entry.replica, mNumber, static_cast<uint32_t>(index));
        if (!entry.parked) SetAwake(index, true);
        if (entry.parkedBeforeWalk) mParkedBeforeWalk.push_back(static_cast<uint32_t>(index));
    }
    mRemoved = 0;
}

void cNetworkConnection::EndWalk(uint64_t walkedAt) {
    // The walk measured every entry parked before it: they are ordinary parked entries now.
    for (uint32_t index : mParkedBeforeWalk) mSerializeList[index].parkedBeforeWalk = 0;
    mParkedBeforeWalk.clear();
    mParksBeforeWalk = false;
    mWalking = false;
    mWalkedAt = walkedAt;
}

void cNetworkConnection::Park(SerializeEntry& entry, uint64_t changeCount) {
    const size_t index = static_cast<size_t>(&entry - mSerializeList.data());
    if (!entry.parked) {
        --mAwake;
        SetAwake(index, false);
    }
    entry.parked = 1;
    if (mWalking || entry.parkedBeforeWalk) return;
    entry.parkedBeforeWalk = 1;
    mParkedBeforeWalk.push_back(static_cast<uint32_t>(index));
    if (!mParksBeforeWalk) {
        mParksBeforeWalk = true;
        mParkedBeforeWalkAt = changeCount;
    }
}

void cNetworkConnection::Unpark(SerializeEntry& entry) {
    entry.parkedBeforeWalk = 0;
    if (!entry.parked) return;
    entry.parked = 0;
    SetAwake(static_cast<size_t>(&entry - mSerializeList.data()), true);
    ++mAwake;
}

RakNet::BitStream& cNetworkConnection::Frame(uint8_t startId) {
    if (mFrame.GetNumberOfBitsUsed() > 0) return mFrame;
    if (mSharedCount == 0) {
        mFrame.Write(startId);
        return mFrame;
    }
    // The shared records came first: they gave the frame its identifier. A lead's records stay
    // on the lead list for those that follow it.
    const std::vector<SharedRecord>& records = mOwnShared ? mSharedRecords : mManager.LeadRecords();
    cNetworkReplicaManager::WriteSharedFrame(mFrame, std::span(records.data(), mSharedCount));
    ClearSharedRecords();
    return mFrame;
}

void cNetworkConnection::AddSharedRecordApart(RakNet::NetworkID id, const SharedUpdate& update,
                                              std::vector<SharedRecord>& lead) {
    // The inline path took the record when it follows the lead's.
    if (!mOwnShared) {
        if (mSharedCount == 0 && lead.empty()) mLeadsShared = true;
        if (mLeadsShared) {
            lead.push_back({id, update});
            ++mSharedCount;
            return;
        }
        CopyLeadRecords(lead);
    }
    mSharedRecords.push_back({id, update});
    ++mSharedCount;
}

const std::vector<cNetworkConnection::SharedRecord>& cNetworkConnection::OwnSharedRecords() {
    if (!mOwnShared) CopyLeadRecords(mManager.LeadRecords());
    return mSharedRecords;
}

void cNetworkConnection::CopyLeadRecords(const std::vector<SharedRecord>& lead) {
    mSharedRecords.assign(lead.begin(), lead.begin() + mSharedCount);
    mOwnShared = true;
    mLeadsShared = false;
}

RakNet::BitStream& cNetworkConnection::Destructions(uint8_t startId) {
    if (mDestructions.GetNumberOfBitsUsed() == 0) mDestructions.Write(startId);
    return mDestructions;
}
