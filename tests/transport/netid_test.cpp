/*
 * Checks how a NetID moves between its text, its bits in a stream and Lua values, and that input
 * it refuses leaves the old value whole. The tables of good input compare the kind, the stored
 * text, the full text and the Steam id, or write the bits and read them back into a second object.
 * The tables of bad input first give the object a value, then expect a false result, a logged
 * message and that same value. The Steam id is a field of its own that equality ignores, so it is
 * checked separately where it matters.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <string>

#include "support/bit_strings.h"
#include "support/test_support.h"
#include "transport/bitstream.h"
#include "transport/netid.h"

using RakNet::BitStream;
using testsupport::Bits;
using testsupport::Field;

namespace {

// Passes pointer and size, so a zero byte inside the text reaches the parser. A failed parse is
// reported with its text, and the id is still returned for the caller's own checks.
NetID Parsed(const std::string& text) {
    NetID id;
    EXPECT_TRUE(id.FromString(text.data(), text.size())) << text;
    return id;
}

TEST(NetID, ParsesTheTextForms) {
    struct Case {
        std::string text;
        int32_t kind;
        const char* storedText;
        const char* asText;
        uint64_t steamId;
    };
    // The stored text lacks the platform's prefix and ToString puts it back. Rail ids go through a
    // number, which is why "R:007" comes back as "R:7". The limits are here too: UINT64_MAX for
    // numbers and 31 characters for a platform text. The Steam id stays 0 for other kinds because
    // each object starts fresh.
    const Case cases[] = {
        {"", NetID::NONE, "", "", 0},
        {"0", NetID::NONE, "", "", 0},
        {"76561198000000001", NetID::STEAM, "76561198000000001", "76561198000000001", 76561198000000001ull},
        {"18446744073709551615", NetID::STEAM, "18446744073709551615", "18446744073709551615", UINT64_MAX},
        {"P:someone", NetID::PSN, "someone", "P:someone", 0},
        {"X:" + std::string(31, 'x'), NetID::XB1, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         "X:xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 0},
        {"I:a", NetID::IOS, "a", "I:a", 0},
        {"R:007", NetID::RAIL, "7", "R:7", 0},
        // Numbers are the digits they start with: a note after them is left out.
        {"12345abc", NetID::STEAM, "12345", "12345", 12345},
        {"123 griefer", NetID::STEAM, "123", "123", 123},
        {std::string("12\0", 3), NetID::STEAM, "12", "12", 12},
        {"R:12x", NetID::RAIL, "12", "R:12", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const NetID id = Parsed(c.text);
        EXPECT_EQ(id.GetKind(), c.kind);
        EXPECT_STREQ(id.GetText(), c.storedText);
        EXPECT_EQ(id.ToString(), c.asText);
        EXPECT_EQ(id.GetSteamID(), c.steamId);
    }
}

// A number starts with a digit (no blank, no sign) and fits 64 bits (a longer one is refused,
// not cut to the largest); platform texts hold no zero byte (it would end the stored text early,
// so two different ids would compare equal and the text form would not parse back).
TEST(NetID, RejectsMalformedTextAndKeepsTheValue) {
    struct Case {
        std::string text;
        const char* message;
    };
    // Several entries lie one step past a form that is accepted: 32 characters instead of 31,
    // 18446744073709551616 instead of UINT64_MAX, and "00", which is an error although "0" alone
    // means no id. The texts with a zero byte need their length given, or std::string would stop
    // at that byte.
    const Case cases[] = {
        {"P:", "Error string decoding PSN Net ID"},
        {"X:" + std::string(32, 'x'), "Error string decoding XB1 Net ID"},
        {"I:", "Error string decoding IOS Net ID"},
        {std::string("P:ab\0cd", 7), "Error string decoding PSN Net ID"},
        {std::string("X:\0", 3), "Error string decoding XB1 Net ID"},
        {"R:0", "Error string decoding Rail Net ID"},
        {"R:abc", "Error string decoding Rail Net ID"},
        {"R:18446744073709551616", "Error string decoding Rail Net ID"},
        {"Q:1", "Error string decoding unsupported Net ID type: 'Q'"},
        {"abc", "Error string decoding Steam Net ID"},
        {"00", "Error string decoding Steam Net ID"},
        {"+5", "Error string decoding Steam Net ID"},
        {"-1", "Error string decoding Steam Net ID"},
        {" 12", "Error string decoding Steam Net ID"},
        {"18446744073709551616", "Error string decoding Steam Net ID"},
        {"18446744073709551616abc", "Error string decoding Steam Net ID"},
        {"99999999999999999999999", "Error string decoding Steam Net ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new capture for each case, so a message logged by an earlier one cannot satisfy the
        // check.
        testsupport::LogCapture log;
        NetID id;
        // Starts from a value that is not empty; otherwise a parser that cleared the id on failure
        // would look the same as one that kept it.
        id.SetSteamID(42);
        EXPECT_FALSE(id.FromString(c.text.data(), c.text.size()));
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(id.ToString(), "42");
        EXPECT_EQ(id.GetSteamID(), 42u);
    }
}

TEST(NetID, EqualityIgnoresTheSteamIdAndOtherKindsKeepIt) {
    NetID a, b;
    a.SetSteamID(7);
    ASSERT_TRUE(a.FromString("P:name", 6));
    EXPECT_EQ(a.GetSteamID(), 7u);  // parsing another kind leaves it
    ASSERT_TRUE(b.FromString("P:name", 6));
    // The Steam ids differ here, 7 in a and 0 in b, yet the two compare equal.
    EXPECT_TRUE(a == b);
    NetID c;
    // Assign copies the Steam id as well, even though equality would not notice if it were lost.
    c.Assign(a);
    EXPECT_EQ(c.GetSteamID(), 7u);
    c.FromSteamID(0);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_TRUE(c != a);
}

TEST(NetID, WritesTheGoldenBitForms) {
    struct Case {
        std::string text;
        std::string bits;
    };
    // Three bits of kind come first. A number follows directly as 64 bits, so "R:12" takes 67. A
    // text has a 16-bit length and then five zero bits, which bring 3 + 16 = 19 up to 24, so its
    // characters start on a whole byte; "X:ab" takes 24 + 16 = 40 bits.
    const Case cases[] = {
        {"", "000"},
        {"76561198000000001", "001" + Field(76561198000000001ull, 64)},
        {"R:12", "011" + Field(12, 64)},
        {"X:ab", "100" + Field(2, 16) + "00000" + Field('a', 8) + Field('b', 8)},
        {"P:z", "010" + Field(1, 16) + "00000" + Field('z', 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const NetID id = Parsed(c.text);
        BitStream out;
        id.Serialize(out);
        EXPECT_EQ(Bits(out), c.bits);
        NetID back;
        // The target already holds an id, so reading has to replace it, also when the stream says
        // there is none.
        back.SetSteamID(99);
        ASSERT_TRUE(back.Deserialize(out));
        EXPECT_EQ(back, id);
        EXPECT_EQ(back.ToString(), id.ToString());
        // Reading must use up exactly what was written, or whatever follows an id in a stream
        // would be read from the wrong place.
        EXPECT_EQ(out.GetNumberOfUnreadBits(), 0u);
    }
}

TEST(NetID, RefusesMalformedStreamsAndKeepsTheValue) {
    // Builds a text id's bits by hand, because Serialize starts from a parsed id and the parser
    // refuses these texts. The length is always the true one, also above the limit or with a zero
    // byte inside; unsigned char keeps bytes above 127 from turning negative.
    auto platformText = [](unsigned kind, const std::string& text) {
        return Field(kind, 3) + Field(text.size(), 16) + "00000" + [&] {
            std::string bits;
            for (unsigned char ch : text) bits += Field(ch, 8);
            return bits;
        }();
    };
    struct Case {
        const char* name;
        std::string bits;
        const char* message;
    };
    // The cut XB1 text announces three characters but keeps 3 + 16 + 5 + 8 = 32 bits, so only the
    // first is there. Kinds 6 and 7 are refused for the kind itself, with or without bits behind
    // it.
    const Case cases[] = {
        {"no kind", "01", "Error deserializing Net ID type"},
        {"steam zero", "001" + Field(0, 64), "Error deserializing Steam Net ID"},
        {"steam cut", "001" + Field(5, 40), "Error deserializing Steam Net ID"},
        {"rail zero", "011" + Field(0, 64), "Error deserializing Rail Net ID"},
        {"psn empty", platformText(2, ""), "Error deserializing PSN Net ID"},
        {"xb1 32 characters", platformText(4, std::string(32, 'x')), "Error deserializing XB1 Net ID"},
        {"ios 40 characters", platformText(5, std::string(40, 'i')), "Error deserializing IOS Net ID"},
        {"psn zero byte", platformText(2, std::string("a\0b", 3)), "Error deserializing PSN Net ID"},
        {"xb1 cut text", platformText(4, "abc").substr(0, 3 + 16 + 5 + 8), "Error deserializing XB1 Net ID"},
        {"kind 6", "110", "Error deserializing unsupported Net ID type: 6"},
        {"kind 7", "111" + Field(1, 64), "Error deserializing unsupported Net ID type: 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        BitStream in;
        testsupport::Fill(in, c.bits);
        NetID id;
        // Sets both parts of the value, since parsing the platform text leaves the Steam id alone;
        // a failed read must keep the two of them.
        id.SetSteamID(5);
        ASSERT_TRUE(id.FromString("P:kept", 6));
        EXPECT_FALSE(id.Deserialize(in));
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(id.ToString(), "P:kept");
        EXPECT_EQ(id.GetSteamID(), 5u);
    }
}

TEST(NetID, TakesAndGivesScriptValues) {
    lua_State* L = luaL_newstate();
    lua_pushstring(L, "X:gamer");
    lua_pushnumber(L, 12345);
    // The length of 7 keeps the zero byte and "cd" in the Lua string. FromString refuses these
    // same bytes, while FromLuaArg takes only what stands before the zero.
    lua_pushlstring(L, "P:ab\0cd", 7);
    NetID id;
    ASSERT_TRUE(id.FromLuaArg(L, 1));
    EXPECT_EQ(id.ToString(), "X:gamer");
    ASSERT_TRUE(id.FromLuaArg(L, 2));  // a number converts to its text
    EXPECT_EQ(id.GetSteamID(), 12345u);
    ASSERT_TRUE(id.FromLuaArg(L, 3));  // the text ends at the zero byte
    EXPECT_EQ(id.ToString(), "P:ab");
    id.PushToLua(L);
    EXPECT_STREQ(lua_tostring(L, -1), "P:ab");
    // An empty id is pushed as an empty string, not as nil.
    NetID().PushToLua(L);
    EXPECT_STREQ(lua_tostring(L, -1), "");

    // A table is neither string nor number: a script error, the value unchanged.
    lua_pushlightuserdata(L, &id);
    // A lambda can become a Lua C function only if it captures nothing, so the id's address
    // travels as upvalue 1. The call goes through lua_pcall because a Lua error outside a
    // protected call would end the program.
    lua_pushcclosure(
        L,
        [](lua_State* state) {
            static_cast<NetID*>(lua_touserdata(state, lua_upvalueindex(1)))->FromLuaArg(state, 1);
            return 0;
        },
        1);
    lua_newtable(L);
    EXPECT_NE(lua_pcall(L, 1, 0, 0), 0);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("string expected, got table"), std::string::npos);
    EXPECT_EQ(id.ToString(), "P:ab");
    lua_close(L);
}

}  // namespace
