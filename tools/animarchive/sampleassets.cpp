// The sample game's own pictures: the ground of each land tile type, the mask atlas the ground
// layers cut them with, the animated figures, stones and campfire, and the font of its labels and its
// interface line; with the map's images, the list of every generated file of the sample data.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "systemlib/fileutil.h"
#include "tools/animarchive/animarchive.h"
#include "tools/animarchive/bytes.h"
#include "util/hashedstring.h"

namespace animarchive {

namespace {

uint8_t Channel(float value) { return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(value, 0.0f), 255.0f))); }

// A ground picture: the left half opaque, for whole tiles, the right half the same ground at a
// third of its cover, for the pieces a layer spills onto its lower neighbours. Each texel varies
// the colour a little.
std::vector<uint8_t> GroundTexture(uint32_t rgb, uint32_t seed) {
    constexpr uint16_t kWidth = 32, kHeight = 16;
    std::vector<uint8_t> texels;
    texels.reserve(kWidth * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const float shade = 0.9f + 0.2f * LatticeValue(x % 16, y, seed);
            const float cover = x < 16 ? 1.0f : 0.35f;
            // Premultiplied by the cover, as the layers' blend takes it.
            const auto c = [&](int shift) { return Channel(float((rgb >> shift) & 0xFF) * shade * cover); };
            texels.insert(texels.end(), {c(16), c(8), c(0), Channel(255.0f * cover)});
        }
    return EncodeRgbaImage(kWidth, kHeight, texels);
}

// Every shape of the edge style: the whole tile (name 1) the left half, each edge piece the right.
// Half a texel in from each side, so that filtering never reaches the other half or wraps round.
std::vector<uint8_t> GroundAtlas() {
    std::string xml = "<Atlas><Texture filename=\"ground.tex\"/><Elements>\n";
    for (int n = 1; n <= 48; ++n) {
        if (n == 17) continue;  // no list of the layers takes this name
        const char* u = n == 1 ? "u1=\"0.015625\" u2=\"0.484375\"" : "u1=\"0.515625\" u2=\"0.984375\"";
        xml += "<Element name=\"" + std::to_string(n) + "\" " + u + " v1=\"0.03125\" v2=\"0.96875\"/>\n";
    }
    xml += "</Elements></Atlas>\n";
    return std::vector<uint8_t>(xml.begin(), xml.end());
}

// The shape of a road's strip: white, premultiplied by how much of the road covers the texel at
// (u, v), u across the strip and v along it, both 0..1 from row 0 and column 0.
template <class Cover>
std::vector<uint8_t> RoadShapeTexture(uint16_t width, uint16_t height, Cover cover) {
    std::vector<uint8_t> texels;
    texels.reserve(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t c = Channel(255.0f * cover((x + 0.5f) / width, (y + 0.5f) / height));
            texels.insert(texels.end(), {c, c, c, c});
        }
    return EncodeRgbaImage(width, height, texels);
}

// The road's own ground, laid in world space: packed pale sand with darker pebbles.
std::vector<uint8_t> RoadDetailTexture() {
    constexpr uint16_t kSize = 32;
    std::vector<uint8_t> texels;
    texels.reserve(kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            const float grain = LatticeValue(x, y, 11);
            const float shade = grain > 0.92f ? 0.6f : 0.88f + 0.2f * LatticeValue(x / 2, y / 2, 12);
            texels.insert(texels.end(), {Channel(176.0f * shade), Channel(156.0f * shade), Channel(112.0f * shade), 255});
        }
    return EncodeRgbaImage(kSize, kSize, texels);
}

// A standing figure 16 x 24 texels: a round head over a cloaked body, in the cloak's colour, with
// a dark outline; clear around it. Row 0 is the top.
std::vector<uint8_t> FigureTexture(uint32_t cloak) {
    constexpr int kWidth = 16, kHeight = 24;
    std::vector<uint8_t> texels(kWidth * kHeight * 4, 0);
    auto inside = [](float x, float y) {
        const float hx = x - 8.0f, hy = y - 5.0f;
        if (hx * hx + hy * hy <= 16.0f) return 1;  // the head
        // The cloak widens from the shoulders to the hem.
        if (y >= 9.0f && y <= 23.0f) {
            const float half = 3.0f + (y - 9.0f) * 0.35f;
            if (std::fabs(x - 8.0f) <= half) return 2;
        }
        return 0;
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int part = inside(x + 0.5f, y + 0.5f);
            if (!part) continue;
            const bool edge = !inside(x - 0.5f, y + 0.5f) || !inside(x + 1.5f, y + 0.5f) ||
                              !inside(x + 0.5f, y - 0.5f) || !inside(x + 0.5f, y + 1.5f);
            uint32_t rgb = part == 1 ? 0xE8C8A0u : cloak;
            if (edge) rgb = 0x201810u;
            uint8_t* t = &texels[(y * kWidth + x) * 4];
            t[0] = uint8_t(rgb >> 16), t[1] = uint8_t(rgb >> 8), t[2] = uint8_t(rgb), t[3] = 255;
        }
    return EncodeRgbaImage(kWidth, kHeight, texels);
}

// A stone 16 x 12 texels: a grey ellipse lit from the upper left, clear around it.
std::vector<uint8_t> StoneTexture() {
    constexpr int kWidth = 16, kHeight = 12;
    std::vector<uint8_t> texels(kWidth * kHeight * 4, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float dx = (x + 0.5f - 8.0f) / 7.5f, dy = (y + 0.5f - 6.5f) / 5.5f;
            const float d = dx * dx + dy * dy;
            if (d > 1.0f) continue;
            const float light = d > 0.75f ? 0.35f : 0.75f - 0.25f * (dx + dy);
            uint8_t* t = &texels[(y * kWidth + x) * 4];
            t[0] = Channel(160.0f * light), t[1] = Channel(156.0f * light), t[2] = Channel(150.0f * light);
            t[3] = 255;
        }
    return EncodeRgbaImage(kWidth, kHeight, texels);
}

// The campfire, 16 x 24 texels: two crossed logs with a dark outline and a flame rising from them,
// red at its edge, orange within and pale yellow at its core; clear around it. Row 0 is the top.
// Phase 0 and 1 are the flame's two flickers: its tip leans one way or the other, and the second
// burns a little lower. Raw RGBA texels, for an atlas of both.
std::vector<uint8_t> FireTexels(int phase) {
    constexpr int kWidth = 16, kHeight = 24;
    std::vector<uint8_t> texels(kWidth * kHeight * 4, 0);
    const float tip = phase == 0 ? 1.0f : 3.5f, base = 21.0f, lean = phase == 0 ? 1.2f : -1.2f;
    // The flame: 0 outside, 1 its red edge, 2 orange, 3 its core. t runs from the tip (0) down to
    // its base (1); its half width grows from the tip and rounds off at the base.
    auto flame = [&](float x, float y) {
        if (y < tip || y > base) return 0;
        const float t = (y - tip) / (base - tip);
        const float centre = 8.0f + lean * (1.0f - t) * (1.0f - t);
        const float half =
            5.5f * std::sqrt(t) * (t > 0.8f ? std::sqrt(1.0f - (t - 0.8f) / 0.2f * (t - 0.8f) / 0.2f) : 1.0f);
        const float d = std::fabs(x - centre);
        if (d > half) return 0;
        if (t > 0.35f && d < half * 0.45f) return 3;
        return d < half * 0.75f ? 2 : 1;
    };
    // The logs: two bars crossing under the flame, from (1.5, 23) to (14.5, 18.5) and mirrored.
    auto log = [](float x, float y) {
        auto near = [&](float x0, float y0, float x1, float y1) {
            const float dx = x1 - x0, dy = y1 - y0;
            const float s = std::fmin(std::fmax(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0f), 1.0f);
            const float px = x0 + s * dx - x, py = y0 + s * dy - y;
            return px * px + py * py <= 1.3f * 1.3f;
        };
        return near(1.5f, 22.5f, 14.5f, 18.5f) || near(1.5f, 18.5f, 14.5f, 22.5f);
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float cx = x + 0.5f, cy = y + 0.5f;
            uint32_t rgb = 0;
            if (log(cx, cy)) {
                const bool edge =
                    !log(cx - 1.0f, cy) || !log(cx + 1.0f, cy) || !log(cx, cy - 1.0f) || !log(cx, cy + 1.0f);
                rgb = edge ? 0x2A1A10u : 0x6B4426u;
            } else if (const int part = flame(cx, cy)) {
                rgb = part == 3 ? 0xFFE98Au : part == 2 ? 0xFFA22Eu : 0xE2461Cu;
            } else {
                continue;
            }
            uint8_t* t = &texels[(y * kWidth + x) * 4];
            t[0] = uint8_t(rgb >> 16), t[1] = uint8_t(rgb >> 8), t[2] = uint8_t(rgb), t[3] = 255;
        }
    return texels;
}

// The campfire's archive: build and bank "fire", animation "idle" of two frames at rate frames a
// second, each a picture of its own (FireTexels' two phases side by side in one atlas, a clear
// texel between them), standing on the ground width by height pixels (150 to a world unit).
std::vector<Member> FireArchive(float width, float height, float rate) {
    constexpr int kPicture = 16, kHeight = 24, kAtlasWidth = 2 * kPicture + 2;
    std::vector<uint8_t> atlas(size_t(kAtlasWidth) * kHeight * 4, 0);
    for (int phase = 0; phase < 2; ++phase) {
        const std::vector<uint8_t> picture = FireTexels(phase);
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(&picture[size_t(y) * kPicture * 4], kPicture * 4,
                        &atlas[(size_t(y) * kAtlasWidth + phase * (kPicture + 2)) * 4]);
    }
    ArchiveSpec spec = SampleArchive();
    BuildSpec& build = *spec.build;
    build.name = "fire";
    build.vertices.clear();
    build.secondary.clear();
    SymbolSpec& symbol = build.symbols.front();
    // Feet at the origin; y grows downwards as in the picture, so the top is at -height.
    const float l = -width / 2, r = width / 2, t = -height, b = 0.0f;
    for (uint32_t f = 0; f < 2; ++f) {
        BuildFrameSpec& frame = symbol.frames[f];
        frame.x = l, frame.y = t, frame.w = width, frame.h = height;
        frame.firstVertex = 6 * f;
        frame.vertexCount = 6;
        frame.secondaryVertexCount = 0;
        const float u0 = float(f * (kPicture + 2)) / kAtlasWidth, u1 = u0 + float(kPicture) / kAtlasWidth;
        build.vertices.insert(build.vertices.end(), {{l, t, 0, u0, 0, 0},
                                                     {r, t, 0, u1, 0, 0},
                                                     {r, b, 0, u1, 1, 0},
                                                     {l, t, 0, u0, 0, 0},
                                                     {r, b, 0, u1, 1, 0},
                                                     {l, b, 0, u0, 1, 0}});
    }
    spec.atlases.front().bytes = EncodeRgbaImage(kAtlasWidth, kHeight, atlas);
    AnimationSpec& idle = spec.anim->animations.front();
    idle.bank = HashStringNoCase("fire");
    idle.frameRate = rate;
    for (size_t f = 0; f < idle.frames.size(); ++f) {
        FrameSpec& shown = idle.frames[f];
        shown.x = l, shown.y = t, shown.w = width, shown.h = height;
        for (ElementSpec& element : shown.elements) {
            element.buildFrame = static_cast<uint32_t>(f);
            element.matrix[4] = element.matrix[5] = 0.0f;
        }
    }
    return ArchiveMembers(spec);
}

// An archive of one picture standing on the ground: build and bank named name, animation "idle"
// of two frames at bob frames a second, the second lifted by lift pixels (150 to a world unit).
std::vector<Member> StandingArchive(const std::string& name, std::vector<uint8_t> atlas, float width,
                                    float height, float lift, float rate) {
    ArchiveSpec spec = SampleArchive();
    BuildSpec& build = *spec.build;
    build.name = name;
    build.vertices.clear();
    build.secondary.clear();
    SymbolSpec& symbol = build.symbols.front();
    symbol.frames.resize(1);
    BuildFrameSpec& frame = symbol.frames.front();
    frame.x = -width / 2, frame.y = -height, frame.w = width, frame.h = height;
    frame.firstVertex = 0;
    frame.vertexCount = 6;
    frame.secondaryVertexCount = 0;
    // Feet at the origin; y grows downwards as in the picture, so the top is at -height.
    const float l = -width / 2, r = width / 2, t = -height, b = 0.0f;
    build.vertices = {{l, t, 0, 0, 0, 0}, {r, t, 0, 1, 0, 0}, {r, b, 0, 1, 1, 0},
                      {l, t, 0, 0, 0, 0}, {r, b, 0, 1, 1, 0}, {l, b, 0, 0, 1, 0}};
    spec.atlases.front().bytes = std::move(atlas);
    AnimationSpec& idle = spec.anim->animations.front();
    idle.bank = HashStringNoCase(name);
    idle.frameRate = rate;
    for (size_t f = 0; f < idle.frames.size(); ++f) {
        FrameSpec& shown = idle.frames[f];
        shown.x = l, shown.y = t - lift, shown.w = width, shown.h = height + lift;
        for (ElementSpec& element : shown.elements) {
            element.buildFrame = 0;
            element.matrix[4] = 0.0f;
            element.matrix[5] = f == 1 ? -lift : 0.0f;
        }
    }
    return ArchiveMembers(spec);
}

// The waterfall mesh set (game/level/waterfallmeshset.h): mesh 0 for a straight edge, a sheet
// across the tile's outer edge falling twice the tile's height; mesh 1 for an outer corner, two
// half sheets meeting at the corner. In the spot's frame, a tile a unit wide with its outer edge
// at z 0.5; u runs across a sheet, v down it. Both faces of each sheet are listed.
std::vector<uint8_t> WaterfallMeshes() {
    struct Sheet {
        float x0, z0, x1, z1;
    };
    auto mesh = [](std::initializer_list<Sheet> sheets) {
        std::vector<float> v;
        for (const Sheet& s : sheets) {
            const float top[2][5] = {{s.x0, 0.0f, s.z0, 0.0f, 0.0f}, {s.x1, 0.0f, s.z1, 1.0f, 0.0f}};
            const float bottom[2][5] = {{s.x0, -2.0f, s.z0 + 0.1f, 0.0f, 1.0f}, {s.x1, -2.0f, s.z1 + 0.1f, 1.0f, 1.0f}};
            const float* corners[6] = {top[0], top[1], bottom[1], top[0], bottom[1], bottom[0]};
            for (const float* c : corners) v.insert(v.end(), c, c + 5);
            for (int i = 5; i >= 0; --i) v.insert(v.end(), corners[i], corners[i] + 5);
        }
        return v;
    };
    const std::vector<float> meshes[2] = {mesh({{-0.5f, 0.5f, 0.5f, 0.5f}}),
                                          mesh({{0.0f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.0f}})};
    Bytes out;
    const int64_t count = 2, table = 16;
    int64_t data = table + count * 16;
    out.Raw(&count, 8);
    out.Raw(&table, 8);
    for (const std::vector<float>& m : meshes) {
        out.U32(static_cast<uint32_t>(m.size() / 5));
        out.U32(0);
        out.Raw(&data, 8);
        data += static_cast<int64_t>(m.size() * sizeof(float));
    }
    for (const std::vector<float>& m : meshes) out.Raw(m.data(), m.size() * sizeof(float));
    return out.Take();
}

// The bytes of a zip of the members, through a file of its own beside the temporary files.
std::vector<uint8_t> ZipBytes(const std::vector<Member>& members) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("animarchive-" + std::to_string(::getpid()) + ".zip")).string();
    std::vector<uint8_t> bytes;
    if (!WriteZip(path, members) || !FileUtil::ReadWholeFile(path, bytes)) bytes.clear();
    std::remove(path.c_str());
    return bytes;
}

}  // namespace

const std::vector<SampleFile>& SampleFiles() {
    static const std::vector<SampleFile> kFiles = {
        {"images/visited.tex", [] { return EncodeDiscTexture(64); }},
        {"images/minimap_paper.tex", [] { return EncodePaperTexture(64); }},
        {"images/icon.tex", [] { return EncodeWindowIcon(64); }},
        {"levels/textures/ocean_noise.tex", [] { return EncodeOceanNoiseTexture(64); }},
        // The text cursor's and the debug drawing's square, and the debug drawing's circle.
        {"images/square.tex", [] { return EncodeRgbaTexture(4, 4, 0xFFFFFFFFu); }},
        {"images/circle.tex", [] { return EncodeDiscTexture(64); }},
        {"levels/models/waterfalls.bin", &WaterfallMeshes},
        {"levels/tiles/ground.xml", &GroundAtlas},
        {"levels/tiles/grass.tex", [] { return GroundTexture(0x5A8A3Cu, 1); }},
        {"levels/tiles/forest.tex", [] { return GroundTexture(0x2F5F2Au, 2); }},
        {"levels/tiles/rocky.tex", [] { return GroundTexture(0x8C857Au, 3); }},
        {"levels/tiles/marsh.tex", [] { return GroundTexture(0x4E6045u, 4); }},
        {"levels/tiles/savanna.tex", [] { return GroundTexture(0xB49A52u, 5); }},
        {"levels/tiles/dirt.tex", [] { return GroundTexture(0x8A6A44u, 6); }},
        {"levels/tiles/ocean.tex", [] { return GroundTexture(0x1E4A78u, 7); }},
        // A road's strips: its middle whole, its edges fading outwards (u 1 inside, 0 outside),
        // its end caps fading away from the road's end (v 0 there) and the corners both ways.
        {"levels/textures/road.tex", &RoadDetailTexture},
        {"levels/textures/road_middle.tex", [] { return EncodeRgbaTexture(4, 4, 0xFFFFFFFFu); }},
        {"levels/textures/road_edge.tex", [] { return RoadShapeTexture(32, 4, [](float u, float) { return u; }); }},
        {"levels/textures/road_end.tex",
         [] { return RoadShapeTexture(4, 32, [](float, float v) { return 1.0f - v; }); }},
        {"levels/textures/road_corner.tex",
         [] { return RoadShapeTexture(32, 32, [](float u, float v) { return u * (1.0f - v); }); }},
        {"anim/figure.zip",
         [] { return ZipBytes(StandingArchive("figure", FigureTexture(0x3A6EA8u), 200.0f, 300.0f, 12.0f, 2.0f)); }},
        {"anim/stone.zip",
         [] { return ZipBytes(StandingArchive("stone", StoneTexture(), 160.0f, 120.0f, 0.0f, 1.0f)); }},
        {"anim/fire.zip", [] { return ZipBytes(FireArchive(180.0f, 270.0f, 6.0f)); }},
        {"fonts/gloam.zip", [] { return ZipBytes(PixelFontMembers()); }},
    };
    return kFiles;
}

}  // namespace animarchive
