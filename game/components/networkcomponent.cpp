/*
 * Keeps an entity in step between the server and its clients through RakNet's replica manager. The
 * manager's queries decide, user by user, whether the entity should exist there, from its sleep
 * mask, its state and the entities it hangs on. The server then packs the entity and its networked
 * components into one cached stream of length-prefixed channels, and Deserialize walks the same
 * channels in the same order at the other end. OnUserReplicaPreSerializeTick settles what was
 * packed and empties the cache, so it has to run between two rounds of updates. Ownership is
 * tracked alongside and ties users to their player entities.
 */
#include "game/components/networkcomponent.h"

#include <algorithm>

#include "game/components/componentnetwork.h"
#include "game/components/followercomponent.h"
#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/entitymanager.h"
#include "simlib/netvar.h"
#include "simlib/networkserializable.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "transport/rakstring.h"
#include "util/profiler.h"
#include "util/stringbuilder.h"

extern "C" {
#include <lua.h>
}

// The entity keeps its Follower component under this id.
static_assert(FollowerComponent::kComponentID == componentids::kFollower);

namespace {

constexpr uint32_t kNetworkLogChannel = 0x200;
// The largest length a 16-bit prefix can state. It counts bits, so an ordinary channel ends at
// 8191 bytes and 7 bits.
constexpr uint32_t kMaxChannelBits = 65535;
// Relevance follows parents, platforms and leaders; a chain this deep is a cycle.
constexpr int kMaxRelevanceDepth = 64;

const char* PrefabOf(const Entity* entity) { return entity ? entity->GetPrefabName().c_str() : ""; }
uint32_t GuidOf(const Entity* entity) { return entity ? entity->GetGUID() : 0; }

cNetworkComponent* NetworkOf(const Entity* entity) {
    return entity ? static_cast<cNetworkComponent*>(entity->GetNetworkComponent()) : nullptr;
}

// Changes the Lua global alone; a null entity makes it nil. HandleSeamlessPlayerSwap relies on
// this leaving the network service's local player as it is.
void SetThePlayer(Simulation* sim, const Entity* entity) {
    lua_State* L = sim ? sim->GetLuaState() : nullptr;
    if (!L) return;
    if (entity)
        PushScriptEntity(L, entity->GetGUID());
    else
        lua_pushnil(L);
    lua_setglobal(L, "ThePlayer");
}

void SetLocalPlayer(Simulation* sim, Entity* entity) {
    if (!sim) return;
    sim->GetNetworkService().SetLocalPlayerEntity(entity);
    SetThePlayer(sim, entity);
}

// Adding 7 carries into the next byte unless the count is already whole: 13 becomes 20 and is
// masked to 16, while 16 becomes 23 and is masked back to 16.
RakNet::BitSize_t RoundUpToByte(RakNet::BitSize_t bits) { return (bits + 7) & ~RakNet::BitSize_t{7}; }

}  // namespace

// A null component or entity is accepted and logged with empty names and GUID 0.
void LogComponentDeserializeError(const cComponent* component, const char* field) {
    const Entity* entity = component ? component->GetEntity() : nullptr;
    LOG(2, kNetworkLogChannel, "[%s] Error deserializing %s for entity %s[%u]", component ? component->GetName() : "",
        field, PrefabOf(entity), GuidOf(entity));
}

cNetworkComponent::cNetworkComponent() {
    // Into every user's update list at once.
    mReportedSleepMask = 0;
    // With every bit marked as changed, all 64 user bits count as news although the reported mask
    // itself is still 0.
    mReportedSleepChanges = ~0ull;
}

cNetworkComponent::~cNetworkComponent() {
    // Releasing the owner takes this entity out of the user's record and out of the local player
    // slot. With no owner SetOwner returns at once.
    if (mEntity) SetOwner(RakNet::UNASSIGNED_RAKNET_GUID);
}

// Callers check the result for null and then act as if no user were known.
NetworkService* cNetworkComponent::Net() const { return NetworkServiceOf(*this); }

bool cNetworkComponent::IsServer() const { return RunsOnServer(*this); }

bool cNetworkComponent::IsClient() const { return RunsOnClient(*this); }

uint64_t cNetworkComponent::GetNetworkID() const {
    // The base class getter is not const, hence the cast; the qualified name selects it instead of
    // this wrapper.
    return const_cast<cNetworkComponent*>(this)->RakNet::NetworkIDObject::GetNetworkID();
}

bool cNetworkComponent::IsReplicaRetired() const { return !mEntity || mEntity->IsRetired(); }

void cNetworkComponent::GetDebugString(StringBuilder& builder) {
    char mask[65];
    // Bit 63 is printed first, so the user with bit 0 is the rightmost digit.
    for (int bit = 63; bit >= 0; --bit) mask[63 - bit] = (mNetSleepMask >> bit) & 1 ? '1' : '0';
    mask[64] = '\0';
    builder.Append("NetworkID=").Append(std::to_string(GetNetworkID()).c_str());
    builder.Append(" Owner=").Append(mOwner.ToString().c_str());
    builder.Append(" NetSleep=").Append(mask);
}

// --- Owner ---

const NetworkService::User* cNetworkComponent::GetOwnerClient() const {
    NetworkService* net = Net();
    return net && mOwner.IsAssigned() ? net->FindUser(mOwner.g) : nullptr;
}

// Takes or releases the owner. A change from one owner to another has to pass through the
// unassigned GUID first, which the assertion below checks; setting the same owner again does
// nothing and sends no event.
void cNetworkComponent::SetOwner(const RakNet::RakNetGUID& newOwner) {
    if (newOwner == mOwner) return;
    NetworkService* net = Net();
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    if (!newOwner.IsAssigned()) {
        // The user record is cleared only if it still names this entity, so a late release cannot
        // wipe out a player that has since taken its place. The local player below gets the same
        // test.
        if (const NetworkService::User* user = GetOwnerClient())
            if (user->mPlayerEntity && user->mPlayerEntity == mEntity) net->SetUserPlayerEntity(mOwner.g, nullptr);
        if (net && mEntity && net->GetLocalPlayerEntity() == mEntity) SetLocalPlayer(sim, nullptr);
        mOwner = RakNet::UNASSIGNED_RAKNET_GUID;
        OnReplicatedStateChanged();
        return;
    }
    ORVU_ASSERT_TEXT(!mOwner.IsAssigned(), "mOwner == RakNet::UNASSIGNED_RAKNET_GUID && \"Already has owner\"");
    mOwner = newOwner;
    const NetworkService::User* user = net ? net->FindUser(mOwner.g) : nullptr;
    // A user has one player entity at a time. The previous one is released through its own
    // SetOwner, which takes the unassigned branch above and so clears the user record and, if it
    // was the local player, ThePlayer, before the new entity is entered.
    if (user && user->mPlayerEntity && user->mPlayerEntity != mEntity)
        if (cNetworkComponent* previous = NetworkOf(user->mPlayerEntity))
            previous->SetOwner(RakNet::UNASSIGNED_RAKNET_GUID);
    // Other entities can have an owner too, but without the player tag they don't become the
    // user's player entity or the local player.
    if (mEntity && mEntity->HasTag(kTagPlayer)) {
        const uint64_t mine = net ? net->GetMyGUID() : RakNet::RakNetGUID::kUnassignedValue;
        if (mine != RakNet::RakNetGUID::kUnassignedValue && mine == mOwner.g) SetLocalPlayer(sim, mEntity);
        // The previous player's release above may have looked users up again.
        if (net && net->FindUser(mOwner.g)) net->SetUserPlayerEntity(mOwner.g, mEntity);
    }
    // Scripts hear of a new owner here; the release branch returns earlier and sends no event.
    if (sim && mEntity) sim->PushEntityEvent("setowner", mEntity->GetGUID());
    OnReplicatedStateChanged();
}

void cNetworkComponent::HandleSeamlessPlayerSwap(const RakNet::RakNetGUID& owner) {
    NetworkService* net = Net();
    const bool local = net && owner.IsAssigned() && net->GetMyGUID() == owner.g;
    // On a client, another user's swap needs no script events, just the new owner.
    if (!local && IsClient()) {
        SetOwner(owner);
        return;
    }
    // The old entity has to be looked up before SetOwner runs, because SetOwner releases it and
    // enters this one in the user's record.
    const NetworkService::User* user = net ? net->FindUser(owner.g) : nullptr;
    Entity* old = user ? user->mPlayerEntity : nullptr;
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    if (old && sim && mEntity) {
        sim->PushEntityEvent(local ? "local_seamlessplayerswap" : "master_seamlessplayerswap", old->GetGUID());
        sim->PushEntityEvent(local ? "local_seamlessplayerswaptarget" : "master_seamlessplayerswaptarget",
                             mEntity->GetGUID());
    }
    // For the local player this also points ThePlayer at the new entity, which is why the global
    // is put back afterwards. The network service keeps the new entity as its local player.
    SetOwner(owner);
    // The scripts keep the old entity as ThePlayer until they finish the swap themselves.
    if (local && old) SetThePlayer(sim, old);
}

// --- Sleep mask and relevance ---

void cNetworkComponent::SetClassifiedTarget(const RakNet::RakNetGUID& target) {
    if (target == mClassifiedTarget) return;
    mClassifiedTarget = target;
    // The target decides which user may see the entity and whether limbo hides it, so a new target
    // can change its standing at any user.
    OnReplicatedStateChanged();
}

void cNetworkComponent::OnReplicatedStateChanged() {
    // A replica the manager asks every pass needs no news.
    if (mReportsUpdateChanges || mReportsScopeChanges) ReportChanged();
}

void cNetworkComponent::OnReplicatedUpdateChanged() {
    // Its standing at the users is as it was: only the users holding it need to ask it again.
    if (mReportsUpdateChanges) ReportUpdateChanged();
}

// True while relevance depends on this entity's own state alone. With a parent, platform or
// follower component, a change in another entity can alter the answer without this replica hearing
// of it, so its scope can't be left to reports.
bool cNetworkComponent::ScopeIsOwn() const {
    return mEntity && !mEntity->GetParent() && !mEntity->GetPlatform() && !mEntity->GetFollowerComponent();
}

void cNetworkComponent::ReportSleepMask(uint64_t old) {
    if (old == mNetSleepMask) return;
    // The XOR leaves exactly the users whose bit flipped: from 0110 to 0011 it gives 0101.
    RakNet::Replica3::ReportSleepMask(mNetSleepMask, old ^ mNetSleepMask);
}

// Replaces the whole mask, in which a set bit means asleep for that user. With maskIsAsleep false
// the argument lists the users who stay awake: mask 1 is stored as all bits but bit 0, so the
// entity is awake for that one user alone.
void cNetworkComponent::SetNetSleepMask(bool maskIsAsleep, uint64_t mask) {
    const uint64_t old = mNetSleepMask;
    mNetSleepMask = maskIsAsleep ? mask : ~mask;
    ReportSleepMask(old);
}

// Touches the given bits and keeps the rest: from 0101 with bits 0110, setting gives 0111 and
// clearing gives 0001.
void cNetworkComponent::SetNetSleepBits(bool set, uint64_t bits) {
    const uint64_t old = mNetSleepMask;
    mNetSleepMask = set ? (mNetSleepMask | bits) : (mNetSleepMask & ~bits);
    ReportSleepMask(old);
}

bool cNetworkComponent::IsRelevantTo(const RakNet::RakNetGUID& user, uint64_t userSleepBit) const {
    return IsRelevantTo(user, userSleepBit, 0);
}

bool cNetworkComponent::IsRelevantTo(const RakNet::RakNetGUID& user, uint64_t userSleepBit, int depth) const {
    // The depth grows by one for each holder or leader followed. A cycle therefore runs past the
    // limit and ends as not relevant instead of recursing without end.
    if (!mEntity || depth > kMaxRelevanceDepth) return false;
    if (mNetSleepMask & userSleepBit) return false;
    if (mEntity->IsSleeping() || mEntity->IsRetired()) return false;
    // A classified entity is for its target alone, and for that user limbo does not hide it.
    // Without a target, limbo hides the entity from everyone.
    if (mClassifiedTarget.IsAssigned()) {
        if (!(mClassifiedTarget == user)) return false;
    } else if (mEntity->IsInLimbo()) {
        return false;
    }
    // A platform takes precedence over a parent. The owner skips this test and can see the entity
    // even where its holder is not relevant; for others the holder must be networked and relevant
    // itself.
    Entity* holder = mEntity->GetPlatform() ? mEntity->GetPlatform() : mEntity->GetParent();
    if (holder && !(user == mOwner)) {
        const cNetworkComponent* network = NetworkOf(holder);
        if (!network || !network->IsRelevantTo(user, userSleepBit, depth + 1)) return false;
    }
    // A follower is seen only where its leader is, and the owner gets no exception here. A
    // follower component without a leader adds no condition.
    if (const auto* follower = static_cast<const FollowerComponent*>(mEntity->GetFollowerComponent())) {
        if (Entity* leader = follower->GetLeader()) {
            const cNetworkComponent* network = NetworkOf(leader);
            if (!network || !network->IsRelevantTo(user, userSleepBit, depth + 1)) return false;
        }
    }
    return true;
}

bool cNetworkComponent::IsRelevantToGUID(const RakNet::RakNetGUID& user) const {
    NetworkService* net = Net();
    const NetworkService::User* record = net ? net->FindUser(user.g) : nullptr;
    return record && IsRelevantTo(user, record->mUserBit);
}

// --- Replica queries ---

void cNetworkComponent::WriteAllocationID(RakNet::Connection_RM3*, RakNet::BitStream* out) const {
    out->Write(false);  // the entity kind
}

RakNet::RM3ConstructionState cNetworkComponent::QueryConstruction(RakNet::Connection_RM3* destination) {
    if (IsClient()) return RakNet::RM3CS_NEVER_CONSTRUCT;
    // Renewed at each server query, before the early returns, because the entity may have gained
    // or lost a parent, platform or follower component since the last one.
    mReportsScopeChanges = ScopeIsOwn();
    NetworkService* net = Net();
    const RakNet::RakNetGUID user = destination ? destination->GetRakNetGUID() : RakNet::UNASSIGNED_RAKNET_GUID;
    const NetworkService::User* record = net ? net->FindUser(user.g) : nullptr;
    // No action leaves the question open, so a user who is still joining is asked about again
    // later.
    if (!record || !record->mReady) return RakNet::RM3CS_NO_ACTION;
    return IsRelevantTo(user, record->mUserBit) ? RakNet::RM3CS_SEND_CONSTRUCTION : RakNet::RM3CS_NO_ACTION;
}

RakNet::RM3DestructionState cNetworkComponent::QueryDestruction(RakNet::Connection_RM3* destination) {
    if (IsClient()) return RakNet::RM3DS_DO_NOT_QUERY_DESTRUCTION;
    mReportsScopeChanges = ScopeIsOwn();
    // Has to come before the relevance test: a retired entity fails that test and would be
    // answered with a destruction message.
    if (IsReplicaRetired()) return RakNet::RM3DS_NO_ACTION;
    NetworkService* net = Net();
    const RakNet::RakNetGUID user = destination ? destination->GetRakNetGUID() : RakNet::UNASSIGNED_RAKNET_GUID;
    const NetworkService::User* record = net ? net->FindUser(user.g) : nullptr;
    // A user without a record counts as one who may no longer see the entity.
    if (!record || !IsRelevantTo(user, record->mUserBit)) return RakNet::RM3DS_SEND_DESTRUCTION;
    return RakNet::RM3DS_NO_ACTION;
}

bool cNetworkComponent::QueryRemoteConstruction(RakNet::Connection_RM3*) { return !IsServer(); }

bool cNetworkComponent::QueryRelayDestruction(RakNet::Connection_RM3*) const { return IsServer(); }

void cNetworkComponent::SerializeConstruction(RakNet::BitStream* out, RakNet::Connection_RM3*) {
    RakNet::RakString(mEntity ? mEntity->GetPrefabName().c_str() : "").Serialize(*out);
    // The GUID is written only when there is an owner, and no flag marks its absence. A reader has
    // to expect the stream to end after the prefab name.
    if (mOwner.IsAssigned()) out->Write(mOwner.g);
}

RakNet::RM3ActionOnPopConnection cNetworkComponent::QueryActionOnPopConnection(RakNet::Connection_RM3*) const {
    return IsClient() ? RakNet::RM3AOPC_DO_NOTHING : RakNet::RM3AOPC_DELETE_REPLICA_AND_BROADCAST_DESTRUCTION;
}

void cNetworkComponent::DeallocReplica(RakNet::Connection_RM3*) {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    // The entity is removed through the scripts' RemoveEntity, with its GUID as the one argument
    // and no result. A simulation can only have come from mEntity, so mEntity is not null inside
    // this block.
    if (lua_State* L = sim ? sim->GetLuaState() : nullptr) {
        lua_getglobal(L, "RemoveEntity");
        lua_pushnumber(L, mEntity->GetGUID());
        sim->CallLua(1, 0);
    }
    SetNetworkID(RakNet::UNASSIGNED_NETWORK_ID);
}

RakNet::RM3QuerySerializationResult cNetworkComponent::QuerySerialization(RakNet::Connection_RM3*) {
    if (IsClient()) return RakNet::RM3QSR_NEVER_CALL_SERIALIZE;
    // Unlike the client's answer above, this one holds just for now and the manager may ask again.
    if (IsReplicaRetired()) return RakNet::RM3QSR_DO_NOT_CALL_SERIALIZE;
    return RakNet::RM3QSR_CALL_SERIALIZE;
}

// --- Updates ---

void cNetworkComponent::ReportOverflow(const char* channel) {
    // One message per component is enough: a channel that stays too long would otherwise be logged
    // at every update.
    if (mOverflowLogged) return;
    mOverflowLogged = true;
    if (channel)
        LOG(2, kNetworkLogChannel, "Exceeded maximum data length serializing %s channel for entity %s[%u]", channel,
            PrefabOf(mEntity), GuidOf(mEntity));
    else
        LOG(2, kNetworkLogChannel, "Exceeded maximum data length serializing entity channel for entity %s[%u]",
            PrefabOf(mEntity), GuidOf(mEntity));
}

// Packs one update: a length in bits, the data, then padding to the next byte, channel after
// channel with the entity's own first. With 13 entity bits the data fills bits 16 to 28, and the
// first component's length starts at bit 32. A full update and one of changes share this layout;
// the flag is passed on to the serializers.
void cNetworkComponent::BuildUpdate(bool full) {
    RakNet::BitStream& out = mSerializeCache;
    out.Reset();
    RakNet::BitStream channel;
    RakNet::BitSize_t end = 0;
    // The entity reports every change of its own part; the channels say whether they do.
    bool reports = true;

    mEntity->Serialize(channel, full);
    const RakNet::BitSize_t entityBits = channel.GetNumberOfBitsUsed();
    if (entityBits > kMaxChannelBits) {
        ReportOverflow(nullptr);
        mEntityChannelDropped = true;
        // A zero length stands in for the dropped data, so the reader still finds the following
        // channels in their places.
        out.Write(uint16_t{0});
    } else {
        out.Write(static_cast<uint16_t>(entityBits));
        out.Write(channel);
        if (entityBits > 0) end = out.GetWriteOffset();
    }

    for (cComponent* component : mEntity->GetComponents()) {
        NetworkSerializable* serializable = component->GetNetworkSerializable();
        // Such a component leaves no trace in the stream. Both ends therefore need the same
        // networked components in the same order, as nothing in the data says whose channel comes
        // next.
        if (!serializable) continue;
        reports = reports && serializable->ReportsChanges();
        out.AlignWriteToByteBoundary();
        // Chooses a 32-bit length, which is exempt from the size limit. The stream doesn't record
        // the choice, so both ends must get the same answer from the component.
        const bool large = serializable->HasLargeNetChannel();
        channel.Reset();
        serializable->Serialize(channel, full);
        const RakNet::BitSize_t bits = channel.GetNumberOfBitsUsed();
        if (!large && bits > kMaxChannelBits) {
            ReportOverflow(component->GetName());
            // The pointer is kept for comparison in OnUserReplicaPreSerializeTick and is not
            // followed there.
            mDroppedChannels.push_back(serializable);
            out.Write(uint16_t{0});
            continue;
        }
        if (large)
            out.Write(static_cast<uint32_t>(bits));
        else
            out.Write(static_cast<uint16_t>(bits));
        // The end mark stays put, so an empty channel's length is sent only if a later channel
        // carries data.
        if (bits == 0) continue;
        out.Write(channel);
        end = out.GetWriteOffset();
    }
    // Trailing channels that carried nothing are cut off.
    out.SetWriteOffset(end);
    // One component that doesn't report its changes is enough to make this false for the whole
    // replica.
    mReportsUpdateChanges = reports;
}

RakNet::RM3SerializationResult cNetworkComponent::Serialize(RakNet::SerializeParameters* parameters) {
    if (!IsServer() || !mEntity) return RakNet::RM3SR_DO_NOT_SERIALIZE;
    // A time of 0 means the replica was not serialized before, so the receiver needs the whole
    // state and not just the changes.
    const bool full = parameters->whenLastSerialized == 0;
    const uint32_t kind = full ? 1 : 2;
    // The cache holds one kind at a time: 0 is empty, 1 full, 2 changes. A call for the other kind
    // rebuilds it; calls for the same kind reuse the bits until OnUserReplicaPreSerializeTick
    // empties it.
    if (mSerializeCacheKind != 0 && mSerializeCacheKind != kind) {
        mSerializeCache.Reset();
        mSerializeCacheKind = 0;
    }
    if (mSerializeCacheKind == 0) {
        BuildUpdate(full);
        mSerializeCacheKind = kind;
    }
    if (mSerializeCache.GetNumberOfBitsUsed() == 0) return RakNet::RM3SR_DO_NOT_SERIALIZE;
    parameters->outputBitstream[0].Write(mSerializeCache);
    // Updates of changes build on each other, so a lost or reordered one would leave the client
    // with stale values.
    parameters->pro[0].reliability = RakNet::RELIABLE_ORDERED;
    parameters->pro[0].sendReceipt = 0;
    // The update was built without regard to the connection, so one copy fits all. The forced
    // variant also skips the manager's comparison with the data it sent last.
    return RakNet::RM3SR_BROADCAST_IDENTICALLY_FORCE_SERIALIZATION;
}

// A bad length ends the whole update, since the start of the next channel can no longer be found.
// Channels read before it stay applied.
void cNetworkComponent::Deserialize(RakNet::DeserializeParameters* parameters) {
    if (!mEntity) return;
    RakNet::BitStream& in = parameters->serializationBitstream[0];
    const char* prefab = PrefabOf(mEntity);
    const uint32_t guid = GuidOf(mEntity);

    // Each channel: its length, then its data from the next byte boundary. The readers get
    // views of exactly their channel's bits.
    auto readChannel = [&](bool large, uint32_t& length) -> int {
        length = 0;
        // The sender cuts off empty channels at the end, so running out of data is no error: each
        // remaining component gets length 0.
        if (in.GetNumberOfUnreadBits() == 0) return 0;
        bool ok;
        if (large) {
            ok = in.Read(length);
        } else {
            uint16_t shortLength = 0;
            ok = in.Read(shortLength);
            length = shortLength;
        }
        if (!ok) return -1;
        in.AlignReadToByteBoundary();
        // The length comes from the stream and has to be checked before a view is laid over that
        // many bits.
        if (length > in.GetNumberOfUnreadBits()) return -2;
        return 0;
    };
    auto view = [&](uint32_t length) {
        if (length == 0) return RakNet::BitStream();
        // The shift from bits to bytes loses nothing, because readChannel has just aligned the
        // offset.
        return RakNet::BitStream::ReadOnlyView(in.GetData() + (in.GetReadOffset() >> 3), length);
    };
    // Moves by the stated length and not by what the reader consumed, so a reader that stops early
    // doesn't shift the next channel. A 13-bit channel advances the offset by 16.
    auto skip = [&](uint32_t length) { in.SetReadOffset(in.GetReadOffset() + RoundUpToByte(length)); };

    uint32_t length = 0;
    switch (readChannel(false, length)) {
        case -1:
            LOG(2, kNetworkLogChannel, "Error deserializing entity channel length for entity %s[%u]", prefab, guid);
            return;
        case -2:
            LOG(2, kNetworkLogChannel, "Error deserializing entity channel data for entity %s[%u]", prefab, guid);
            return;
        default:
            break;
    }
    {
        RakNet::BitStream channel = view(length);
        mEntity->Deserialize(channel);
    }
    skip(length);

    // A reader may change the entity's components; walk a copy.
    const std::vector<cComponent*> components = mEntity->GetComponents();
    for (cComponent* component : components) {
        NetworkSerializable* serializable = component->GetNetworkSerializable();
        if (!serializable) continue;
        switch (readChannel(serializable->HasLargeNetChannel(), length)) {
            case -1:
                LOG(2, kNetworkLogChannel, "Error deserializing %s channel length for entity %s[%u]",
                    component->GetName(), prefab, guid);
                return;
            case -2:
                LOG(2, kNetworkLogChannel, "Error deserializing %s channel data for entity %s[%u]",
                    component->GetName(), prefab, guid);
                return;
            default:
                break;
        }
        RakNet::BitStream channel = view(length);
        // Called for a length of 0 too, with an empty stream, so each reader must cope with having
        // nothing to read.
        serializable->Deserialize(channel);
        skip(length);
    }
}

void cNetworkComponent::OnUserReplicaPreSerializeTick() {
    // Nothing is sent from here in these cases, so just the notes about dropped channels are
    // reset.
    if (!IsServer() || IsReplicaRetired()) {
        mDroppedChannels.clear();
        mEntityChannelDropped = false;
        return;
    }
    for (cComponent* component : mEntity->GetComponents()) {
        NetworkSerializable* serializable = component->GetNetworkSerializable();
        if (!serializable) continue;
        // A channel dropped for its size keeps its changes for the next tick.
        if (std::find(mDroppedChannels.begin(), mDroppedChannels.end(), serializable) != mDroppedChannels.end())
            continue;
        serializable->ClearDirty();
    }
    // The entity's own channel follows the same rule as the components: if it was dropped, its
    // changes stay pending.
    if (!mEntityChannelDropped) mEntity->CollectNetDirtyFlags();
    mDroppedChannels.clear();
    mEntityChannelDropped = false;
    if (mSerializeCacheKind != 0) {
        // Without this, the next update of the same kind would send the old bits again.
        mSerializeCache.Reset();
        mSerializeCacheKind = 0;
    }
}

void cNetworkComponent::ComponentWallUpdate(cEntityManager& manager, float) {
    ProfileScope zone("cNetworkComponent::ComponentWallUpdate", __FILE__, __LINE__);
    const Simulation* sim = manager.GetSimulation();
    // Works on the dirty entities as a whole and not on one component. Without a simulation it is
    // told that this is not the server.
    FlushNetVarDirtyEntities(sim && sim->GetNetworkService().IsServer());
}
