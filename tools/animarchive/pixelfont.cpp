// The sample's bitmap font: printable ASCII drawn from 5 x 7 pixel glyphs, each pixel three
// texels square, white with a dark rim so that the text reads over any ground. Small letters
// share the capitals' pictures.
#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>

#include "tools/animarchive/animarchive.h"

namespace animarchive {

namespace {

constexpr int kGlyphColumns = 5, kGlyphRows = 7, kScale = 3, kRim = 2;
constexpr int kCellWidth = kGlyphColumns * kScale + 2 * kRim, kCellHeight = kGlyphRows * kScale + 2 * kRim;
constexpr int kCellsAcross = 12;
constexpr uint16_t kTextureSize = 256;

using Glyph = std::array<const char*, kGlyphRows>;

const std::map<char, Glyph>& Glyphs() {
    static const std::map<char, Glyph> kGlyphs = {
        {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
        {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
        {'"', {".#.#.", ".#.#.", ".....", ".....", ".....", ".....", "....."}},
        {'#', {".#.#.", "#####", ".#.#.", ".#.#.", "#####", ".#.#.", "....."}},
        {'%', {"##..#", "##.#.", "..#..", "..#..", ".#.##", "#..##", "....."}},
        {'\'', {"..#..", "..#..", ".....", ".....", ".....", ".....", "....."}},
        {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
        {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
        {'*', {".....", "#.#.#", ".###.", "#####", ".###.", "#.#.#", "....."}},
        {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
        {',', {".....", ".....", ".....", ".....", "..##.", "..#..", ".#..."}},
        {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
        {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
        {'/', {"....#", "...#.", "...#.", "..#..", ".#...", ".#...", "#...."}},
        {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
        {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
        {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
        {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
        {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
        {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
        {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
        {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
        {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
        {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
        {';', {".....", ".##..", ".##..", ".....", ".##..", "..#..", ".#..."}},
        {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
        {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
        {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
        {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
        {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
        {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
        {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
        {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
        {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
        {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
        {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
        {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
        {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
        {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
        {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
        {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
        {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
        {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
        {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
        {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
        {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
        {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
        {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
        {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
        {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
        {'[', {".###.", ".#...", ".#...", ".#...", ".#...", ".#...", ".###."}},
        {']', {".###.", "...#.", "...#.", "...#.", "...#.", "...#.", ".###."}},
        {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
        {'|', {"..#..", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    };
    return kGlyphs;
}

// The glyph a character is drawn with; small letters take their capital's.
const Glyph* GlyphOf(char c) {
    const auto& glyphs = Glyphs();
    auto found = glyphs.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return found == glyphs.end() ? nullptr : &found->second;
}

// The cell of the texture holding the glyph of a capital or sign, in the map's order.
int CellOf(char c) {
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int cell = 0;
    for (const auto& [character, glyph] : Glyphs()) {
        if (character == key) return cell;
        ++cell;
    }
    return -1;
}

std::vector<uint8_t> FontTexture() {
    std::vector<uint8_t> texels(size_t(kTextureSize) * kTextureSize * 4, 0);
    // A font's glyph rectangles count their rows from the top of the picture, which the texture
    // holds as its last row (texture coordinate v 1).
    auto set = [&](int x, int y, uint8_t grey) {
        uint8_t* t = &texels[(size_t(kTextureSize - 1 - y) * kTextureSize + x) * 4];
        // The white core wins over a neighbour's rim.
        if (t[3] == 255 && t[0] >= grey) return;
        t[0] = t[1] = t[2] = grey;
        t[3] = 255;
    };
    int cell = 0;
    for (const auto& [character, glyph] : Glyphs()) {
        const int left = (cell % kCellsAcross) * kCellWidth, top = (cell / kCellsAcross) * kCellHeight;
        ++cell;
        for (int row = 0; row < kGlyphRows; ++row)
            for (int column = 0; column < kGlyphColumns; ++column) {
                if (glyph[row][column] != '#') continue;
                const int x0 = left + kRim + column * kScale, y0 = top + kRim + row * kScale;
                for (int y = y0 - kRim; y < y0 + kScale + kRim; ++y)
                    for (int x = x0 - kRim; x < x0 + kScale + kRim; ++x) set(x, y, 24);
            }
        for (int row = 0; row < kGlyphRows; ++row)
            for (int column = 0; column < kGlyphColumns; ++column) {
                if (glyph[row][column] != '#') continue;
                const int x0 = left + kRim + column * kScale, y0 = top + kRim + row * kScale;
                for (int y = y0; y < y0 + kScale; ++y)
                    for (int x = x0; x < x0 + kScale; ++x) set(x, y, 255);
            }
    }
    return EncodeRgbaImage(kTextureSize, kTextureSize, texels);
}

std::string FontXml() {
    auto attribute = [](const char* name, int value) {
        return std::string(" ") + name + "=\"" + std::to_string(value) + "\"";
    };
    std::string chars;
    int count = 0;
    for (int c = 32; c < 127; ++c) {
        if (!GlyphOf(static_cast<char>(c))) continue;
        const int cell = CellOf(static_cast<char>(c));
        chars += "    <char" + attribute("id", c) + attribute("x", (cell % kCellsAcross) * kCellWidth) +
                 attribute("y", (cell / kCellsAcross) * kCellHeight) + attribute("width", kCellWidth) +
                 attribute("height", kCellHeight) + attribute("xoffset", 0) + attribute("yoffset", 0) +
                 attribute("xadvance", kCellWidth - kRim) + " page=\"0\" chnl=\"15\"/>\n";
        ++count;
    }
    return "<?xml version=\"1.0\"?>\n<font>\n  <info face=\"gloam\"" + attribute("size", kCellHeight) +
           " outline=\"0\"/>\n  <common" + attribute("lineHeight", kCellHeight) +
           attribute("base", kCellHeight - kRim) + attribute("scaleW", kTextureSize) +
           attribute("scaleH", kTextureSize) +
           " pages=\"1\" packed=\"0\" redChnl=\"0\"/>\n  <pages><page id=\"0\" file=\"font.tex\"/></pages>\n"
           "  <chars" + attribute("count", count) + ">\n" + chars + "  </chars>\n</font>\n";
}

}  // namespace

std::vector<Member> PixelFontMembers() {
    const std::string xml = FontXml();
    return {{"font.fnt", std::vector<uint8_t>(xml.begin(), xml.end())}, {"font.tex", FontTexture()}};
}

}  // namespace animarchive
