#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/xmlutil.h"

namespace {

struct Doc {
    std::vector<char> text;
    rapidxml::xml_document<char> doc;
    bool ok;
    explicit Doc(const std::string& xml) : text(xml.begin(), xml.end()) {
        text.push_back('\0');
        ok = ParseXml(doc, text.data());
    }
};

TEST(XmlAttributes, TypedReaders) {
    Doc d(R"(<atlas hex="0x10" big="70000" f="2.5" name="font" na="x" octal="010"/>)");
    ASSERT_TRUE(d.ok);
    const rapidxml::xml_node<char>* node = d.doc.first_node("atlas");
    ASSERT_NE(node, nullptr);

    uint32_t u = 0;
    int32_t i = 7;
    int16_t s = 0;
    float f = 0;
    std::string text;
    EXPECT_TRUE(GetXmlAttributeUInt(node, "hex", u));
    EXPECT_EQ(u, 16u);
    EXPECT_TRUE(GetXmlAttributeInt(node, "hex", i));
    EXPECT_EQ(i, 0);
    EXPECT_FALSE(GetXmlAttributeShort(node, "big", s));  // beyond 16 bits
    EXPECT_EQ(s, 0);
    EXPECT_TRUE(GetXmlAttributeUInt(node, "octal", u));
    EXPECT_EQ(u, 8u);
    EXPECT_TRUE(GetXmlAttributeFloat(node, "f", f));
    EXPECT_EQ(f, 2.5f);
    EXPECT_TRUE(GetXmlAttributeString(node, "na", text));
    EXPECT_EQ(text, "x");                                  // "name", which comes first, has another length
    EXPECT_FALSE(GetXmlAttributeString(node, "n", text));  // a prefix matches nothing
    EXPECT_TRUE(GetXmlAttributeString(node, nullptr, text));
    EXPECT_EQ(text, "0x10");  // a null name reads the first attribute
    i = 7;
    EXPECT_FALSE(GetXmlAttributeInt(node, "missing", i));
    EXPECT_EQ(i, 7);
    EXPECT_FALSE(GetXmlAttributeInt(nullptr, "hex", i));
}

TEST(XmlAttributes, MalformedDocumentsFailCleanly) {
    const char* cases[] = {
        "<a>",
        "<a b=\"1></a>",
        "<a b=1/>",
        "<",
        "<a><!-- never closed",
        "<?xml version=\"1.0\"?><a x=\"&#xFFFFFFFFF;\"/>",
        "<a>\xFF\xFE</a",
    };
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        testsupport::LogCapture log;
        Doc d(xml);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.doc.first_node(), nullptr);
        ASSERT_FALSE(log.Lines().empty());
        EXPECT_EQ(log.Lines().front().level, LOG_LEVEL_ERROR);
    }
    // The document stays usable after a failed parse.
    std::vector<char> text{'<', 'o', 'k', '/', '>', '\0'};
    rapidxml::xml_document<char> doc;
    std::vector<char> bad{'<', 'x', '\0'};
    EXPECT_FALSE(ParseXml(doc, bad.data()));
    EXPECT_TRUE(ParseXml(doc, text.data()));
    EXPECT_NE(doc.first_node("ok"), nullptr);
}

// Numbers out of the output's range, not finite, or missing fail the read and leave the output
// as it was, like a missing attribute.
TEST(XmlAttributes, NumbersOutsideTheTypeFailTheRead) {
    enum Kind { kShort, kInt, kUInt, kFloat };
    const struct {
        const char* value;
        Kind kind;
        bool ok;
        double expect;
    } cases[] = {
        {"70000", kShort, false, 0},
        {"-32768", kShort, true, -32768},
        {"32767", kShort, true, 32767},
        {"32768", kShort, false, 0},
        {"99999999999", kInt, false, 0},
        {"-2147483648", kInt, true, -2147483648.0},
        {"2147483648", kInt, false, 0},
        {"99999999999999999999999", kInt, false, 0},
        {"12abc", kInt, true, 12},  // the leading number, as before
        {"abc", kInt, false, 0},
        {"", kInt, false, 0},
        {"-1", kUInt, false, 0},
        {" -0x1", kUInt, false, 0},
        {"4294967295", kUInt, true, 4294967295.0},
        {"0xFFFFFFFF", kUInt, true, 4294967295.0},
        {"4294967296", kUInt, false, 0},
        {"0x100000000", kUInt, false, 0},
        {"1e999", kFloat, false, 0},
        {"-1e999", kFloat, false, 0},
        {"1e39", kFloat, false, 0},  // finite as a double, not as a float
        {"nan", kFloat, false, 0},
        {"inf", kFloat, false, 0},
        {"x", kFloat, false, 0},
        {"1e-50", kFloat, true, 0},
        {"-2.5e3", kFloat, true, -2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Doc d(std::string("<a v=\"") + c.value + "\"/>");
        ASSERT_TRUE(d.ok);
        const rapidxml::xml_node<char>* node = d.doc.first_node();
        double got = 7;
        bool ok = false;
        // Reads through one typed reader into a variable that starts at 7.
        auto read = [&](auto reader, auto initial) {
            decltype(initial) value = initial;
            ok = reader(node, "v", value);
            got = value;
        };
        switch (c.kind) {
            case kShort:
                read(GetXmlAttributeShort, int16_t{7});
                break;
            case kInt:
                read(GetXmlAttributeInt, int32_t{7});
                break;
            case kUInt:
                read(GetXmlAttributeUInt, uint32_t{7});
                break;
            case kFloat:
                read(GetXmlAttributeFloat, 7.0f);
                break;
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(got, c.ok ? c.expect : 7);
    }
}

// Every element level costs the parser a call: nesting beyond the limit is refused before
// parsing, whatever hides the tags the parser would see.
TEST(XmlDocuments, NestingDeeperThanTheLimitIsRefused) {
    auto nested = [](int levels, const std::string& open) {
        std::string xml;
        for (int i = 0; i < levels; ++i) xml += open;
        for (int i = 0; i < levels; ++i) xml += "</a>";
        return xml;
    };
    const struct {
        std::string xml;
        bool ok;
    } cases[] = {
        {nested(kMaxXmlDepth, "<a>"), true},
        {nested(kMaxXmlDepth + 1, "<a>"), false},
        {nested(100000, "<a>"), false},
        {nested(100000, "<a x='>'>"), false},  // a '>' inside a value ends no tag
        {"<r>" + std::string(100000, ' ') + std::string(2 * kMaxXmlDepth, 'x') + "</r>", true},
        {"<r>" + nested(kMaxXmlDepth, "<a/><a>") + "</r>", false},
        {"<r><!-- " + nested(1000, "<a>") + " -->" + "<![CDATA[" + nested(1000, "<a>") + "]]></r>", true},
        {"<?xml version=\"1.0\"?><!DOCTYPE r><r>" + std::string(10000, '<') + "</r>", false},
        {std::string(100000, '<'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 40));
        testsupport::LogCapture log;
        Doc d(c.xml);
        EXPECT_EQ(d.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(d.doc.first_node(), nullptr);
        }
    }
    // Siblings do not add up: a long flat document parses.
    std::string flat = "<r>";
    for (int i = 0; i < 10000; ++i) flat += "<a/><b></b>";
    EXPECT_TRUE(Doc(flat + "</r>").ok);
}

}  // namespace
