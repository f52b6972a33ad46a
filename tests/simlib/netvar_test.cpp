/*
 * Drives the network variables from both sides: Lua chunks construct and set them, then C++
 * fetches the object behind the userdata and looks at its bits, state and dirty event. The wire
 * tests compare the written bits with fixed strings, read them back into a second variable and try
 * values that do not fit. Other tests follow the dirty list, which lies outside the Lua state and
 * is therefore emptied around each test. Lua globals carry the variables from one chunk to the
 * next and keep them alive while C++ uses them.
 */
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "simlib/netvar.h"
#include "support/bit_strings.h"
#include "support/test_support.h"
#include "transport/bitstream.h"
#include "util/hashedstring.h"

using RakNet::BitSize_t;
using RakNet::BitStream;
using testsupport::Bits;
using testsupport::Strip;

namespace {

// A hash as a Lua number literal.
std::string HashNumber(const char* text) { return std::to_string(HashStringNoCase(text)); }

// A bare Lua state with the network-variable classes; no simulation, so every GUID is unknown
// and the variables stay unregistered.
class NetVarTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        RegisterNetVars(L);
        GetNetVarDirtyList().clear();
        // Lua compares tables by identity, so same() compares lists by length and then element by
        // element. For plain values it also treats two NaNs as equal, which == never does.
        Run(R"(
            function same(a, b)
                if type(a) ~= "table" or type(b) ~= "table" then
                    return a == b or (a ~= a and b ~= b)
                end
                if #a ~= #b then return false end
                for i = 1, #a do if a[i] ~= b[i] then return false end end
                return true
            end
        )");
    }
    void TearDown() override {
        // Closing the state collects the variables still alive in it. The dirty list is not part
        // of the state and needs its own clearing, or the next test would count old entries.
        lua_close(L);
        GetNetVarDirtyList().clear();
    }

    // ASSERT_EQ returns from the enclosing function, which must return void. It leaves only Run,
    // so the test goes on after a chunk that failed.
    void Run(const std::string& code) { ASSERT_EQ(luaL_dostring(L, code.c_str()), 0) << lua_tostring(L, -1); }
    // The error text of code that must fail.
    std::string Fail(const std::string& code) {
        // The code runs anew at each call, so its side effects on globals happen again too.
        if (luaL_dostring(L, code.c_str()) == 0) return "(no error)";
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }
    bool Truth(const std::string& expression) {
        // "and true or false" turns any Lua value into a boolean. The result travels through a
        // global because Run's chunks leave nothing on the stack for the caller.
        Run("__result = (" + expression + ") and true or false");
        lua_getglobal(L, "__result");
        const bool value = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return value;
    }
    // The userdata holds a pointer to the variable, not the variable itself, hence the double
    // pointer. The result is valid only while Lua keeps the userdata, since collecting it frees
    // the variable. A global that is not a userdata gives null.
    LuaNetVar* Var(const char* global) {
        lua_getglobal(L, global);
        auto** slot = static_cast<LuaNetVar**>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return slot ? *slot : nullptr;
    }

    lua_State* L = nullptr;
};

// The bits are written with spaces for reading; Strip takes them out before the comparison.
struct WireCase {
    const char* className;
    const char* setTo;     // a Lua expression
    const char* expected;  // what value() returns, as a Lua expression
    std::string bits;
};

std::vector<WireCase> WireCases() {
    // The cases keep this string's c_str() after the function has returned, so it has to be
    // static.
    static const std::string hashOfAbc = HashNumber("abc");
    // Numbers too large for a class wrap: 300 in a net_byte is 300 - 256 = 44, and 40000 in a
    // net_shortint is 40000 - 65536 = -25536. Fractions are cut towards zero. A string starts with
    // a 16-bit length and an array with a 5-bit count, so three elements start with 00011. An
    // entity of nil is 64 one bits.
    return {
        {"net_bool", "true", "true", "1"},
        {"net_byte", "300", "44", "00101100"},
        {"net_byte", "-1", "255", "11111111"},
        {"net_tinybyte", "5", "5", "101"},
        {"net_smallbyte", "42", "42", "101010"},
        {"net_shortint", "-2", "-2", "11111111 11111110"},
        {"net_shortint", "40000", "-25536", "10011100 01000000"},
        {"net_ushortint", "65537", "1", "00000000 00000001"},
        {"net_int", "-100000.7", "-100000", "11111111 11111110 01111001 01100000"},
        {"net_uint", "-1", "4294967295", "11111111 11111111 11111111 11111111"},
        {"net_float", "1.5", "1.5", "00111111 11000000 00000000 00000000"},
        {"net_hash", "'abc'", hashOfAbc.c_str(), testsupport::Field(HashStringNoCase("abc"), 32)},
        {"net_hash", "7", "7", "00000000 00000000 00000000 00000111"},
        {"net_string", "'hi'", "'hi'", "00000000 00000010 01101000 01101001"},
        {"net_string", "''", "''", "00000000 00000000"},
        {"net_entity", "nil", "nil", std::string(64, '1')},
        {"net_bytearray", "{1, 2, 255}", "{1, 2, 255}", "00011 00000001 00000010 11111111"},
        {"net_bytearray", "{}", "{}", "00000"},
        {"net_smallbytearray", "{63, 0}", "{63, 0}", "00010 111111 000000"},
    };
}

TEST_F(NetVarTest, EveryClassWritesItsGoldenBitsAndReadsThemBack) {
    for (const WireCase& c : WireCases()) {
        SCOPED_TRACE(std::string(c.className) + " " + c.setTo);
        // The sender is made by calling the class and the receiver through .new, so both forms are
        // used for each case.
        Run(std::string("a = ") + c.className + "(1, 'a'); a:set(" + c.setTo + ")");
        Run(std::string("b = ") + c.className + ".new(1, 'b')");
        EXPECT_TRUE(Truth(std::string("same(a:value(), ") + c.expected + ")"));

        BitStream out;
        ASSERT_TRUE(Var("a")->Serialize(out));
        EXPECT_EQ(Bits(out), Strip(c.bits));

        // Every strict prefix is refused and leaves the receiver as it was.
        const std::string before = "same(b:value(), " + std::string(c.className) + "(1, 'c'):value())";
        // For the 3 bits of a net_tinybyte this tries lengths 0, 1 and 2. The same receiver is
        // used throughout, so a value stored by a failed read would show in the next line.
        for (BitSize_t cut = 0; cut < out.GetNumberOfBitsUsed(); ++cut) {
            BitStream prefix = BitStream::ReadOnlyView(out.GetData(), cut);
            EXPECT_FALSE(Var("b")->Deserialize(prefix)) << cut;
            EXPECT_TRUE(Truth(before)) << cut;
        }
        BitStream in = BitStream::ReadOnlyView(out.GetData(), out.GetNumberOfBitsUsed());
        ASSERT_TRUE(Var("b")->Deserialize(in));
        // The reader must use up exactly the bits the writer made; a leftover would shift whatever
        // follows in a shared stream.
        EXPECT_EQ(in.GetNumberOfUnreadBits(), 0u);
        EXPECT_TRUE(Truth(std::string("same(b:value(), ") + c.expected + ")"));
        EXPECT_EQ(Var("b")->GetState(), 0) << "receiving changes no state";
    }
}

TEST_F(NetVarTest, ValuesTheWireCannotCarryFailToSerialize) {
    testsupport::LogCapture log;
    Run("t = net_tinybyte(1, 't'); t:set(9)");
    // set() keeps the 9 although three bits hold at most 7. The range is checked only when the
    // value is serialized.
    EXPECT_TRUE(Truth("t:value() == 9"));
    BitStream out;
    EXPECT_FALSE(Var("t")->Serialize(out));
    EXPECT_TRUE(log.Contains("Net partial byte (9) out of range [0, 7]"));
    // The refusal comes before the first bit is written, so the stream can still be used for the
    // next variable.
    EXPECT_EQ(out.GetNumberOfBitsUsed(), 0u);

    Run("s = net_smallbyte(1, 's'); s:set(64)");
    EXPECT_FALSE(Var("s")->Serialize(out));
    EXPECT_TRUE(log.Contains("Net partial byte (64) out of range [0, 63]"));

    // The bad element is the second, so the first one passes. Just the result and the log are
    // checked here, not what the stream holds afterwards; the next cases use new streams.
    Run("e = net_smallbytearray(1, 'e'); e:set({1, 70})");
    EXPECT_FALSE(Var("e")->Serialize(out));
    EXPECT_TRUE(log.Contains("Net partial byte (70) out of range [0, 63]"));

    // A 5-bit count reaches 2^5 - 1 = 31, so 32 elements are one too many.
    Run("big = net_bytearray(1, 'big'); local t = {} for i = 1, 32 do t[i] = i end big:set(t)");
    BitStream tooLong;
    EXPECT_FALSE(Var("big")->Serialize(tooLong));
    EXPECT_TRUE(log.Contains("Net array has 32 elements; exceeds maximum size of 31"));
    EXPECT_EQ(tooLong.GetNumberOfBitsUsed(), 0u);
    EXPECT_EQ(log.Lines().back().level, LOG_LEVEL_ERROR);
    EXPECT_EQ(log.Lines().back().channels, static_cast<uint32_t>(LOG_CHANNEL_NETWORK));

    Run("local t = {} for i = 1, 31 do t[i] = i end big:set(t)");
    BitStream fits;
    EXPECT_TRUE(Var("big")->Serialize(fits));
    // The count takes 5 bits and the elements 31 * 8 = 248, which makes 253.
    EXPECT_EQ(fits.GetNumberOfBitsUsed(), 5u + 31u * 8u);
}

TEST_F(NetVarTest, SetMarksDirtyOnlyForChangesOrAnEarlierLocalSet) {
    auto dirtyCount = [] { return GetNetVarDirtyList().size(); };
    Run("v = net_int(1, 'v')");
    EXPECT_EQ(Var("v")->GetState(), 0);
    Run("v:set(5)");
    EXPECT_EQ(Var("v")->GetState(), LuaNetVar::kMarkedDirty);
    EXPECT_EQ(dirtyCount(), 1u);
    EXPECT_EQ(GetNetVarDirtyList()[0], nullptr) << "an unregistered variable queues a null entry";
    // The value is equal and was not set locally, so this call leaves the list alone.
    Run("v:set(5)");
    EXPECT_EQ(dirtyCount(), 1u) << "the same value twice marks dirty once";

    // set_local changes the value and notes that in the state, but queues nothing. The notes
    // matter to the next set().
    Run("w = net_int(1, 'w'); w:set_local(5)");
    EXPECT_EQ(Var("w")->GetState(), LuaNetVar::kSetLocally | LuaNetVar::kChangedSincePristine);
    EXPECT_EQ(dirtyCount(), 1u) << "set_local queues nothing";
    // The value is already 5, so a comparison alone would skip it. The local flag makes set()
    // queue it all the same, and the state afterwards is the one an ordinary set() leaves.
    Run("w:set(5)");
    EXPECT_EQ(Var("w")->GetState(), LuaNetVar::kMarkedDirty);
    EXPECT_EQ(dirtyCount(), 2u) << "the locally set value is published although unchanged";
    // Once a variable is marked dirty, a local set still changes its value but not its state.
    Run("w:set_local(6)");
    EXPECT_EQ(Var("w")->GetState(), LuaNetVar::kMarkedDirty) << "state 11 stays 11";
    EXPECT_TRUE(Truth("w:value() == 6"));

    // The list holds 2 entries here. The two NaN sets add one each, since NaN is not equal even to
    // itself, which makes 4.
    Run("f = net_float(1, 'f'); f:set(0/0)");
    Run("f:set(0/0)");
    EXPECT_EQ(dirtyCount(), 4u) << "NaN always differs";

    Run("h = net_hash(1, 'h'); h:set('Flower')");
    EXPECT_TRUE(Truth("h:value() == " + HashNumber("Flower")));
    const size_t before = dirtyCount();
    // The variable was set from a string but stores the hash, so setting that number again
    // compares equal.
    Run("h:set(h:value())");
    EXPECT_EQ(dirtyCount(), before) << "the same hash as a number is no change";
    Run("h:set('FLOWER')");
    EXPECT_EQ(dirtyCount(), before) << "hashes ignore case";

    Run("a = net_bytearray(1, 'a'); a:set({1, 2, 3})");
    const size_t arrays = dirtyCount();
    Run("a:set({1, 2, 3})");
    EXPECT_EQ(dirtyCount(), arrays);
    // The two elements equal the first two of the stored list, so only the length tells the lists
    // apart.
    Run("a:set({1, 2})");
    EXPECT_EQ(dirtyCount(), arrays + 1) << "a shorter list is a change";
    EXPECT_TRUE(Truth("same(a:value(), {1, 2})"));
    Run("a:set({1, 2, 3, 4})");
    EXPECT_EQ(dirtyCount(), arrays + 2);
    EXPECT_TRUE(Truth("same(a:value(), {1, 2, 3, 4})"));
}

TEST_F(NetVarTest, ScriptConversionsAndArgumentErrors) {
    struct Case {
        const char* code;
        const char* expected;  // a Lua expression for v:value(), or an error fragment after "!"
    };
    // An expected text that starts with "!" is a part of an error message. Out-of-range numbers do
    // not all behave alike: 2^32 + 3 becomes 3 in a net_uint, while 1e20 becomes 4294967295. The
    // last two rows pass a wrong self, once a number and once a variable of another class.
    const Case cases[] = {
        {"v = net_int(1, 'v'); v:set(0/0)", "0"},
        {"v = net_int(1, 'v'); v:set(1e20)", "2147483647"},
        {"v = net_int(1, 'v'); v:set(-1e20)", "-2147483648"},
        {"v = net_uint(1, 'v'); v:set(1e20)", "4294967295"},
        {"v = net_uint(1, 'v'); v:set(2^32 + 3)", "3"},
        {"v = net_byte(1, 'v'); v:set(-1e300)", "0"},
        {"v = net_byte(1, 'v'); v:set('12')", "12"},
        {"v = net_float(1, 'v'); v:set(1e300)", "math.huge"},
        {"v = net_string(1, 'v'); v:set(12)", "'12'"},
        {"v = net_bool(1, 'v'); v:set(1)", "!boolean expected, got number"},
        {"v = net_byte(1, 'v'); v:set('x')", "!number expected, got string"},
        {"v = net_hash(1, 'v'); v:set({})", "!number expected, got table"},
        {"v = net_string(1, 'v'); v:set(nil)", "!string expected, got nil"},
        {"v = net_bytearray(1, 'v'); v:set(3)", "!table expected, got number"},
        {"v = net_entity(1, 'v'); v:set(3)", "!table expected, got number"},
        {"v = net_entity(1, 'v'); v:set({})", "nil"},
        {"v = net_float('x')", "!number expected, got string"},
        {"v = net_float(1, 'v'); v.set(3)", "!net_float expected, got number"},
        {"v = net_float(1, 'v'); net_int(1, 'w').set(v, 1)", "!net_int expected, got userdata"},
    };
    for (const Case& c : cases) {
        if (c.expected[0] == '!') {
            // The + 1 skips the "!" mark. The second Fail runs only if the check fails, to show
            // the actual message.
            EXPECT_NE(Fail(c.code).find(c.expected + 1), std::string::npos) << c.code << ": " << Fail(c.code);
        } else {
            Run(c.code);
            EXPECT_TRUE(Truth(std::string("same(v:value(), ") + c.expected + ")")) << c.code;
        }
    }

    // A bad element leaves the list as it was.
    Run("a = net_smallbytearray(1, 'a'); a:set({1, 2, 3})");
    // The 4 stands before the bad element, so a list overwritten one element at a time would show
    // up as a changed first value.
    EXPECT_NE(Fail("a:set({4, 'x', 6})").find("number expected, got string"), std::string::npos);
    EXPECT_TRUE(Truth("same(a:value(), {1, 2, 3})"));
}

TEST_F(NetVarTest, ConstructionFormsDefaultsAndEvents) {
    // A class can be called, or used through .new or :new. The colon form passes the class table
    // as an extra first argument; b2 only has to be constructed without an error.
    Run(R"(
        a = net_float(12345, 'a', 'ondirty')
        b = net_float.new(12345, 'b')
        b2 = net_float:new(12345, 'b2')
        c = net_string(12345, 'c', 7)
    )");
    EXPECT_EQ(Var("a")->GetDirtyEvent(), "ondirty");
    EXPECT_EQ(Var("b")->GetDirtyEvent(), "");
    // The third argument given here was the number 7, which is ignored and not turned into a name.
    EXPECT_EQ(Var("c")->GetDirtyEvent(), "") << "only a string names an event";
    EXPECT_EQ(Var("a")->GetEntity(), nullptr) << "an unknown GUID leaves the variable unregistered";
    EXPECT_EQ(Var("a")->GetName(), "");
    EXPECT_TRUE(Truth("a:value() == 0 and c:value() == ''"));
    EXPECT_TRUE(Truth("net_entity(1):value() == nil and net_bool(1):value() == false"));
    EXPECT_TRUE(Truth("same(net_bytearray(1):value(), {}) and net_hash(1):value() == 0"));
    EXPECT_TRUE(Truth("tostring(a):match('^net_float %(.+%)$') ~= nil"));
    // debug.getmetatable reaches the real metatable, which the registry keeps under the class
    // name. Plain getmetatable gives scripts just that name.
    EXPECT_TRUE(Truth("debug.getmetatable(a) == debug.getregistry().net_float and getmetatable(a) == 'net_float'"));

    // Collecting the userdata frees the variable (the sanitizers check the rest).
    Run("a, b, c = nil, nil, nil; collectgarbage('collect')");
}

}  // namespace
