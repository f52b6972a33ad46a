#pragma once
// The entity's own share of its replica, written by Entity::Serialize and applied by
// Entity::Deserialize (see entity.h), in this order of bits:
//   1. tags: bit added, bit cleared; when added, a 6-bit count and that many 32-bit tag hashes
//      (ascending); when not cleared, bit removed and, when set, a 6-bit count and the hashes to
//      remove;
//   2. bit visible;
//   3. bit parent changed; when set, bit has parent and, when set, the parent's 64-bit network id;
//   4. the same for the platform;
//   5. for each network variable in ascending id order, bit present and, when set, the
//      variable's own wire form (netvar.h).
// Integers are in network byte order. The writer cuts trailing bits that carry no news; the
// reader stops wherever the data ends after the tags.
//
// What is written follows the entity's dirty bits (collected once per replication cycle) and,
// for a full update, the bits gathered since the last SetPristine.
#include <cstdint>

#include "transport/raknettypes.h"

struct lua_State;
class Entity;
class Simulation;

// Bits of the entity's dirty and pristine bytes besides the three the entity toggles itself
// (Entity::kNetDirtyVisible, kNetDirtyParent, kNetDirtyPlatform).
inline constexpr uint8_t kNetDirtyTags = 1;
inline constexpr uint8_t kNetDirtyNetVars = 2;

// The tag count field has 6 bits.
inline constexpr uint32_t kMaxReplicatedTags = 63;

// The network id of the entity's Network component; unassigned without entity or component.
RakNet::NetworkID GetEntityNetworkID(const Entity* entity);
// The entity of the simulation whose Network component has the id; null when none has.
Entity* GetEntityByNetworkID(Simulation* sim, RakNet::NetworkID id);

// --- What the network variables ask of the entities from script calls ---

// The simulation whose Lua state this is; null for a state it did not make.
Simulation* GetSimulationOfLuaState(lua_State* L);
// The entity with the GUID in the simulation of the state; null when there is none.
Entity* FindNetVarEntity(lua_State* L, uint32_t guid);
// A script entity table (or nil) at the index as a network id: the id of the Network component
// of the entity its "entity" handle names, unassigned when there is no handle, the handle is
// stale or the entity has no Network component. Raises the standard argument errors for a value
// that is neither a table nor nil and for a handle field that is another kind of userdata.
RakNet::NetworkID NetworkIDOfScriptEntity(lua_State* L, int index);
// Pushes Ents[GUID] of the entity with the network id, or nil.
void PushScriptEntityByNetworkID(lua_State* L, RakNet::NetworkID id);
