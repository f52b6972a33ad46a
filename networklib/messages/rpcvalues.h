#pragma once
// The typed values of the scripts' remote calls: each value is a 4-bit tag and the bits of the
// smallest form that holds it (nil and false take a position without a value). Writers read the
// script's arguments from the Lua stack; readers fill the data table the script handlers get,
// data[i] for every position that carried a value.
//
// Script numbers become integers through the engine's saturating conversion: fractions, NaN,
// infinities and whole numbers beyond the integer forms travel as 32-bit floats.
#include <cstdint>

#include "transport/raknettypes.h"

struct lua_State;
namespace RakNet {
class BitStream;
}

enum RPCValueTag : uint8_t {
    RPC_Nil = 0,
    RPC_True = 1,
    RPC_Zero = 2,
    RPC_One = 3,
    RPC_Uint3 = 4,
    RPC_Nint3 = 5,
    RPC_Uint6 = 6,
    RPC_Nint6 = 7,
    RPC_Uint8 = 8,
    RPC_Nint8 = 9,
    RPC_Int16 = 10,
    RPC_Int32 = 11,
    RPC_Uint32 = 12,
    RPC_Float = 13,
    RPC_String = 14,
    RPC_NetworkID = 15,
};

inline constexpr unsigned kRPCTagBits = 4;

// Writes one number in its smallest form.
void WriteRPCNumber(RakNet::BitStream& out, double number);

// The network id of the script entity table at the index: unassigned when its "entity" field is
// not an entity handle, names a destroyed or retired entity, or one without a Network component.
// A handle field of another class raises the script error "Bad argument supplied.".
RakNet::NetworkID ScriptEntityNetworkID(lua_State* L, int index);

// Writes the arguments from index first to the top of the stack. Entity tables go as their
// network ids unless forShards; trailing nil and false positions are cut away unless forShards.
// False (logged "Invalid RPC data type") for a value that cannot travel; the stream then holds
// a partial write the caller discards.
bool WriteRPCValues(lua_State* L, int first, RakNet::BitStream& out, bool forShards);

// How a receiver turns an entity value into its script table: pushes Ents[guid] and answers
// true, or answers false (nothing pushed) to drop the whole call.
using RPCEntityResolver = bool (*)(void* context, lua_State* L, RakNet::NetworkID id);

enum class RPCReadResult { kRead, kFailed, kDropped };

inline constexpr int kRPCUnlimitedValues = 0x7FFFFFFF;

// Reads the values up to the end of the stream into the table at the top of the stack and sets
// data.size. kFailed was logged; kDropped was not. A null resolver refuses entity values
// ("Invalid lua RPC data type").
//
// Only the values at positions up to maxValues are decoded into the table: the ones after them
// are walked over (tags and lengths, nothing allocated, no entity looked up), so a call of any
// length costs no more than its first values, while data.size still counts every position the
// sender sent and a damaged value anywhere still fails the call.
RPCReadResult ReadRPCValues(lua_State* L, RakNet::BitStream& in, RPCEntityResolver resolver, void* context,
                            int maxValues = kRPCUnlimitedValues);

// What the readers decoded into tables since the process started: values and the bytes of their
// texts. The walked-over values count in neither.
struct RPCDecodeCounters {
    uint64_t values = 0;
    uint64_t textBytes = 0;
};
RPCDecodeCounters GetRPCDecodeCounters();
