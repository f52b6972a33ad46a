/*
 * Checks the description of the machine that is built as one compact JSON object. Facts are read
 * from system text files into a HardwareFacts, which is then formatted; the tests either feed
 * prepared files through both steps or fill the facts by hand. Parsing the result with jansson
 * proves that it is valid JSON, and comparisons with literal text fix the order and spelling of
 * the keys. The helpers for UTF-8 repair, JSON escaping, processor features and video modes are
 * tested on their own, as is filling in the graphics adapter afterwards.
 */
#include "systemlib/hardwaresurvey.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "systemlib/jsontext.h"

using testsupport::TempDir;

namespace {

// Parses the text, failing the test when it is not JSON; the caller releases the value.
json_t* Parse(const std::string& text) {
    json_error_t error;
    json_t* root = json_loads(text.c_str(), 0, &error);
    // An ASSERT would need a function that returns nothing, so this only records the failure.
    // Callers that go on to use the value have to check for null themselves.
    EXPECT_NE(root, nullptr) << error.text << " in " << text;
    return root;
}

std::vector<std::string> Keys(json_t* object) {
    std::vector<std::string> keys;
    const char* key;
    json_t* value;
    // jansson walks an object in the order its keys were added, so comparing these lists checks
    // the order of the keys as well. The names are copied and outlive the object.
    json_object_foreach(object, key, value) keys.push_back(key);
    return keys;
}

TEST(HardwareSurvey, ThisMachineIsDescribedAsCompactJsonWithFixedKeys) {
    std::optional<std::string> text = HardwareSurvey();
    ASSERT_TRUE(text.has_value());
    json_t* root = Parse(*text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Keys(root), (std::vector<std::string>{"OS", "CPU", "RAM", "GPU"}));
    EXPECT_EQ(Keys(json_object_get(root, "OS")),
              (std::vector<std::string>{"name", "version", "architecture", "platformSpecific"}));
    EXPECT_EQ(Keys(json_object_get(root, "CPU")),
              (std::vector<std::string>{"name", "manufacturer", "features", "numCores", "clockSpeed"}));
    EXPECT_EQ(Keys(json_object_get(root, "GPU")),
              (std::vector<std::string>{"name", "megsOfRam", "driverVersion", "driverDate", "videoModeDescription",
                                        "refreshRate"}));
    // The actual amount depends on the machine. A missing key or a value that is no integer reads
    // as 0, so this also checks that a number is there.
    EXPECT_GT(json_integer_value(json_object_get(json_object_get(root, "RAM"), "megsOfRam")), 0);
    EXPECT_GT(json_integer_value(json_object_get(json_object_get(root, "CPU"), "numCores")), 0);
    // No white space outside the texts: dumping compactly gives the same text back.
    char* again = json_dumps(root, JSON_COMPACT | JSON_PRESERVE_ORDER);
    EXPECT_EQ(std::string(again), *text);
    // The dumped text belongs to the caller. The values fetched from root are only borrowed and go
    // with it at the json_decref.
    std::free(again);
    json_decref(root);
}

TEST(HardwareSurvey, FactsFromSourcesRoundTripWhateverTheyHold) {
    TempDir dir;
    HardwareSources sources;
    // PRETTY_NAME is preferred to NAME. The value loses its outer quotes and its backslash escapes
    // are resolved; single quotes are removed too, as VERSION_ID shows.
    sources.osRelease = dir.Write("os-release",
                                  "NAME=Plain\n"
                                  "PRETTY_NAME=\"Quoted \\\"Edition\\\" C:\\\\path\"\n"
                                  "VERSION_ID='12'\n");
    // Two processors that differ in every field; the values expected below are those of the second
    // block. Its name holds a control character and two bytes that are not UTF-8, which must
    // survive reading and be dealt with only on formatting.
    sources.cpuInfo =
        dir.Write("cpuinfo",
                  "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Old\ncpu cores\t: 4\n"
                  "cpu MHz\t\t: 2400.123\n\n"
                  "processor\t: 1\nvendor_id\t: Vendor \"Q\" \\ Co\nmodel name\t: Chip\x01 \xff\xfe\ncpu cores\t: 6\n"
                  "cpu MHz\t\t: 3100.9\n");
    // MemTotal is not on the first line, so it has to be found by its name. 16777216 kB / 1024
    // gives 16384 megabytes.
    sources.memInfo = dir.Write("meminfo", "MemFree:  100 kB\nMemTotal:       16777216 kB\n");
    // With no maximum frequency to read, the clock speed comes from "cpu MHz", where 3100.9 loses
    // its fraction and becomes 3100.
    sources.cpuMaxFrequency = dir.Sub("no_such_file");

    HardwareFacts facts;
    ReadHardwareFacts(facts, sources);
    EXPECT_EQ(facts.os.name, "Quoted \"Edition\" C:\\path");
    EXPECT_EQ(facts.os.version, "12");
    EXPECT_EQ(facts.cpu.manufacturer, "Vendor \"Q\" \\ Co");
    EXPECT_EQ(facts.cpu.numCores, 6);
    EXPECT_EQ(facts.cpu.clockSpeed, 3100);
    EXPECT_EQ(facts.megsOfRam, 16384u);

    std::optional<std::string> text = FormatHardwareSurvey(facts);
    ASSERT_TRUE(text.has_value());
    json_t* root = Parse(*text);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(root, "OS"), "name")),
                 "Quoted \"Edition\" C:\\path");
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(root, "CPU"), "manufacturer")),
                 "Vendor \"Q\" \\ Co");
    // Bytes that are not UTF-8 are replaced, control characters escaped.
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(root, "CPU"), "name")),
                 "Chip\x01 \xEF\xBF\xBD\xEF\xBF\xBD");
    json_decref(root);

    // Sources that cannot be read: empty texts and zeros, still one valid object.
    HardwareSources missing{dir.Sub("a"), dir.Sub("b"), dir.Sub("c"), dir.Sub("d")};
    HardwareFacts none;
    ReadHardwareFacts(none, missing);
    EXPECT_EQ(none.megsOfRam, 0u);
    EXPECT_EQ(none.cpu.numCores, 0);
    EXPECT_TRUE(none.cpu.name.empty());
    json_t* empty = Parse(*FormatHardwareSurvey(none));
    json_decref(empty);
}

// Pins the text byte for byte. The graphics fields are not set here, yet their keys still appear,
// with empty texts and zeros.
TEST(HardwareSurvey, ExactForm) {
    HardwareFacts facts;
    facts.os = {"Debian GNU/Linux 12 (bookworm)", "12", "64-bit", "Linux 6.1.0"};
    facts.cpu.name = "Model \"X\"";
    facts.cpu.manufacturer = "AuthenticAMD";
    facts.cpu.features = "SSE,SSE2";
    facts.cpu.numCores = 8;
    facts.cpu.clockSpeed = 3600;
    facts.megsOfRam = 16384;
    EXPECT_EQ(*FormatHardwareSurvey(facts),
              "{\"OS\":{\"name\":\"Debian GNU/Linux 12 (bookworm)\",\"version\":\"12\",\"architecture\":\"64-bit\","
              "\"platformSpecific\":\"Linux 6.1.0\"},\"CPU\":{\"name\":\"Model \\\"X\\\"\",\"manufacturer\":"
              "\"AuthenticAMD\",\"features\":\"SSE,SSE2\",\"numCores\":8,\"clockSpeed\":3600},\"RAM\":{\"megsOfRam\":"
              "16384},\"GPU\":{\"name\":\"\",\"megsOfRam\":0,\"driverVersion\":\"\",\"driverDate\":\"\","
              "\"videoModeDescription\":\"\",\"refreshRate\":0}}");
}

TEST(HardwareSurvey, CpuFeatureNames) {
    // These are the feature bits the CPUID instruction reports: SSE and SSE2 in edx, the others in
    // ecx.
    constexpr uint32_t kSse = 1u << 25, kSse2 = 1u << 26;
    constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kSse42 = 1u << 20, kAvx = 1u << 28;
    struct Case {
        uint32_t ecx, edx;
        const char* names;
    };
    // The names come in a fixed order, those from edx first. With all bits set just the seven
    // known names appear, and the last case clears SSE3 and AVX in ecx and everything in edx,
    // which leaves three.
    for (const Case& c : {Case{kSse3 | kSsse3 | kSse41 | kSse42, kSse | kSse2, "SSE,SSE2,SSE3,SSSE3,SSE41,SSE42"},
                          Case{0xFFFFFFFF, 0xFFFFFFFF, "SSE,SSE2,SSE3,SSSE3,SSE41,SSE42,AVX"}, Case{kAvx, 0, "AVX"},
                          Case{0, 0, ""}, Case{~(kSse3 | kAvx), 0, "SSSE3,SSE41,SSE42"}})
        EXPECT_EQ(CpuFeatureNames(c.ecx, c.edx), c.names);
}

TEST(JsonText, InvalidUtf8IsReplacedAndEverythingEscaped) {
    struct Case {
        std::string in, valid;
    };
    // Every byte that is not part of a valid sequence becomes its own U+FFFD, written EF BF BD.
    // The two bytes of the sequence cut short thus give two replacements, not one.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // cut short
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(ToValidUtf8(c.in), c.valid);

    std::string out;
    // The length is given because the text holds a zero byte, where a plain C string would end.
    // The backslash followed by the letter n and the real line break must stay distinct: the first
    // becomes two backslashes and an n, the second one backslash and an n.
    AppendJsonString(out, std::string("q\"b\\n\n\0z", 8));
    EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\u0000z\"");
    // The function appends to what is there, so the earlier result has to go first.
    out.clear();
    AppendJsonString(out, "plain/text 1");
    EXPECT_EQ(out, "\"plain/text 1\"");
}

// The graphics adapter is known later than the rest: it replaces the empty GPU object in place.
TEST(HardwareSurvey, TheGpuObjectIsFilledInLaterInItsPlace) {
    HardwareFacts facts;
    facts.megsOfRam = 2048;
    const std::string survey = *FormatHardwareSurvey(facts);
    HardwareGpu gpu;
    gpu.name = "Plain Adapter \"9\"";
    gpu.megsOfRam = 4095;
    gpu.driverVersion = "OpenGL ES 3.2 Plain 1.0";
    gpu.videoModeDescription = VideoModeDescription(1920, 1080, 32);
    gpu.refreshRate = 60;
    const std::string filled = WithSurveyGpu(survey, gpu);
    // Everything ahead of the GPU key must be carried over byte for byte.
    EXPECT_EQ(filled.substr(0, filled.find("\"GPU\"")), survey.substr(0, survey.find("\"GPU\"")));
    EXPECT_EQ(filled.substr(filled.find("\"GPU\"")),
              "\"GPU\":{\"name\":\"Plain Adapter \\\"9\\\"\",\"megsOfRam\":4095,\"driverVersion\":"
              "\"OpenGL ES 3.2 Plain 1.0\",\"driverDate\":\"\",\"videoModeDescription\":"
              "\"1920 x 1080 x 4294967296 colors\",\"refreshRate\":60}}");
    // A failed survey stays failed; a text that is no survey is left alone.
    EXPECT_EQ(WithSurveyGpu("", gpu), "");
    // Valid JSON, but without a GPU object there is nothing to replace, and none is added.
    EXPECT_EQ(WithSurveyGpu("{\"OS\":{}}", gpu), "{\"OS\":{}}");
    EXPECT_EQ(WithSurveyGpu("not json", gpu), "not json");
}

// The number of colors is 2 to the power of the bits: 24 gives 16777216, and 32 gives 4294967296,
// which no longer fits a 32-bit integer. Depth 0 gives 0 colors instead of 1, and the sizes -1 x
// -1 and 0 x 720 give an empty text.
TEST(HardwareSurvey, VideoModeDescriptions) {
    const struct {
        int32_t width, height, bits;
        const char* text;
    } cases[] = {{1920, 1080, 32, "1920 x 1080 x 4294967296 colors"},
                 {1280, 720, 24, "1280 x 720 x 16777216 colors"},
                 {1024, 768, 16, "1024 x 768 x 65536 colors"},
                 {800, 600, 0, "800 x 600 x 0 colors"},
                 {-1, -1, 32, ""},
                 {0, 720, 32, ""}};
    for (const auto& c : cases) EXPECT_EQ(VideoModeDescription(c.width, c.height, c.bits), c.text) << c.width;
}

}  // namespace
