/*
 * Points the process-wide sound output factory at OpenAL loopback devices while a LoopbackSound
 * lives, and renders a system made there slice by slice, updating it before each slice and moving
 * the clock afterwards.
 */
#include "support/sound/loopback_sound.h"

#include <cmath>

namespace testsupport {

namespace {

std::unique_ptr<SoundOutput> MakeLoopback() { return OpenALOutput::CreateLoopback(); }

}  // namespace

LoopbackSound::LoopbackSound() { RegisterSoundOutputFactory(&MakeLoopback); }

LoopbackSound::~LoopbackSound() { RegisterSoundOutputFactory(nullptr); }

std::unique_ptr<SoundSystem> LoopbackSound::Make() {
    auto sound = std::make_unique<SoundSystem>();
    // The clock reads this object's time, so this object must outlive the systems it makes.
    sound->SetClock([this] { return now; });
    if (!sound->Initialize("sound/", 0)) return nullptr;
    return sound;
}

StereoBlock LoopbackSound::Render(SoundSystem& sound, double seconds) {
    constexpr int kFrame = SoundOutput::kSampleRate / 60;
    StereoBlock block;
    const int frames = static_cast<int>(std::lround(seconds * SoundOutput::kSampleRate));
    block.samples.resize(static_cast<size_t>(frames) * 2);
    // At 48000 frames a second, 0.02 s is 960 frames: one slice of 800, then a shorter one of 160.
    for (int done = 0; done < frames; done += kFrame) {
        sound.Update();
        const int count = std::min(kFrame, frames - done);
        static_cast<OpenALOutput&>(sound.GetFMODSystem()->GetOutput()).Render(block.samples.data() + static_cast<size_t>(done) * 2, count);
        now += static_cast<double>(count) / SoundOutput::kSampleRate;
    }
    return block;
}

}  // namespace testsupport
