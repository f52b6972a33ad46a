/*
 * Reads levels out of a rendered block: the strength of one tone, the overall level, and a ratio
 * in decibels. Both block measures cut the range to the block and give 0 for an empty one.
 */
#include "support/sound/tone_ogg.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace testsupport {

double ToneAmplitude(const StereoBlock& block, int channel, double frequency, size_t from, size_t to, int rate) {
    to = std::min(to, block.Frames());
    if (from >= to) return 0.0;
    // The tone's correlation with a sine and a cosine of the frequency.
    double re = 0.0, im = 0.0;
    const double step = 2.0 * std::numbers::pi * frequency / rate;
    for (size_t i = from; i < to; ++i) {
        const double sample = block.samples[i * 2 + channel];
        re += sample * std::cos(step * static_cast<double>(i));
        im += sample * std::sin(step * static_cast<double>(i));
    }
    // A sine of amplitude 0.5 over 4800 frames of whole periods correlates to 1200, and 2 * 1200 /
    // 4800 gives 0.5 back.
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(to - from);
}

double Rms(const StereoBlock& block, int channel, size_t from, size_t to) {
    to = std::min(to, block.Frames());
    if (from >= to) return 0.0;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += block.samples[i * 2 + channel] * block.samples[i * 2 + channel];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// The floor turns silence into -240 dB instead of minus infinity.
double Decibels(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

}  // namespace testsupport
