#pragma once
// A data folder with an event project and its tones, and a sound system on the loopback device.
#include <string>

#include "support/file_layer_fixture.h"
#include "support/sound/loopback_sound.h"

namespace soundtest {

// Categories "music" and "sfx"; events "test/tone" (440 Hz stereo, 2D), "test/low" (200 Hz), "test/high"
// (4 kHz), "test/near" (3D, 440 Hz), "test/loop" (looping, with a fade), "test/tuned" (with
// parameters); the reverb preset "hall".
inline const char* kProject = R"({
  "project": "test",
  "categories": {"music": {"volume": 1.0}, "sfx": {"volume": 1.0}},
  "events": {
    "tone": {"category": "sfx", "sources": ["a440s.ogg"]},
    "low": {"category": "sfx", "sources": ["a200.ogg"]},
    "high": {"category": "sfx", "sources": ["a4000.ogg"]},
    "near": {"category": "sfx", "sources": ["a440.ogg"], "3d": {"min": 1, "max": 100}},
    "loop": {"category": "music", "sources": ["a440.ogg"], "loop": true, "fadeout": 0.5},
    "short": {"category": "sfx", "sources": ["short.ogg"]},
    "tuned": {"category": "sfx", "sources": ["a440.ogg"],
              "parameters": {"level": {"min": 0, "max": 1, "default": 1, "volume": [0, 1]}}}
  },
  "reverb": {"hall": {"room": 0, "roomHF": 0, "decayTime": 3.0, "reflections": 0, "reverb": 0,
                      "diffusion": 100, "density": 100}}
})";

class SoundTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        testsupport::FileLayerTest::SetUp();
        WriteData("sound/test.fev", kProject);
        WriteTone("sound/a440.ogg", {440.0f, 2.0f});
        WriteTone("sound/a440s.ogg", {440.0f, 2.0f, 2});
        WriteTone("sound/a200.ogg", {200.0f, 2.0f});
        WriteTone("sound/a4000.ogg", {4000.0f, 2.0f});
        WriteTone("sound/short.ogg", {440.0f, 0.25f});
        sound = loopback.Make();
        ASSERT_NE(sound, nullptr);
        ASSERT_NE(sound->LoadEventProject("sound/test.fev"), nullptr);
    }
    void TearDown() override {
        sound.reset();
        testsupport::FileLayerTest::TearDown();
    }

    void WriteTone(const std::string& path, const testsupport::Tone& tone) {
        WriteData(path, testsupport::EncodeToneOgg(tone));
    }
    SoundEvent* Play(const std::string& path) {
        std::string error;
        SoundEvent* event = sound->GetFMODSystem()->GetEvent(path, error);
        EXPECT_NE(event, nullptr) << error;
        if (event) {
            EXPECT_TRUE(event->Start(error)) << error;
        }
        return event;
    }
    testsupport::StereoBlock Render(double seconds) { return loopback.Render(*sound, seconds); }

    testsupport::LoopbackSound loopback;
    std::unique_ptr<SoundSystem> sound;
};

}  // namespace soundtest
