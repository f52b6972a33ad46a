/*
 * Plays sound through a fixed pool of OpenAL voices, either on the default device or into a
 * caller's buffer. Open creates the device, context, effect objects and voices, then starts a
 * thread that refills the voices; in loopback mode there is no thread and Render refills them
 * instead. Callers hold voice ids, which Find turns back into a voice or null. One mutex guards
 * the device, context and pool, and OpenAL calls on voices run under it inside a ContextScope.
 */
#include "soundlib/OpenAL/openaloutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "soundlib/OpenAL/openalvoice.h"
#include "soundlib/OpenAL/vorbisdecoder.h"
#include "systemlib/logger.h"

namespace {

// A voice id: the slot in its low byte (plus one, so that no id is kNoVoice), a generation above.
constexpr uint32_t kSlotBits = 8;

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
        // With the extension the context is set for this thread alone. Without it the process-wide
        // context is set and stays in place when the scope ends, because a null context then does
        // nothing here.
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
    // The entry points are loaded before the object is handed out, so OpenDevice and Render can
    // call them without null checks. The caller still has to call Open.
    if (!output->mLoopbackFunctions.Load()) return nullptr;
    return output;
}

OpenALOutput::~OpenALOutput() {
    StopThread();
    std::lock_guard lock(mMutex);
    CloseDevice();
}

bool OpenALOutput::Open(std::string& error) {
    // Must come before the lock: StopThread takes mMutex itself and joins a thread that needs it
    // to finish, so holding it here would deadlock.
    StopThread();
    std::lock_guard lock(mMutex);
    CloseDevice();
    if (!OpenDevice(error)) return false;
    StartThread();
    return true;
}

// Expects mMutex held and no open device. On return mDevice and mContext are either both set or
// both null, which lets other methods test just one of them.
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
    // OpenAL reads the attributes as key and value pairs up to a zero key, so the loopback pairs
    // have to go in before this.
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
    // The lookup needs the current context set by the scope above.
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
        // A device may grant fewer sources than asked for. The pool then stays smaller, possibly
        // empty, and opening still succeeds, so other code goes by mVoices.size() rather than
        // kVoices.
        if (!voice->Create()) break;
        mVoices.push_back(std::move(voice));
    }
    return true;
}

void OpenALOutput::CloseDevice() {
    if (!mDevice) return;
    {
        ContextScope scope(mContext);
        // Voices go first, while their context is current: OpenAL refuses to delete an effect slot
        // that a source still feeds.
        mVoices.clear();
        if (mHasEfx) {
            mEfx.alDeleteAuxiliaryEffectSlots(1, &mReverbSlot);
            mEfx.alDeleteEffects(1, &mReverbEffect);
            mEfx.alDeleteFilters(1, &mFilter);
        }
        mReverbSlot = mReverbEffect = mFilter = 0;
    }
    // Clears the process-wide context that ContextScope may have left set, since a current context
    // must not be destroyed.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(mContext);
    alcCloseDevice(mDevice);
    mContext = nullptr;
    mDevice = nullptr;
}

bool OpenALOutput::IsConnected() {
    std::lock_guard lock(mMutex);
    if (!mDevice) return false;
    // Without the extension a lost device cannot be detected, so an open one counts as connected.
    if (!alcIsExtensionPresent(mDevice, "ALC_EXT_disconnect")) return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(mDevice, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

// Returns 0 on success and a nonzero code otherwise. The old device is closed first, so its voices
// are gone either way; mGeneration keeps counting, so their ids do not match new voices.
int32_t OpenALOutput::ReopenDefault() {
    std::string error;
    if (Open(error)) return 0;
    const ALCenum code = alcGetError(nullptr);
    // The failure may have left no ALC error behind, and returning that 0 would read as success.
    return code != ALC_NO_ERROR ? code : ALC_INVALID_DEVICE;
}

void OpenALOutput::StartThread() {
    if (mLoopback) return;
    mStopThread = false;
    // Open still holds mMutex here, so the new thread waits at its lock until Open returns.
    mThread = std::thread([this] { StreamMain(); });
}

void OpenALOutput::StopThread() {
    if (!mThread.joinable()) return;
    {
        std::lock_guard lock(mMutex);
        // Set under the mutex so that the change cannot fall between the thread's test of the flag
        // and its wait, where the notification would be lost.
        mStopThread = true;
    }
    mWake.notify_all();
    mThread.join();
}

void OpenALOutput::StreamMain() {
    std::unique_lock lock(mMutex);
    while (!mStopThread) {
        RefillAll();
        // The wait releases the mutex, which is when other callers get their turn. An early
        // wake-up merely refills sooner.
        mWake.wait_for(lock, std::chrono::milliseconds(10));
    }
}

// The caller holds mMutex.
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
        // The output is interleaved stereo, hence the offset of two floats per frame. The last
        // piece is cut to what remains: for two and a half pieces the loop renders two whole ones
        // and a half.
        mLoopbackFunctions.alcRenderSamplesSOFT(mDevice, out + static_cast<size_t>(done) * 2,
                                                std::min(kPiece, frames - done));
    }
}

OpenALVoice* OpenALOutput::Find(VoiceId id) {
    if (id == kNoVoice) return nullptr;
    // Id 0x0305 gives low byte 5 and so slot 4. A low byte of 0 wraps to a huge slot, which the
    // size test rejects. Comparing the whole id turns away an old id whose slot has since been
    // given to another sound.
    const uint32_t slot = (id & ((1u << kSlotBits) - 1)) - 1;
    if (slot >= mVoices.size() || mVoices[slot]->GetId() != id) return nullptr;
    return mVoices[slot].get();
}

SoundOutput::VoiceId OpenALOutput::NextId(const OpenALVoice& voice) {
    const auto slot = static_cast<uint32_t>(
        std::find_if(mVoices.begin(), mVoices.end(), [&voice](const auto& v) { return v.get() == &voice; }) -
        mVoices.begin());
    // Slot 4 with generation 3 gives 0x0300 | 5 = 0x0305. The slot plus one must fit the low byte,
    // so the pool can hold at most 255 voices.
    return (++mGeneration << kSlotBits) | (slot + 1);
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
    // Also taken when no device is open, as the pool is then empty. The error text is left
    // untouched in this case.
    if (!voice) return kNoVoice;
    auto decoder = std::make_unique<VorbisDecoder>();
    // The file is opened before the voice is touched, so a failure leaves the voice free and uses
    // up no id.
    if (!decoder->Open(path, error)) return kNoVoice;
    ContextScope scope(mContext);
    const VoiceId id = NextId(*voice);
    voice->StartFile(std::move(decoder), path, loop, id);
    Apply(*voice, settings);
    return id;
}

SoundOutput::VoiceId OpenALOutput::StartStream(const SoundPcmSource& source, const SoundVoiceSettings& settings,
                                               bool paused) {
    std::lock_guard lock(mMutex);
    OpenALVoice* voice = FreeVoice();
    // Streams need the float format extension as well as a free voice and a read callback.
    if (!voice || !mHasFloat || !source.read) return kNoVoice;
    ContextScope scope(mContext);
    const VoiceId id = NextId(*voice);
    voice->StartStream(source, paused, id);
    Apply(*voice, settings);
    return id;
}

void OpenALOutput::SetVoice(VoiceId id, const SoundVoiceSettings& settings) {
    std::lock_guard lock(mMutex);
    ContextScope scope(mContext);
    // An id that is stale or unknown is ignored without a report.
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
    // A late stop cannot end another sound that has taken over the slot, since Find compares the
    // full id.
    if (OpenALVoice* voice = Find(id)) voice->Reset();
}

void OpenALOutput::SetListener(const Vector3& position, const Vector3& forward, const Vector3& up) {
    std::lock_guard lock(mMutex);
    if (!mContext) return;
    ContextScope scope(mContext);
    // The z axis is negated in the position and both directions, because OpenAL is right-handed: a
    // forward of (0, 0, 1) becomes (0, 0, -1), OpenAL's own default.
    const ALfloat orientation[6] = {forward.x, forward.y, -forward.z, up.x, up.y, -up.z};
    alListener3f(AL_POSITION, position.x, position.y, -position.z);
    alListenerfv(AL_ORIENTATION, orientation);
}

void OpenALOutput::SetReverb(const SoundReverbProperties& properties) {
    std::lock_guard lock(mMutex);
    // Without EFX there is no effect slot to change, so the request is dropped.
    if (!mContext || !mHasEfx) return;
    ContextScope scope(mContext);
    ApplyReverb(properties);
}

namespace {

std::unique_ptr<SoundOutput> MakeOpenALOutput() { return std::make_unique<OpenALOutput>(); }

}  // namespace

// OpenAL Soft is not built with ThreadSanitizer: the hand-over between its mixer thread and its
// callers goes through atomics the sanitizer cannot see, so what it reports inside the library is
// noise. Programs that link this device take these suppressions (a hook the sanitizer looks for;
// unused in other builds).
extern "C" const char* __tsan_default_suppressions() {
    // One suppression per line: the first ignores intercepted calls made from the library, the
    // second drops race reports with the library in their stacks. Both match by library file name.
    return "called_from_lib:libopenal.so.1\nrace:libopenal.so.1\n";
}

void RegisterOpenALSoundOutput() { RegisterSoundOutputFactory(&MakeOpenALOutput); }
