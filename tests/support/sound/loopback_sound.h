#pragma once
// A sound system on OpenAL Soft's loopback device, rendered into memory on a clock of the test's
// own: every render advances the clock by its length and updates the sound system first, as the
// game's frames would.
#include <memory>
#include <string>

#include "soundlib/OpenAL/openaloutput.h"
#include "soundlib/soundsystem.h"
#include "support/sound/tone_ogg.h"

namespace testsupport {

class LoopbackSound {
public:
    // Sound systems initialised while it lives get loopback devices.
    LoopbackSound();
    ~LoopbackSound();
    LoopbackSound(const LoopbackSound&) = delete;
    LoopbackSound& operator=(const LoopbackSound&) = delete;

    // A sound system on the media folder "sound/", initialised on a loopback device.
    std::unique_ptr<SoundSystem> Make();
    // Updates the sound system and renders in frames of 1/60 s.
    StereoBlock Render(SoundSystem& sound, double seconds);
    double now = 0.0;
};

}  // namespace testsupport
