/*
 * Checks a rendered RGB image against a stored reference PNG, or rewrites that reference when
 * GLR_UPDATE_SCREENSHOTS asks for it. MatchesReference loads the reference with ReadPng and saves
 * a failing shot with WritePng, so both can be looked at side by side. The two share one narrow
 * format, 8-bit RGB without interlacing, with the top row first.
 */
#include "support/screenshot.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutU32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would overflow
// an int.
uint32_t GetU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The length counts the data alone, while the CRC covers type and data. The 13 bytes of IHDR
// therefore take 25 in the file.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutU32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    PutU32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 50, b = 60, c =
// 40 the estimate is 70, the distances are 20, 10 and 30, and b wins.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

std::string ReferencePath(const std::string& name) {
    return std::string(GLR_TEST_DATA_DIR) + "/screenshots/" + name + ".png";
}

}  // namespace

bool WritePng(const std::string& path, const Image& image) {
    const size_t stride = static_cast<size_t>(image.width) * 3;
    std::string raw;
    raw.reserve((stride + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // no row filter
        raw.append(reinterpret_cast<const char*>(image.At(0, y)), stride);
    }
    // compressBound gives the largest size the result can have; compress2 then sets packedSize to
    // the real one, and the string is cut to it.
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  raw.size(), 9) != Z_OK)
        return false;
    packed.resize(packedSize);
    std::string header;
    PutU32(header, static_cast<uint32_t>(image.width));
    PutU32(header, static_cast<uint32_t>(image.height));
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filters, no interlace
    std::string file(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    PutChunk(file, "IHDR", header);
    PutChunk(file, "IDAT", packed);
    PutChunk(file, "IEND", "");
    std::ofstream out(path, std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

bool ReadPng(const std::string& path, Image& image) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0) return false;
    std::string packed;
    bool header = false;
    // Length, type and CRC take 12 bytes around the data, so nothing shorter can be a chunk. IHDR
    // starts at 8 and the next chunk at 8 + 12 + 13 = 33.
    for (size_t at = sizeof kSignature; at + 12 <= file.size();) {
        const uint32_t length = GetU32(&file[at]);
        // Subtracting from the file size, which the loop condition keeps from going below zero,
        // avoids a sum that a huge length could wrap.
        if (length > file.size() - at - 12) return false;
        const char* type = reinterpret_cast<const char*>(&file[at + 4]);
        const uint8_t* data = &file[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13 || data[8] != 8 || data[9] != 2 || data[12] != 0) return false;
            image.width = static_cast<int>(GetU32(data));
            image.height = static_cast<int>(GetU32(data + 4));
            // Sizes too big for an int turn negative and fail here as well. The upper limit keeps
            // the buffers below to about 200 MB each.
            if (image.width <= 0 || image.height <= 0 || image.width > 8192 || image.height > 8192) return false;
            header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // One deflate stream may be split over several IDAT chunks, so they are joined before
            // unpacking.
            packed.append(reinterpret_cast<const char*>(data), length);
        }
        at += 12 + length;
    }
    if (!header) return false;
    const size_t stride = static_cast<size_t>(image.width) * 3;
    std::vector<uint8_t> raw((stride + 1) * image.height);
    uLongf rawSize = raw.size();
    // Too much data makes uncompress fail; too little shows as a smaller rawSize.
    if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK ||
        rawSize != raw.size())
        return false;
    image.rgb.assign(stride * image.height, 0);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* in = &raw[y * (stride + 1) + 1];
        uint8_t* row = &image.rgb[y * stride];
        const uint8_t* up = y > 0 ? row - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // Left (a), above (b) and above left (c) are bytes of the same channel, hence the step
            // of 3, and count as 0 outside the image. They are read from decoded output, so rows
            // and bytes must be undone in order.
            const int a = i >= 3 ? row[i - 3] : 0, b = up ? up[i] : 0, c = up && i >= 3 ? up[i - 3] : 0;
            int predicted = 0;
            switch (filter) {
                case 0: break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: predicted = Paeth(a, b, c); break;
                default: return false;
            }
            // The sum wraps at 256 as the format wants: 250 + 10 gives 4.
            row[i] = static_cast<uint8_t>(in[i] + predicted);
        }
    }
    return true;
}

::testing::AssertionResult MatchesReference(const Image& shot, const std::string& name,
                                            ScreenshotTolerance tolerance) {
    const std::string reference = ReferencePath(name);
    // An empty value or one starting with 0 means compare as usual. Otherwise the shot becomes the
    // reference and the check passes without comparing.
    if (const char* update = std::getenv("GLR_UPDATE_SCREENSHOTS"); update && *update && *update != '0') {
        std::filesystem::create_directories(std::filesystem::path(reference).parent_path());
        if (!WritePng(reference, shot)) return ::testing::AssertionFailure() << "cannot write " << reference;
        return ::testing::AssertionSuccess();
    }
    // Saves the shot and begins the message; each caller appends its reason.
    auto failure = [&]() {
        const std::string out = std::string(GLR_SCREENSHOT_OUTPUT_DIR) + "/" + name + ".actual.png";
        std::filesystem::create_directories(GLR_SCREENSHOT_OUTPUT_DIR);
        WritePng(out, shot);
        return ::testing::AssertionFailure() << "the shot is in " << out << "; ";
    };
    Image expected;
    if (!ReadPng(reference, expected))
        return failure() << "no readable reference " << reference << " (GLR_UPDATE_SCREENSHOTS=1 makes one)";
    // The loop below uses the shot's offsets in both images, so the sizes must agree first.
    if (expected.width != shot.width || expected.height != shot.height)
        return failure() << "size " << shot.width << "x" << shot.height << ", reference " << expected.width << "x"
                         << expected.height;
    size_t differing = 0;
    int worst = 0;
    for (size_t i = 0; i < shot.rgb.size(); i += 3) {
        int pixelWorst = 0;
        // A pixel counts once, by its worst channel: differences of 3, 0 and 2 give 3, which is
        // over a channel tolerance of 2.
        for (size_t c = 0; c < 3; ++c) pixelWorst = std::max(pixelWorst, std::abs(shot.rgb[i + c] - expected.rgb[i + c]));
        worst = std::max(worst, pixelWorst);
        if (pixelWorst > tolerance.channel) ++differing;
    }
    // The share is rounded down: 0.25 of 10 pixels allows 2.
    const size_t allowed = static_cast<size_t>(tolerance.differing * static_cast<double>(shot.rgb.size() / 3));
    if (differing <= allowed) return ::testing::AssertionSuccess();
    return failure() << differing << " pixels differ by more than " << tolerance.channel << " (at most " << allowed
                     << " may; the largest difference is " << worst << ")";
}

}  // namespace testsupport
