// The typed values of the scripts' remote calls: each value's tag and bits, what a receiver reads
// back, and the values and streams that are refused.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <lua.hpp>
#include <string>

#include "networklib/messages/rpcvalues.h"
#include "support/bit_strings.h"
#include "support/test_support.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

using testsupport::Bits;
using testsupport::Field;
using testsupport::Strip;

namespace {

std::string FloatBits(float value) { return Field(std::bit_cast<uint32_t>(value), 32); }

class RPCValues : public ::testing::Test {
protected:
    RPCValues() : L(luaL_newstate()) { luaL_openlibs(L); }
    ~RPCValues() override { lua_close(L); }

    // The values of the Lua expression list written as a call's values; "refused" when refused.
    std::string Write(const std::string& values, bool forShards = false) {
        lua_settop(L, 0);
        EXPECT_EQ(luaL_loadstring(L, ("return " + values).c_str()), 0) << values;
        EXPECT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0) << values;
        RakNet::BitStream out;
        if (!WriteRPCValues(L, 1, out, forShards)) return "refused";
        return Bits(out);
    }
    // The values read back from the bits, as "[i]=value" in position order and the size; only
    // the first maxValues are decoded.
    std::string Read(const std::string& bits, int maxValues = kRPCUnlimitedValues) {
        RakNet::BitStream in;
        testsupport::Fill(in, bits);
        lua_settop(L, 0);
        lua_newtable(L);
        if (ReadRPCValues(L, in, nullptr, nullptr, maxValues) != RPCReadResult::kRead) return "failed";
        lua_setglobal(L, "data");
        luaL_dostring(L, R"(
            local parts = {}
            for i = 1, data.size do
                if data[i] ~= nil then parts[#parts + 1] = "[" .. i .. "]=" .. tostring(data[i]) end
            end
            parts[#parts + 1] = "size=" .. data.size
            return table.concat(parts, " "))");
        return lua_tostring(L, -1);
    }

    lua_State* L;
};

TEST_F(RPCValues, EachValueTakesItsSmallestFormAndReadsBack) {
    const struct {
        const char* values;
        std::string bits;
        const char* read;
    } cases[] = {
        {"nil, 5, false", "0000 0100 101", "[2]=5 size=2"},
        {"true, 0, 1", "0001 0010 0011", "[1]=true [2]=0 [3]=1 size=3"},
        {"-1", "0101 001", "[1]=-1 size=1"},
        {"7, 8, -8, 63, 64", "0100 111 0110 001000 0111 001000 0110 111111 1000 01000000",
         "[1]=7 [2]=8 [3]=-8 [4]=63 [5]=64 size=5"},
        {"255, -255", "1000 11111111 1001 11111111", "[1]=255 [2]=-255 size=2"},
        {"256, -256", "1010" + Field(256, 16) + "1010" + Field(0xFF00, 16), "[1]=256 [2]=-256 size=2"},
        {"32768", "1100" + Field(32768, 32), "[1]=32768 size=1"},
        {"-32768", "1011" + Field(0xFFFF8000u, 32), "[1]=-32768 size=1"},
        {"4294967295", "1100" + Field(0xFFFFFFFFu, 32), "[1]=4294967295 size=1"},
        {"-2147483647", "1011" + Field(0x80000001u, 32), "[1]=-2147483647 size=1"},
        {"2.5", "1101" + FloatBits(2.5f), "[1]=2.5 size=1"},
        // Beyond the integer forms, and beyond the float's range, numbers go as floats.
        {"2^40", "1101" + FloatBits(1099511627776.0f), "[1]=1099511627776 size=1"},
        {"4294967296", "1101" + FloatBits(4294967296.0f), "[1]=4294967296 size=1"},
        {"-2147483648", "1101" + FloatBits(-2147483648.0f), "[1]=-2147483648 size=1"},
        {"2^63, -2^63", "1101" + FloatBits(9.223372036854775808e18f) + "1101" + FloatBits(-9.223372036854775808e18f),
         "[1]=9.2233720368548e+18 [2]=-9.2233720368548e+18 size=2"},
        {"1e300, -1/0", "1101" + FloatBits(INFINITY) + "1101" + FloatBits(-INFINITY), "[1]=inf [2]=-inf size=2"},
        // The string's bytes start at the next byte boundary.
        {"'ab'", "1110" + Field(2, 16) + "0000" + Field('a', 8) + Field('b', 8), "[1]=ab size=1"},
        {"true, nil, false", "0001", "[1]=true size=1"},
        {"", "", "size=0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Write(c.values), Strip(c.bits)) << c.values;
        EXPECT_EQ(Read(Strip(c.bits)), c.read) << c.values;
    }
}

TEST_F(RPCValues, NaNGoesAsAFloatAndReadsBackAsNaN) {
    const std::string bits = Write("0/0");
    ASSERT_EQ(bits.size(), 36u);
    EXPECT_EQ(bits.substr(0, 4), "1101");
    EXPECT_NE(Read(bits), "failed");
    lua_getglobal(L, "data");
    lua_rawgeti(L, -1, 1);
    const double value = lua_tonumber(L, -1);
    EXPECT_NE(value, value);
}

TEST_F(RPCValues, TheClustersFormKeepsTrailingNilsAndRefusesEveryTable) {
    EXPECT_EQ(Write("nil, 5, false", true), Strip("0000 0100 101 0000"));
    testsupport::LogCapture log;
    EXPECT_EQ(Write("{}", true), "refused");
    EXPECT_EQ(Write("1, {}"), "refused");  // a table that is no entity
    EXPECT_EQ(Write("print"), "refused");
    EXPECT_EQ(Write("string.rep('x', 65536)"), "refused");
    EXPECT_EQ(log.Count("Invalid RPC data type"), 4u);
}

TEST_F(RPCValues, AReceiverStopsAtTheFirstValueItCannotRead) {
    testsupport::LogCapture log;
    const struct {
        std::string bits;
        const char* line;
    } cases[] = {
        {"0100 10", "Error decoding lua RPC_Uint3"},
        {"1001 1111111", "Error decoding lua RPC_Nint8"},
        {"1010 " + Field(1, 15), "Error decoding lua RPC_Int16"},
        {"1110" + Field(3, 16) + "0000" + Field('a', 8), "Error decoding lua RPC_String"},
        {"1101 " + Field(0, 31), "Error decoding lua RPC_Float"},
        {"1111" + Field(77, 64), "Invalid lua RPC data type"},  // no entity values here
    };
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_EQ(Read(Strip(c.bits)), "failed") << c.line;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
    // Padding up to a byte boundary reads as empty positions.
    EXPECT_EQ(Read("0011 0000"), "[1]=1 size=1");
}

// A reader decodes only the values its unpacker passes on: the rest is walked, so the size and
// the damage still count, but nothing of them is decoded.
TEST_F(RPCValues, OnlyTheFirstValuesAreDecodedAndTheRestIsWalked) {
    // 1, 5 and "hi" (its bytes from the next byte boundary), then 6.
    const std::string three = "0011 0100 101 1110" + Field(2, 16) + "0" + Field('h', 8) + Field('i', 8);
    const RPCDecodeCounters before = GetRPCDecodeCounters();
    EXPECT_EQ(Read(three + "0100 110", 2), "[1]=1 [2]=5 size=4");
    EXPECT_EQ(GetRPCDecodeCounters().values - before.values, 2u);
    EXPECT_EQ(GetRPCDecodeCounters().textBytes, before.textBytes);
    EXPECT_EQ(Read(three + "0100 110"), "[1]=1 [2]=5 [3]=hi [4]=6 size=4");
    // A value cut short is refused wherever it is.
    EXPECT_EQ(Read("0011 0011 1011 0101", 1), "failed");
    EXPECT_EQ(Read("0011 1110" + Field(9, 16) + Field('x', 8), 1), "failed");
    // An entity value with nobody to resolve it is refused, decoded or not.
    EXPECT_EQ(Read("0011 1111" + Field(7, 64), 1), "failed");

    // A hundred thousand texts cost no more than their first fifty.
    RakNet::BitStream many;
    for (int i = 0; i < 100000; ++i) {
        const unsigned char tag = RPC_String;
        many.WriteBits(&tag, kRPCTagBits);
        RakNet::RakString("z").Serialize(many);
    }
    const RPCDecodeCounters start = GetRPCDecodeCounters();
    lua_settop(L, 0);
    lua_newtable(L);
    ASSERT_EQ(ReadRPCValues(L, many, nullptr, nullptr, 50), RPCReadResult::kRead);
    lua_getfield(L, 1, "size");
    EXPECT_EQ(lua_tonumber(L, -1), 100000);
    lua_rawgeti(L, 1, 50);
    EXPECT_STREQ(lua_tostring(L, -1), "z");
    lua_rawgeti(L, 1, 51);
    EXPECT_TRUE(lua_isnil(L, -1));
    EXPECT_EQ(GetRPCDecodeCounters().values - start.values, 50u);
    EXPECT_EQ(GetRPCDecodeCounters().textBytes - start.textBytes, 50u);
}

}  // namespace
