// animarchive: writes a sample animation archive, its ".dyn" texture file or a texture file.
//
//   animarchive [--anim-version N] [--build-version N] [--atlases N] [--dyn] [--plain]
//               [--corrupt NAME] <archive.zip>
//       the sample archive; with --dyn its atlases go to <archive.dyn> (scrambled unless
//       --plain) instead of into the archive
//   animarchive --texture <file.tex> <width> <height> <RRGGBBAA> [mips]
//       a texture of one colour
//   animarchive --disc <file.tex> <size>
//       a white disc on clear texels (the minimap's reveal brush)
//   animarchive --effect <file.qsh> <name>
//       the sample data's effect of that name
//   animarchive --sample-effects <folder>
//       every effect of the sample data, as <folder>/<name>.qsh (the sample's data/shaders)
//   animarchive --sample-files <folder>
//       every generated file of the sample data (images, the ground's mask atlas, animation
//       archives, the font) under its path in <folder> (the sample's data)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "renderlib/dyntexturefile.h"
#include "systemlib/fileutil.h"
#include "tools/animarchive/animarchive.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: animarchive [--anim-version N] [--build-version N] [--atlases N] [--dyn] [--plain]\n"
                 "                   [--corrupt NAME] <archive.zip>\n"
                 "       animarchive --texture <file.tex> <width> <height> <RRGGBBAA> [mips]\n"
                 "       animarchive --disc <file.tex> <size>\n"
                 "       animarchive --effect <file.qsh> <name>\n"
                 "       animarchive --sample-effects <folder>\n"
                 "       animarchive --sample-files <folder>\n"
                 "corruptions:");
    for (const auto& [name, value] : animarchive::CorruptionNames()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\neffects:");
    for (const std::string& name : animarchive::SampleEffectNames()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

bool ParseNumber(const char* text, unsigned long& value, int base = 10) {
    char* end = nullptr;
    value = std::strtoul(text, &end, base);
    return end && end != text && *end == '\0';
}

int WriteTexture(int argc, char** argv) {
    unsigned long width, height, colour, mips = 1;
    if (argc < 6 || argc > 7 || !ParseNumber(argv[3], width) || !ParseNumber(argv[4], height) ||
        !ParseNumber(argv[5], colour, 16) || (argc == 7 && !ParseNumber(argv[6], mips)) || width == 0 || height == 0 ||
        width > 0xFFFF || height > 0xFFFF || mips == 0 || mips > 31)
        return Usage();
    const std::vector<uint8_t> bytes =
        animarchive::EncodeRgbaTexture(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                       static_cast<uint32_t>(colour), static_cast<uint32_t>(mips));
    if (!FileUtil::WriteWholeFile(argv[2], bytes.data(), bytes.size())) {
        std::fprintf(stderr, "animarchive: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (FileUtil::WriteWholeFile(path.c_str(), bytes.data(), bytes.size())) return true;
    std::fprintf(stderr, "animarchive: cannot write %s\n", path.c_str());
    return false;
}

int WriteDisc(int argc, char** argv) {
    unsigned long size;
    if (argc != 4 || !ParseNumber(argv[3], size) || size == 0 || size > 0xFFFF) return Usage();
    return WriteBytes(argv[2], animarchive::EncodeDiscTexture(static_cast<uint16_t>(size))) ? 0 : 1;
}

int WriteEffect(int argc, char** argv) {
    std::vector<uint8_t> bytes;
    if (argc != 4 || !animarchive::EncodeSampleEffect(argv[3], bytes)) return Usage();
    return WriteBytes(argv[2], bytes) ? 0 : 1;
}

int WriteSampleEffects(int argc, char** argv) {
    if (argc != 3) return Usage();
    for (const std::string& name : animarchive::SampleEffectNames()) {
        std::vector<uint8_t> bytes;
        animarchive::EncodeSampleEffect(name, bytes);
        if (!WriteBytes(std::string(argv[2]) + "/" + name + ".qsh", bytes)) return 1;
    }
    return 0;
}

int WriteSampleFiles(int argc, char** argv) {
    if (argc != 3) return Usage();
    for (const animarchive::SampleFile& file : animarchive::SampleFiles()) {
        const std::filesystem::path path = std::filesystem::path(argv[2]) / file.path;
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (!WriteBytes(path.string(), file.encode())) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--texture") == 0) return WriteTexture(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--effect") == 0) return WriteEffect(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--disc") == 0) return WriteDisc(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--sample-effects") == 0) return WriteSampleEffects(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--sample-files") == 0) return WriteSampleFiles(argc, argv);

    unsigned long animVersion = 4, buildVersion = 5, atlases = 1;
    bool dyn = false, plain = false;
    animarchive::Corruption corruption = animarchive::Corruption::kNone;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--anim-version" && hasValue) {
            if (!ParseNumber(argv[++i], animVersion)) return Usage();
        } else if (arg == "--build-version" && hasValue) {
            if (!ParseNumber(argv[++i], buildVersion)) return Usage();
        } else if (arg == "--atlases" && hasValue) {
            if (!ParseNumber(argv[++i], atlases) || atlases > 4) return Usage();
        } else if (arg == "--dyn") {
            dyn = true;
        } else if (arg == "--plain") {
            plain = true;
        } else if (arg == "--corrupt" && hasValue) {
            const std::string name = argv[++i];
            bool known = false;
            for (const auto& [n, value] : animarchive::CorruptionNames())
                if (n == name) corruption = value, known = true;
            if (!known) return Usage();
        } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
            output = arg;
        } else {
            return Usage();
        }
    }
    if (output.empty()) return Usage();

    animarchive::ArchiveSpec spec = animarchive::SampleArchive(
        static_cast<uint32_t>(animVersion), static_cast<uint32_t>(buildVersion), static_cast<uint32_t>(atlases));
    std::vector<animarchive::Member> atlasMembers;
    if (dyn) atlasMembers.swap(spec.atlases);
    if (!animarchive::WriteZip(output, animarchive::ArchiveMembers(spec, corruption))) {
        std::fprintf(stderr, "animarchive: cannot write %s\n", output.c_str());
        return 1;
    }
    if (dyn && !animarchive::WriteDyn(DynTextureFile::PathFor(output), atlasMembers, plain)) {
        std::fprintf(stderr, "animarchive: cannot write %s\n", DynTextureFile::PathFor(output).c_str());
        return 1;
    }
    return 0;
}
