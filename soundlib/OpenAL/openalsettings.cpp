// How the device's voices and reverb take the event layer's settings: gain, pitch, placement, the
// category's filters as EFX filters and the reverb preset as an EFX reverb.
#include <algorithm>
#include <cmath>

#include "soundlib/OpenAL/openaloutput.h"
#include "soundlib/OpenAL/openalvoice.h"

namespace {

// The shelf frequencies of OpenAL Soft's EFX low-pass (high shelf) and high-pass (low shelf).
constexpr float kLowPassReference = 5000.0f;
constexpr float kHighPassReference = 250.0f;
// The level a second-order Butterworth filter with this cutoff has at the shelf's frequency: the
// gain that makes the EFX shelf stand for a filter with that cutoff.
float LowPassGain(float cutoff) { return 1.0f / std::sqrt(1.0f + std::pow(kLowPassReference / cutoff, 4.0f)); }
float HighPassGain(float cutoff) { return 1.0f / std::sqrt(1.0f + std::pow(cutoff / kHighPassReference, 4.0f)); }

float Millibels(int32_t level, float high) { return std::clamp(std::pow(10.0f, level / 2000.0f), 0.0f, high); }

}  // namespace

void OpenALOutput::Apply(OpenALVoice& voice, const SoundVoiceSettings& s) {
    const ALuint source = voice.GetSource();
    alSourcef(source, AL_GAIN, std::max(s.gain, 0.0f));
    alSourcef(source, AL_PITCH, std::clamp(s.pitch, 0.125f, 8.0f));
    if (s.positional) {
        // The game's z points forward; OpenAL's points back.
        alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
        alSource3f(source, AL_POSITION, s.position.x, s.position.y, -s.position.z);
        alSourcef(source, AL_REFERENCE_DISTANCE, s.minDistance);
        alSourcef(source, AL_MAX_DISTANCE, s.maxDistance);
        alSourcef(source, AL_ROLLOFF_FACTOR, 1.0f);
    } else {
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
    }
    // A stereo source on the listener plays its channels on the two sides as they are.
    alSourcei(source, AL_DIRECT_CHANNELS_SOFT, !s.positional && voice.GetChannels() == 2 ? AL_TRUE : AL_FALSE);
    if (!mHasEfx) return;
    const bool low = s.lowPassCutoff > 0.0f;
    const bool high = s.highPassCutoff > 0.0f;
    ALuint filter = AL_FILTER_NULL;
    if (low || high) {
        // The filter's values are copied into the source: one filter object serves every voice.
        mEfx.alFilteri(mFilter, AL_FILTER_TYPE, low && high ? AL_FILTER_BANDPASS : (low ? AL_FILTER_LOWPASS : AL_FILTER_HIGHPASS));
        if (low && high) {
            mEfx.alFilterf(mFilter, AL_BANDPASS_GAINHF, LowPassGain(s.lowPassCutoff));
            mEfx.alFilterf(mFilter, AL_BANDPASS_GAINLF, HighPassGain(s.highPassCutoff));
        } else if (low) {
            mEfx.alFilterf(mFilter, AL_LOWPASS_GAINHF, LowPassGain(s.lowPassCutoff));
        } else {
            mEfx.alFilterf(mFilter, AL_HIGHPASS_GAINLF, HighPassGain(s.highPassCutoff));
        }
        filter = mFilter;
    }
    alSourcei(source, AL_DIRECT_FILTER, static_cast<ALint>(filter));
    alSource3i(source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(s.reverbSend ? mReverbSlot : AL_EFFECTSLOT_NULL),
               0, static_cast<ALint>(filter));
}

void OpenALOutput::ApplyReverb(const SoundReverbProperties& p) {
    const ALuint e = mReverbEffect;
    mEfx.alEffectf(e, AL_EAXREVERB_DENSITY, std::clamp(p.density / 100.0f, 0.0f, 1.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_DIFFUSION, std::clamp(p.environmentDiffusion, 0.0f, 1.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_GAIN, Millibels(p.room, 1.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_GAINHF, Millibels(p.roomHF, 1.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_GAINLF, Millibels(p.roomLF, 1.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_DECAY_TIME, std::clamp(p.decayTime, 0.1f, 20.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_DECAY_HFRATIO, std::clamp(p.decayHFRatio, 0.1f, 2.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_DECAY_LFRATIO, std::clamp(p.decayLFRatio, 0.1f, 2.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_REFLECTIONS_GAIN, Millibels(p.reflections, 3.16f));
    mEfx.alEffectf(e, AL_EAXREVERB_REFLECTIONS_DELAY, std::clamp(p.reflectionsDelay, 0.0f, 0.3f));
    mEfx.alEffectf(e, AL_EAXREVERB_LATE_REVERB_GAIN, Millibels(p.reverb, 10.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_LATE_REVERB_DELAY, std::clamp(p.reverbDelay, 0.0f, 0.1f));
    mEfx.alEffectf(e, AL_EAXREVERB_MODULATION_TIME, std::clamp(p.modulationTime, 0.04f, 4.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_MODULATION_DEPTH, std::clamp(p.modulationDepth, 0.0f, 1.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_HFREFERENCE, std::clamp(p.hfReference, 1000.0f, 20000.0f));
    mEfx.alEffectf(e, AL_EAXREVERB_LFREFERENCE, std::clamp(p.lfReference, 20.0f, 1000.0f));
    mEfx.alEffecti(e, AL_EAXREVERB_DECAY_HFLIMIT, (p.flags & kReverbFlagDecayHFLimit) ? AL_TRUE : AL_FALSE);
    // The slot takes a copy of the effect: set it again after every change.
    mEfx.alAuxiliaryEffectSloti(mReverbSlot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(e));
}
