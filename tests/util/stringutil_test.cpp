/*
 * Pins down the string helpers, mostly with tables of input and expected output: UTF-8 encoding,
 * stepping and slicing, case mapping, UTF-16 conversion, splitting, replacing, number and hex
 * text, JSON debug text and line reading. Many cases are malformed or extreme input, for which the
 * helpers still have to give a defined result. The UTF-8 stepping functions take and return byte
 * offsets while Utf8Sub takes character indexes, so the two kinds of number cannot be mixed.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "util/stringutil.h"

namespace {

// Takes ints because a value such as 0xC3 does not fit a signed char and would be rejected as
// narrowing in a braced list; the cast makes one byte of each.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

TEST(Utf8, CodepointToUtf8) {
    struct Case {
        uint32_t cp;
        std::string bytes;
        // Counts the terminator too: 0x20AC takes three bytes and gives 4.
        int result;
    };
    const Case cases[] = {
        {0x41, "A", 2},
        {0xE9, Bytes({0xC3, 0xA9}), 3},
        {0x20AC, Bytes({0xE2, 0x82, 0xAC}), 4},
        {0x1F600, Bytes({0xF0, 0x9F, 0x98, 0x80}), 5},
        {0x10FFFF, Bytes({0xF4, 0x8F, 0xBF, 0xBF}), 5},
        // No valid UTF-8 form: written as U+FFFD rather than as invalid bytes.
        {0xD800, Bytes({0xEF, 0xBF, 0xBD}), 4},
        {0xDFFF, Bytes({0xEF, 0xBF, 0xBD}), 4},
        {0x110000, Bytes({0xEF, 0xBF, 0xBD}), 4},
        {0xFFFFFFFF, Bytes({0xEF, 0xBF, 0xBD}), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        char out[8];
        // The fill value differs from zero, so bytes the function clears can be told from bytes it
        // leaves alone.
        std::memset(out, 0x55, sizeof out);
        EXPECT_EQ(CodepointToUtf8(c.cp, out, 8), c.result);
        EXPECT_EQ(std::string(out), c.bytes);
        EXPECT_EQ(out[5], 0x55);  // only 5 bytes are cleared
    }
    // Three bytes and a terminator would fit here, yet the call is refused with -1: a buffer of 4
    // is too small whatever the code point needs, and its first byte stays as it was.
    char small[4] = {1, 2, 3, 4};
    EXPECT_EQ(CodepointToUtf8(0x20AC, small, 4), -1);
    EXPECT_EQ(small[0], 1);
}

TEST(Utf8, StepsLengthAndMalformedInput) {
    const std::string text = "h\xC3\xA9llo\xE2\x82\xAC";  // h é l l o €
    // The characters start at bytes 0, 1, 3, 4, 5 and 6, with the terminator at 9. Stepping from 1
    // therefore skips the two bytes of é to 3, and stepping back from 9 crosses the three bytes of
    // € to 6.
    EXPECT_EQ(Util::utf8_scan_len(text.c_str()), 6);
    EXPECT_EQ(Utf8NextChar(text.c_str(), 1), 3);
    EXPECT_EQ(Utf8NextChar(text.c_str(), 6), 9);
    EXPECT_EQ(Utf8NextChar(text.c_str(), 9), 9);  // at the terminator
    EXPECT_EQ(Utf8PrevChar(text.c_str(), 9), 6);
    EXPECT_EQ(Utf8PrevChar(text.c_str(), 3), 1);
    EXPECT_EQ(Utf8PrevChar(text.c_str(), 0), 0);

    // A lead byte whose continuation bytes are cut off by the terminator or by ASCII: each
    // byte then counts on its own, and nothing is read past the terminator.
    const std::string truncated = "a\xE2\x82";
    EXPECT_EQ(Utf8NextChar(truncated.c_str(), 1), 2);
    EXPECT_EQ(Util::utf8_scan_len(truncated.c_str()), 3);
    EXPECT_EQ(Utf8PrevChar(truncated.c_str(), 3), 2);
    const std::string broken = "\xC3x\xFF\x80";
    EXPECT_EQ(Util::utf8_scan_len(broken.c_str()), 4);
    EXPECT_EQ(Utf8Sub(broken.c_str(), 1, 1), "x");
    // Each stray byte counts as one character, so this text has three and -2 to -1 selects the
    // last two, copied unchanged.
    EXPECT_EQ(Utf8Sub(truncated.c_str(), -2, -1), "\xE2\x82");
}

TEST(Utf8, SubByCharacterIndex) {
    const char* hello = "h\xC3\xA9llo";
    // Both ends are inclusive and negative indexes count from the end, so with five characters -3
    // to -1 means 2 to 4. A first index before the start is moved to 0 (-10 to 1 gives two
    // characters), but a last index before the start gives an empty result.
    struct Case {
        int first, last;
        const char* expected;
    };
    const Case cases[] = {
        {1, 3, "\xC3\xA9ll"},
        {-3, -1, "llo"},
        {0, -2, "h\xC3\xA9ll"},
        {0, -1, hello},
        {0, 100, hello},
        {4, 4, "o"},
        {5, 9, ""},
        {3, 1, ""},
        {-1, -3, ""},
        {-10, 1, "h\xC3\xA9"},
        {-2, 1, ""},
        {2, -10, ""},
        {-1, -1, "o"},
        {0, -6, ""},
        {100, -1, ""},
        // The extremes of int, where negating or adding one overflows.
        {0, INT_MIN, ""},
        {INT_MIN, INT_MIN, ""},
        {INT_MIN, -1, hello},
        {INT_MIN, INT_MAX, hello},
        {0, INT_MAX, hello},
        {INT_MAX, INT_MAX, ""},
        {INT_MAX, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "," << c.last);
        EXPECT_EQ(Utf8Sub(hello, c.first, c.last), c.expected);
    }
    EXPECT_EQ(Utf8Sub("", 0, -1), "");
}

TEST(Utf8, Latin1CaseMapping) {
    // Upper and lower case of these letters differ by 0x20 in the second byte: A0 becomes 80. The
    // sign ÷ (B7) has to be excepted, since the same step would turn it into × (97); ß has no
    // partner here and stays too.
    EXPECT_EQ(Utf8ToUpper("stra\xC3\x9F"
                          "e \xC3\xA0\xC3\xBE\xC3\xB7"),
              "STRA\xC3\x9F"
              "E \xC3\x80\xC3\x9E\xC3\xB7");
    EXPECT_EQ(Utf8ToLower("ABC \xC3\x80\xC3\x9E\xC3\x97\xE2\x82\xAC"), "abc \xC3\xA0\xC3\xBE\xC3\x97\xE2\x82\xAC");
    EXPECT_EQ(Utf8ToUpper("\xC3"), "\xC3");  // a lone lead byte at the end is copied
    EXPECT_EQ(ToLower("MiXeD 123"), "mixed 123");
}

TEST(Utf8, WideConversionRoundTrips) {
    const std::string text = "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    // The last character lies beyond U+FFFF, so its four UTF-8 bytes become a surrogate pair, two
    // char16_t units, and must be joined again on the way back.
    const std::u16string wide = Utf8StringToWide(text);
    EXPECT_EQ(wide, u"h\u00e9 \u20ac \U0001F600");
    EXPECT_EQ(WideStringToUtf8(wide), text);

    char16_t buffer[4];
    // The result includes the terminator, so "abc" exactly fills four units. Zero means that the
    // text did not fit.
    EXPECT_EQ(Utf8ToWide("abc", buffer, 4), 4);
    EXPECT_EQ(Utf8ToWide("abcd", buffer, 4), 0);  // no room for the terminator
    char narrow[4];
    EXPECT_EQ(WideToUtf8(u"\u20ac", narrow, 4), 4);
    EXPECT_EQ(WideToUtf8(u"\u20ac", narrow, 3), 0);
    // Malformed input on either side becomes U+FFFD, never invalid output.
    EXPECT_EQ(Utf8StringToWide("a\xFF"
                               "b"),
              u"a\uFFFDb");
    EXPECT_EQ(Utf8StringToWide("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
    // 0xD800 opens a surrogate pair that 'y' cannot complete; only the surrogate is replaced, and
    // 'y' is kept.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(WideStringToUtf8(lone), "x\xEF\xBF\xBDy");
}

TEST(Strings, SplitByChar) {
    // A text without the separator yields no piece at all, not itself as one piece: "a" gives
    // nothing, while "a," gives "a" and an empty piece.
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a,b", {"a", "b"}}, {"a,", {"a", ""}}, {"a", {}}, {"", {}}, {",a,,b", {"", "a", "", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The pieces are appended to what the vector already holds, and the returned number is its
        // whole size: 3 for "a,b".
        std::vector<std::string> out{"kept"};
        EXPECT_EQ(SplitByChar(c.text, ',', out), c.pieces.size() + 1);
        out.erase(out.begin());
        EXPECT_EQ(out, c.pieces);
    }
}

TEST(Strings, SplitString) {
    std::vector<std::string> out;
    // The last argument decides whether the empty piece between the two dashes is kept: two pieces
    // without it, three with it.
    EXPECT_EQ(SplitString("a--b", "-", out, false), 2u);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
    out.clear();
    EXPECT_EQ(SplitString("a--b", "-", out, true), 3u);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b"}));
    out.clear();
    SplitString("x::y::", "::", out, true);
    EXPECT_EQ(out, (std::vector<std::string>{"x", "y", ""}));
    out.clear();
    // An empty separator splits nothing, and the whole text comes back as one piece.
    SplitString("whole", "", out, false);
    EXPECT_EQ(out, (std::vector<std::string>{"whole"}));
}

TEST(Strings, ReplaceAllAndNumbers) {
    std::string s = "aaa";
    ReplaceAll(s, "a", "aa");  // searching goes on after the inserted text
    EXPECT_EQ(s, "aaaaaa");
    // An empty search text would match at every position, so it has to leave the string alone.
    ReplaceAll(s, "", "x");
    EXPECT_EQ(s, "aaaaaa");
    std::string path = "a\\b\\c";
    ReplaceAll(path, "\\", "/");
    EXPECT_EQ(path, "a/b/c");

    EXPECT_EQ(IntToString(-42), "-42");
    EXPECT_EQ(UIntToString(4294967295u), "4294967295");
    EXPECT_EQ(UInt64ToString(18446744073709551615ull), "18446744073709551615");
    // Reading stops at the first character that is not a digit. A number too large for 64 bits
    // gives the maximum instead of wrapping around.
    EXPECT_EQ(StringToUInt64("76561198000000000xyz"), 76561198000000000ull);
    EXPECT_EQ(StringToUInt64("abc"), 0u);
    EXPECT_EQ(StringToUInt64("99999999999999999999999"), UINT64_MAX);
    EXPECT_EQ(StringToUInt64OrZero(nullptr), 0u);
    EXPECT_EQ(StringToUInt64OrZero("12"), 12u);
}

TEST(Json, DebugText) {
    const char* json = R"({"cpu":{"cores":8,"name":"x"},"list":[1,2.5],"on":true,"off":false,"none":null})";
    // Names are padded to one width after an indent of two spaces per level. Array elements take a
    // line each, and only the first shares its line with the name.
    const std::string expected =
        "\n"
        "  cpu                       \n"
        "    cores                     8\n"
        "    name                      x\n"
        "  list                      1\n"
        "2.5\n"
        "  on                        True\n"
        "  off                       False\n"
        "  none                      Null\n";
    EXPECT_EQ(JsonToDebugText(json), expected);
    EXPECT_EQ(JsonToDebugText("{not json"), "");
    EXPECT_EQ(JsonToDebugText(nullptr), "");
}

TEST(StringUtil, ParseUInt64ExactTakesDigitsOnlyAndNothingBeyond64Bits) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"", false, 0},
        {"12a", false, 0},
        {" 1", false, 0},
        {"+1", false, 0},
        {"-1", false, 0},
    };
    for (const Case& c : cases) {
        // 99 is none of the expected values, so it shows that a failed parse leaves the output
        // untouched.
        uint64_t value = 99;
        EXPECT_EQ(ParseUInt64Exact(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 99u) << c.text;
    }
}

TEST(StringUtil, ParseUInt64PrefixTakesTheLeadingDigits) {
    // Unlike the exact form, a text without leading digits succeeds with 0, even "" or "-1". Only
    // a number beyond 64 bits fails.
    const struct {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"12a", true, 12},  {"", true, 0},          {" 12", true, 0}, {"-1", true, 0},
        {"+5", true, 0},    {"007x", true, 7},      {"18446744073709551615 ", true, UINT64_MAX},
        {"18446744073709551616", false, 0},         {"99999999999999999999999z", false, 0},
    };
    for (const auto& c : cases) {
        uint64_t value = 99;
        EXPECT_EQ(ParseUInt64Prefix(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 99u) << c.text;
    }
}

TEST(StringUtil, HexFormsAndLinesWithoutCarriageReturns) {
    EXPECT_EQ(FormatHex64(255), "00000000000000FF");
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(FormatHexBytes(bytes, 3), "00AB7F");
    EXPECT_EQ(FormatHexBytes(bytes, 0), "");
    std::istringstream in("one\r\n\ntwo\r\r\nlast");
    std::string line;
    // One carriage return is removed per line, so "two\r\r\n" keeps its first. The last line
    // counts although no newline ends it; the read after it fails.
    const char* expected[] = {"one", "", "two\r", "last"};
    for (const char* e : expected) {
        ASSERT_TRUE(GetLineStripCR(in, line));
        EXPECT_EQ(line, e);
    }
    EXPECT_FALSE(GetLineStripCR(in, line));
}

}  // namespace
