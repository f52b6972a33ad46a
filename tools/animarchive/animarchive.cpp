/*
 * Turns in-memory descriptions of animations, builds and images into the bytes of the game's file
 * formats, and packs those bytes into zips. The encoders append to a Bytes buffer in file order
 * and check nothing, so a spec that contradicts itself is written as it stands. The image encoders
 * compute texels and hand them to EncodeRgbaLevels, which adds header and level table.
 * SampleArchive builds a spec, ArchiveMembers damages a copy of it and encodes it to named
 * members, and WriteZip or WriteDyn puts those on disk. Images come from integer hashes and fixed
 * formulas, with no random state.
 */
#include "tools/animarchive/animarchive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "animlib/animarchiveformat.h"
#include "renderlib/dyntexturefile.h"
#include "systemlib/fileutil.h"
#include "tools/animarchive/bytes.h"
#include "util/hashedstring.h"
#include "util/ziputil.h"

namespace animarchive {

namespace {

// The structs go out as they lie in memory, so the layout of BuildVertex is the file's layout:
// adding or reordering a field there changes the format written here.
void Vertices(Bytes& out, const std::vector<BuildVertex>& vertices) {
    out.U32(static_cast<uint32_t>(vertices.size()));
    out.Raw(vertices.data(), vertices.size() * sizeof(BuildVertex));
}

}  // namespace

// The totals stand in the header ahead of the records, so one pass sums them and a second writes.
// ArchiveMembers patches a count at an offset worked out from this field order, so a field added
// before the first frame's skipped values must be added to its arithmetic too.
std::vector<uint8_t> EncodeAnimBin(const AnimSpec& spec) {
    using namespace AnimArchiveFormat;
    uint32_t elements = 0, frames = 0;
    for (const AnimationSpec& a : spec.animations) {
        frames += static_cast<uint32_t>(a.frames.size());
        for (const FrameSpec& f : a.frames) elements += static_cast<uint32_t>(f.elements.size());
    }
    Bytes out;
    out.Raw(kAnimMagic, 4);
    out.U32(spec.version);
    // An override replaces only the number in the header; the records that follow still hold their
    // real counts, which is how a header that disagrees with its contents is made.
    out.U32(spec.elementTotal.value_or(elements));
    out.U32(spec.frameTotal.value_or(frames));
    if (spec.version >= kSkippedValuesVersion) out.U32(spec.headerSkipped);
    out.U32(static_cast<uint32_t>(spec.animations.size()));
    for (const AnimationSpec& a : spec.animations) {
        out.Text(a.name);
        if (spec.version >= kFacingMaskVersion) out.U8(a.facingMask);
        out.U32(a.bank);
        out.F32(a.frameRate);
        out.U32(static_cast<uint32_t>(a.frames.size()));
        for (const FrameSpec& f : a.frames) {
            out.F32(f.x);
            out.F32(f.y);
            out.F32(f.w);
            out.F32(f.h);
            // From this version on the count is written even when the list is empty, as a zero,
            // because the element count comes straight after it.
            if (spec.version >= kSkippedValuesVersion) {
                out.U32(static_cast<uint32_t>(f.skipped.size()));
                for (uint32_t v : f.skipped) out.U32(v);
            }
            out.U32(static_cast<uint32_t>(f.elements.size()));
            for (const ElementSpec& e : f.elements) {
                out.U32(e.symbol);
                out.U32(e.buildFrame);
                out.U32(e.layer);
                for (float m : e.matrix) out.F32(m);
            }
        }
    }
    return out.Take();
}

// Sorts a copy, so the caller's spec keeps its order. Frames refer to vertices by index into one
// shared table, so moving symbols about leaves their ranges valid. Symbols of equal hash keep
// their given order, as the sort is stable.
std::vector<uint8_t> EncodeBuildBin(const BuildSpec& spec) {
    using namespace AnimArchiveFormat;
    std::vector<SymbolSpec> symbols = spec.symbols;
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const SymbolSpec& a, const SymbolSpec& b) { return a.hash < b.hash; });
    uint32_t frames = 0;
    for (const SymbolSpec& s : symbols) frames += static_cast<uint32_t>(s.frames.size());

    Bytes out;
    out.Raw(kBuildMagic, 4);
    out.U32(spec.version);
    out.U32(static_cast<uint32_t>(symbols.size()));
    out.U32(spec.frameTotal.value_or(frames));
    out.Text(spec.name);
    out.U32(static_cast<uint32_t>(spec.atlases.size()));
    for (const std::string& atlas : spec.atlases) out.Text(atlas);
    for (const SymbolSpec& s : symbols) {
        out.U32(s.hash);
        out.U32(static_cast<uint32_t>(s.frames.size()));
        for (const BuildFrameSpec& f : s.frames) {
            out.U32(f.frameNumber);
            out.U32(f.duration);
            if (spec.version >= kFrameRectangleVersion) {
                out.F32(f.x);
                out.F32(f.y);
                out.F32(f.w);
                out.F32(f.h);
            }
            out.U32(f.firstVertex);
            out.U32(f.vertexCount);
            // The same version test guards the secondary table at the end of the file: ranges and
            // table must appear or vanish together, or a reader loses its place.
            if (spec.version <= kLastSecondaryVersion) {
                out.U32(f.secondaryFirstVertex);
                out.U32(f.secondaryVertexCount);
            }
        }
    }
    Vertices(out, spec.vertices);
    if (spec.version <= kLastSecondaryVersion) Vertices(out, spec.secondary);
    return out.Take();
}

namespace {

// The file's header, level table and texels; level i holds levels[i] (its size's RGBA texels).
std::vector<uint8_t> EncodeRgbaLevels(const std::vector<std::pair<uint16_t, uint16_t>>& sizes,
                                      const std::vector<std::vector<uint8_t>>& levels) {
    // The whole level table precedes the first texel, so sizes and levels must run in parallel.
    // Each table entry's byte count is computed from its size, not from the texels given, so a
    // level of any other length would shift those after it.
    constexpr uint32_t kFormatRgba = 4, kTypeTwoD = 1;
    Bytes out;
    out.Raw("QTEX", 4);
    // The format sits from bit 4, the type from bit 9 and the level count in five bits from bit
    // 13. One level gives 0x40 + 0x200 + 0x2000 = 0x2240. The mask limits the count to 31 levels.
    out.U32((kFormatRgba << 4) | (kTypeTwoD << 9) | ((static_cast<uint32_t>(sizes.size()) & 0x1F) << 13));
    for (auto [w, h] : sizes) {
        out.U16(w);
        out.U16(h);
        // The bytes of one row, kept in 16 bits, so it holds true for widths up to 16383.
        out.U16(static_cast<uint16_t>(w * 4));
        out.U32(uint32_t(w) * h * 4);
    }
    for (const std::vector<uint8_t>& texels : levels) out.Raw(texels.data(), texels.size());
    return out.Take();
}

}  // namespace

// Relies on unsigned arithmetic wrapping, which the language defines. Dividing the low 16 bits by
// 65535 rather than 65536 lets the result reach exactly 1 as well as 0.
float LatticeValue(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xFFFF) / 65535.0f;
}

// The texels must number exactly width x height x 4 bytes; nothing here checks it.
std::vector<uint8_t> EncodeRgbaImage(uint16_t width, uint16_t height, const std::vector<uint8_t>& texels) {
    return EncodeRgbaLevels({{width, height}}, {texels});
}

std::vector<uint8_t> EncodeRgbaTexture(uint16_t width, uint16_t height, uint32_t colour, uint32_t mipCount) {
    std::vector<std::pair<uint16_t, uint16_t>> sizes;
    std::vector<std::vector<uint8_t>> levels;
    // The top byte comes first, so 0x10203040 is stored as the bytes 10, 20, 30, 40 in
    // hexadecimal, whatever the machine's byte order.
    const uint8_t pixel[4] = {uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    // The loop counts levels and does not stop at 1 x 1: a 4 x 4 texture with a mipCount of 4 gets
    // 4, 2, 1 and 1 again.
    for (uint32_t level = 0, w = width, h = height; level < mipCount; ++level) {
        sizes.emplace_back(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        std::vector<uint8_t>& texels = levels.emplace_back();
        for (uint32_t i = 0; i < w * h; ++i) texels.insert(texels.end(), pixel, pixel + 4);
        // Each side stops at 1 by itself, so 8 x 2 goes on to 4 x 1, 2 x 1 and 1 x 1 instead of
        // reaching a side of zero.
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    return EncodeRgbaLevels(sizes, levels);
}

std::vector<uint8_t> EncodeDiscTexture(uint16_t size) {
    std::vector<uint8_t> texels;
    texels.reserve(size_t(size) * size * 4);
    const float radius = size * 0.5f;
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            // Distances are taken from the texel's centre, hence the half, which keeps the disc
            // symmetric. At size 4 the radius is 2; the corner texel lies 2.12 from the middle, so
            // its cover is 0.38 and its alpha 97, while the four middle texels clamp to 255.
            const float dx = x + 0.5f - radius, dy = y + 0.5f - radius;
            // A texel wide edge: the coverage of a texel the circle crosses.
            const float cover = std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
            const auto alpha = static_cast<uint8_t>(std::lround(cover * 255.0f));
            texels.insert(texels.end(), {alpha, alpha, alpha, alpha});
        }
    return EncodeRgbaLevels({{size, size}}, {texels});
}

namespace {

// Tileable value noise in 0..1: octaves of smoothly interpolated lattice values whose periods
// divide the texture's size.
float TileableNoise(uint32_t x, uint32_t y, uint32_t size, uint32_t seed) {
    // Octaves of 4, 8, 16 and 32 cells weigh 1, 0.5, 0.25 and 0.125, as far as the size allows at
    // least two texels a cell. Size 16 takes the first two, for a weight of 1.5. Below size 8
    // there is no octave and the result is a flat 0.5.
    float sum = 0.0f, weight = 0.0f, amplitude = 1.0f;
    for (uint32_t cells = 4; cells <= size / 2 && cells <= 32; cells *= 2, amplitude *= 0.5f) {
        const float step = static_cast<float>(size) / static_cast<float>(cells);
        const float fx = static_cast<float>(x) / step, fy = static_cast<float>(y) / step;
        // The cast rounds down because the coordinates are not negative, and x below size keeps x0
        // below cells.
        const auto x0 = static_cast<uint32_t>(fx), y0 = static_cast<uint32_t>(fy);
        const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
        // Eases the fraction so that its slope is zero at both ends; plain linear blending would
        // show creases along the lattice lines.
        const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
        // The wrap makes the texture tile: at size 64 with 4 cells, x = 56 lies halfway between
        // lattice columns 3 and 0, so the right edge runs into the left one.
        const uint32_t x1 = (x0 + 1) % cells, y1 = (y0 + 1) % cells;
        // Adding cells to the seed gives each octave a lattice of its own; otherwise octaves would
        // share values at equal lattice points.
        const float top = LatticeValue(x0, y0, seed + cells) * (1 - sx) + LatticeValue(x1, y0, seed + cells) * sx;
        const float bottom = LatticeValue(x0, y1, seed + cells) * (1 - sx) + LatticeValue(x1, y1, seed + cells) * sx;
        sum += amplitude * (top * (1 - sy) + bottom * sy);
        weight += amplitude;
    }
    // Dividing by the summed amplitudes brings the result back to 0..1 however many octaves ran.
    return weight > 0.0f ? sum / weight : 0.5f;
}

// Clamping before the conversion keeps the rounded value within 0..255, where the cast loses
// nothing; 0.5 becomes 128.
uint8_t Byte(float value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

std::vector<uint8_t> EncodeOceanNoiseTexture(uint16_t size) {
    std::vector<std::pair<uint16_t, uint16_t>> sizes{{size, size}};
    std::vector<std::vector<uint8_t>> levels(1);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const uint8_t v = Byte(TileableNoise(x, y, size, 1));
            levels[0].insert(levels[0].end(), {v, v, v, 255});
        }
    // Every level down to 1 x 1, each the 2 x 2 average of the one above: the noise is read with
    // mip filtering, which needs them all.
    for (uint32_t s = size; s > 1 && size % 2 == 0;) {
        // This reference into levels is good only until the push_back below, which may move the
        // storage, so the new level is built in a vector of its own.
        const std::vector<uint8_t>& above = levels.back();
        const uint32_t half = std::max(1u, s / 2);
        std::vector<uint8_t> level;
        for (uint32_t y = 0; y < half; ++y)
            for (uint32_t x = 0; x < half; ++x)
                for (uint32_t c = 0; c < 4; ++c) {
                    // Reads stay inside the level above, since twice half never exceeds s; an odd
                    // level such as 3 x 3 drops its last row and column. The sum is kept in 32
                    // bits, and adding 2 before dividing rounds to nearest, so opaque alpha stays
                    // 255: (1020 + 2) / 4.
                    uint32_t total = 0;
                    for (uint32_t dy = 0; dy < 2; ++dy)
                        for (uint32_t dx = 0; dx < 2; ++dx) total += above[((2 * y + dy) * s + 2 * x + dx) * 4 + c];
                    level.push_back(static_cast<uint8_t>((total + 2) / 4));
                }
        levels.push_back(std::move(level));
        sizes.emplace_back(static_cast<uint16_t>(half), static_cast<uint16_t>(half));
        s = half;
    }
    return EncodeRgbaLevels(sizes, levels);
}

std::vector<uint8_t> EncodePaperTexture(uint16_t size) {
    std::vector<uint8_t> texels;
    texels.reserve(size_t(size) * size * 4);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            // A warm off-white with faint blotches; the grain of the alpha is the noise.
            const float blotch = 0.94f + 0.06f * TileableNoise(x, y, size, 2);
            // Colour and alpha use different seeds, so the grain does not follow the blotches. The
            // blotch factor runs from 0.94 to 1, which moves red between 230 and 245.
            texels.insert(texels.end(), {Byte(0.96f * blotch), Byte(0.91f * blotch), Byte(0.80f * blotch),
                                         Byte(TileableNoise(x, y, size, 3))});
        }
    return EncodeRgbaLevels({{size, size}}, {texels});
}

const std::vector<std::pair<std::string, Corruption>>& CorruptionNames() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The list is written by hand: a new Corruption has no name until it is added
    // here.
    static const std::vector<std::pair<std::string, Corruption>> kNames = {
        {"none", Corruption::kNone},
        {"anim-bad-magic", Corruption::kAnimBadMagic},
        {"build-bad-magic", Corruption::kBuildBadMagic},
        {"anim-truncated", Corruption::kAnimTruncated},
        {"build-truncated", Corruption::kBuildTruncated},
        {"elements-above-total", Corruption::kElementsAboveTotal},
        {"frames-above-total", Corruption::kFramesAboveTotal},
        {"huge-totals", Corruption::kHugeTotals},
        {"build-frames-above-total", Corruption::kBuildFramesAboveTotal},
        {"vertex-off-plane", Corruption::kVertexOffPlane},
        {"four-atlases", Corruption::kFourAtlases},
        {"nan-frame-rate", Corruption::kNaNFrameRate},
        {"range-past-vertices", Corruption::kRangePastVertices},
        {"skipped-past-end", Corruption::kSkippedPastEnd},
    };
    return kNames;
}

// Builds the symbols first, because the animation's elements take their hashes from them. The
// symbols may be out of hash order here; EncodeBuildBin sorts them.
ArchiveSpec SampleArchive(uint32_t animVersion, uint32_t buildVersion, uint32_t atlasCount) {
    ArchiveSpec spec;
    BuildSpec build;
    build.version = buildVersion;
    build.name = "sample";
    for (uint32_t atlas = 0; atlas < atlasCount; ++atlas) {
        const std::string name = "atlas-" + std::to_string(atlas) + ".tex";
        build.atlases.push_back(name);
        // Adding the index changes the lowest byte, the alpha, so neighbouring atlases differ:
        // 0x40, 0x41 and so on.
        spec.atlases.push_back({name, EncodeRgbaTexture(4, 4, 0x10203040u + atlas)});
        // One symbol per atlas: two frames of one quad (two triangles) each.
        SymbolSpec symbol;
        symbol.hash = HashStringNoCase("part" + std::to_string(atlas));
        for (uint32_t f = 0; f < 2; ++f) {
            BuildFrameSpec frame;
            frame.frameNumber = f;
            frame.duration = 1;
            frame.x = 1.0f;
            frame.y = 2.0f;
            frame.w = 4.0f;
            frame.h = 6.0f;
            // Both starts must be read before the quad is appended below. With two atlases the
            // four frames begin at vertices 0, 6, 12 and 18, and at secondary vertices 0, 3, 6 and
            // 9.
            frame.firstVertex = static_cast<uint32_t>(build.vertices.size());
            frame.vertexCount = 6;
            frame.secondaryFirstVertex = static_cast<uint32_t>(build.secondary.size());
            frame.secondaryVertexCount = 3;
            // The last value of each vertex is the index of its atlas, as a float. The scale makes
            // frame 0 span -1..1 and frame 1 span -2..2, so the two can be told apart.
            const float a = static_cast<float>(atlas);
            const float s = static_cast<float>(f + 1);
            const BuildVertex quad[6] = {{-s, -s, 0, 0, 0, a}, {s, -s, 0, 1, 0, a}, {s, s, 0, 1, 1, a},
                                         {-s, -s, 0, 0, 0, a}, {s, s, 0, 1, 1, a},  {-s, s, 0, 0, 1, a}};
            build.vertices.insert(build.vertices.end(), quad, quad + 6);
            // The first three vertices are the quad's first triangle, matching the secondary count
            // of 3.
            build.secondary.insert(build.secondary.end(), quad, quad + 3);
            symbol.frames.push_back(frame);
        }
        build.symbols.push_back(symbol);
    }

    AnimSpec anim;
    anim.version = animVersion;
    AnimationSpec idle;
    idle.name = "idle";
    idle.bank = HashStringNoCase("sample");
    for (uint32_t f = 0; f < 2; ++f) {
        FrameSpec frame;
        frame.x = 1.0f;
        frame.y = 2.0f;
        frame.w = 4.0f;
        frame.h = 6.0f;
        frame.skipped = {7, 8};
        // Each animation frame draws one element per symbol, showing the build frame of the same
        // number, so elementTotal comes to twice the number of atlases.
        for (const SymbolSpec& symbol : build.symbols) {
            ElementSpec element;
            element.symbol = symbol.hash;
            element.buildFrame = f;
            element.layer = HashStringNoCase("body");
            // Shifts the second frame by one unit in x; the first keeps the identity matrix.
            element.matrix[4] = static_cast<float>(f);
            frame.elements.push_back(element);
        }
        idle.frames.push_back(frame);
    }
    anim.animations.push_back(idle);
    spec.anim = anim;
    spec.build = build;
    return spec;
}

// Damage happens in two stages on a copy of the spec: faults a spec can express are set before
// encoding, and the rest are made in the encoded bytes. A fault whose target is absent, such as a
// vertex in a build without vertices, mostly leaves the archive as it was.
std::vector<Member> ArchiveMembers(const ArchiveSpec& source, Corruption corruption) {
    ArchiveSpec spec = source;
    AnimSpec* anim = spec.anim ? &*spec.anim : nullptr;
    BuildSpec* build = spec.build ? &*spec.build : nullptr;
    auto firstAnimation = [&]() -> AnimationSpec* {
        return anim && !anim->animations.empty() ? &anim->animations.front() : nullptr;
    };
    auto firstFrame = [&]() -> FrameSpec* {
        AnimationSpec* a = firstAnimation();
        return a && !a->frames.empty() ? &a->frames.front() : nullptr;
    };
    // The true sums, needed to set a header total exactly one too low. The sample with one atlas
    // has 2 elements, so its header then says 1.
    uint32_t elements = 0, frames = 0, buildFrames = 0;
    if (anim)
        for (const AnimationSpec& a : anim->animations) {
            frames += static_cast<uint32_t>(a.frames.size());
            for (const FrameSpec& f : a.frames) elements += static_cast<uint32_t>(f.elements.size());
        }
    if (build)
        for (const SymbolSpec& s : build->symbols) buildFrames += static_cast<uint32_t>(s.frames.size());

    switch (corruption) {
        case Corruption::kElementsAboveTotal:
            // Without the test for zero, the subtraction would wrap to the largest 32-bit number.
            if (anim && elements > 0) anim->elementTotal = elements - 1;
            break;
        case Corruption::kFramesAboveTotal:
            if (anim && frames > 0) anim->frameTotal = frames - 1;
            break;
        case Corruption::kHugeTotals:
            if (anim) anim->elementTotal = anim->frameTotal = 0x7FFFFFFFu;
            break;
        case Corruption::kBuildFramesAboveTotal:
            if (build && buildFrames > 0) build->frameTotal = buildFrames - 1;
            break;
        case Corruption::kVertexOffPlane:
            if (build && !build->vertices.empty()) build->vertices.back().z = 1.0f;
            break;
        case Corruption::kFourAtlases:
            // Only names are added to the build; no atlas members are made for them.
            if (build)
                while (build->atlases.size() < 4) build->atlases.push_back("extra.tex");
            break;
        case Corruption::kNaNFrameRate:
            if (AnimationSpec* a = firstAnimation()) a->frameRate = std::numeric_limits<float>::quiet_NaN();
            break;
        case Corruption::kRangePastVertices:
            if (build && !build->symbols.empty() && !build->symbols.back().frames.empty()) {
                BuildFrameSpec& f = build->symbols.back().frames.back();
                // With 12 vertices the range is 11 and 12, and the last vertex is number 11: it
                // starts inside the table and ends one past it.
                f.firstVertex = static_cast<uint32_t>(build->vertices.size()) - 1;
                f.vertexCount = 2;
            }
            break;
        case Corruption::kSkippedPastEnd:
            // Older versions do not write the skipped list, so there would be no count to
            // overwrite below.
            if (anim) anim->version = std::max(anim->version, 3u);
            if (FrameSpec* f = firstFrame()) f->skipped.assign(1, 0);
            break;
        // The bad magics and the truncations cannot be expressed in a spec; they are applied to
        // the bytes below.
        default:
            break;
    }

    std::vector<Member> members;
    if (anim) {
        std::vector<uint8_t> bytes = EncodeAnimBin(*anim);
        if (corruption == Corruption::kAnimBadMagic) bytes[0] = 'X';
        // An element takes 36 bytes, three numbers and six floats, so losing 10 cuts into the
        // matrix of the last one. The length test spares a bare header of 20 bytes.
        if (corruption == Corruption::kAnimTruncated && bytes.size() > 20) bytes.resize(bytes.size() - 10);
        if (corruption == Corruption::kSkippedPastEnd) {
            // The first frame's count of skipped values, just after its rectangle.
            const size_t header = anim->version >= 3 ? 24 : 20;
            // Name length, name, the facing mask where written, then 12 bytes of bank, frame rate
            // and frame count. For the sample's "idle" that is 4 + 4 + 1 + 12 = 21, and the count
            // lies at 24 + 21 + 16 = 61, the 16 being the rectangle. This relies on a first
            // animation that has a frame.
            const size_t record = 4 + firstAnimation()->name.size() + (anim->version >= 2 ? 1 : 0) + 12;
            // At four bytes a value this asks for 2 to the power of 32 bytes, which becomes 0 if a
            // reader multiplies in 32 bits.
            const uint32_t huge = 0x40000000u;
            // Copied bytewise because the offset depends on the name's length and need not be a
            // multiple of four.
            std::memcpy(bytes.data() + header + record + 16, &huge, 4);
        }
        members.push_back({AnimArchiveFormat::kAnimMember, std::move(bytes)});
    }
    if (build) {
        std::vector<uint8_t> bytes = EncodeBuildBin(*build);
        if (corruption == Corruption::kBuildBadMagic) bytes[0] = 'X';
        // The file ends in the vertex table, or in the secondary one for versions that have it, so
        // the cut falls there when that table holds at least 30 bytes.
        if (corruption == Corruption::kBuildTruncated && bytes.size() > 30) bytes.resize(bytes.size() - 30);
        members.push_back({AnimArchiveFormat::kBuildMember, std::move(bytes)});
    }
    // Moves out of the local copy; the caller's atlases are untouched.
    for (Member& atlas : spec.atlases) members.push_back(std::move(atlas));
    return members;
}

// Stops at the first member that fails. The result of Close counts as well, so true means that the
// finishing step succeeded too.
bool WriteZip(const std::string& path, const std::vector<Member>& members) {
    ZipWriter writer;
    if (!writer.Open(path)) return false;
    for (const Member& m : members)
        if (!writer.AddBuffer(m.bytes.data(), m.name, static_cast<uint32_t>(m.bytes.size()), true)) return false;
    return writer.Close();
}

// Writes the plain zip to the path first, reads it back, scrambles it in memory and writes it over
// the same path. If reading back fails, the plain zip is what stays there, so a false result does
// not mean that no file exists.
bool WriteDyn(const std::string& path, const std::vector<Member>& members, bool plain) {
    if (!WriteZip(path, members)) return false;
    if (plain) return true;
    std::vector<uint8_t> bytes;
    if (!FileUtil::ReadWholeFile(path, bytes)) return false;
    DynTextureFile::Scramble(bytes.data(), bytes.size());
    return FileUtil::WriteWholeFile(path, bytes.data(), bytes.size());
}

}  // namespace animarchive
