// The typed values of a script's remote call, as a host reads a client's call (and a client its
// host's). Input: one byte of options (bit 0: entity values are resolved; bits 1-7: the most
// values decoded, 0 for no limit), then the values' bytes.
// Promises: the stack is left with just the table; data.size is at least every decoded
// position; no more values are decoded than the limit; the decoded values written again read
// back equal.
#include <lua.hpp>

#include "fuzz_input.h"
#include "networklib/messages/rpcvalues.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

namespace {

// An entity of an odd id exists (its table is pushed); one of an even id drops the call.
bool Resolve(void*, lua_State* L, RakNet::NetworkID id) {
    if ((id & 1) == 0) return false;
    lua_newtable(L);
    return true;
}

lua_State* State() {
    static lua_State* L = luaL_newstate();
    return L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t options = input.Take<uint8_t>();
    const int limit = options >> 1 ? options >> 1 : kRPCUnlimitedValues;
    BitStream in = BitStream::ReadOnlyView(input.Rest(), static_cast<RakNet::BitSize_t>(input.Left() * 8));
    lua_State* L = State();
    lua_settop(L, 0);
    lua_newtable(L);
    const uint64_t before = GetRPCDecodeCounters().values;
    const RPCReadResult result = ReadRPCValues(L, in, (options & 1) ? &Resolve : nullptr, nullptr, limit);
    FUZZ_CHECK(lua_gettop(L) == 1);
    if (result != RPCReadResult::kRead) return 0;
    FUZZ_CHECK(GetRPCDecodeCounters().values - before <= static_cast<uint64_t>(limit));
    lua_getfield(L, 1, "size");
    FUZZ_CHECK(lua_isnumber(L, -1));
    const int count = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    // Entity tables do not travel back without entities; arguments beyond the script stack's
    // room (a few thousand) cannot be passed to a writer at all.
    const int decoded = std::min(count, limit);
    if ((options & 1) || decoded > 1000) return 0;
    // The decoded positions, written again as arguments, read back to the same table.
    FUZZ_CHECK(lua_checkstack(L, decoded + 4));
    for (int i = 1; i <= decoded; ++i) lua_rawgeti(L, 1, i);
    BitStream out;
    FUZZ_CHECK(WriteRPCValues(L, 2, out, false));
    lua_settop(L, 1);
    lua_newtable(L);
    FUZZ_CHECK(ReadRPCValues(L, out, nullptr, nullptr) == RPCReadResult::kRead);
    for (int i = 1; i <= decoded; ++i) {
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 2, i);
        const bool same = lua_rawequal(L, -1, -2) ||
                          (lua_isnumber(L, -1) && lua_isnumber(L, -2) && lua_tonumber(L, -1) != lua_tonumber(L, -1) &&
                           lua_tonumber(L, -2) != lua_tonumber(L, -2));
        FUZZ_CHECK(same);
        lua_pop(L, 2);
    }
    lua_settop(L, 0);
    return 0;
}
