/*
 * Implements the network variables that scripts create for entities. A kind supplies the Lua
 * conversion, the change test and the wire form; NetScalar and NetArray build a variable from it,
 * and NetVarClass adds the script methods and the constructor. A script's set stores the value
 * and, through AfterSet, may put the entity on a shared dirty list. FlushNetVarDirtyEntities later
 * drains that list: on the server it calls FlushLocalDirtyNetVars on the entities, elsewhere it
 * only empties the list. The list has no lock, so marking and flushing must not run at the same
 * time.
 */
#include "simlib/netvar.h"

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <lua.hpp>
#include <span>
#include <utility>

#include "simlib/entity.h"
#include "simlib/entityreplication.h"
#include "simlib/luaargs.h"
#include "simlib/luabinder.h"
#include "systemlib/logger.h"
#include "transport/rakstring.h"
#include "util/hashedstring.h"
#include "util/numberutil.h"
#include "util/profiler.h"

using RakNet::BitStream;

namespace {

// May hold the same entity several times as well as null entries; FlushNetVarDirtyEntities sorts
// that out, so MarkDirty can append without searching.
std::vector<Entity*> gNetVarDirtyList;

// Both ends must use the same width, because the count precedes the elements on the wire.
constexpr unsigned kArrayCountBits = 5;
constexpr size_t kMaxArrayElements = (1u << kArrayCountBits) - 1;  // 31

// --- Value kinds: the script conversion, the change test and the wire form of each class ---

struct BoolKind {
    using Value = bool;
    static Value Default() { return false; }
    static Value FromLua(lua_State* L, int index) {
        // Only a real boolean passes: nil or a number raises a script error instead of being
        // converted by Lua's truth rules.
        luaL_checktype(L, index, LUA_TBOOLEAN);
        return lua_toboolean(L, index) != 0;
    }
    static bool Differs(Value a, Value b) { return a != b; }
    static bool Write(BitStream& out, Value v) {
        out.Write(v);
        return true;
    }
    static bool Read(BitStream& in, Value& v) { return in.Read(v); }
    static void Push(lua_State* L, Value v) { lua_pushboolean(L, v); }
};

// Unsigned bytes sent in kBits bits (3, 6 or 8); a value the field cannot hold is refused.
template <unsigned kBits>
struct ByteKind {
    using Value = uint8_t;
    static constexpr unsigned kMax = (1u << kBits) - 1;
    static Value Default() { return 0; }
    static Value FromLua(lua_State* L, int index) {
        // The cast to uint8_t keeps the low 8 bits, so 300 becomes 44 and -1 becomes 255. The
        // narrower range of 3- and 6-bit kinds is not checked here but in Write: a 6-bit variable
        // can hold 200 locally and fails only when it is serialized.
        return static_cast<uint8_t>(SaturatingCast<int64_t>(luaL_checknumber(L, index)));
    }
    static bool Differs(Value a, Value b) { return a != b; }
    static bool Write(BitStream& out, Value v) {
        // The check comes before WriteBits, so a refused value puts no bits of its own into the
        // stream. With 3 bits, 7 is written and 8 refused; with 8 bits every uint8_t fits and the
        // test is compiled out.
        if constexpr (kBits < 8) {
            if (v > kMax) {
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Net partial byte (%u) out of range [0, %u]", unsigned{v},
                    kMax);
                return false;
            }
        }
        out.WriteBits(&v, kBits);
        return true;
    }
    static bool Read(BitStream& in, Value& v) { return in.ReadBits(&v, kBits); }
    static void Push(lua_State* L, Value v) { lua_pushnumber(L, v); }
};

// Integers in network byte order. Signed 16- and 32-bit values come from a 32-bit signed
// conversion, the unsigned ones from a 64-bit one; both keep the low bits.
template <class T, bool kFromInt32>
struct IntegerKind {
    using Value = T;
    static Value Default() { return 0; }
    static Value FromLua(lua_State* L, int index) {
        const double number = luaL_checknumber(L, index);
        // The unsigned kinds need the wider step because 3000000000 fits uint32_t but not int32_t.
        // The final cast can still wrap: 70000 stored as int16_t becomes 4464 (70000 - 65536).
        if constexpr (kFromInt32)
            return static_cast<T>(SaturatingCast<int32_t>(number));
        else
            return static_cast<T>(SaturatingCast<int64_t>(number));
    }
    static bool Differs(Value a, Value b) { return a != b; }
    static bool Write(BitStream& out, Value v) {
        out.Write(v);
        return true;
    }
    static bool Read(BitStream& in, Value& v) { return in.Read(v); }
    static void Push(lua_State* L, Value v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
};

struct FloatKind {
    using Value = float;
    static Value Default() { return 0.0f; }
    static Value FromLua(lua_State* L, int index) {
        // A NaN fails both range comparisons below and passes through the cast as a NaN. Narrowing
        // happens before the change test, so setting 0.1 twice compares two equal floats and
        // reports no change.
        const double number = luaL_checknumber(L, index);
        // Beyond the single range the result is an infinity (the conversion itself would be undefined).
        if (number > FLT_MAX) return INFINITY;
        if (number < -FLT_MAX) return -INFINITY;
        return static_cast<float>(number);
    }
    // Unordered pairs differ too, so a NaN always counts as a change.
    static bool Differs(Value a, Value b) { return !(a == b); }
    static bool Write(BitStream& out, Value v) {
        out.Write(v);
        return true;
    }
    static bool Read(BitStream& in, Value& v) { return in.Read(v); }
    static void Push(lua_State* L, Value v) { lua_pushnumber(L, v); }
};

struct HashValue {
    uint32_t hash = 0;
    std::string text;  // empty when the hash came from a number or the network
};

// Only the 32-bit hash is compared, sent and returned to scripts; the text stays on the side where
// a script set it.
struct HashKind {
    using Value = HashValue;
    static Value Default() { return {}; }
    static Value FromLua(lua_State* L, int index) {
        // lua_isstring would also accept numbers, so the exact type is tested: the number 123 is
        // taken as a finished hash, while the string "123" is hashed as text.
        if (lua_type(L, index) == LUA_TSTRING) {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            return {HashStringNoCase(std::string_view(text, length)), std::string(text, length)};
        }
        return {static_cast<uint32_t>(SaturatingCast<int64_t>(luaL_checknumber(L, index))), {}};
    }
    // Setting a number equal to the hash of the stored text counts as no change, so NetScalar::Set
    // keeps the old value together with its text.
    static bool Differs(const Value& a, const Value& b) { return a.hash != b.hash; }
    static bool Write(BitStream& out, const Value& v) {
        out.Write(v.hash);
        return true;
    }
    static bool Read(BitStream& in, Value& v) {
        // Read into a local first, so that a short stream leaves the old hash and text in place.
        uint32_t hash = 0;
        if (!in.Read(hash)) return false;
        v = {hash, {}};
        return true;
    }
    static void Push(lua_State* L, const Value& v) { lua_pushnumber(L, v.hash); }
};

struct StringKind {
    using Value = RakNet::RakString;
    static Value Default() { return {}; }
    static Value FromLua(lua_State* L, int index) {
        size_t length = 0;
        // Lua's check also accepts a number and converts it to its text, so set(5) stores "5".
        const char* text = luaL_checklstring(L, index, &length);
        return Value(std::string_view(text, length));
    }
    static bool Differs(const Value& a, const Value& b) { return !(a == b); }
    static bool Write(BitStream& out, const Value& v) { return v.Serialize(out); }
    static bool Read(BitStream& in, Value& v) { return v.Deserialize(in); }
    static void Push(lua_State* L, const Value& v) { lua_pushlstring(L, v.C_String(), v.GetLength()); }
};

// Stores the network id instead of a pointer, so the variable never holds an entity's address; the
// id is turned into a script entity anew on each Push.
struct EntityKind {
    using Value = RakNet::NetworkID;
    static Value Default() { return RakNet::UNASSIGNED_NETWORK_ID; }
    static Value FromLua(lua_State* L, int index) { return NetworkIDOfScriptEntity(L, index); }
    static bool Differs(Value a, Value b) { return a != b; }
    static bool Write(BitStream& out, Value v) {
        out.Write(v);
        return true;
    }
    static bool Read(BitStream& in, Value& v) { return in.Read(v); }
    static void Push(lua_State* L, Value v) { PushScriptEntityByNetworkID(L, v); }
};

// --- What every variable class shares: its script methods and its constructor ---

template <class Derived, const char* kName>
class NetVarClass : public LuaNetVar {
public:
    static constexpr const char* className = kName;

    static std::span<const LuaBinderMethod<Derived>> Methods() {
        // Static because the returned span only points at the table and must not outlive it.
        static constexpr LuaBinderMethod<Derived> methods[] = {
            {"value", &Value},
            {"set", &SetFromScript},
            {"set_local", &SetLocalFromScript},
        };
        return methods;
    }

    // net_<kind>(guid, name, dirtyEvent?) -> variable
    // The arguments (guid, name, event) from index 1, the method table already removed.
    static Derived* Construct(lua_State* L) {
        const uint32_t guid = CheckBits32(L, 1);
        Entity* entity = FindNetVarEntity(L, guid);
        const char* varName = nullptr;
        size_t nameLength = 0;
        // The name is required only when an entity was found. Without one the variable is still
        // created, but stays unnamed and unregistered.
        if (entity) varName = luaL_checklstring(L, 2, &nameLength);
        // Every script error that the arguments can raise has been raised by now.
        auto* var = new Derived();
        // Only a real string sets the event; any other type, a number included, is ignored without
        // an error.
        if (lua_type(L, 3) == LUA_TSTRING) var->SetDirtyEvent(lua_tostring(L, 3));
        if (entity) {
            // The length is passed along here and to the hash, so a name containing a zero byte is
            // stored and hashed whole.
            var->SetName(std::string(varName, nameLength));
            entity->RegisterNetVar(HashStringNoCase(std::string_view(varName, nameLength)), var);
        }
        return var;
    }

private:
    // var:value() -> value
    static int Value(Derived& self, lua_State* L) {
        self.PushValue(L);
        return 1;
    }
    // var:set(value)
    static int SetFromScript(Derived& self, lua_State* L) {
        self.Set(L);
        return 0;
    }
    // var:set_local(value)
    static int SetLocalFromScript(Derived& self, lua_State* L) {
        self.SetLocal(L);
        return 0;
    }
};

// --- The two shapes of variable: one value, or up to 31 elements behind a 5-bit count ---

template <class Kind, const char* kName>
class NetScalar final : public NetVarClass<NetScalar<Kind, kName>, kName> {
public:
    bool Serialize(BitStream& out) override { return Kind::Write(out, mValue); }
    // Bypasses AfterSet, so a value received from the network does not mark the variable dirty
    // here.
    bool Deserialize(BitStream& in) override { return Kind::Read(in, mValue); }

    void Set(lua_State* L) override {
        // The conversion can raise a script error, so it finishes before mValue is touched: a
        // refused argument leaves the old value and state unchanged.
        typename Kind::Value value = Kind::FromLua(L, 1);
        const bool changed = Kind::Differs(value, mValue);
        if (changed) mValue = std::move(value);
        this->AfterSet(changed);
    }
    void SetLocal(lua_State* L) override {
        // Stores without a change test, and AfterSetLocal follows in place of AfterSet.
        mValue = Kind::FromLua(L, 1);
        this->AfterSetLocal();
    }
    void PushValue(lua_State* L) override { Kind::Push(L, mValue); }

private:
    typename Kind::Value mValue = Kind::Default();
};

template <class Element, const char* kName>
class NetArray final : public NetVarClass<NetArray<Element, kName>, kName> {
public:
    bool Serialize(BitStream& out) override {
        // Scripts may store longer lists, since UpdateFromTable sets no limit; the limit applies
        // only here. A count of 32 would need a sixth bit and could not be read back as 32.
        if (mValue.size() > kMaxArrayElements) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Net array has %" PRIu64 " elements; exceeds maximum size of %u",
                static_cast<uint64_t>(mValue.size()), static_cast<unsigned>(kMaxArrayElements));
            return false;
        }
        const auto count = static_cast<uint8_t>(mValue.size());
        out.WriteBits(&count, kArrayCountBits);
        // An element can be refused after the count and earlier elements are already written, so
        // on false the stream holds an incomplete array.
        for (uint8_t element : mValue)
            if (!Element::Write(out, element)) return false;
        return true;
    }

    // Reads the whole array before replacing the value, so a short stream changes nothing.
    bool Deserialize(BitStream& in) override {
        uint8_t count = 0;
        if (!in.ReadBits(&count, kArrayCountBits)) return false;
        // The 5-bit count bounds this allocation to 31 elements, whatever the stream contains.
        std::vector<uint8_t> elements(count);
        for (uint8_t& element : elements)
            if (!Element::Read(in, element)) return false;
        mValue = std::move(elements);
        return true;
    }

    void Set(lua_State* L) override { this->AfterSet(UpdateFromTable(L)); }
    void SetLocal(lua_State* L) override {
        UpdateFromTable(L);
        this->AfterSetLocal();
    }
    void PushValue(lua_State* L) override {
        lua_createtable(L, static_cast<int>(mValue.size()), 0);
        for (size_t i = 0; i < mValue.size(); ++i) {
            lua_pushnumber(L, mValue[i]);
            // Lua lists start at 1, so element 0 goes to key 1.
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
    }

private:
    // Walks the table at index 1 in lua_next order: overwrites elements that differ, appends
    // beyond the old length and cuts the list to the number of values walked. Every value is
    // checked before anything changes, so a bad element raises its error with the list intact.
    bool UpdateFromTable(lua_State* L) {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_pushnil(L);
        // lua_next needs the previous key on top of the stack to continue, so each round pops only
        // the value.
        while (lua_next(L, 1) != 0) {
            Element::FromLua(L, lua_gettop(L));
            lua_pop(L, 1);
        }
        // With {1, 2, 3} stored and {1, 9} passed, the first element is kept, the second is
        // overwritten, the list is cut to two and the result is true. Passing {1, 9} again returns
        // false.
        bool changed = false;
        // Position comes from this counter, not from the Lua key: {[5] = 7} stores a single
        // element, 7, at index 0.
        size_t walked = 0;
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            const uint8_t value = Element::FromLua(L, lua_gettop(L));
            lua_pop(L, 1);
            if (walked < mValue.size()) {
                if (mValue[walked] != value) {
                    mValue[walked] = value;
                    changed = true;
                }
            } else {
                mValue.push_back(value);
                changed = true;
            }
            ++walked;
        }
        if (walked < mValue.size()) {
            mValue.resize(walked);
            changed = true;
        }
        return changed;
    }

    std::vector<uint8_t> mValue;
};

// Named arrays are needed because a string literal cannot be a template argument. Each one also
// becomes its class's className.
constexpr char k_net_float[] = "net_float";
constexpr char k_net_byte[] = "net_byte";
constexpr char k_net_shortint[] = "net_shortint";
constexpr char k_net_ushortint[] = "net_ushortint";
constexpr char k_net_int[] = "net_int";
constexpr char k_net_uint[] = "net_uint";
constexpr char k_net_bool[] = "net_bool";
constexpr char k_net_hash[] = "net_hash";
constexpr char k_net_string[] = "net_string";
constexpr char k_net_entity[] = "net_entity";
constexpr char k_net_bytearray[] = "net_bytearray";
constexpr char k_net_tinybyte[] = "net_tinybyte";
constexpr char k_net_smallbyte[] = "net_smallbyte";
constexpr char k_net_smallbytearray[] = "net_smallbytearray";

using net_float = NetScalar<FloatKind, k_net_float>;
using net_byte = NetScalar<ByteKind<8>, k_net_byte>;
using net_shortint = NetScalar<IntegerKind<int16_t, true>, k_net_shortint>;
using net_ushortint = NetScalar<IntegerKind<uint16_t, false>, k_net_ushortint>;
using net_int = NetScalar<IntegerKind<int32_t, true>, k_net_int>;
using net_uint = NetScalar<IntegerKind<uint32_t, false>, k_net_uint>;
using net_bool = NetScalar<BoolKind, k_net_bool>;
using net_hash = NetScalar<HashKind, k_net_hash>;
using net_string = NetScalar<StringKind, k_net_string>;
using net_entity = NetScalar<EntityKind, k_net_entity>;
using net_bytearray = NetArray<ByteKind<8>, k_net_bytearray>;
using net_tinybyte = NetScalar<ByteKind<3>, k_net_tinybyte>;
using net_smallbyte = NetScalar<ByteKind<6>, k_net_smallbyte>;
using net_smallbytearray = NetArray<ByteKind<6>, k_net_smallbytearray>;

}  // namespace

// --- LuaNetVar ---

LuaNetVar::~LuaNetVar() {
    // A variable destroyed while still registered takes itself out, so the entity is not left with
    // a dangling pointer. After OnUnregistered the pointer is null and the entity is not touched.
    if (mRegisteredIn) mRegisteredIn->UnregisterNetVar(mId, this);
}

void LuaNetVar::MarkDirty() {
    mState = kMarkedDirty;
    // mEntity is null for a variable that is unregistered or does not report dirty; the null is
    // appended all the same and skipped by the flush.
    gNetVarDirtyList.push_back(mEntity);
    // The entity's next update carries the variable.
    if (mRegisteredIn) mRegisteredIn->NoteReplicatedChange();
}

void LuaNetVar::AfterSet(bool changed) {
    // While kSetLocally is set, even an unchanged value is marked dirty: a local set may have
    // stored that value already, and comparing against it alone would hide the script's set.
    if (changed || (mState & kSetLocally)) MarkDirty();
}

void LuaNetVar::OnRegistered(Entity* entity, uint32_t id, bool reportsDirty) {
    // Two pointers with separate uses: mRegisteredIn serves unregistering and NoteReplicatedChange
    // for every registered variable, while mEntity feeds the dirty list only if reportsDirty is
    // true.
    mRegisteredIn = entity;
    mId = id;
    mEntity = reportsDirty ? entity : nullptr;
}

void LuaNetVar::OnUnregistered() {
    mRegisteredIn = nullptr;
    mEntity = nullptr;
}

// --- The dirty-entity list and conversions ---

std::vector<Entity*>& GetNetVarDirtyList() { return gNetVarDirtyList; }

void RemoveFromNetVarDirtyList(Entity* entity) {
    // Goes through the whole list because an entity can occur more than once, and blanks the
    // entries instead of shifting the rest.
    for (Entity*& entry : gNetVarDirtyList)
        if (entry == entity) entry = nullptr;
}

void FlushNetVarDirtyEntities(bool server) {
    if (gNetVarDirtyList.empty()) return;
    if (!server) {
        // Sets mark variables dirty here too, so the list must be emptied even though nothing is
        // flushed, or it would keep growing.
        gNetVarDirtyList.clear();
        return;
    }
    // The events run scripts, which may mark more variables dirty: those wait for the next pass.
    std::vector<Entity*> entities;
    {
        ProfileScope zone("sort dirty components", __FILE__, __LINE__);
        // The swap leaves the shared list empty for new marks; appending to the vector being
        // walked could invalidate the loop's iterators.
        entities.swap(gNetVarDirtyList);
        ProfileScope dedup("sort and dedup", __FILE__, __LINE__);
        // std::unique drops only neighbouring duplicates, hence the sort. An entity marked three
        // times is flushed once, and nulls shrink to one entry. The order follows addresses, so
        // scripts cannot rely on it.
        std::sort(entities.begin(), entities.end());
        entities.erase(std::unique(entities.begin(), entities.end()), entities.end());
    }
    for (Entity* entity : entities)
        if (entity && !entity->IsRetired()) entity->FlushLocalDirtyNetVars();
}

// A new variable class needs a line here besides its name array and alias, or scripts in this
// state cannot construct it.
void RegisterNetVars(lua_State* L) {
    LuaBinder<net_float>::Register(L, true);
    LuaBinder<net_byte>::Register(L, true);
    LuaBinder<net_shortint>::Register(L, true);
    LuaBinder<net_ushortint>::Register(L, true);
    LuaBinder<net_int>::Register(L, true);
    LuaBinder<net_uint>::Register(L, true);
    LuaBinder<net_bool>::Register(L, true);
    LuaBinder<net_hash>::Register(L, true);
    LuaBinder<net_string>::Register(L, true);
    LuaBinder<net_entity>::Register(L, true);
    LuaBinder<net_bytearray>::Register(L, true);
    LuaBinder<net_tinybyte>::Register(L, true);
    LuaBinder<net_smallbyte>::Register(L, true);
    LuaBinder<net_smallbytearray>::Register(L, true);
}
