// The effect-file reader and the parameter shapes: what the writer makes reads back, and every
// damage a mod's file may carry is refused with its reason instead of being read past.
#include "renderlib/qshfile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "renderlib/shaderparameterutil.h"
#include "support/test_support.h"
#include "tools/animarchive/qshwriter.h"

namespace {

using animarchive::EffectParameter;
using animarchive::EffectSpec;

// Checks the effect-file reader against the writer that makes its input, then the shape helpers
// for numeric type codes. The sample extends the stock colour effect, whose one parameter stays at
// index 0, with a float4 array carrying four defaults and an eight-texture sampler. One test
// encodes the sample and reads it back; another overwrites or cuts the encoded bytes and expects a
// refusal naming the reason. The damage offsets are derived from this sample, so changing its
// names, parameter order or pixel list moves them.
EffectSpec Sample() {
    EffectSpec spec = animarchive::ColourEffectSpec();
    spec.parameters.push_back({"tint", "tint_colour", animarchive::kEffectFloat4, 3, {1, 2, 3, 4}});
    spec.parameters.push_back({"SAMPLER", "", animarchive::kEffectSampler2D, 8, {}});
    spec.pixelParameters = {1, 2, 0};
    return spec;
}

bool Read(const std::vector<uint8_t>& bytes, QshFile& file, std::string& error) {
    return ReadQshFile(bytes.data(), bytes.size(), file, error);
}

TEST(QshFile, TheWritersFileReadsBack) {
    QshFile file;
    std::string error;
    ASSERT_TRUE(Read(animarchive::EncodeEffect(Sample()), file, error)) << error;
    EXPECT_EQ(file.effectName, "colour");
    ASSERT_EQ(file.parameters.size(), 3u);
    // Index 0 is the colour effect's own parameter, so the two that the sample adds sit at 1 and
    // 2.
    EXPECT_EQ(file.parameters[1].name, "tint");
    EXPECT_EQ(file.parameters[1].secondName, "tint_colour");
    EXPECT_EQ(file.parameters[1].type, 4u);
    EXPECT_EQ(file.parameters[1].arraySize, 3u);
    EXPECT_EQ(file.parameters[2].arraySize, 8u);
    EXPECT_EQ(file.vertex.name, "colour_vs");
    EXPECT_EQ(file.vertex.source, animarchive::ColourEffectSpec().vertexSource);  // without the NUL
    EXPECT_EQ(file.pixel.parameters, (std::vector<uint32_t>{1, 2, 0}));
}

// Offsets into the sample file's bytes, for damage done in place.
size_t Find(const std::vector<uint8_t>& bytes, const std::string& text) {
    // Without a match this yields bytes.size(), and an offset built on it would point beyond the
    // vector.
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    return static_cast<size_t>(at - bytes.begin());
}
// Copies instead of casting because the offsets need not be aligned: the parameter count sits at
// byte 10. The value goes in using the host's byte order, and at + 4 must not exceed the size.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

TEST(QshFile, DamagedFilesAreRefusedWithTheirReason) {
    const std::vector<uint8_t> good = animarchive::EncodeEffect(Sample());
    // The tint's type and array size follow its two names.
    const size_t tintType = Find(good, "tint_colour") + 11;
    // Steps over the 7 letters of the name, the 4-byte length of the second name, its 7 letters
    // and the 4-byte type. The second name takes 7 bytes in the file although the sample leaves it
    // empty.
    const size_t samplerSize = Find(good, "SAMPLER") + 7 + 4 + 7 + 4;
    // The file ends with the pixel shader's list: a count and three indices, four bytes each.
    const size_t pixelList = good.size() - 4 * 4;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    // Each case damages its own copy, so one change can't hide another and a refusal has a single
    // cause.
    auto damaged = [&](const char* what, auto change, const char* reason) {
        std::vector<uint8_t> bytes = good;
        change(bytes);
        cases.push_back({what, bytes, reason});
    };
    damaged("empty", [](auto& b) { b.clear(); }, "the effect name runs past the end");
    damaged("cut in the pixel list", [](auto& b) { b.resize(b.size() - 2); }, "the pixel shader's parameter list");
    damaged("name longer than the file", [](auto& b) { PutU32(b, 0, 0x7FFFFFF0u); }, "the effect name runs past");
    // Read as a signed number this length is -16, which a signed comparison with the file size
    // would let through.
    damaged("name length negative", [](auto& b) { PutU32(b, 0, 0xFFFFFFF0u); }, "the effect name runs past");
    // The count follows the 4-byte length and the 6 letters of "colour". It has to be refused
    // before storage is reserved for that many entries.
    damaged("a billion parameters", [](auto& b) { PutU32(b, 4 + 6, 1000000000u); }, "counts more than the file");
    damaged("unknown type", [&](auto& b) { PutU32(b, tintType, 46); }, "parameter 1 has the unknown type 46");
    // The array size follows the type. With zero elements, the four defaults of the tint have
    // nowhere to belong.
    damaged("defaults beyond the elements", [&](auto& b) { PutU32(b, tintType + 4, 0); },
            "parameter 1 has more default values than elements");
    damaged("nine samplers", [&](auto& b) { PutU32(b, samplerSize, 9); }, "parameter 2 samples 9 textures, above 8");
    // Skips the count and overwrites the first index. Three parameters allow 0 to 2, so 3 is the
    // first bad value.
    damaged("index past the table", [&](auto& b) { PutU32(b, pixelList + 4, 3); },
            "the pixel shader's parameter list names parameter 3 of 3");
    // Four bytes times 0x40000000 is 2^32, which wraps to 0 in 32 bits, so a size check done in
    // that width would pass.
    damaged("list longer than the file", [&](auto& b) { PutU32(b, pixelList, 0x40000000u); }, "counts more");
    for (const Case& c : cases) {
        QshFile file;
        // Filled beforehand to show that a refused read clears old content and leaves no half-read
        // result.
        file.effectName = "left over";
        std::string error;
        EXPECT_FALSE(Read(c.bytes, file, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(file.effectName.empty() && file.parameters.empty()) << c.what;
    }
    // Eight samplers, a full set of defaults and trailing bytes are all fine.
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    QshFile file;
    std::string error;
    EXPECT_TRUE(Read(longer, file, error)) << error;
}

TEST(ShaderParameterUtil, RowsAndColumnsOfEveryCode) {
    struct Row {
        uint32_t type, rows, columns;
    } rows[] = {
        {0, 1, 1},  {1, 1, 1},  {4, 1, 4},  {5, 1, 1},  {12, 1, 4}, {13, 3, 1}, {15, 3, 3}, {16, 3, 4},
        {17, 4, 1}, {20, 4, 4}, {21, 1, 1}, {22, 1, 1}, {23, 1, 2}, {25, 1, 4}, {26, 1, 1}, {33, 1, 4},
        {34, 3, 1}, {37, 3, 4}, {38, 4, 1}, {41, 4, 4},
    };
    // The shapes run in series: 13 is 3x1 and 16 is 3x4, 17 is 4x1 and 20 is 4x4, and the same
    // limits return at 34 to 41.
    for (const Row& row : rows) {
        EXPECT_EQ(ShaderParameterUtil::GetNumRows(row.type), row.rows) << row.type;
        EXPECT_EQ(ShaderParameterUtil::GetNumColumns(row.type), row.columns) << row.type;
    }
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    // 42 and 45 are samplers and 46 lies past the known codes. None has a shape, so both queries
    // give 0 and report it: three codes times two calls make the six breaks counted below.
    for (uint32_t type : {42u, 45u, 46u}) {
        EXPECT_EQ(ShaderParameterUtil::GetNumRows(type), 0u);
        EXPECT_EQ(ShaderParameterUtil::GetNumColumns(type), 0u);
    }
    EXPECT_EQ(log.Count("Break at: "), 6u);
    EXPECT_TRUE(ShaderParameterUtil::IsSampler(42) && ShaderParameterUtil::IsSampler(45));
    EXPECT_FALSE(ShaderParameterUtil::IsSampler(41) || ShaderParameterUtil::IsSampler(46));
}

}  // namespace
