/*
 * Loads a bitmap font from a zip archive holding an XML description and a texture, and looks up
 * its glyphs and kerning pairs. Load reads the file and passes it to LoadFromMemory, which makes
 * the texture and hands the text to ParseDescription. Glyphs and kernings are kept in sorted
 * vectors for binary search; IndexKernings must run after the last kerning is stored and before
 * SearchKerning is used. The texture is released apart from the rest, since that takes the texture
 * manager.
 */
#include "renderlib/bitmapfont.h"

#include <algorithm>

#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "systemlib/datafileread.h"
#include "systemlib/logger.h"
#include "util/xmlutil.h"
#include "util/ziputil.h"

namespace {

using XmlNode = rapidxml::xml_node<char>;

// Reads the member whole, refusing one that declares more than the font's bound. False when it
// is missing or unreadable.
bool ReadMember(unzFile archive, const char* name, std::vector<uint8_t>& bytes) {
    if (unzLocateFile(archive, name, 1) != UNZ_OK) return false;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    // Checked on the declared size, before the entry is unpacked into memory.
    if (info.uncompressed_size > BitmapFont::kMaxMemberSize) return false;
    return ReadUnzipEntry(archive, name, bytes);
}

// The reader's result is ignored: the fallback stands wherever the reader leaves value untouched.
template <typename T>
T ReadOr(bool (*read)(const XmlNode*, const char*, T&), const XmlNode* node, const char* name, T fallback) {
    T value = fallback;
    read(node, name, value);
    return value;
}

}  // namespace

bool BitmapFont::Load(Renderer* renderer, const char* fileName) {
    mFileName = fileName ? fileName : "";
    std::vector<uint8_t> bytes;
    if (!ReadDataFile(mFileName, bytes)) return false;
    return LoadFromMemory(renderer, mFileName.c_str(), bytes.data(), bytes.size());
}

bool BitmapFont::LoadFromMemory(Renderer* renderer, const char* fileName, const uint8_t* bytes, size_t size) {
    mFileName = fileName ? fileName : "";
    unzFile archive = OpenMemoryArchive(bytes, size);
    std::vector<uint8_t> xml;
    if (!archive || !ReadMember(archive, "font.fnt", xml)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Font %s missing xml file", mFileName.c_str());
        if (archive) unzClose(archive);
        return false;
    }
    std::vector<uint8_t> texture;
    const bool hasTexture = ReadMember(archive, "font.tex", texture);
    unzClose(archive);
    // A missing texture does not fail the font. The texture is made before the description is
    // parsed, so a font that fails to parse can still hold one until ReleaseTexture.
    if (hasTexture && renderer && !texture.empty())
        mTexture = renderer->CreateTextureFromMemory(static_cast<uint32_t>(texture.size()), texture.data(),
                                                     mFileName.c_str(), nullptr);
    // Tested before the terminator is added, after which the vector is never empty.
    if (xml.empty()) return false;
    xml.push_back(0);
    return ParseDescription(reinterpret_cast<char*>(xml.data()));
}

bool BitmapFont::ParseDescription(char* text) {
    rapidxml::xml_document<char> doc;
    if (!ParseXml(doc, text)) return false;
    const XmlNode* font = doc.first_node("font");
    if (!font) return false;
    const XmlNode* common = font->first_node("common");
    const XmlNode* chars = font->first_node("chars");
    // The pages node must be there, though nothing is read from it.
    if (!common || !font->first_node("pages") || !chars) return false;
    if (const XmlNode* info = font->first_node("info")) GetXmlAttributeFloat(info, "outline", mOutline);

    int16_t lineHeight = 0, base = 0, packed = 0;
    if (!GetXmlAttributeShort(common, "lineHeight", lineHeight) || !GetXmlAttributeShort(common, "base", base) ||
        !GetXmlAttributeFloat(common, "scaleW", mScaleWidth) || !GetXmlAttributeFloat(common, "scaleH", mScaleHeight) ||
        !GetXmlAttributeShort(common, "packed", packed))
        return false;
    mLineHeight = static_cast<uint16_t>(lineHeight);
    mBase = static_cast<uint16_t>(base);
    // Packing decides first: a packed font takes its mode from the outline, read above, and
    // redChnl counts only in an unpacked one.
    if (packed != 0)
        mMode = mOutline > 0.0f ? kModePackedOutline : kModePacked;
    else
        mMode = ReadOr(GetXmlAttributeInt, common, "redChnl", 0) == 2 ? kModeRedChannel : kModePlain;
    mAdvanceAdjust = 0.0f;
    mColourFlag = true;

    for (const XmlNode* c = chars->first_node("char"); c; c = c->next_sibling("char")) {
        uint32_t id = 0;
        // A character without an id cannot be looked up, so it is skipped and the rest still load.
        if (!GetXmlAttributeUInt(c, "id", id)) continue;
        Glyph g;
        GetXmlAttributeFloat(c, "x", g.x);
        GetXmlAttributeFloat(c, "y", g.y);
        GetXmlAttributeFloat(c, "width", g.width);
        GetXmlAttributeFloat(c, "height", g.height);
        GetXmlAttributeFloat(c, "xoffset", g.xoffset);
        GetXmlAttributeFloat(c, "yoffset", g.yoffset);
        GetXmlAttributeFloat(c, "xadvance", g.xadvance);
        g.channel = ReadOr<int16_t>(GetXmlAttributeShort, c, "chnl", 0);
        StoreGlyph(id, g);
    }
    if (const XmlNode* kernings = font->first_node("kernings")) {
        for (const XmlNode* k = kernings->first_node("kerning"); k; k = k->next_sibling("kerning")) {
            // Only the low byte of a code counts, as a signed byte.
            const auto first = static_cast<int8_t>(ReadOr<uint32_t>(GetXmlAttributeUInt, k, "first", 0) & 0xFF);
            // Code 321 is 0x141, whose low byte 0x41 gives 65; code 233 is 0xE9 and gives -23.
            // Both codes thus stay within -128 to 127, the range the kerning index is built for.
            const auto second = static_cast<int8_t>(ReadOr<uint32_t>(GetXmlAttributeUInt, k, "second", 0) & 0xFF);
            StoreKerning(first, second, static_cast<float>(ReadOr<int32_t>(GetXmlAttributeInt, k, "amount", 0)));
        }
    }
    IndexKernings();
    for (GlyphEntry& entry : mGlyphs) {
        entry.glyph.texCoords = GlyphTexCoords(entry.glyph, mScaleWidth, mScaleHeight);
        entry.glyph.mask = GlyphChannelMask(entry.glyph.channel);
    }
    return true;
}

// Keeps the glyphs in ascending order of id, as FindGlyph needs; a repeated id replaces the
// earlier glyph. An insertion can move the entries, so pointers from FindGlyph do not outlast it.
void BitmapFont::StoreGlyph(uint32_t id, const Glyph& glyph) {
    auto at = std::lower_bound(mGlyphs.begin(), mGlyphs.end(), id,
                               [](const GlyphEntry& e, uint32_t key) { return e.id < key; });
    if (at != mGlyphs.end() && at->id == id)
        at->glyph = glyph;
    else
        mGlyphs.insert(at, GlyphEntry{id, glyph});
}

namespace {

// Orders by first, then by second, so all pairs of one first character lie side by side,
// themselves sorted: (65, 86), (65, 87), (66, 10).
bool KerningBefore(const BitmapFont::KerningEntry& e, const BitmapFont::KerningEntry& key) {
    return e.first != key.first ? e.first < key.first : e.second < key.second;
}

}  // namespace

// A repeated pair takes the later amount. An insertion shifts the entries behind it, so the index
// must be built again afterwards.
void BitmapFont::StoreKerning(int32_t first, int32_t second, float amount) {
    const KerningEntry key{first, second, amount};
    auto at = std::lower_bound(mKernings.begin(), mKernings.end(), key, KerningBefore);
    if (at != mKernings.end() && at->first == first && at->second == second)
        at->amount = amount;
    else
        mKernings.insert(at, key);
}

const Glyph* BitmapFont::FindGlyph(uint32_t code) const {
    auto at = std::lower_bound(mGlyphs.begin(), mGlyphs.end(), code,
                               [](const GlyphEntry& e, uint32_t key) { return e.id < key; });
    return at != mGlyphs.end() && at->id == code ? &at->glyph : nullptr;
}

// Slot first + 128 gets the position of the first pair whose first code is not lower. With pairs
// (65, 86), (65, 87) and (66, 10), slot 193 holds 0, slot 194 holds 2 and slot 195 holds 3, so 65
// owns positions 0 and 1. The loop runs on to 128 to give code 127 an end as well.
void BitmapFont::IndexKernings() {
    size_t at = 0;
    for (int first = -128; first <= 128; ++first) {
        while (at < mKernings.size() && mKernings[at].first < first) ++at;
        mKerningStart[static_cast<size_t>(first + 128)] = static_cast<uint32_t>(at);
    }
    mKerningSeconds.fill(0);
    // One 64-bit mask for each first code, with a bit for the low six bits of each second code.
    // Codes 86 and 22 share bit 22, so a set bit means only that a pair may exist, while a clear
    // one rules it out.
    for (const KerningEntry& k : mKernings)
        mKerningSeconds[static_cast<size_t>(k.first + 128)] |= uint64_t{1} << (static_cast<uint32_t>(k.second) & 63);
}

// Searches only the slice between two neighbouring slots, so first must be within -128 to 127. An
// empty slice or an absent pair gives 0.
float BitmapFont::SearchKerning(int32_t first, int32_t second) const {
    const auto begin = mKernings.begin() + mKerningStart[static_cast<size_t>(first + 128)];
    const auto end = mKernings.begin() + mKerningStart[static_cast<size_t>(first + 129)];
    auto at = std::lower_bound(begin, end, second, [](const KerningEntry& e, int32_t key) { return e.second < key; });
    return at != end && at->second == second ? at->amount : 0.0f;
}

void BitmapFont::Unload() {
    mFallbacks.clear();
    mKernings.clear();
    // Zeroed slots make every slice empty, in step with the cleared pairs, so SearchKerning gives
    // 0. The texture handle is left for ReleaseTexture.
    mKerningStart.fill(0);
    mKerningSeconds.fill(0);
    mGlyphs.clear();
    mFileName.clear();
}

void BitmapFont::ReleaseTexture(TextureManager* textures) {
    if (textures && mTexture != INVALID_RESOURCE_HANDLE) textures->ReleaseTexture(mTexture);
    // Forgotten even without a manager, so a later call releases nothing twice.
    mTexture = INVALID_RESOURCE_HANDLE;
}
