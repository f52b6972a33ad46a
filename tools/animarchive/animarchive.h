#pragma once
// Writes animation archives for tests, benchmarks and sample data: anim.bin of versions 1 to 5,
// build.bin of versions 3, 4 and 5, tiny RGBA atlas textures, zipped as an archive or as a
// ".dyn" texture file (plain or scrambled), and the damaged archives the loader must refuse;
// also the effect files (qshwriter.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "animlib/animbuild.h"
#include "tools/animarchive/qshwriter.h"

namespace animarchive {

struct ElementSpec {
    uint32_t symbol = 0;
    uint32_t buildFrame = 0;
    uint32_t layer = 0;
    float matrix[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};  // a, b, c, d, tx, ty
};

struct FrameSpec {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    std::vector<uint32_t> skipped;  // written from version 3 on
    std::vector<ElementSpec> elements;
};

struct AnimationSpec {
    std::string name;
    uint8_t facingMask = 0xFF;  // written from version 2 on
    uint32_t bank = 0;
    float frameRate = 30.0f;
    std::vector<FrameSpec> frames;
};

struct AnimSpec {
    uint32_t version = 4;
    uint32_t headerSkipped = 0;  // written from version 3 on
    std::vector<AnimationSpec> animations;
    // Written in the header in place of the true sums.
    std::optional<uint32_t> elementTotal, frameTotal;
};

struct BuildFrameSpec {
    uint32_t frameNumber = 0;
    uint32_t duration = 1;
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;  // written from version 4 on
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    uint32_t secondaryFirstVertex = 0;  // written up to version 4
    uint32_t secondaryVertexCount = 0;
};

struct SymbolSpec {
    uint32_t hash = 0;
    std::vector<BuildFrameSpec> frames;
};

struct BuildSpec {
    uint32_t version = 5;
    std::string name;
    std::vector<std::string> atlases;
    std::vector<SymbolSpec> symbols;  // written sorted by hash, as the loader requires
    std::vector<BuildVertex> vertices;
    std::vector<BuildVertex> secondary;  // written up to version 4
    std::optional<uint32_t> frameTotal;  // written in place of the true sum
};

struct Member {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> EncodeAnimBin(const AnimSpec& spec);
std::vector<uint8_t> EncodeBuildBin(const BuildSpec& spec);
// A texture file of RGBA pixels all of one colour (0xRRGGBBAA), with mipCount levels halving
// down from width x height.
std::vector<uint8_t> EncodeRgbaTexture(uint16_t width, uint16_t height, uint32_t colour, uint32_t mipCount = 1);
// One level of size x size RGBA texels: white (premultiplied), opaque inside the inscribed circle
// and clear outside it (the minimap's reveal brush, "images/visited.tex").
std::vector<uint8_t> EncodeDiscTexture(uint16_t size);
// size x size tileable grey noise with every mip level (the ocean's noise).
std::vector<uint8_t> EncodeOceanNoiseTexture(uint16_t size);
// size x size tileable paper: a warm off-white in colour, its grain (noise) in alpha (the
// minimap's paper).
std::vector<uint8_t> EncodePaperTexture(uint16_t size);

// A fixed integer hash of a lattice point, in 0..1: the same bytes on every machine.
float LatticeValue(uint32_t x, uint32_t y, uint32_t seed);

// One level of width x height RGBA texels (row 0 first, four bytes each).
std::vector<uint8_t> EncodeRgbaImage(uint16_t width, uint16_t height, const std::vector<uint8_t>& texels);

// The game window's icon, size x size (windowicon.cpp).
std::vector<uint8_t> EncodeWindowIcon(uint16_t size);

// The members of the sample's font archive (pixelfont.cpp): "font.fnt" and "font.tex".
std::vector<Member> PixelFontMembers();

// The generated files of the sample data (sampleassets.cpp), by their path under data/: its
// images, the ground's mask atlas, the animation archives and the font.
struct SampleFile {
    const char* path;
    std::vector<uint8_t> (*encode)();
};
const std::vector<SampleFile>& SampleFiles();

// Damage done to an archive's descriptions, each a fault the loader must refuse.
enum class Corruption {
    kNone,
    kAnimBadMagic,           // anim.bin without its magic (left out, not refused)
    kBuildBadMagic,          // build.bin without its magic (left out, not refused)
    kAnimTruncated,          // anim.bin cut in its last element
    kBuildTruncated,         // build.bin cut in its vertices
    kElementsAboveTotal,     // the frames hold one element more than the header's total
    kFramesAboveTotal,       // the animations hold one frame more than the header's total
    kHugeTotals,             // totals far beyond what the member can hold
    kBuildFramesAboveTotal,  // the symbols hold one frame more than the build's total
    kVertexOffPlane,         // a vertex with z = 1
    kFourAtlases,            // four atlas names
    kNaNFrameRate,           // a frame rate that is not a number
    kRangePastVertices,      // a build frame drawing past the last vertex
    kSkippedPastEnd,         // a version 3 frame skipping more values than the member has
};

// The names the command line knows the corruptions by, "none" first.
const std::vector<std::pair<std::string, Corruption>>& CorruptionNames();

struct ArchiveSpec {
    std::optional<AnimSpec> anim;
    std::optional<BuildSpec> build;
    std::vector<Member> atlases;  // the atlas members, by the names the build gives
};

// A small archive: bank "sample", animation "idle" (all facings, 2 frames, 30 per second) over
// build "sample" with atlasCount atlases of 4x4 pixels, one symbol of two frames per atlas.
ArchiveSpec SampleArchive(uint32_t animVersion = 4, uint32_t buildVersion = 5, uint32_t atlasCount = 1);

// The members of the archive (anim.bin, build.bin, atlases) with the damage done.
std::vector<Member> ArchiveMembers(const ArchiveSpec& spec, Corruption corruption = Corruption::kNone);

// A zip of the members at a disk or storage path; false when it cannot be written.
bool WriteZip(const std::string& path, const std::vector<Member>& members);
// A ".dyn" file of the members: a zip, scrambled unless plain.
bool WriteDyn(const std::string& path, const std::vector<Member>& members, bool plain);

}  // namespace animarchive
