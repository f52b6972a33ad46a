#include "soundlib/OpenAL/openaloutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "soundlib/OpenAL/openalvoice.h"
#include "soundlib/OpenAL/vorbisdecoder.h"
#include "systemlib/logger.h"

namespace {

// The shelf frequencies of OpenAL Soft's EFX low-pass (high shelf) and high-pass (low shelf).
constexpr float kLowPassReference = 5000.0f;
constexpr float kHighPassReference = 250.0f;
// A voice id: the slot in its low byte (plus one, so that no id is kNoVoice), a generation above.
constexpr uint32_t kSlotBits = 8;

// The level a second-order Butterworth filter with this cutoff has at the shelf's frequency: the
// gain that makes the EFX shelf stand for a filter with that cutoff.
float LowPassGain(float cutoff) { return 1.0f / std::sqrt(1.0f + std::pow(kLowPassReference / cutoff, 4.0f)); }
float HighPassGain(float cutoff) { return 1.0f / std::sqrt(1.0f + std::pow(cutoff / kHighPassReference, 4.0f)); }

float Millibels(int32_t level, float high) { return std::clamp(std::pow(10.0f, level / 2000.0f), 0.0f, high); }

// Makes the output's context the current one of this thread while it lives. A context left
// current on a thread keeps itself alive past its destruction, so the scope always clears it.
class ContextScope {
public:
    explicit ContextScope(ALCcontext* context) { Set(context); }
    ~ContextScope() { Set(nullptr); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    static void Set(ALCcontext* context) {
        static const auto setThreadContext =
            reinterpret_cast<PFNALCSETTHREADCONTEXTPROC>(alcGetProcAddress(nullptr, "alcSetThreadContext"));
        if (setThreadContext)
            setThreadContext(context);
        else if (context)
            alcMakeContextCurrent(context);
    }
};

}  // namespace

OpenALOutput::OpenALOutput() : OpenALOutput(false) {}

OpenALOutput::OpenALOutput(bool loopback) : mLoopback(loopback) {}

std::unique_ptr<OpenALOutput> OpenALOutput::CreateLoopback() {
    std::unique_ptr<OpenALOutput> output(new OpenALOutput(true));
    if (!output->mLoopbackFunctions.Load()) return nullptr;
    return output;
}

OpenALOutput::~OpenALOutput() {
    StopThread();
    std::lock_guard lock(mMutex);
    CloseDevice();
}

bool OpenALOutput::Open(std::string& error) {
    StopThread();
    std::lock_guard lock(mMutex);
    CloseDevice();
    if (!OpenDevice(error)) return false;
    StartThread();
    return true;
}

bool OpenALOutput::OpenDevice(std::string& error) {
    const ALCint frequency = kSampleRate;
    if (mLoopback) {
        mDevice = mLoopbackFunctions.alcLoopbackOpenDeviceSOFT(nullptr);
        if (mDevice && !mLoopbackFunctions.alcIsRenderFormatSupportedSOFT(mDevice, frequency, ALC_STEREO_SOFT,
                                                                          ALC_FLOAT_SOFT)) {
            alcCloseDevice(mDevice);
            mDevice = nullptr;
        }
    } else {
        mDevice = alcOpenDevice(nullptr);
    }
    if (!mDevice) {
        error = "no audio device can be opened";
        return false;
    }
    std::vector<ALCint> attributes = {ALC_FREQUENCY,      frequency,     ALC_MONO_SOURCES,        kVoices,
                                      ALC_STEREO_SOURCES, kVoices,       ALC_MAX_AUXILIARY_SENDS, 1,
                                      ALC_HRTF_SOFT,      ALC_FALSE};
    if (mLoopback)
        attributes.insert(attributes.end(), {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT});
    attributes.push_back(0);
    mContext = alcCreateContext(mDevice, attributes.data());
    if (!mContext) {
        error = "the audio device refuses 48 kHz output";
        alcCloseDevice(mDevice);
        mDevice = nullptr;
        return false;
    }
    ContextScope scope(mContext);
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    mHasFloat = alIsExtensionPresent("AL_EXT_FLOAT32");
    mHasEfx = mEfx.Load(mDevice);
    if (mHasEfx) {
        mEfx.alGenFilters(1, &mFilter);
        mEfx.alGenEffects(1, &mReverbEffect);
        mEfx.alGenAuxiliaryEffectSlots(1, &mReverbSlot);
        mEfx.alEffecti(mReverbEffect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
        // The effect's own defaults are a room: the reverb starts off.
        ApplyReverb(kReverbOff);
    }
    for (int i = 0; i < kVoices; ++i) {
        auto voice = std::make_unique<OpenALVoice>();
        if (!voice->Create()) break;
        mVoices.push_back(std::move(voice));
    }
    return true;
}

void OpenALOutput::CloseDevice() {
    if (!mDevice) return;
    {
        ContextScope scope(mContext);
        mVoices.clear();
        if (mHasEfx) {
            mEfx.alDeleteAuxiliaryEffectSlots(1, &mReverbSlot);
            mEfx.alDeleteEffects(1, &mReverbEffect);
            mEfx.alDeleteFilters(1, &mFilter);
        }
        mReverbSlot = mReverbEffect = mFilter = 0;
    }
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(mContext);
    alcCloseDevice(mDevice);
    mContext = nullptr;
    mDevice = nullptr;
}

bool OpenALOutput::IsConnected() {
    std::lock_guard lock(mMutex);
    if (!mDevice) return false;
    if (!alcIsExtensionPresent(mDevice, "ALC_EXT_disconnect")) return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(mDevice, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

int32_t OpenALOutput::ReopenDefault() {
    std::string error;
    if (Open(error)) return 0;
    const ALCenum code = alcGetError(nullptr);
    return code != ALC_NO_ERROR ? code : ALC_INVALID_DEVICE;
}

void OpenALOutput::StartThread() {
    if (mLoopback) return;
    mStopThread = false;
    mThread = std::thread([this] { StreamMain(); });
}

void OpenALOutput::StopThread() {
    if (!mThread.joinable()) return;
    {
        std::lock_guard lock(mMutex);
        mStopThread = true;
    }
    mWake.notify_all();
    mThread.join();
}

void OpenALOutput::StreamMain() {
    std::unique_lock lock(mMutex);
    while (!mStopThread) {
        RefillAll();
        mWake.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void OpenALOutput::RefillAll() {
    if (!mContext) return;
    ContextScope scope(mContext);
    for (auto& voice : mVoices) voice->Refill();
}

void OpenALOutput::Render(float* out, int frames) {
    std::lock_guard lock(mMutex);
    if (!mLoopback || !mDevice) {
        std::fill(out, out + static_cast<size_t>(frames) * 2, 0.0f);
        return;
    }
    // In pieces no longer than a buffer, so that no voice runs dry between two refills.
    constexpr int kPiece = kFramesPerBuffer / 4;
    for (int done = 0; done < frames; done += kPiece) {
        RefillAll();
        mLoopbackFunctions.alcRenderSamplesSOFT(mDevice, out + static_cast<size_t>(done) * 2,
                                                std::min(kPiece, frames - done));
    }
}

OpenALVoice* OpenALOutput::Find(VoiceId id) {
    if (id == kNoVoice) return nullptr;
    const uint32_t slot = (id & ((1u << kSlotBits) - 1)) - 1;
    if (slot >= mVoices.size() || mVoices[slot]->GetId() != id) return nullptr;
    return mVoices[slot].get();
}

OpenALVoice* OpenALOutput::FreeVoice() {
    for (auto& voice : mVoices)
        if (!voice->InUse()) return voice.get();
    return nullptr;
}

int32_t OpenALOutput::GetFreeVoices() {
    std::lock_guard lock(mMutex);
    return static_cast<int32_t>(
        std::count_if(mVoices.begin(), mVoices.end(), [](const auto& v) { return !v->InUse(); }));
}

SoundOutput::VoiceId OpenALOutput::StartFile(const std::string& path, bool loop, const SoundVoiceSettings& settings,
                                             std::string& error) {
    std::lock_guard lock(mMutex);
    OpenALVoice* voice = FreeVoice();
    if (!voice) return kNoVoice;
    auto decoder = std::make_unique<VorbisDecoder>();
    if (!decoder->Open(path, error)) return kNoVoice;
    ContextScope scope(mContext);
    const auto slot = static_cast<uint32_t>(std::find_if(mVoices.begin(), mVoices.end(),
                                                         [voice](const auto& v) { return v.get() == voice; }) -
                                            mVoices.begin());
    const VoiceId id = (++mGeneration << kSlotBits) | (slot + 1);
    voice->StartFile(std::move(decoder), path, loop, id);
    Apply(*voice, settings);
    return id;
}

SoundOutput::VoiceId OpenALOutput::StartStream(const SoundPcmSource& source, const SoundVoiceSettings& settings,
                                               bool paused) {
    std::lock_guard lock(mMutex);
    OpenALVoice* voice = FreeVoice();
    if (!voice || !mHasFloat || !source.read) return kNoVoice;
    ContextScope scope(mContext);
    const auto slot = static_cast<uint32_t>(std::find_if(mVoices.begin(), mVoices.end(),
                                                         [voice](const auto& v) { return v.get() == voice; }) -
                                            mVoices.begin());
    const VoiceId id = (++mGeneration << kSlotBits) | (slot + 1);
    voice->StartStream(source, paused, id);
    Apply(*voice, settings);
    return id;
}

void OpenALOutput::Apply(OpenALVoice& voice, const SoundVoiceSettings& s) {
    const ALuint source = voice.GetSource();
    voice.mSettings = s;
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

void OpenALOutput::SetVoice(VoiceId id, const SoundVoiceSettings& settings) {
    std::lock_guard lock(mMutex);
    ContextScope scope(mContext);
    if (OpenALVoice* voice = Find(id)) Apply(*voice, settings);
}

void OpenALOutput::SetVoicePaused(VoiceId id, bool paused) {
    std::lock_guard lock(mMutex);
    ContextScope scope(mContext);
    if (OpenALVoice* voice = Find(id)) voice->SetPaused(paused);
}

SoundVoiceState OpenALOutput::GetVoiceState(VoiceId id) {
    std::lock_guard lock(mMutex);
    ContextScope scope(mContext);
    OpenALVoice* voice = Find(id);
    return voice ? voice->GetState() : SoundVoiceState::kNone;
}

uint64_t OpenALOutput::GetVoiceFramesPlayed(VoiceId id) {
    std::lock_guard lock(mMutex);
    ContextScope scope(mContext);
    OpenALVoice* voice = Find(id);
    return voice ? voice->GetFramesPlayed() : 0;
}

void OpenALOutput::StopVoice(VoiceId id) {
    std::lock_guard lock(mMutex);
    ContextScope scope(mContext);
    if (OpenALVoice* voice = Find(id)) voice->Reset();
}

void OpenALOutput::SetListener(const Vector3& position, const Vector3& forward, const Vector3& up) {
    std::lock_guard lock(mMutex);
    if (!mContext) return;
    ContextScope scope(mContext);
    const ALfloat orientation[6] = {forward.x, forward.y, -forward.z, up.x, up.y, -up.z};
    alListener3f(AL_POSITION, position.x, position.y, -position.z);
    alListenerfv(AL_ORIENTATION, orientation);
}

void OpenALOutput::SetReverb(const SoundReverbProperties& properties) {
    std::lock_guard lock(mMutex);
    if (!mContext || !mHasEfx) return;
    ContextScope scope(mContext);
    ApplyReverb(properties);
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

namespace {

std::unique_ptr<SoundOutput> MakeOpenALOutput() { return std::make_unique<OpenALOutput>(); }

}  // namespace

void RegisterOpenALSoundOutput() { RegisterSoundOutputFactory(&MakeOpenALOutput); }
