#pragma once
// Reverb properties in the environmental-reverb form the event projects and the scripts' presets
// use (levels in millibels, times in seconds), and the preset that turns the reverb off.
#include <cstdint>

struct SoundReverbProperties {
    int32_t instance = 0;
    int32_t environment = -1;
    float environmentDiffusion = 1.0f;  // 0..1
    int32_t room = -10000;              // mB, the level of the whole effect
    int32_t roomHF = -10000;            // mB at the HF reference
    int32_t roomLF = 0;                 // mB at the LF reference
    float decayTime = 1.0f;
    float decayHFRatio = 1.0f;
    float decayLFRatio = 1.0f;
    int32_t reflections = -2602;  // mB
    float reflectionsDelay = 0.007f;
    int32_t reverb = 200;  // mB, the late reverberation
    float reverbDelay = 0.011f;
    float modulationTime = 0.25f;
    float modulationDepth = 0.0f;
    float hfReference = 5000.0f;
    float lfReference = 250.0f;
    float diffusion = 0.0f;  // percent
    float density = 0.0f;    // percent
    uint32_t flags = 0x33F;

    bool operator==(const SoundReverbProperties&) const = default;
};

// The published "off" preset: every member at its default above.
inline constexpr SoundReverbProperties kReverbOff{};

// Flag bit: the high-frequency decay is limited by air absorption.
inline constexpr uint32_t kReverbFlagDecayHFLimit = 0x20;
