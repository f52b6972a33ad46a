#pragma once
// Network variables: small typed values that scripts declare on an entity and the server
// replicates to the clients. A variable registers with its entity under the hash of its name; the
// entity writes the variables that changed into its share of the replica (entityreplication.h)
// and pushes each variable's event to its script listeners.
//
// One class per kind of value, each with its own width on the wire (bits most significant first,
// wider integers in network byte order):
//   net_bool 1 bit, net_tinybyte 3, net_smallbyte 6, net_byte 8, net_shortint / net_ushortint 16,
//   net_int / net_uint / net_float / net_hash 32, net_entity 64 (a network id), net_string a
//   RakString, net_bytearray / net_smallbytearray a 5-bit count then 8 / 6 bits per element.
#include <cstdint>
#include <string>
#include <vector>

#include "transport/bitstream.h"
#include "transport/raknettypes.h"

struct lua_State;
class Entity;

class LuaNetVar {
public:
    // Bits of the state byte.
    static constexpr uint8_t kEventPending = 1;          // cleared when the entity pushes the events
    static constexpr uint8_t kToSend = 2;                // cleared when the entity collects its dirty flags
    static constexpr uint8_t kSetLocally = 4;            // set_local since the last MarkDirty
    static constexpr uint8_t kChangedSincePristine = 8;  // cleared only by the entity's SetPristine
    static constexpr uint8_t kMarkedDirty = kEventPending | kToSend | kChangedSincePristine;  // 11

    LuaNetVar() = default;
    // Leaves the entity that lists it, so that the entity never reaches a collected variable.
    virtual ~LuaNetVar();
    LuaNetVar(const LuaNetVar&) = delete;
    LuaNetVar& operator=(const LuaNetVar&) = delete;

    // The wire form of the value. Serialize fails (after logging) for values the form cannot
    // carry; Deserialize fails when the stream runs out and then leaves the value as it was.
    virtual bool Serialize(RakNet::BitStream& out) = 0;
    virtual bool Deserialize(RakNet::BitStream& in) = 0;

    // Script methods, with the arguments from index 1: set publishes a change (or an earlier
    // set_local), set_local only changes the local value; both raise the standard argument errors.
    virtual void Set(lua_State* L) = 0;
    virtual void SetLocal(lua_State* L) = 0;
    virtual void PushValue(lua_State* L) = 0;

    // State := 11 and the entity joins the dirty-entity list (a null entry when there is none).
    void MarkDirty();

    uint8_t GetState() const { return mState; }
    void SetState(uint8_t state) { mState = state; }
    const std::string& GetDirtyEvent() const { return mDirtyEvent; }
    void SetDirtyEvent(std::string event) { mDirtyEvent = std::move(event); }
    // The entity this variable reports dirty: set only for an entity with a Network component.
    Entity* GetEntity() const { return mEntity; }
    // The name the variable was made with; empty when it is not registered.
    const std::string& GetName() const { return mName; }

    // Set by the constructor for a variable of a known entity.
    void SetName(std::string name) { mName = std::move(name); }

    // Called by the entity: it lists the variable under `id` and, when `reportsDirty`, the
    // variable reports to it.
    void OnRegistered(Entity* entity, uint32_t id, bool reportsDirty);
    // Called by the entity when it stops listing the variable (replaced under its id, or the
    // entity is destroyed): the variable forgets the entity.
    void OnUnregistered();
    // Called by the entity when it is retired: the variable stops reporting to it.
    void DetachEntity() { mEntity = nullptr; }

protected:
    // The state change of set for a value that did (or did not) change.
    void AfterSet(bool changed);
    // The state change of set_local: gains 12 unless it is exactly 11.
    void AfterSetLocal() {
        if (mState != kMarkedDirty) mState |= kSetLocally | kChangedSincePristine;
    }

    uint8_t mState = 0;
    std::string mDirtyEvent;
    Entity* mEntity = nullptr;

private:
    Entity* mRegisteredIn = nullptr;
    uint32_t mId = 0;
    std::string mName;
};

// The process-wide list of entities whose network variables changed, in order of change, with
// duplicates and null entries. The Network component consumes it once per wall update.
std::vector<Entity*>& GetNetVarDirtyList();
// Replaces every entry equal to the entity by null.
void RemoveFromNetVarDirtyList(Entity* entity);

// The Network component's wall update: on the server, every distinct entity of the list that is
// not retired pushes the events of its changed variables; elsewhere the list is only emptied.
void FlushNetVarDirtyEntities(bool server);

// Registers the 14 script classes with their constructors in this order: net_float, net_byte,
// net_shortint, net_ushortint, net_int, net_uint, net_bool, net_hash, net_string, net_entity,
// net_bytearray, net_tinybyte, net_smallbyte, net_smallbytearray.
void RegisterNetVars(lua_State* L);
