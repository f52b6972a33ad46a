/*
 * Passes the game's sound calls on to one event system and keeps the state around it: event
 * remaps, filters by category and a count of announced device changes. Initialize has to succeed
 * first; until then mEventSystem is null and the calls that need it return early, while remaps are
 * still recorded. Update drives the device side: it polls, turns a loss into an announcement,
 * switches once if the count is above zero, then updates the event system. Filters are owned here,
 * but categories hold plain pointers to them, so a filter is detached before it is destroyed.
 */
#include "soundlib/soundsystem.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "systemlib/assert.h"
#include "systemlib/datafileread.h"
#include "systemlib/logger.h"

namespace {

// A lost device that could not be replaced is tried again after this many seconds.
constexpr double kDeviceRetrySeconds = 3.0;

void LogFmodError(const std::string& text) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "FMOD Error: %s", text.c_str());
}

// One key per category and type, so a category has at most one filter of each: "music" gives
// "music_low" and "music_high".
HashedString FilterKey(const std::string& category, SoundFilter::Type type) {
    return HashedString(category + (type == SoundFilter::kLowPass ? "_low" : "_high"));
}

}  // namespace

SoundSystem::SoundSystem() = default;

// The order matters. The notifier lets go of the counter first, so that no announcement reaches an
// object being destroyed. The filters are then detached while the categories they point to still
// exist, and the event system goes last.
SoundSystem::~SoundSystem() {
    mNotifier.SetOwner(nullptr);
    if (mEventSystem) ClearAllDSP();
    mEventSystem.reset();
}

bool SoundSystem::Initialize(const char* mediaFolder, int) {
    // A repeated call keeps the existing event system and ignores the new folder.
    if (!mEventSystem && !CreateEventSystem(mediaFolder ? mediaFolder : "")) mEventSystem.reset();
    return mEventSystem != nullptr;
}

bool SoundSystem::CreateEventSystem(const char* mediaFolder) {
    std::unique_ptr<SoundOutput> output = CreateSoundOutput();
    if (!output) {
        LogFmodError("this program has no sound device");
        return false;
    }
    std::string error;
    if (!output->Open(error)) {
        LogFmodError(error);
        return false;
    }
    mEventSystem = std::make_unique<SoundEventSystem>(std::move(output), mClock);
    mEventSystem->SetMediaPath(mediaFolder);
    // Connected only after the device has opened, so a failed attempt leaves the notifier without
    // this counter.
    mNotifier.SetOwner(&mPendingDeviceChanges);
    return true;
}

SoundEventProject* SoundSystem::LoadEventProject(const char* path) {
    // Without an event system (never initialised, as on the dedicated server) there is nothing to
    // load into: nothing is read and nothing is reported.
    if (!mEventSystem) return nullptr;
    // The path may come from a mod's prefab: it is read only through the file layer, inside the
    // data folder.
    std::vector<uint8_t> bytes;
    if (!path || !ReadDataFile(path, bytes)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "--- ERROR LOADING %s", path ? path : "");
        ORVU_BREAK_AT();
        return nullptr;
    }
    std::string error;
    SoundEventProject* project = mEventSystem->Load(bytes.data(), bytes.size(), error);
    if (!project) {
        LogFmodError(std::string(path) + ": " + error);
        return nullptr;
    }
    // The project is parsed from bytes alone and cannot know its file, so the path is added here;
    // it is not null, since a null path has returned above.
    project->SetPath(path);
    return project;
}

void SoundSystem::UnloadEventProject(SoundEventProject* project) {
    if (project && mEventSystem) mEventSystem->Unload(project);
}

void SoundSystem::Update() {
    if (!mEventSystem) return;
    // Polling comes before the count is read, so a loss found now can be served in this same
    // frame.
    PollDevice();
    if (mPendingDeviceChanges.load() > 0) {
        // The count is run down whether or not the switch worked. After a failure, PollDevice
        // announces a device that is still lost again once the retry time has come.
        SelectDefaultAudioDriver();
        // Announcements that arrived meanwhile are served by this one switch.
        while (mPendingDeviceChanges.load() > 0) mPendingDeviceChanges.fetch_sub(1);
    }
    mEventSystem->Update();
}

// The caller must have checked mEventSystem. A loss first seen at 10.0 s is announced at once and
// sets mRetryAt to 13.0; calls before then return early, and the first one from 13.0 on announces
// again and moves the time three seconds further.
void SoundSystem::PollDevice() {
    if (mEventSystem->GetOutput().IsConnected()) {
        mDeviceLost = false;
        return;
    }
    // A lost device counts as one announcement; while no device replaces it, one more now and then.
    if (mDeviceLost && mEventSystem->Now() < mRetryAt) return;
    mDeviceLost = true;
    mRetryAt = mEventSystem->Now() + kDeviceRetrySeconds;
    mNotifier.OnDefaultDeviceChanged();
}

void SoundSystem::SelectDefaultAudioDriver() {
    if (!mEventSystem) return;
    const int32_t result = mEventSystem->ReopenDefaultDevice();
    if (result == 0) {
        // Clearing the flag lets the next loss be announced at once instead of waiting for
        // mRetryAt.
        mDeviceLost = false;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "FMOD detected a new audio device and set audio to the current default device.");
    } else {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
            "FMOD failed to setDriver to the default audio device with error id %d.", result);
    }
}

// The result refers either to the argument or to the table's entry, so it must not be kept beyond
// a temporary argument or the removal of that remap. With A mapped to B and B to C, A gives B.
const std::string& SoundSystem::GetRemappedEvent(const std::string& event) const {
    auto it = mEventRemap.find(event);
    return it == mEventRemap.end() ? event : it->second;
}

std::unique_ptr<SoundPcmStream> SoundSystem::CreateStream(const SoundPcmSource& source) {
    if (!mEventSystem) return nullptr;
    return std::make_unique<SoundPcmStream>(*mEventSystem, source);
}

void SoundSystem::StopAllEvents() {
    if (!mEventSystem) return;
    for (const auto& project : mEventSystem->GetProjects()) mEventSystem->StopAllEvents(*project);
}

bool SoundSystem::SetCategoryVolume(const std::string& category, float volume) {
    SoundCategory* found = mEventSystem ? mEventSystem->GetCategory(category) : nullptr;
    if (!found) return false;
    // Finiteness is tested first because clamp would let a NaN through. 1.5 becomes 1, while NaN
    // and infinity become 0.
    found->volume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
    return true;
}

bool SoundSystem::GetCategoryVolume(const std::string& category, float& volume) {
    const SoundCategory* found = mEventSystem ? mEventSystem->GetCategory(category) : nullptr;
    if (!found) return false;
    volume = found->volume;
    return true;
}

void SoundSystem::SetLowPassFilter(const std::string& category, float cutoff) {
    SetFilter(category, SoundFilter::kLowPass, cutoff);
}

void SoundSystem::SetHighPassFilter(const std::string& category, float cutoff) {
    SetFilter(category, SoundFilter::kHighPass, cutoff);
}

const SoundFilter* SoundSystem::FindFilter(const std::string& category, SoundFilter::Type type) const {
    auto it = mFilters.find(FilterKey(category, type));
    return it == mFilters.end() ? nullptr : it->second.get();
}

// The cutoff is limited before anything is stored: 5 becomes 10, and NaN or infinity becomes 22000
// for either type.
void SoundSystem::SetFilter(const std::string& category, SoundFilter::Type type, float cutoff) {
    if (!mEventSystem) return;
    // Cutoffs outside the audible range do nothing more than its ends.
    cutoff = std::isfinite(cutoff) ? std::clamp(cutoff, 10.0f, 22000.0f) : 22000.0f;
    const HashedString key = FilterKey(category, type);
    auto it = mFilters.find(key);
    if (it != mFilters.end()) {
        // Changed in place, so the pointer held by the category stays valid and the filter is not
        // attached twice.
        it->second->cutoff = cutoff;
        return;
    }
    auto filter = std::make_unique<SoundFilter>();
    filter->type = type;
    filter->cutoff = cutoff;
    // A filter of a category that does not exist stays loose: later calls only change its cutoff.
    if (SoundCategory* found = mEventSystem->GetCategory(category)) found->Attach(filter.get());
    // Moving the owner into the map does not move the filter itself, so the address given to
    // Attach stays good.
    mFilters.emplace(key, std::move(filter));
}

// ClearAllDSP passes the key stored inside the map entry, so key must not be read after the erase.
void SoundSystem::ReleaseFilter(const HashedString& key) {
    auto it = mFilters.find(key);
    if (it == mFilters.end()) return;
    // Detaching has to precede the erase, which destroys the filter. A loose filter has no
    // category and is just erased.
    if (SoundCategory* category = it->second->category) category->Detach(it->second.get());
    mFilters.erase(it);
}

void SoundSystem::ClearDSP(const std::string& category) {
    ReleaseFilter(FilterKey(category, SoundFilter::kHighPass));
    ReleaseFilter(FilterKey(category, SoundFilter::kLowPass));
}

void SoundSystem::ClearAllDSP() {
    while (!mFilters.empty()) ReleaseFilter(mFilters.begin()->first);
}

void SoundSystem::SetReverbPreset(const std::string& name) {
    if (!mEventSystem) return;
    // An unknown name leaves the current reverb as it is.
    if (const SoundReverbProperties* preset = mEventSystem->GetReverbPreset(name))
        mEventSystem->SetReverbProperties(*preset);
}

void SoundSystem::TurnOffReverb() {
    if (mEventSystem) mEventSystem->SetReverbProperties(kReverbOff);
}

void SoundSystem::RemapEvent(const std::string& event, const std::string& target) { mEventRemap[event] = target; }

void SoundSystem::RemoveEventRemap(const std::string& event) { mEventRemap.erase(event); }

void SoundSystem::SetListener(const Vector3& position, const Vector3& forward, const Vector3& up) {
    if (mEventSystem) mEventSystem->Set3DListenerAttributes(position, forward, up);
}
