#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/test_support.h"
#include "transport/netid.h"

namespace {

TEST(NetID, ParsesTheTextForms) {
    struct Case {
        std::string text;
        int32_t kind;
        const char* storedText;
        const char* asText;
        uint64_t steamId;
    };
    const Case cases[] = {
        {"", NetID::NONE, "", "", 0},
        {"0", NetID::NONE, "", "", 0},
        {"76561198000000001", NetID::STEAM, "76561198000000001", "76561198000000001", 76561198000000001ull},
        {"12abc", NetID::STEAM, "12", "12", 12},
        {"P:someone", NetID::PSN, "someone", "P:someone", 0},
        {"X:" + std::string(31, 'x'), NetID::XB1, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         "X:xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 0},
        {"I:a", NetID::IOS, "a", "I:a", 0},
        {"R:000123", NetID::RAIL, "123", "R:123", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NetID id;
        ASSERT_TRUE(id.FromString(c.text.data(), c.text.size()));
        EXPECT_EQ(id.GetKind(), c.kind);
        EXPECT_STREQ(id.GetText(), c.storedText);
        EXPECT_EQ(id.ToString(), c.asText);
        EXPECT_EQ(id.GetSteamID(), c.steamId);
    }
}

TEST(NetID, RejectsMalformedTextAndKeepsTheValue) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"P:", "Error string decoding PSN Net ID"},
        {"X:" + std::string(32, 'x'), "Error string decoding XB1 Net ID"},
        {"I:", "Error string decoding IOS Net ID"},
        {"R:0", "Error string decoding Rail Net ID"},
        {"R:abc", "Error string decoding Rail Net ID"},
        {"Q:1", "Error string decoding unsupported Net ID type: 'Q'"},
        {"abc", "Error string decoding Steam Net ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::LogCapture log;
        NetID id;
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
    EXPECT_TRUE(a == b);
    NetID c;
    c.Assign(a);
    EXPECT_EQ(c.GetSteamID(), 7u);
    c.FromSteamID(0);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_TRUE(c != a);
}

}  // namespace
