/*
 * Packs Lua values into a bit stream as tagged compact forms and unpacks them into a Lua table.
 * WriteRPCValues walks the stack and hands numbers to WriteRPCNumber and entity tables to
 * ScriptEntityNetworkID. ReadRPCValues reads tag after tag, decoding values through PushValue up
 * to the caller's limit and stepping over later ones with SkipValue. Both of these must consume
 * the same bits for a tag, or the positions after it are misread. The only shared state is a pair
 * of process-wide counters.
 */
#include "networklib/messages/rpcvalues.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <lua.hpp>
#include <string_view>

#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/luabinder.h"
#include "simlib/networkowner.h"
#include "systemlib/peerlog.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"
#include "util/numberutil.h"

namespace {

#define RPC_LOG(...) PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, __VA_ARGS__)

// Only one byte backs the write, so bits must be 8 or less, and the caller has already chosen a
// width that holds the value.
void WriteSmall(RakNet::BitStream& out, uint64_t value, unsigned bits) {
    const auto byte = static_cast<unsigned char>(value);
    out.WriteBits(&byte, bits);
}

// The same limit of 8 bits applies as in WriteSmall. On failure value keeps what it held.
bool ReadSmall(RakNet::BitStream& in, unsigned bits, uint32_t& value) {
    unsigned char byte = 0;
    if (!in.ReadBits(&byte, bits)) return false;
    value = byte;
    return true;
}

void WriteTag(RakNet::BitStream& out, RPCValueTag tag) { WriteSmall(out, tag, kRPCTagBits); }

// The name of each tag in the decoder's error lines.
constexpr const char* kTagNames[] = {"Nil",   "True",  "Zero",  "One",   "Uint3",  "Nint3", "Uint6",  "Nint6",
                                     "Uint8", "Nint8", "Int16", "Int32", "Uint32", "Float", "String", "NetworkID"};

}  // namespace

void WriteRPCNumber(RakNet::BitStream& out, double number) {
    const int64_t n = SaturatingCast<int64_t>(number);
    // Saturated ends convert back to ±2^63, which only an exact ±2^63 matches; both are too
    // large for the integer forms below anyway.
    const bool whole = static_cast<double>(n) == number;
    // Negating in unsigned arithmetic keeps the lowest int64_t value from overflowing.
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    // The ranges are tried from narrow to wide, so the first match is the smallest form. 5 takes a
    // 4-bit tag and 3 bits, 200 takes 12 bits in all, and 40000 skips Int16, which ends at 32767,
    // and goes as Uint32. Negative zero also lands here and goes as Zero, without its sign.
    if (whole && n >= 0) {
        if (n == 0) return WriteTag(out, RPC_Zero);
        if (n == 1) return WriteTag(out, RPC_One);
        if (n <= 7) return WriteTag(out, RPC_Uint3), WriteSmall(out, magnitude, 3);
        if (n <= 63) return WriteTag(out, RPC_Uint6), WriteSmall(out, magnitude, 6);
        if (n <= 255) return WriteTag(out, RPC_Uint8), WriteSmall(out, magnitude, 8);
        if (n <= 32767) return WriteTag(out, RPC_Int16), out.Write(static_cast<int16_t>(n));
        if (n <= 4294967295LL) return WriteTag(out, RPC_Uint32), out.Write(static_cast<uint32_t>(n));
    } else if (whole) {
        // The short negative forms carry the magnitude and leave the sign to the tag: -5 goes as
        // Nint3 with the bits of 5. Int16 and Int32 carry the signed number itself. The limits are
        // on the magnitude, so -32768 already needs Int32 and -2147483648 goes as a float, which
        // holds it exactly.
        if (magnitude <= 7) return WriteTag(out, RPC_Nint3), WriteSmall(out, magnitude, 3);
        if (magnitude <= 63) return WriteTag(out, RPC_Nint6), WriteSmall(out, magnitude, 6);
        if (magnitude <= 255) return WriteTag(out, RPC_Nint8), WriteSmall(out, magnitude, 8);
        if (magnitude <= 32767) return WriteTag(out, RPC_Int16), out.Write(static_cast<int16_t>(n));
        if (magnitude <= 2147483647) return WriteTag(out, RPC_Int32), out.Write(static_cast<int32_t>(n));
    }
    // Whole numbers too large for the integer forms also end here and may lose low digits:
    // 4294967297 arrives as 4294967296. NaN fails both range comparisons below and is written as
    // NaN.
    WriteTag(out, RPC_Float);
    // Beyond the float's range the conversion is undefined: such numbers go as infinities.
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    if (number > kFloatMax) number = std::numeric_limits<double>::infinity();
    if (number < -kFloatMax) number = -std::numeric_limits<double>::infinity();
    out.Write(static_cast<float>(number));
}

RakNet::NetworkID ScriptEntityNetworkID(lua_State* L, int index) {
    // A relative index is made absolute: -1 with three values on the stack becomes 3.
    // Pseudo-indices, at LUA_REGISTRYINDEX and below, stay as they are.
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    lua_getfield(L, index, "entity");
    RakNet::NetworkID id = RakNet::UNASSIGNED_NETWORK_ID;
    if (lua_type(L, -1) == LUA_TUSERDATA) {
        EntityLuaProxy* proxy = LuaBinder<EntityLuaProxy>::To(L, -1);
        if (!proxy) {
            lua_pop(L, 1);
            luaL_error(L, "Bad argument supplied.");
        }
        // The handle is asked whether it is valid before its entity is fetched, and a retired
        // entity counts as none, so id stays unassigned in both cases.
        Entity* entity = proxy->IsValid() ? proxy->GetEntity() : nullptr;
        const NetworkOwner* network = entity && !entity->IsRetired() ? entity->GetNetworkOwner() : nullptr;
        if (network) id = network->GetNetworkID();
    }
    lua_pop(L, 1);
    return id;
}

bool WriteRPCValues(lua_State* L, int first, RakNet::BitStream& out, bool forShards) {
    const int top = lua_gettop(L);
    // Starting at the current offset means that a call with nothing but nil and false arguments is
    // cut back to no bits at all.
    RakNet::BitSize_t kept = out.GetWriteOffset();
    for (int i = first; i <= top; ++i) {
        switch (lua_type(L, i)) {
            case LUA_TNIL:
            case LUA_TNONE:
                WriteTag(out, RPC_Nil);
                // Skips the update of kept below, so this tag survives only if a later argument
                // carries a value. For true, nil, 5, false the stream keeps 4 + 4 + 7 = 15 bits
                // and loses the last tag.
                continue;
            case LUA_TBOOLEAN:
                // The receiver cannot tell false from nil: both leave the position empty in its
                // table.
                if (!lua_toboolean(L, i)) {
                    WriteTag(out, RPC_Nil);
                    continue;
                }
                WriteTag(out, RPC_True);
                break;
            case LUA_TNUMBER:
                WriteRPCNumber(out, lua_tonumber(L, i));
                break;
            case LUA_TSTRING: {
                size_t size = 0;
                const char* text = lua_tolstring(L, i, &size);
                // The length field has 16 bits: a longer text cannot travel.
                if (size > RakNet::RakString::kMaxSerializedLength) {
                    RPC_LOG("Invalid RPC data type");
                    return false;
                }
                // Written only after the length check, as is the network id's tag after its
                // lookup, so a refused argument adds no tag of its own.
                WriteTag(out, RPC_String);
                RakNet::RakString(std::string_view(text, size)).Serialize(out);
                break;
            }
            case LUA_TTABLE: {
                // Calls for shards carry no entities: the id stays unassigned, so a table of any
                // kind fails the write.
                const RakNet::NetworkID id = forShards ? RakNet::UNASSIGNED_NETWORK_ID : ScriptEntityNetworkID(L, i);
                if (id == RakNet::UNASSIGNED_NETWORK_ID) {
                    RPC_LOG("Invalid RPC data type");
                    return false;
                }
                WriteTag(out, RPC_NetworkID);
                out.Write(id);
                break;
            }
            default:
                RPC_LOG("Invalid RPC data type");
                return false;
        }
        kept = out.GetWriteOffset();
    }
    // Trailing nil and false positions carry nothing the receiver would keep.
    if (!forShards) out.SetWriteOffset(kept);
    return true;
}

namespace {

// Relaxed ordering is enough because the counters guard no other data. A reader may see one of
// them updated before the other.
std::atomic<uint64_t> gDecodedValues{0};
std::atomic<uint64_t> gDecodedTextBytes{0};

// The bits of a value of the tag that follow it; strings are told by their own length.
unsigned FixedValueBits(uint32_t tag) {
    switch (tag) {
        case RPC_Uint3:
        case RPC_Nint3:
            return 3;
        case RPC_Uint6:
        case RPC_Nint6:
            return 6;
        case RPC_Uint8:
        case RPC_Nint8:
            return 8;
        case RPC_Int16:
            return 16;
        case RPC_Int32:
        case RPC_Uint32:
        case RPC_Float:
            return 32;
        case RPC_NetworkID:
            return 64;
        // Nil, True, Zero and One are complete with their tag. RPC_String also lands here, so
        // SkipValue must branch off before asking.
        default:
            return 0;
    }
}

// Moves past one value without decoding it; false when the stream ends inside it.
bool SkipValue(RakNet::BitStream& in, uint32_t tag) {
    if (tag != RPC_String) {
        const unsigned bits = FixedValueBits(tag);
        if (in.GetNumberOfUnreadBits() < bits) return false;
        in.SetReadOffset(in.GetReadOffset() + bits);
        return true;
    }
    const RakNet::BitSize_t start = in.GetReadOffset();
    uint16_t length = 0;
    if (!in.Read(length)) return false;
    // The text is taken to begin at the next byte boundary after its length. With the length at
    // bit 13, it ends at 29, the text starts at 32, and 3 bytes of text leave the offset at 56.
    in.AlignReadToByteBoundary();
    if (in.GetNumberOfUnreadBits() < RakNet::BitStream::BytesToBits(length)) {
        in.SetReadOffset(start);
        return false;
    }
    in.SetReadOffset(in.GetReadOffset() + RakNet::BitStream::BytesToBits(length));
    return true;
}

// Decodes one value onto the stack; false when it cannot be read. An entity value the resolver
// refuses sets dropped.
bool PushValue(lua_State* L, RakNet::BitStream& in, uint32_t tag, RPCEntityResolver resolver, void* context,
               bool& dropped) {
    // On success without dropped, exactly one value has been left on the stack, which the caller
    // stores and pops.
    uint32_t small = 0;
    switch (tag) {
        case RPC_True:
            lua_pushboolean(L, 1);
            return true;
        case RPC_Zero:
        case RPC_One:
            lua_pushnumber(L, tag - RPC_Zero);
            return true;
        case RPC_Uint3:
        case RPC_Nint3:
        case RPC_Uint6:
        case RPC_Nint6:
        case RPC_Uint8:
        case RPC_Nint8:
            if (!ReadSmall(in, FixedValueBits(tag), small)) return false;
            // The odd tags among these six are the negative forms, so their numbering in the enum
            // matters: tag 7 with the bits of 20 gives -20.
            lua_pushnumber(L, (tag & 1) ? -static_cast<double>(small) : static_cast<double>(small));
            return true;
        case RPC_Int16: {
            int16_t v = 0;
            if (!in.Read(v)) return false;
            lua_pushnumber(L, v);
            return true;
        }
        case RPC_Int32: {
            int32_t v = 0;
            if (!in.Read(v)) return false;
            lua_pushnumber(L, v);
            return true;
        }
        case RPC_Uint32: {
            uint32_t v = 0;
            if (!in.Read(v)) return false;
            lua_pushnumber(L, v);
            return true;
        }
        case RPC_Float: {
            float v = 0.0f;
            if (!in.Read(v)) return false;
            lua_pushnumber(L, v);
            return true;
        }
        case RPC_String: {
            RakNet::RakString text;
            if (!text.Deserialize(in)) return false;
            // The explicit size keeps zero bytes inside the text.
            lua_pushlstring(L, text.Str().data(), text.Str().size());
            gDecodedTextBytes.fetch_add(text.Str().size(), std::memory_order_relaxed);
            return true;
        }
        case RPC_NetworkID: {
            RakNet::NetworkID id = RakNet::UNASSIGNED_NETWORK_ID;
            if (!in.Read(id)) return false;
            dropped = !resolver(context, L, id);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

RPCReadResult ReadRPCValues(lua_State* L, RakNet::BitStream& in, RPCEntityResolver resolver, void* context,
                            int maxValues) {
    // Remembered as an absolute index, because the pushed values move the top of the stack.
    const int table = lua_gettop(L);
    int position = 0;
    int highest = 0;
    // A received stream ends on a byte boundary: up to 7 padding bits read as nil tags.
    while (in.GetNumberOfUnreadBits() >= kRPCTagBits) {
        // Stops at the largest int instead of overflowing on an endless run of tags.
        if (position < INT32_MAX) ++position;
        uint32_t tag = 0;
        if (!ReadSmall(in, kRPCTagBits, tag)) {
            RPC_LOG("Error decoding lua RPC data type");
            return RPCReadResult::kFailed;
        }
        // A nil tag uses up a position but leaves highest alone, so padding never enlarges
        // data.size.
        if (tag == RPC_Nil) continue;
        // Tested before the position limit, so an entity value fails the call even where it would
        // only be walked over.
        if (tag == RPC_NetworkID && !resolver) {
            RPC_LOG("Invalid lua RPC data type");
            return RPCReadResult::kFailed;
        }
        bool ok = true;
        if (position > maxValues) {
            ok = SkipValue(in, tag);
        } else {
            bool dropped = false;
            ok = PushValue(L, in, tag, resolver, context, dropped);
            // Nothing was pushed, so there is nothing to pop. The table keeps the values stored so
            // far but gets no size.
            if (ok && dropped) return RPCReadResult::kDropped;
            if (ok) {
                lua_rawseti(L, table, position);
                gDecodedValues.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (!ok) {
            // A 4-bit tag cannot exceed 15, so it stays within the 16 names, whose order must
            // follow the enum.
            RPC_LOG("Error decoding lua RPC_%s", kTagNames[tag]);
            return RPCReadResult::kFailed;
        }
        // Walked-over values count too: three numbers with maxValues 1 fill data[1] alone and
        // still give a size of 3.
        highest = position;
    }
    lua_pushnumber(L, highest);
    lua_setfield(L, table, "size");
    return RPCReadResult::kRead;
}

RPCDecodeCounters GetRPCDecodeCounters() {
    return {gDecodedValues.load(std::memory_order_relaxed), gDecodedTextBytes.load(std::memory_order_relaxed)};
}
