#pragma once
// Test sounds made at test time (tools/tones/) and the measures the tests read a rendered mix with.
#include <cstddef>
#include <string>
#include <vector>

#include "tools/tones/toneogg.h"

namespace testsupport {

using tones::EncodeToneOgg;
using tones::Tone;

// Interleaved stereo frames as rendered by the loopback device.
struct StereoBlock {
    std::vector<float> samples;
    size_t Frames() const { return samples.size() / 2; }
};

// The amplitude of one frequency in a channel (0 left, 1 right), from frames [from, to).
double ToneAmplitude(const StereoBlock& block, int channel, double frequency, size_t from = 0, size_t to = SIZE_MAX,
                     int rate = 48000);
// The root mean square of a channel over frames [from, to).
double Rms(const StereoBlock& block, int channel, size_t from = 0, size_t to = SIZE_MAX);
double Decibels(double ratio);

}  // namespace testsupport
