// The client program with sound: a data folder whose script plays an event of its project, heard
// through OpenAL Soft's wave writer, which leaves the mix in a wave file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "installed_client.h"
#include "support/sound/tone_ogg.h"
#include "support/quiet_globals.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The script ends the run itself: it adds up dt and quits once the sum passes 2.0, which leaves a
// recording far longer than the quarter second measured later.
const char* kToneScript = R"(
local elapsed = 0
function Start()
    local e = RurIze:CreateEntity()
    e:AddTransform()
    e:AddSoundEmitter():PlaySound("gloamreach/tone")
    print("the tone plays")
end
function WallUpdate(dt)
    elapsed = elapsed + dt
    if elapsed > 2.0 then RurIze:Quit() end
end
)";

// The project name and the event name together give the "gloamreach/tone" the script plays, so
// renaming either one here breaks the script's call.
const char* kToneProject = R"({"project": "gloamreach", "categories": {"set_sfx": {}},
  "events": {"tone": {"category": "set_sfx", "sources": ["tone.ogg"]}}})";

// The samples of a wave file as interleaved stereo floats (16-bit, 32-bit float and the
// extensible form of either); false when it is no stereo wave file.
bool ReadWave(const std::string& bytes, testsupport::StereoBlock& block, uint32_t& rate) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
    uint16_t format = 0, channels = 0, bits = 0;
    // The casts to uint8_t keep a char of 0x80 or more from being sign-extended into the high
    // byte. Low byte first: 0x80 0xBB reads as 0xBB80, which is 48000.
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        // Clamped to the bytes that are left, so a chunk whose header claims more than the file
        // holds is read to the end of the file.
        const size_t size = std::min<size_t>(u32(at + 4), bytes.size() - at - 8);
        if (id == "fmt ") {
            format = u16(at + 8);
            channels = u16(at + 10);
            rate = u32(at + 12);
            bits = u16(at + 22);
            // The extensible form keeps the real format code in the first two bytes of its
            // sub-format field, 24 bytes into the chunk's content.
            if (format == 0xFFFE) format = u16(at + 32);
        } else if (id == "data") {
            // The format chunk has to come first: until it is read channels is 0, and the data is
            // refused.
            if (channels != 2) return false;
            const size_t frames = size / (bits / 8) / 2;
            for (size_t i = 0; i < frames * 2; ++i) {
                const size_t p = at + 8 + i * (bits / 8);
                if (format == 3 && bits == 32) {
                    float value;
                    const uint32_t raw = u32(p);
                    // Copies the bit pattern, where a cast would convert the integer's value.
                    std::memcpy(&value, &raw, 4);
                    block.samples.push_back(value);
                } else if (format == 1 && bits == 16) {
                    block.samples.push_back(int16_t(u16(p)) / 32768.0f);
                } else {
                    return false;
                }
            }
            return true;
        }
        // Chunks start on even offsets: one of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return false;
}

TEST(ClientSound, AScriptsEventReachesTheWaveWriterAtItsFrequencyAndLevel) {
    const clienttest::InstalledClient installed("client_sound");
    const fs::path& root = installed.root;
    fs::create_directories(root / "data" / "sound");
    std::ofstream(root / "data" / "scripts" / "main.lua") << testsupport::kQuietGlobals << kToneScript;
    std::ofstream(root / "data" / "sound" / "gloamreach.fev") << kToneProject;
    std::ofstream(root / "data" / "sound" / "tone.ogg", std::ios::binary)
        << testsupport::EncodeToneOgg({1000.0f, 1.0f, 2, 0.5f});
    const fs::path wave = root / "out.wav";
    // The rate and the stereo layout set here are what the rate check and ReadWave require.
    std::ofstream(root / "alsoft.conf") << "[general]\nfrequency = 48000\nchannels = stereo\n[wave]\nfile = "
                                        << wave.string() << "\n";

    int code = -1;
    std::string log;
    ASSERT_TRUE(
        installed.Run({}, {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", (root / "alsoft.conf").string()}}, code, log));
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find("the tone plays"), std::string::npos) << log;

    testsupport::StereoBlock block;
    uint32_t rate = 0;
    ASSERT_TRUE(ReadWave(testsupport::ReadFile(wave.string()), block, rate)) << log;
    ASSERT_EQ(rate, 48000u);
    // The loudest quarter second holds the tone: 1 kHz at its 0.5 on both sides, nothing else.
    const size_t window = rate / 4;
    size_t loudest = 0;
    double best = 0.0;
    // At 48000 a window is 12000 frames and moves on by 3000, so the overlapping windows skip the
    // silence around the tone without knowing when it started.
    for (size_t at = 0; at + window <= block.Frames(); at += window / 4) {
        const double level = testsupport::Rms(block, 0, at, at + window);
        if (level > best) best = level, loudest = at;
    }
    for (int channel : {0, 1}) {
        const double tone = testsupport::ToneAmplitude(block, channel, 1000.0, loudest, loudest + window, rate);
        // One decibel either way of 0.5 allows roughly 0.45 to 0.56.
        EXPECT_NEAR(testsupport::Decibels(tone), testsupport::Decibels(0.5), 1.0) << channel;
        EXPECT_LT(testsupport::ToneAmplitude(block, channel, 700.0, loudest, loudest + window, rate), tone / 30.0);
    }
}

}  // namespace
