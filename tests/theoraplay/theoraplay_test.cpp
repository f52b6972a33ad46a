/*
 * These tests run the movie decoder on movies that a writer builds in memory, and check the
 * picture conversion directly on small hand-made planes. In a decoder test, StartDecode gets a
 * MemoryInput, the test polls while a worker decodes and queues, DecodeAll empties both queues
 * until the worker ends, and StopDecode comes last. The input lives on the test's stack, so
 * StopDecode has to run before it leaves scope. Its count of closes shows whether the decoder gave
 * the input back exactly once, on refusal as well as after a full run.
 */
#include "theoraplay/theoraplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/movies/moviewriter.h"

namespace {

// A movie held in memory as the decoder's input; counts its closes.
struct MemoryInput : DecoderInput {
    // The callbacks capture nothing and find their state by casting the DecoderInput back to
    // MemoryInput, so they work only on an object of this type.
    explicit MemoryInput(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        read = [](DecoderInput* in, void* buffer, long bytes) -> long {
            auto* self = static_cast<MemoryInput*>(in);
            // Clamps the request to what is left: with 5000 bytes and position 4096, a request for
            // 4096 yields 904, and the next yields 0, which marks the end.
            const size_t n = std::min(static_cast<size_t>(bytes), self->data.size() - self->position);
            // An empty vector may hand out a null pointer, which memcpy must not get even for zero
            // bytes.
            if (n) std::memcpy(buffer, self->data.data() + self->position, n);
            self->position += n;
            return static_cast<long>(n);
        };
        close = [](DecoderInput* in) { ++static_cast<MemoryInput*>(in)->closes; };
    }
    std::vector<uint8_t> data;
    size_t position = 0;
    int closes = 0;
};

// Polls until the condition holds or the worker has ended; the bound only keeps a broken build
// from hanging the suite.
template <class Condition>
bool WaitFor(TheoraDecoder* decoder, Condition condition) {
    // At least a millisecond a round, so a condition that stays false gives up after 20 seconds or
    // more.
    for (int i = 0; i < 20000; ++i) {
        if (condition()) return true;
        // The worker may have met the condition and ended between the two checks, so the condition
        // is asked once more before failing.
        if (!IsDecoding(decoder)) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Entry i of playms and entry i of pixels belong to the same picture. The channels and freq are
// those of the last packet taken, and stay 0 when there was no sound.
struct Decoded {
    std::vector<uint32_t> playms;
    std::vector<std::vector<uint8_t>> pixels;
    uint64_t soundFrames = 0;
    int channels = 0, freq = 0;
    unsigned maxQueued = 0;
};

// Takes everything until the worker ends.
Decoded DecodeAll(TheoraDecoder* decoder, int format) {
    Decoded out;
    for (;;) {
        // Read before the queues are emptied: whatever the worker queued just before ending is
        // still taken in this pass. Asked after the loops instead, an end in between would lose
        // the last pictures or sound.
        const bool decoding = IsDecoding(decoder);
        // Sampled once a pass before taking, so it can miss a higher peak between passes.
        out.maxQueued = std::max(out.maxQueued, QueuedVideoFrames(decoder));
        while (VideoFrame* frame = GetVideo(decoder)) {
            out.playms.push_back(frame->playms);
            // The pixels are copied out because the frame is freed right after.
            out.pixels.emplace_back(frame->pixels, frame->pixels + ConvertedSize(format, frame->width, frame->height));
            FreeVideo(frame);
        }
        while (AudioPacket* packet = GetAudio(decoder)) {
            out.soundFrames += static_cast<uint64_t>(packet->frames);
            out.channels = packet->channels;
            out.freq = packet->freq;
            FreeAudio(packet);
        }
        if (!decoding) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(TheoraDecoderTest, ReadsHeadersAndStreamsOfEachKindOfFile) {
    struct Case {
        bool video, audio;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        movies::MovieSpec spec;
        spec.video = c.video;
        spec.audio = c.audio;
        MemoryInput input(movies::WriteMovie(spec));
        TheoraDecoder* decoder = StartDecode(&input, 60, kTheoraIYUV);
        ASSERT_NE(decoder, nullptr);
        ASSERT_TRUE(WaitFor(decoder, [&] { return IsInitialized(decoder) != 0; }));
        EXPECT_EQ(HasVideoStream(decoder), c.video ? 1 : 0);
        EXPECT_EQ(HasAudioStream(decoder), c.audio ? 1 : 0);
        const Decoded decoded = DecodeAll(decoder, kTheoraIYUV);
        EXPECT_EQ(decoded.playms.size(), c.video ? spec.frames : 0u);
        if (c.audio) {
            EXPECT_EQ(decoded.freq, spec.audioRate);
            EXPECT_EQ(decoded.channels, 1);
            // At 25 pictures a second each picture brings audioRate / 25 sound frames; a rate of
            // 44100 would give 1764.
            EXPECT_EQ(decoded.soundFrames, uint64_t(spec.audioRate / 25) * spec.frames);
        }
        StopDecode(decoder);
        EXPECT_EQ(input.closes, 1);
    }
}

// A refused start still takes over the input and closes it, so the caller must not close it again.
// The calls with a null decoder must do no harm, which lets a caller skip the check after a failed
// start.
TEST(TheoraDecoderTest, UnknownPixelFormatClosesTheInput) {
    MemoryInput input(movies::WriteMovie({}));
    EXPECT_EQ(StartDecode(&input, 60, 4), nullptr);
    EXPECT_EQ(input.closes, 1);
    EXPECT_EQ(IsDecoding(nullptr), 0);
    EXPECT_EQ(GetVideo(nullptr), nullptr);
    StopDecode(nullptr);
}

// At 25 pictures a second they lie 40 ms apart, so picture 50 is due at 50 * 40 = 2000 ms.
TEST(TheoraDecoderTest, PlayTimesFollowTheFrameRate) {
    movies::MovieSpec spec;
    spec.frames = 52;
    spec.audio = false;
    MemoryInput input(movies::WriteMovie(spec));
    TheoraDecoder* decoder = StartDecode(&input, 60, kTheoraIYUV);
    const Decoded decoded = DecodeAll(decoder, kTheoraIYUV);
    StopDecode(decoder);
    ASSERT_EQ(decoded.playms.size(), 52u);
    EXPECT_EQ(decoded.playms[0], 0u);
    EXPECT_EQ(decoded.playms[1], 40u);
    EXPECT_EQ(decoded.playms[50], 2000u);
}

TEST(TheoraDecoderTest, PictureQueueStopsAtItsLimitUntilTheCallerTakes) {
    movies::MovieSpec spec;
    spec.frames = 75;
    spec.width = spec.height = 16;
    MemoryInput input(movies::WriteMovie(spec));
    TheoraDecoder* decoder = StartDecode(&input, 60, kTheoraIYUV);
    unsigned most = 0;
    ASSERT_TRUE(WaitFor(decoder, [&] {
        most = std::max(most, QueuedVideoFrames(decoder));
        // At least, not exactly, 60: a queue that overshoots ends the wait and then fails the
        // exact check below.
        return most >= 60;
    }));
    // Parked, not finished: the rest of the movie waits for room.
    for (int i = 0; i < 20; ++i) most = std::max(most, QueuedVideoFrames(decoder));
    EXPECT_EQ(most, 60u);
    // With 75 pictures and room for 60, 15 are still to come, so the worker cannot have ended.
    EXPECT_EQ(IsDecoding(decoder), 1);
    const Decoded decoded = DecodeAll(decoder, kTheoraIYUV);
    EXPECT_LE(decoded.maxQueued, 60u);
    // Taking pictures lets the parked worker go on, and the full count shows that none was dropped
    // while the queue was full.
    EXPECT_EQ(decoded.playms.size(), 75u);
    StopDecode(decoder);
}

TEST(TheoraDecoderTest, ConvertsPlanesAtThePictureOffset) {
    // 4 x 4 luma and 2 x 2 chroma planes with strides wider than the rows.
    uint8_t y[6 * 4], u[3 * 2], v[3 * 2];
    for (int i = 0; i < 24; ++i) y[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        // Each plane has its own range of values, so a byte in the output tells its plane and
        // position.
        u[i] = static_cast<uint8_t>(100 + i);
        v[i] = static_cast<uint8_t>(200 + i);
    }
    const PicturePlanes planes{{y, u, v}, {6, 3, 3}};
    // Offset (3, 2): the luma starts at the even column 2 and row 2, chroma at 3 / 2 + 1 * 3.
    std::vector<uint8_t> out(ConvertedSize(kTheoraIYUV, 2, 2));
    ConvertPicture(kTheoraIYUV, planes, 3, 2, 2, 2, out.data());
    // Row 2 of the luma starts at 2 * 6 + 2 = 14 and the next at 20; chroma index 4 gives 104 and
    // 204. YV12 differs only in putting V before U.
    EXPECT_EQ(out, (std::vector<uint8_t>{14, 15, 20, 21, 104, 204}));
    ConvertPicture(kTheoraYV12, planes, 3, 2, 2, 2, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{14, 15, 20, 21, 204, 104}));
}

TEST(TheoraDecoderTest, PlanarCopiesMatchRowByRowForEveryWidthAndStride) {
    // Whole 64-byte blocks, blocks and a tail, a tail only; planes with and without a border.
    const struct {
        uint32_t w, h, border;
    } cases[] = {{128, 6, 32}, {128, 6, 0}, {194, 4, 6}, {194, 4, 0}, {6, 4, 0}, {62, 2, 2}};
    for (const auto& c : cases) {
        // Without a border the stride equals the width and the rows lie back to back. For width
        // 194 and border 6 the strides are 200 and 100.
        const uint32_t strideY = c.w + c.border, strideC = c.w / 2 + c.border / 2;
        std::vector<uint8_t> y(size_t{strideY} * c.h), u(size_t{strideC} * (c.h / 2)), v(u.size());
        // Since 7 is odd, the values repeat only after 256 bytes, so a copy shifted by less shows
        // up.
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(i * 3 + 1);
            v[i] = static_cast<uint8_t>(i * 5 + 2);
        }
        std::vector<uint8_t> expected;
        for (uint32_t row = 0; row < c.h; ++row)
            expected.insert(expected.end(), y.begin() + row * strideY, y.begin() + row * strideY + c.w);
        for (const auto* plane : {&u, &v})
            for (uint32_t row = 0; row < c.h / 2; ++row)
                expected.insert(expected.end(), plane->begin() + row * strideC, plane->begin() + row * strideC + c.w / 2);
        const PicturePlanes planes{{y.data(), u.data(), v.data()},
                                   {static_cast<int>(strideY), static_cast<int>(strideC), static_cast<int>(strideC)}};
        std::vector<uint8_t> out(ConvertedSize(kTheoraIYUV, c.w, c.h));
        ASSERT_EQ(out.size(), expected.size());
        ConvertPicture(kTheoraIYUV, planes, 0, 0, c.w, c.h, out.data());
        EXPECT_EQ(out, expected) << c.w << " x " << c.h << " border " << c.border;
    }
}

TEST(TheoraDecoderTest, RgbGoldens) {
    struct Case {
        uint8_t y, u, v;
        uint8_t rgb[3];
    };
    // Luma 16 becomes 0 and 235 becomes 255, so luma 0 and 255 must be clamped rather than wrap
    // around. Chroma 128 is neutral; the last case is a saturated red whose green and blue end at
    // 0.
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0}},       {235, 128, 128, {255, 255, 255}}, {0, 128, 128, {0, 0, 0}},
        {255, 128, 128, {255, 255, 255}}, {81, 90, 240, {254, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t y = c.y, u = c.u, v = c.v;
        const PicturePlanes planes{{&y, &u, &v}, {1, 1, 1}};
        uint8_t rgba[4] = {};
        ConvertPicture(kTheoraRGBA, planes, 0, 0, 1, 1, rgba);
        EXPECT_EQ(rgba[0], c.rgb[0]) << int(c.y);
        EXPECT_EQ(rgba[1], c.rgb[1]) << int(c.y);
        EXPECT_EQ(rgba[2], c.rgb[2]) << int(c.y);
        // The buffer starts as zeros, so this holds only if the conversion writes the alpha.
        EXPECT_EQ(rgba[3], 255);
    }
}

TEST(TheoraDecoderTest, DecodedPicturesKeepTheirLumaAndSkipDuplicates) {
    movies::MovieSpec spec;
    spec.frames = 3;
    spec.lumaBase = 235;
    spec.lumaStep = 0;  // a still picture: the later frames are duplicates
    spec.audio = false;
    MemoryInput input(movies::WriteMovie(spec));
    TheoraDecoder* decoder = StartDecode(&input, 60, kTheoraRGB);
    const Decoded decoded = DecodeAll(decoder, kTheoraRGB);
    StopDecode(decoder);
    ASSERT_EQ(decoded.pixels.size(), 1u);
    ASSERT_EQ(decoded.pixels[0].size(), 64u * 48u * 3u);
    // Luma 235 converts to 255; the margin allows for the small losses of the video coding.
    for (uint8_t value : decoded.pixels[0]) ASSERT_GE(value, 250);
}

TEST(TheoraDecoderTest, DamagedOrRefusedInputEndsTheWorker) {
    movies::MovieSpec spec;
    spec.frames = 40;
    const std::vector<uint8_t> movie = movies::WriteMovie(spec);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t maxSide;
        bool initialized;
    };
    std::vector<uint8_t> garbage(5000);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7919u >> 3);
    std::vector<uint8_t> flipped = movie;
    // Changes 16 bytes near the end, 97 apart, and leaves the headers at the front whole, so the
    // decoder still initializes.
    for (size_t i = movie.size() - 1500; i < movie.size(); i += 97) flipped[i] ^= 0x5A;
    const Case cases[] = {
        {"empty", {}, 0, false},
        {"garbage", garbage, 0, false},
        {"cut in the headers", std::vector<uint8_t>(movie.begin(), movie.begin() + 200), 0, false},
        {"cut in the pictures", std::vector<uint8_t>(movie.begin(), movie.end() - 1500), 0, true},
        {"damaged pictures", flipped, 0, true},
        {"picture larger than allowed", movie, 32, false},
    };
    for (const Case& c : cases) {
        MemoryInput input(c.bytes);
        // A limit of 0 refuses no size here, while 32 turns away the 64 x 48 movie before it
        // counts as initialized.
        input.maxPictureSide = c.maxSide;
        TheoraDecoder* decoder = StartDecode(&input, 60, kTheoraRGBA);
        const Decoded decoded = DecodeAll(decoder, kTheoraRGBA);
        EXPECT_EQ(IsInitialized(decoder), c.initialized ? 1 : 0) << c.what;
        // Only an upper bound, since damage may cost pictures but must not add any.
        EXPECT_LE(decoded.playms.size(), 40u) << c.what;
        if (!c.initialized) {
            EXPECT_TRUE(decoded.playms.empty()) << c.what;
        }
        StopDecode(decoder);
        EXPECT_EQ(input.closes, 1) << c.what;
    }
}

// Nobody takes a picture, so the worker waits at the limit of 4 with most of the 30 still to come.
// StopDecode has to end that wait by itself, without room being made.
TEST(TheoraDecoderTest, StoppingWhileParkedFreesTheQueues) {
    movies::MovieSpec spec;
    spec.frames = 30;
    spec.width = spec.height = 16;
    MemoryInput input(movies::WriteMovie(spec));
    TheoraDecoder* decoder = StartDecode(&input, 4, kTheoraIYUV);
    ASSERT_TRUE(WaitFor(decoder, [&] { return QueuedVideoFrames(decoder) >= 4; }));
    StopDecode(decoder);
    EXPECT_EQ(input.closes, 1);
}

}  // namespace
