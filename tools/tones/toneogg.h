#pragma once
// Sine tones encoded as Ogg Vorbis with libvorbisenc: the sounds the tests, the benchmarks and the
// fuzz seeds make when they run, instead of shipping sound files.
#include <string>

namespace tones {

struct Tone {
    float frequency = 440.0f;
    float seconds = 1.0f;
    int channels = 1;
    float amplitude = 0.5f;  // peak, of full scale
    int rate = 48000;
};

// The Ogg Vorbis file of the tone.
std::string EncodeToneOgg(const Tone& tone);

}  // namespace tones
