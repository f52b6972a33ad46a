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
    EXPECT_TRUE(GetXmlAttributeShort(node, "big", s));
    EXPECT_EQ(s, 4464);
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

}  // namespace
