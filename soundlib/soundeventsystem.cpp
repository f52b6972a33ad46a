/*
 * Runs a fixed pool of event instances against a device with a limited number of voices. Load
 * turns project text into definitions tied to shared categories, GetEvent claims a free slot for
 * one of them, and AcquireVoice gives a slot its voice, robbing a quieter event when none is free.
 * Update then moves fades and changed settings on to the voices and hands spare voices to waiting
 * loops. Voice ids belong to the open device, so ReopenDefaultDevice clears the ones held here
 * before it switches.
 */
#include "soundlib/soundeventsystem.h"

#include <algorithm>
#include <chrono>

#include "soundlib/soundpcmstream.h"
#include "systemlib/logger.h"

namespace {

// A steady clock does not jump when the system time is set, so a running fade keeps its length.
double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SoundEventSystem::SoundEventSystem(std::unique_ptr<SoundOutput> output, std::function<double()> clock)
    : mOutput(std::move(output)), mClock(clock ? std::move(clock) : SteadySeconds) {
    // The array builds its events without arguments, so they get their link to the system here.
    for (SoundEvent& event : mEvents) event.mSystem = this;
}

SoundEventSystem::~SoundEventSystem() {
    // Voices are freed while mOutput still exists. Streams belong to their owners and may outlive
    // the system, so Detach leaves them with a null mSystem, which their methods check.
    for (SoundEvent& event : mEvents) event.FreeVoice();
    for (SoundPcmStream* stream : mStreams) stream->Detach();
}

SoundEventProject* SoundEventSystem::Load(const uint8_t* data, size_t size, std::string& error) {
    std::unique_ptr<SoundEventProject> project = SoundEventProject::Parse(data, size, mMediaPath, error);
    if (!project) return nullptr;
    // Categories are shared: one declared again keeps the volume it has now.
    for (const auto& [path, volume] : project->GetCategories()) {
        auto& category = mCategories[path];
        if (category) continue;
        category = std::make_unique<SoundCategory>();
        category->path = path;
        category->volume = volume;
    }
    // ReadEvent accepts only a category that the same project declares, so this lookup finds one
    // handled by the loop above. Each category has its own allocation and keeps its address as the
    // map grows, which keeps def.category valid.
    for (auto& [path, def] : project->GetEvents()) def.category = mCategories[def.categoryPath].get();
    mProjects.push_back(std::move(project));
    return mProjects.back().get();
}

void SoundEventSystem::Unload(SoundEventProject* project) {
    if (!project) return;
    // Must come first: StopAllEvents finds the events by the mProject that the loop below clears,
    // and the definitions they point to die with the project.
    StopAllEvents(*project);
    // Instances still held keep their slot, but can no longer play.
    for (SoundEvent& event : mEvents)
        if (event.mProject == project) {
            event.mDef = nullptr;
            event.mProject = nullptr;
        }
    std::erase_if(mProjects, [project](const auto& p) { return p.get() == project; });
}

void SoundEventSystem::StopAllEvents(const SoundEventProject& project) {
    for (SoundEvent& event : mEvents)
        if (event.mProject == &project) event.Stop(true);
}

SoundEvent* SoundEventSystem::GetEvent(std::string_view path, std::string& error) {
    const SoundEventDef* def = nullptr;
    const SoundEventProject* owner = nullptr;
    // Projects are searched in load order, so the one loaded first wins when two hold the same
    // full path.
    for (const auto& project : mProjects)
        if ((def = project->FindEvent(path))) {
            owner = project.get();
            break;
        }
    if (!def) {
        error = "no event of that name is loaded";
        return nullptr;
    }
    for (SoundEvent& event : mEvents) {
        if (event.mPhase != SoundEvent::Phase::kFree) continue;
        event.mDef = def;
        event.mProject = owner;
        event.mPhase = SoundEvent::Phase::kReady;
        event.mReleased = false;
        event.mVolume = 1.0f;
        event.mPosition = Vector3();
        event.mParameters.clear();
        // Filled in the order of def->parameters, so one index means the same parameter in both
        // lists.
        for (const SoundParameterDef& p : def->parameters) event.mParameters.push_back(p.initial);
        return &event;
    }
    error = "every event instance is in use";
    return nullptr;
}

SoundCategory* SoundEventSystem::GetCategory(std::string_view path) {
    auto it = mCategories.find(path);
    return it == mCategories.end() ? nullptr : it->second.get();
}

const SoundReverbProperties* SoundEventSystem::GetReverbPreset(std::string_view name) const {
    for (const auto& project : mProjects)
        if (const SoundReverbProperties* preset = project->FindReverbPreset(name)) return preset;
    return nullptr;
}

void SoundEventSystem::SetReverbProperties(const SoundReverbProperties& properties) {
    // Kept as well as sent, because a reopened device has to be told again.
    mReverb = properties;
    mOutput->SetReverb(properties);
}

void SoundEventSystem::Set3DListenerAttributes(const Vector3& position, const Vector3& forward, const Vector3& up) {
    mListener = position;
    mListenerForward = forward;
    mListenerUp = up;
    mOutput->SetListener(position, forward, up);
}

size_t SoundEventSystem::CountEventsInUse() const {
    return std::count_if(mEvents.begin(), mEvents.end(),
                         [](const SoundEvent& e) { return e.mPhase != SoundEvent::Phase::kFree; });
}

// Finds the quietest event that holds a voice and is strictly quieter than below, or null. Among
// equals the lower mStartOrder is taken. With below 0.5 and voices at 0.5, 0.3 and 0.3, one of the
// two at 0.3 is returned; with the 0.5 one alone, the answer is null.
SoundEvent* SoundEventSystem::LeastAudible(float below) {
    SoundEvent* quietest = nullptr;
    float level = below;
    for (SoundEvent& event : mEvents) {
        if (event.mVoice == SoundOutput::kNoVoice) continue;
        const float audible = event.Audibility(mListener);
        if (audible < level || (quietest && audible == level && event.mStartOrder < quietest->mStartOrder)) {
            quietest = &event;
            level = audible;
        }
    }
    return quietest;
}

bool SoundEventSystem::AcquireVoice(SoundEvent& event, std::string& error) {
    if (mOutput->GetFreeVoices() <= 0) {
        SoundEvent* victim = LeastAudible(event.Audibility(mListener));
        // The error stays untouched here, so an empty one tells a lack of voices from a file that
        // cannot be played.
        if (!victim) return false;
        victim->FreeVoice();
        // A robbed loop keeps its phase and can get a voice again from Update while it is
        // kPlaying; a one-shot event ends.
        if (!victim->mDef || !victim->mDef->loop) victim->End();
    }
    event.mSent = event.Settings();
    const std::string& source = event.mDef->sources[event.mSource];
    event.mVoice = mOutput->StartFile(source, event.mDef->loop, event.mSent, error);
    if (event.mVoice != SoundOutput::kNoVoice) return true;
    if (!error.empty())
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Sound event %s cannot play %s: %s", event.GetPath().c_str(),
            source.c_str(), error.c_str());
    return false;
}

void SoundEventSystem::UpdateEvent(SoundEvent& event, double now) {
    if (event.mPhase == SoundEvent::Phase::kFading) {
        const double elapsed = now - event.mFadeStart;
        // Tested before the division, so a fadeOut of zero ends the event and never becomes a
        // divisor. With fadeOut 2 and 0.5 seconds elapsed, mFade becomes 0.75.
        if (elapsed >= event.mDef->fadeOut) {
            event.End();
            return;
        }
        event.mFade = static_cast<float>(1.0 - elapsed / event.mDef->fadeOut);
    }
    // The fade above runs without a voice too, so a fading event that was robbed still ends on
    // time.
    if (event.mVoice == SoundOutput::kNoVoice) return;
    if (mOutput->GetVoiceState(event.mVoice) != SoundVoiceState::kPlaying) {
        event.End();
        return;
    }
    const SoundVoiceSettings settings = event.Settings();
    if (settings == event.mSent) return;
    event.mSent = settings;
    mOutput->SetVoice(event.mVoice, settings);
}

void SoundEventSystem::Update() {
    const double now = Now();
    for (SoundEvent& event : mEvents)
        if (event.Active()) UpdateEvent(event, now);
    // Loops that wait for a voice take the ones that became free, the most audible first.
    while (mOutput->GetFreeVoices() > 0) {
        SoundEvent* loudest = nullptr;
        for (SoundEvent& event : mEvents)
            if (event.mPhase == SoundEvent::Phase::kPlaying && event.mVoice == SoundOutput::kNoVoice &&
                (!loudest || event.Audibility(mListener) > loudest->Audibility(mListener)))
                loudest = &event;
        if (!loudest) break;
        std::string error;
        // Each round gives the loudest waiting loop a voice or ends it, so a file that cannot be
        // played does not keep this loop turning.
        if (!AcquireVoice(*loudest, error)) loudest->End();
    }
}

int32_t SoundEventSystem::ReopenDefaultDevice() {
    for (SoundEvent& event : mEvents) event.mVoice = SoundOutput::kNoVoice;
    std::vector<SoundPcmStream*> streams;
    for (SoundPcmStream* stream : mStreams) {
        if (stream->mVoice == SoundOutput::kNoVoice) continue;
        // Has to be read before ReopenDefault, after which the old voice is gone and its count
        // with it.
        stream->mFramesBefore += mOutput->GetVoiceFramesPlayed(stream->mVoice);
        stream->mVoice = SoundOutput::kNoVoice;
        streams.push_back(stream);
    }
    const int32_t result = mOutput->ReopenDefault();
    if (result == 0) {
        // The new device gets the reverb and listener before any voice starts, so the first sound
        // is already heard with them.
        mOutput->SetReverb(mReverb);
        mOutput->SetListener(mListener, mListenerForward, mListenerUp);
        for (SoundEvent& event : mEvents) {
            // A fading event is not started again; it stays silent until UpdateEvent ends it.
            if (event.mPhase != SoundEvent::Phase::kPlaying) continue;
            std::string reason;
            if (!AcquireVoice(event, reason) && !event.mDef->loop) event.End();
        }
        for (SoundPcmStream* stream : streams) stream->Restart();
        return 0;
    }
    // Without a device nothing is heard: loops wait for one, everything else ends.
    for (SoundEvent& event : mEvents)
        if (event.Active() && !(event.mDef && event.mDef->loop && event.mPhase == SoundEvent::Phase::kPlaying))
            event.End();
    return result;
}
