/*
 * Turns a plain description of a bitmap font into zip bytes in memory, without touching the disk.
 * A test fills a FontSpec itself or takes one from BoxFont and alters it, then passes it to
 * Archive, which has Xml write the metrics and adds an encoded texture of one colour. Values go
 * into the XML unchecked, so inconsistent metrics reach the reader as given.
 */
#pragma once
// Bitmap font archives made at test time: a description of glyphs (solid boxes on a texture of
// one colour) written as "font.fnt" XML beside an optional "font.tex", zipped.
#include <cstdint>
#include <string>
#include <vector>

#include "support/zip_builder.h"
#include "tools/animarchive/animarchive.h"

namespace testfont {

struct GlyphSpec {
    uint32_t id;
    float x = 0, y = 0, width = 8, height = 10, xoffset = 1, yoffset = 4, xadvance = 10;
    int channel = 15;
    // When false, Xml leaves the xoffset attribute out altogether, which differs from writing it
    // as zero.
    bool writeXoffset = true;
};

struct KerningSpec {
    uint32_t first, second;
    int amount;
};

struct FontSpec {
    int lineHeight = 20, base = 16;
    float scaleW = 64, scaleH = 64;
    int packed = 0;
    int redChannel = 0;
    float outline = 0;
    std::vector<GlyphSpec> glyphs;
    std::vector<KerningSpec> kernings;
    bool texture = true;
    uint32_t textureColour = 0xFFFFFFFFu;  // 0xRRGGBBAA
};

// Printable ASCII as boxes 8 x 10 advancing 10 (the space 5, with no box), on a line of 20 with
// its base at 16; letters listed in missing are left out.
inline FontSpec BoxFont(const std::string& missing = "") {
    FontSpec spec;
    // Covers codes 32 to 126, so 95 glyphs when missing is empty. Each keeps x and y at 0, so the
    // boxes share one texture corner.
    for (uint32_t c = 32; c < 127; ++c) {
        if (missing.find(static_cast<char>(c)) != std::string::npos) continue;
        GlyphSpec g{c};
        if (c == ' ') g.width = g.height = 0, g.xadvance = 5;
        spec.glyphs.push_back(g);
    }
    return spec;
}

inline std::string Xml(const FontSpec& s) {
    std::string xml = "<?xml version=\"1.0\"?>\n<font>\n";
    // std::to_string gives floats six decimals, so an outline of 0 is written as "0.000000" while
    // integer fields stay whole.
    xml += "  <info face=\"box\" size=\"20\" outline=\"" + std::to_string(s.outline) + "\"/>\n";
    xml += "  <common lineHeight=\"" + std::to_string(s.lineHeight) + "\" base=\"" + std::to_string(s.base) +
           "\" scaleW=\"" + std::to_string(s.scaleW) + "\" scaleH=\"" + std::to_string(s.scaleH) + "\" pages=\"1\" packed=\"" +
           std::to_string(s.packed) + "\" redChnl=\"" + std::to_string(s.redChannel) + "\"/>\n";
    xml += "  <pages><page id=\"0\" file=\"font.tex\"/></pages>\n";
    xml += "  <chars count=\"" + std::to_string(s.glyphs.size()) + "\">\n";
    for (const GlyphSpec& g : s.glyphs) {
        xml += "    <char id=\"" + std::to_string(g.id) + "\" x=\"" + std::to_string(g.x) + "\" y=\"" +
               std::to_string(g.y) + "\" width=\"" + std::to_string(g.width) + "\" height=\"" +
               std::to_string(g.height) + "\"";
        if (g.writeXoffset) xml += " xoffset=\"" + std::to_string(g.xoffset) + "\"";
        xml += " yoffset=\"" + std::to_string(g.yoffset) + "\" xadvance=\"" + std::to_string(g.xadvance) +
               "\" page=\"0\" chnl=\"" + std::to_string(g.channel) + "\"/>\n";
    }
    xml += "  </chars>\n";
    // Without pairs the kernings element is absent, not empty.
    if (!s.kernings.empty()) {
        xml += "  <kernings>\n";
        for (const KerningSpec& k : s.kernings)
            xml += "    <kerning first=\"" + std::to_string(k.first) + "\" second=\"" + std::to_string(k.second) +
                   "\" amount=\"" + std::to_string(k.amount) + "\"/>\n";
        xml += "  </kernings>\n";
    }
    return xml + "</font>\n";
}

inline std::string Archive(const FontSpec& spec) {
    std::vector<testzip::Member> members = {{"font.fnt", Xml(spec)}};
    // Without the texture the XML still names font.tex as page 0, but the archive has no such
    // member.
    if (spec.texture) {
        // The casts drop fractions: a scaleW of 64.5 stays 64.500000 in the XML but gives a
        // texture 64 wide. Both sizes must fit in 16 bits.
        const std::vector<uint8_t> tex = animarchive::EncodeRgbaTexture(
            static_cast<uint16_t>(spec.scaleW), static_cast<uint16_t>(spec.scaleH), spec.textureColour);
        members.push_back({"font.tex", std::string(tex.begin(), tex.end())});
    }
    return testzip::ArchiveBytes(members);
}

}  // namespace testfont
