// XML descriptions (texture atlases, bitmap fonts, layer atlases; mods ship their own). Input: the
// document text.
// Promises: no parsed document is deeper than the nesting limit; every attribute reads through
// every typed reader, which writes its output only when it succeeds, and a float read is finite.
#include <cmath>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "util/xmlutil.h"

namespace {

void ReadAttributes(const rapidxml::xml_node<char>* node, const char* name) {
    int16_t s = 7;
    if (!GetXmlAttributeShort(node, name, s)) FUZZ_CHECK(s == 7);
    int32_t i = 7;
    if (!GetXmlAttributeInt(node, name, i)) FUZZ_CHECK(i == 7);
    uint32_t u = 7;
    if (!GetXmlAttributeUInt(node, name, u)) FUZZ_CHECK(u == 7);
    float f = 7;
    if (GetXmlAttributeFloat(node, name, f)) {
        FUZZ_CHECK(std::isfinite(f));
    } else {
        FUZZ_CHECK(f == 7);
    }
    std::string text;
    GetXmlAttributeString(node, name, text);
}

template <int Flags>
void ParseAndWalk(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    rapidxml::xml_document<char> doc;
    if (!ParseXml<Flags>(doc, text.data())) return;
    // Depth first without recursion: (node, depth).
    std::vector<std::pair<const rapidxml::xml_node<char>*, int>> pending{{&doc, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        FUZZ_CHECK(depth <= kMaxXmlDepth);
        ReadAttributes(node, nullptr);
        for (auto* a = node->first_attribute(); a; a = a->next_attribute())
            ReadAttributes(node, std::string(a->name(), a->name_size()).c_str());
        for (auto* child = node->first_node(); child; child = child->next_sibling())
            pending.emplace_back(child, child->type() == rapidxml::node_element ? depth + 1 : depth);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseAndWalk<0>(data, size);
    ParseAndWalk<rapidxml::parse_no_string_terminators>(data, size);
    return 0;
}
