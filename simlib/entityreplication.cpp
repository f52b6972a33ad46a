/*
 * Writes an entity's tags, visibility, links and network variables into a bit stream, applies them
 * on the receiving side, and keeps the flags that decide what is news. Serialize reads
 * mNetDirtyBits, the tags' changed flag and the variables' kToSend; CollectNetDirtyFlags folds
 * these into mNetPristineBits and resets them, so a delta has to be written before the collection
 * that covers it. A full update adds the pristine bits, which SetPristine empties on the server.
 * The stream carries no section lengths, so writer and reader must walk the same bits in the same
 * order.
 */
#include "simlib/entityreplication.h"

#include <algorithm>
#include <lua.hpp>
#include <string>
#include <vector>

#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/entitymanager.h"
#include "simlib/luaruntime.h"
#include "simlib/netvar.h"
#include "simlib/networkowner.h"
#include "simlib/networkserializable.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "transport/bitstream.h"

using RakNet::BitSize_t;
using RakNet::BitStream;
using RakNet::NetworkID;
using RakNet::UNASSIGNED_NETWORK_ID;

namespace {

// Must stay in step with kMaxReplicatedTags: six bits hold at most 2^6 - 1 = 63. Writer and reader
// share this width.
constexpr unsigned kTagCountBits = 6;

bool IsServer(const Simulation* sim) { return sim && sim->GetNetworkService().IsServer(); }

// Keeps the three bits that ReadTags consumes, so that the visible bit after them is found in its
// place. Serialize cuts them off again when nothing later is worth sending.
void WriteNoTagNews(BitStream& out) {
    out.Write(false);  // added
    out.Write(false);  // cleared
    out.Write(false);  // removed
}

}  // namespace

// The steps of the entity's methods that need its private state.
class EntityReplication {
public:
    // True when the section carries news for the receiver.
    static bool WriteTags(Entity& e, BitStream& out, bool full) {
        TagSet& tags = e.mTags;
        if (!(e.mNetPristineBits & kNetDirtyTags)) {
            if (!tags.IsChanged()) {
                WriteNoTagNews(out);
                return false;
            }
            full = false;
        } else if (!full && !tags.IsChanged()) {
            WriteNoTagNews(out);
            return false;
        }
        uint32_t count = tags.GetCount();
        if (count > kMaxReplicatedTags) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK,
                "Error serializing tags for entity %s[%u] - %u tags; exceeds maximum size of %u", e.mName.c_str(),
                e.mGUID, count, kMaxReplicatedTags);
            // The count field cannot say more: the receiver gets the lowest 63 hashes, and the
            // stream stays readable.
            count = kMaxReplicatedTags;
        }
        if (count == 0) {
            // The last snapshot has no tags either, so there is nothing to clear at the receiver.
            // A full update with a collected tag change skips this test and sends the clear.
            if (!full && (!e.mHasNetTagSnapshot || e.mNetTagSnapshot.empty())) {
                tags.ClearChanged();
                WriteNoTagNews(out);
                return false;
            }
            out.Write(false);  // added
            out.Write(true);   // cleared
            return true;
        }
        // The whole list replaces the receiver's, so no removed bit follows. Three tags take 1 + 1
        // + 6 + 3 * 32 = 104 bits.
        out.Write(true);  // added
        out.Write(true);  // cleared
        const auto field = static_cast<uint8_t>(count);
        out.WriteBits(&field, kTagCountBits);
        tags.SortIfNeeded();
        const uint32_t* hashes = tags.GetTags();
        for (uint32_t i = 0; i < count; ++i) out.Write(hashes[i]);
        return true;
    }

    // Parent or platform: the changed bit, and when changed the has-link bit and the link's id.
    static void WriteLink(BitStream& out, bool changed, const Entity* link, BitSize_t& committed) {
        // An unlink is news too: it goes out as changed 1, has-link 0. A linked entity without a
        // network id is written the same way. A link with an id takes 1 + 1 + 64 = 66 bits.
        out.Write(changed);
        if (!changed) return;
        const NetworkID id = GetEntityNetworkID(link);
        out.Write(id != UNASSIGNED_NETWORK_ID);
        if (id != UNASSIGNED_NETWORK_ID) out.Write(id);
        committed = out.GetWriteOffset();
    }

    // True when at least one variable went out; trailing absent bits are cut.
    static bool WriteNetVars(Entity& e, BitStream& out, uint8_t bits, bool full) {
        if (!(bits & kNetDirtyNetVars)) return false;
        // Dropped here and raised again below while a variable has kToSend, so later deltas can
        // skip the walk. CollectNetDirtyFlags and the server's SetPristine also raise it.
        e.mNetDirtyBits &= static_cast<uint8_t>(~kNetDirtyNetVars);
        BitSize_t committed = out.GetWriteOffset();
        bool wrote = false;
        for (const auto& [id, var] : e.mNetVars) {
            const uint8_t state = var->GetState();
            // A full update takes a variable with any state bit set, a delta just those with
            // kToSend.
            bool send = full && state != 0;
            if (state & LuaNetVar::kToSend) {
                e.mNetDirtyBits |= kNetDirtyNetVars;
                send = true;
            }
            out.Write(send);
            if (!send) continue;
            if (!var->Serialize(out)) {
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Error serializing lua state for entity %s[%u]",
                    e.mName.c_str(), e.mGUID);
                // The rewind below drops the failed variable's present bit and whatever it wrote,
                // so the data ends after the last good variable.
                break;
            }
            committed = out.GetWriteOffset();
            wrote = true;
        }
        // If the second and third of five variables were sent, the absent bits of the fourth and
        // fifth are cut. With none sent, the offset returns to the start of the section.
        out.SetWriteOffset(committed);
        return wrote;
    }

    // False (after logging) when the stream ends inside the section.
    static bool ReadTags(Entity& e, BitStream& in) {
        bool added = false;
        bool cleared = false;
        if (!in.Read(added) || !in.Read(cleared)) return TagError(e, "Failed to read cleared bit");
        if (cleared) {
            e.mTags.Clear();
            e.ClearQueryCache();
        }
        if (added && !ReadTagList(e, in, true)) return false;
        // The writer leaves out the removed bit after a clear; reading one here would swallow the
        // visible bit.
        if (cleared) return true;
        bool removed = false;
        if (!in.Read(removed) || !removed) return true;
        return ReadTagList(e, in, false);
    }

    // A count and that many hashes, applied only when all of them are there.
    static bool ReadTagList(Entity& e, BitStream& in, bool add) {
        uint8_t count = 0;
        if (!in.ReadBits(&count, kTagCountBits))
            return TagError(e, add ? "Failed to read added count" : "Failed to read removed count");
        // Checked up front so that a cut list adds or removes no tag: a count of 5 needs 160
        // unread bits.
        if (in.GetNumberOfUnreadBits() < count * 32u)
            return TagError(e, add ? "Failed to read added hash" : "Failed to read removed hash");
        for (uint8_t i = 0; i < count; ++i) {
            uint32_t hash = 0;
            in.Read(hash);
            if (add)
                e.AddTag(hash);
            else
                e.RemoveTag(hash);
        }
        return true;
    }

    static bool TagError(const Entity& e, const char* what) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Error deserializing tags for entity %s[%u] - %s", e.mName.c_str(),
            e.mGUID, what);
        return false;
    }

    // The changed bit has been read as set. False (after logging) when the stream ends early.
    static bool ReadLink(Entity& e, BitStream& in, bool platform) {
        const char* what = platform ? "platform" : "parent";
        bool hasLink = false;
        NetworkID id = UNASSIGNED_NETWORK_ID;
        if (!in.Read(hasLink) || (hasLink && !in.Read(id))) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Error deserializing %s for entity %s[%u]", what, e.mName.c_str(),
                e.mGUID);
            return false;
        }
        Entity* link = nullptr;
        if (hasLink && id != UNASSIGNED_NETWORK_ID) {
            // An id with no live entity here is logged and treated as no link. Its bits have been
            // consumed, so reading can go on, and the old link is replaced by null.
            link = GetEntityByNetworkID(e.mSim, id);
            if (!link || link->IsRetired()) {
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Deserialized invalid %s for entity %s[%u]", what,
                    e.mName.c_str(), e.mGUID);
                link = nullptr;
            }
        }
        if (platform)
            e.SetPlatform(link);
        else
            e.SetParent(link, false);
        return true;
    }

    // Visibility, parent, platform and variables, as far as the data goes.
    static void ReadAfterTags(Entity& e, BitStream& in) {
        bool visible = e.mVisible;
        if (!in.Read(visible)) return;
        if (visible != e.mVisible) {
            e.mVisible = visible;  // the receiver's dirty bits stay as they are
            e.UpdateNodeVisibility();
        }
        bool changed = false;
        if (!in.Read(changed) || (changed && !ReadLink(e, in, false))) return;
        if (!in.Read(changed) || (changed && !ReadLink(e, in, true))) return;
        if (in.GetNumberOfUnreadBits() > 0) ReadNetVars(e, in);
    }

    // The present bits carry no ids: bit n belongs to the nth entry of mNetVars, so sender and
    // receiver must have registered the same ids. Events are pushed after the walk, also for
    // variables read before a failure.
    static void ReadNetVars(Entity& e, BitStream& in) {
        std::vector<std::string> events;
        for (const auto& [id, var] : e.mNetVars) {
            if (in.GetNumberOfUnreadBits() == 0) break;
            bool present = false;
            in.Read(present);
            if (!present) continue;
            if (!var->Deserialize(in)) {
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK,
                    "Error deserializing lua state for entity %s[%u] var:%s - Failed to read net var data",
                    e.mName.c_str(), e.mGUID, var->GetName().c_str());
                for (const auto& [otherId, other] : e.mNetVars)
                    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "    %s%s", other->GetName().c_str(),
                        other == var ? " <----" : "");
                // How much the failed variable consumed is unknown, so later bits can no longer be
                // matched to variables.
                break;
            }
            if (!var->GetDirtyEvent().empty()) events.push_back(var->GetDirtyEvent());
        }
        PushEvents(e, events);
    }

    // Each distinct name once, in ascending text order.
    static void PushEvents(Entity& e, std::vector<std::string>& events) {
        if (events.empty() || !e.mSim) return;
        // std::unique drops equal neighbours only, hence the sort: {b, a, b} becomes {a, b}.
        std::sort(events.begin(), events.end());
        events.erase(std::unique(events.begin(), events.end()), events.end());
        for (const std::string& event : events) e.mSim->PushEntityEvent(event.c_str(), e.mGUID);
    }

    // Sorted before copying, because CollectNetDirtyFlags compares the snapshot with the sorted
    // list element by element.
    static void SnapshotTags(Entity& e) {
        e.mTags.SortIfNeeded();
        e.mNetTagSnapshot.assign(e.mTags.GetTags(), e.mTags.GetTags() + e.mTags.GetCount());
        e.mHasNetTagSnapshot = true;
    }
};

// --- Writing ---

void Entity::Serialize(BitStream& out, bool full) {
    const uint8_t bits = mNetDirtyBits | (full ? mNetPristineBits : 0);
    // The end of the last bit worth sending; what follows is provisional. With a new parent as the
    // sole change, 3 tag bits, the visible bit and 66 bits of parent stay, 70 in all, while the
    // platform bit and the variables' absent bits are cut.
    BitSize_t committed = out.GetWriteOffset();
    if (EntityReplication::WriteTags(*this, out, full)) committed = out.GetWriteOffset();
    if (bits & ~kNetDirtyTags) {
        // Written even when unchanged, because the reader expects it before the parent bit. It
        // moves committed just when visibility is itself news.
        out.Write(mVisible);
        if (bits & kNetDirtyVisible) committed = out.GetWriteOffset();
        EntityReplication::WriteLink(out, bits & kNetDirtyParent, mParent, committed);
        EntityReplication::WriteLink(out, bits & kNetDirtyPlatform, mPlatform, committed);
        // WriteNetVars has already ended the stream after its last variable, which lies past
        // committed; cutting below would lose the variables.
        if (EntityReplication::WriteNetVars(*this, out, bits, full)) return;
    }
    out.SetWriteOffset(committed);
}

uint8_t Entity::CollectNetDirtyFlags() {
    if (mTags.IsChanged()) {
        if (mTags.GetCount() > 0) {
            mTags.SortIfNeeded();
            const uint32_t* tags = mTags.GetTags();
            // Compares contents, so tags that are back to what the snapshot holds raise no dirty
            // bit. Lists of different length compare unequal.
            if (!mHasNetTagSnapshot ||
                !std::equal(mNetTagSnapshot.begin(), mNetTagSnapshot.end(), tags, tags + mTags.GetCount())) {
                EntityReplication::SnapshotTags(*this);
                mNetDirtyBits |= kNetDirtyTags;
            }
        } else if (!mNetTagSnapshot.empty()) {
            mNetTagSnapshot.clear();
            mNetDirtyBits |= kNetDirtyTags;
        }
        mTags.ClearChanged();
    }
    if (mNetDirtyBits & kNetDirtyNetVars) {
        mNetDirtyBits &= static_cast<uint8_t>(~kNetDirtyNetVars);
        for (const auto& [id, var] : mNetVars) {
            if (var->GetState() & LuaNetVar::kToSend) {
                mNetDirtyBits |= kNetDirtyNetVars;
                // The other state bits stay, and a nonzero state is what makes a full update send
                // the variable.
                var->SetState(var->GetState() & ~LuaNetVar::kToSend);
            }
        }
    }
    // Every bit accumulates except visibility, which toggles: two changes cancel.
    const uint8_t dirty = mNetDirtyBits;
    // For visibility, pristine 1 and dirty 1 give 0, so a full update no longer counts it as news;
    // for the parent, 1 and 1 stay 1.
    mNetPristineBits = static_cast<uint8_t>(((mNetPristineBits | dirty) & ~kNetDirtyVisible) |
                                            ((mNetPristineBits ^ dirty) & kNetDirtyVisible));
    mNetDirtyBits = kNetDirtyNetVars;
    return mNetPristineBits;
}

void Entity::SetPristine() {
    const bool server = IsServer(mSim);
    for (cComponent* component : mComponents) {
        if (NetworkSerializable* channel = component->GetNetworkSerializable()) {
            if (server)
                channel->SetPristine();
            else
                channel->SetClientPristine();
        }
    }
    // Off the server, or without a simulation, only the components' channels are reset; the
    // entity's own tags, variables and bits stay.
    if (!server) return;
    if (mTags.IsChanged()) {
        EntityReplication::SnapshotTags(*this);
        mTags.ClearChanged();
    }
    // This clears kEventPending as well as kToSend, so FlushLocalDirtyNetVars has no event left to
    // push for earlier changes.
    for (const auto& [id, var] : mNetVars) var->SetState(0);
    mNetPristineBits = 0;
    mNetDirtyBits = kNetDirtyNetVars;
}

// --- Reading ---

void Entity::Deserialize(BitStream& in) {
    if (in.GetNumberOfUnreadBits() > 0 && EntityReplication::ReadTags(*this, in))
        EntityReplication::ReadAfterTags(*this, in);
    // Runs even when the stream was empty or broken, and after the received state is applied, so
    // the script function finds the new values. The flag is set before the call, so a nested
    // Deserialize does not repeat it. Without a Lua state it stays clear and a later Deserialize
    // tries again.
    if (!mReplicated && !mLocallySimulated && mSim && mSim->GetLuaState()) {
        mReplicated = true;
        lua_State* L = mSim->GetLuaState();
        LuaGetGlobalRaw(L, "ReplicateEntity");
        lua_pushnumber(L, mGUID);
        mSim->CallLua(1, 0);
    }
}

// --- Network variables ---

void Entity::FlushLocalDirtyNetVars() {
    std::vector<std::string> events;
    for (const auto& [id, var] : mNetVars) {
        if (!(var->GetState() & LuaNetVar::kEventPending)) continue;
        var->SetState(var->GetState() & ~LuaNetVar::kEventPending);
        if (!var->GetDirtyEvent().empty()) events.push_back(var->GetDirtyEvent());
    }
    EntityReplication::PushEvents(*this, events);
}

// Keeps mNetVars sorted by id, which the binary searches and the wire order depend on. A second
// variable under a taken id replaces the first.
void Entity::RegisterNetVar(uint32_t id, LuaNetVar* var) {
    auto it = std::lower_bound(mNetVars.begin(), mNetVars.end(), id,
                               [](const auto& entry, uint32_t key) { return entry.first < key; });
    if (it != mNetVars.end() && it->first == id) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_SCRIPT, "Registering duplicate lua network variable %u in entity %s[%u]", id,
            mName.c_str(), mGUID);
        ORVU_BREAK_AT();
        // The replaced variable lives on in its script but is no longer the entity's.
        if (it->second != var) it->second->OnUnregistered();
        it->second = var;
    } else {
        mNetVars.insert(it, {id, var});
    }
    var->OnRegistered(this, id, HasNetworkComponent());
}

void Entity::UnregisterNetVar(uint32_t id, LuaNetVar* var) {
    auto it = std::lower_bound(mNetVars.begin(), mNetVars.end(), id,
                               [](const auto& entry, uint32_t key) { return entry.first < key; });
    // The pointer is compared too: a variable that was replaced under its id must not remove its
    // successor.
    if (it != mNetVars.end() && it->first == id && it->second == var) mNetVars.erase(it);
}

void Entity::MarkAllNetVarsDirty() {
    for (const auto& [id, var] : mNetVars) var->MarkDirty();
}

void Entity::DetachNetVars() {
    for (const auto& [id, var] : mNetVars) var->DetachEntity();
    RemoveFromNetVarDirtyList(this);
}

void Entity::ReleaseNetVars() {
    // Each variable gets DetachEntity before OnUnregistered, and the list is emptied last because
    // both loops walk it.
    DetachNetVars();
    for (const auto& [id, var] : mNetVars) var->OnUnregistered();
    mNetVars.clear();
    mNetTagSnapshot.clear();
    mHasNetTagSnapshot = false;
}

// --- Lookups ---

NetworkID GetEntityNetworkID(const Entity* entity) {
    const NetworkOwner* network = entity ? entity->GetNetworkOwner() : nullptr;
    return network ? network->GetNetworkID() : UNASSIGNED_NETWORK_ID;
}

Entity* GetEntityByNetworkID(Simulation* sim, NetworkID id) {
    cEntityManager* manager = sim ? sim->GetEntityManager() : nullptr;
    // The unassigned id is refused up front, since a Network component that has no id yet would
    // match it.
    if (!manager || id == UNASSIGNED_NETWORK_ID) return nullptr;
    // The replica manager's id table will answer this; until the transport hosts replicas, the
    // entities are asked one by one.
    for (const auto* list : {&manager->GetEntities(), &manager->GetPendingEntities()})
        for (Entity* entity : *list)
            if (entity->HasNetworkComponent() && GetEntityNetworkID(entity) == id) return entity;
    return nullptr;
}

Simulation* GetSimulationOfLuaState(lua_State* L) {
    void* userData = nullptr;
    // The allocator identifies the state: only with Simulation::LuaAlloc is the user data taken to
    // be a simulation. States must therefore be created with the simulation as the allocator's
    // user data.
    if (lua_getallocf(L, &userData) != &Simulation::LuaAlloc) return nullptr;
    return static_cast<Simulation*>(userData);
}

Entity* FindNetVarEntity(lua_State* L, uint32_t guid) {
    Simulation* sim = GetSimulationOfLuaState(L);
    cEntityManager* manager = sim ? sim->GetEntityManager() : nullptr;
    return manager ? manager->GetEntityByGUID(guid) : nullptr;
}

NetworkID NetworkIDOfScriptEntity(lua_State* L, int index) {
    if (lua_isnil(L, index)) return UNASSIGNED_NETWORK_ID;
    luaL_checktype(L, index, LUA_TTABLE);
    lua_getfield(L, index, "entity");
    // An absolute index, because the push has shifted what a negative index refers to.
    const int handle = lua_gettop(L);
    NetworkID id = UNASSIGNED_NETWORK_ID;
    if (lua_type(L, handle) == LUA_TUSERDATA) {
        EntityLuaProxy* proxy = LuaBinder<EntityLuaProxy>::Check(L, handle);
        // A retired entity still has its id until it is destroyed; then its handle is stale.
        if (proxy && proxy->IsValid()) id = GetEntityNetworkID(proxy->GetEntity());
    }
    lua_pop(L, 1);
    return id;
}

void PushScriptEntityByNetworkID(lua_State* L, NetworkID id) {
    PushScriptEntity(L, GetEntityByNetworkID(GetSimulationOfLuaState(L), id));
}
