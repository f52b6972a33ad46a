// The sound system heard through OpenAL Soft's loopback device: levels, categories, filters,
// placement, reverb, stopping and PCM streams, measured in the rendered mix.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "sound_fixture.h"

namespace {

using soundtest::SoundTest;
using testsupport::Decibels;
using testsupport::Rms;
using testsupport::StereoBlock;
using testsupport::ToneAmplitude;

// The amplitude of the frequency over the block's middle half (past the start, before any end).
double Middle(const StereoBlock& block, double frequency, int channel = 0) {
    // A block of 400 frames is measured from frame 100 up to 300, which keeps the gain ramp at the
    // start out of the result.
    return ToneAmplitude(block, channel, frequency, block.Frames() / 4, block.Frames() * 3 / 4);
}

// 1e-5 of full scale is -100 dB. It is not 0, which leaves room for rounding in the mix.
constexpr double kSilent = 1e-5;
// The device ramps a voice to a new gain over its next few samples.
constexpr size_t kRamp = SoundOutput::kSampleRate / 60;

TEST_F(SoundTest, AToneEventRendersAtItsLevelAndHalfVolumeIsSixDecibelsDown) {
    SoundEvent* event = Play("test/tone");
    const double full = Middle(Render(0.5), 440.0);
    // A stereo source on the listener plays its channels as they are: its 0.5 peak on each side.
    EXPECT_NEAR(Decibels(full), Decibels(0.5), 0.5) << full;
    event->SetVolume(0.5f);
    // Half the amplitude is 20 * log10(0.5) = -6.02 dB. Dividing by the full level takes the
    // source's own level out of the comparison.
    const double half = Middle(Render(0.5), 440.0);
    EXPECT_NEAR(Decibels(half / full), -6.02, 0.5);
}

TEST_F(SoundTest, ACategoryAtVolumeZeroIsSilentAndParametersScaleTheLevel) {
    Play("test/tone");
    ASSERT_TRUE(sound->SetCategoryVolume("sfx", 0.0f));
    // The first sixtieth of a second is skipped, since the voice may still be moving to its new
    // gain there.
    EXPECT_LT(Rms(Render(0.3), 0, kRamp), kSilent);
    ASSERT_TRUE(sound->SetCategoryVolume("sfx", 1.0f));
    EXPECT_GT(Rms(Render(0.3), 0), 0.1);

    Render(0.1);
    sound->StopAllEvents();
    // "level" starts at its default of 1 and maps 0 to 1 onto volume 0 to 1, so 0.5 halves the
    // amplitude. -3 is brought up to the minimum 0, which is silence.
    SoundEvent* tuned = Play("test/tuned");
    const double loud = Middle(Render(0.3), 440.0);
    ASSERT_TRUE(tuned->SetParameter("level", 0.5f));
    EXPECT_FALSE(tuned->SetParameter("missing", 0.5f));
    EXPECT_NEAR(Decibels(Middle(Render(0.3), 440.0) / loud), -6.02, 0.5);
    ASSERT_TRUE(tuned->SetParameter("level", -3.0f));
    EXPECT_LT(Rms(Render(0.3), 0, kRamp), kSilent) << "clamped to the range";
}

TEST_F(SoundTest, FiltersOnTheCategoryCutTheirSideAndClearDSPRestores) {
    // 200 Hz lies below both cutoffs used here, 500 and 2000 Hz, so only the high-pass cuts it.
    // 4000 Hz lies above both, so only the low-pass does.
    const struct {
        const char* event;
        double frequency;
        bool lowPassCuts;
    } tones[] = {{"test/low", 200.0, false}, {"test/high", 4000.0, true}};
    for (const auto& tone : tones) {
        SCOPED_TRACE(tone.event);
        SoundEvent* event = Play(tone.event);
        const double plain = Middle(Render(0.3), tone.frequency);
        sound->SetLowPassFilter("sfx", 500.0f);
        const double lowPassed = Decibels(Middle(Render(0.3), tone.frequency) / plain);
        sound->ClearDSP("sfx");
        sound->SetHighPassFilter("SFX", 2000.0f);  // keys ignore case; the category name does not
        // This has the same key as the line above, so it changes the cutoff of a filter that found
        // no category, and the sound stays as it was. ClearDSP is needed before a filter under
        // this key can find its category.
        sound->SetHighPassFilter("sfx", 2000.0f);
        EXPECT_NEAR(Decibels(Middle(Render(0.3), tone.frequency) / plain), 0.0, 0.5) << "a loose filter";
        sound->ClearDSP("sfx");
        sound->SetHighPassFilter("sfx", 2000.0f);
        const double highPassed = Decibels(Middle(Render(0.3), tone.frequency) / plain);
        sound->ClearDSP("sfx");
        EXPECT_NEAR(Decibels(Middle(Render(0.3), tone.frequency) / plain), 0.0, 0.5) << "cleared";
        // The filter that should cut must bring the tone down to a tenth of its amplitude (-20
        // dB), and the other may take about a tenth away at most (-1 dB).
        EXPECT_LE(tone.lowPassCuts ? lowPassed : highPassed, -20.0);
        EXPECT_GE(tone.lowPassCuts ? highPassed : lowPassed, -1.0);
        // Stopped before the next pass, so that the tones are measured one at a time.
        event->Stop(true);
    }
}

TEST_F(SoundTest, AWorldEventIsLouderOnTheListenersSide) {
    // The listener stands at the origin and faces +z with +y up. In these coordinates +x is on the
    // right.
    sound->SetListener({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    // "louder" is the index of the channel that should win, 0 for left and 1 for right; -1 means
    // that neither should.
    const struct {
        Vector3 at;
        int louder;
    } cases[] = {{{5, 0, 0}, 1}, {{-5, 0, 0}, 0}, {{0, 0, 5}, -1}};
    for (const auto& c : cases) {
        SoundEvent* event = Play("test/near");
        // Placed before the first Render, so no part of the block is heard from another position.
        event->Set3DAttributes(c.at);
        const StereoBlock block = Render(0.3);
        const double left = Middle(block, 440.0, 0), right = Middle(block, 440.0, 1);
        if (c.louder < 0)
            EXPECT_NEAR(Decibels(right / left), 0.0, 1.0) << "ahead";
        else
            EXPECT_GT(Decibels((c.louder ? right : left) / (c.louder ? left : right)), 3.0) << c.at.x;
        event->Stop(true);
    }
}

TEST_F(SoundTest, AReverbPresetLeavesATailAndTurningItOffLeavesNone) {
    // The sound lasts 0.25 s and the level is taken from 0.35 to 0.60 s, so whatever is heard
    // there is reverb. The rate is multiplied before it is divided, because 35 / 100 in whole
    // numbers is 0.
    const auto tail = [&] {
        Play("test/short");
        const StereoBlock block = Render(0.75);
        return Rms(block, 0, SoundOutput::kSampleRate * 35 / 100, SoundOutput::kSampleRate * 60 / 100);
    };
    EXPECT_LT(tail(), kSilent) << "off at the start";
    sound->SetReverbPreset("hall");
    sound->SetReverbPreset("no such preset");  // keeps the hall
    EXPECT_GT(tail(), 1e-3);
    // Lets the hall die away over its decay time of 3 s, so that the last measurement does not
    // pick up what is left of it.
    Render(3.0);
    sound->TurnOffReverb();
    Render(1.0);
    EXPECT_LT(tail(), kSilent);
}

TEST_F(SoundTest, StopAllSoundsSilencesTheNextBlock) {
    Play("test/tone");
    SoundEvent* loop = Play("test/loop");
    EXPECT_GT(Rms(Render(0.2), 0), 0.1);
    sound->StopAllEvents();
    // No ramp is skipped here: the block is one sixtieth of a second long and must be silent from
    // its first frame. The loop's own fade of 0.5 s is passed over as well.
    EXPECT_LT(Rms(Render(1.0 / 60.0), 0), kSilent);
    EXPECT_EQ(loop->GetState(), 0u);
}

TEST_F(SoundTest, ALoopFadesOutOverItsTimeWhenStopped) {
    SoundEvent* loop = Play("test/loop");
    const double before = Middle(Render(0.2), 440.0);
    loop->Stop();
    // While it fades, the event has lost its playing flag but still holds a voice.
    EXPECT_EQ(loop->GetState(), SoundEvent::kStateChannelsActive);
    // The block is as long as the fade. Its third quarter runs from 0.25 to 0.375 s and must be
    // clearly quieter than its first, without pinning the exact curve.
    const StereoBlock fading = Render(0.5);
    const size_t quarter = fading.Frames() / 4;
    EXPECT_LT(ToneAmplitude(fading, 0, 440.0, 2 * quarter, 3 * quarter),
              ToneAmplitude(fading, 0, 440.0, 0, quarter) * 0.7);
    EXPECT_LT(ToneAmplitude(fading, 0, 440.0, 0, quarter), before);
    // A little more time past the end of the fade, after which the event must have let go of its
    // voice.
    Render(0.1);
    EXPECT_EQ(loop->GetState(), 0u);
    EXPECT_LT(Rms(Render(0.1), 0), kSilent);
}

TEST_F(SoundTest, AnEventEndsWithItsSource) {
    SoundEvent* event = Play("test/short");
    EXPECT_EQ(event->GetState(), SoundEvent::kStatePlaying | SoundEvent::kStateChannelsActive);
    // Twice the length of the 0.25 s source, so the event has ended by itself.
    Render(0.5);
    EXPECT_EQ(event->GetState(), 0u);
    event->Release();
    EXPECT_EQ(sound->GetFMODSystem()->CountEventsInUse(), 0u);
}

// A stereo stream of 1 kHz at a quarter of full scale.
struct SineSource {
    // Kept from call to call, so the wave runs on without a jump where one buffer ends and the
    // next begins.
    double phase = 0.0;
    // Static, to fit a plain function pointer; the object arrives through the user pointer that
    // was given with the stream.
    static void Read(void* user, void* destination, uint32_t bytes) {
        auto& self = *static_cast<SineSource*>(user);
        auto* out = static_cast<float*>(destination);
        // A frame is two 4-byte floats, so 8 bytes make one frame.
        for (uint32_t i = 0; i < bytes / 8; ++i) {
            out[2 * i] = out[2 * i + 1] = static_cast<float>(0.25 * std::sin(self.phase));
            // At 48000 frames a second a 1000 Hz wave takes 48 frames per turn. The rate has to
            // agree with the one given to CreateStream.
            self.phase += 2.0 * std::numbers::pi * 1000.0 / 48000.0;
        }
    }
};

TEST_F(SoundTest, APcmStreamPlaysWhatItsCallbackGivesAndReportsItsPosition) {
    // Declared before the stream, so it is destroyed after it: the stream holds a pointer to it
    // for its callback.
    SineSource sine;
    std::unique_ptr<SoundPcmStream> stream = sound->CreateStream({2, 48000, &SineSource::Read, &sine});
    ASSERT_TRUE(stream->Start(true));
    EXPECT_LT(Rms(Render(0.2), 0), kSilent) << "paused";
    EXPECT_EQ(stream->GetPositionMs(), 0u);
    stream->SetPaused(false);
    EXPECT_NEAR(Decibels(Middle(Render(0.5), 1000.0)), Decibels(0.25), 0.5);
    // Half a second was rendered since the pause ended, and the 0.2 s spent paused must not count.
    // The 20 ms leave room for the size of the device's buffers.
    EXPECT_NEAR(stream->GetPositionMs(), 500.0, 20.0);
    stream->SetPaused(true);
    const uint32_t paused = stream->GetPositionMs();
    Render(0.2);
    EXPECT_EQ(stream->GetPositionMs(), paused);
    stream->Stop();
    EXPECT_FALSE(stream->IsPlaying());
    EXPECT_LT(Rms(Render(0.1), 0), kSilent);
}

TEST_F(SoundTest, ADamagedFileEndsItsEventWithOneLineAndTheMixGoesOn) {
    std::string bytes = testsupport::EncodeToneOgg({440.0f, 2.0f});
    // Flips bits in every seventh byte of the file's middle third, so the file still opens and
    // goes wrong while it is being decoded.
    for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    WriteData("sound/a200.ogg", bytes);  // the "low" event's file, damaged after its headers
    WriteData("sound/a4000.ogg", "OggS but nothing after");
    log.Clear();
    std::string error;
    SoundEvent* high = sound->GetFMODSystem()->GetEvent("test/high", error);
    EXPECT_FALSE(high->Start(error)) << "refused at its start";
    EXPECT_EQ(high->GetState(), 0u);
    EXPECT_EQ(log.Count("cannot play sound/a4000.ogg"), 1u);
    SoundEvent* low = sound->GetFMODSystem()->GetEvent("test/low", error);
    // The result is left unchecked; what matters is that the event has ended by the time the block
    // is rendered.
    low->Start(error);
    Play("test/tone");
    // 2.5 s is longer than the 2 s tones. Middle then measures from 0.625 to 1.875 s, which lies
    // inside the healthy one.
    const StereoBlock block = Render(2.5);
    EXPECT_EQ(low->GetState(), 0u);
    EXPECT_LE(log.Count("sound/a200.ogg"), 1u);
    EXPECT_GT(Middle(block, 440.0), 0.3) << "the other event plays on";
}

}  // namespace
