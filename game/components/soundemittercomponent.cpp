/*
 * Plays an entity's sounds locally and, on a server, records the commands for clients. Play, stop,
 * volume and parameter commands are dropped while muted, then recorded if the record lists exist,
 * then applied if sound is enabled, so a server without sound still records. Started events are
 * held in mOneShots or, by name hash, in mNamedEvents, and are released when they end, are stopped
 * or the component goes. PostUpdate() moves the live ones along with the entity and also opens the
 * next tick for repeated one-shots.
 */
#include "game/components/soundemittercomponent.h"

#include <algorithm>

#include "game/components/componentnetwork.h"
#include "gamelib/game.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"
#include "soundlib/soundsystem.h"
#include "systemlib/logger.h"

namespace {

// The channel of a sound event's failure to start.
constexpr uint32_t kSoundLogChannel = LOG_CHANNEL_SOUND;

}  // namespace

cSoundEmitterComponent::~cSoundEmitterComponent() {
    // Nothing is recorded from here on: the lists go before the sounds are stopped.
    mPendingRecords.reset();
    mPlayingNamedRecords.reset();
    // Releases the named events and empties their map, so the last loop does not release them
    // twice. While muted this returns at once, and that loop releases whatever the map still
    // holds.
    if (mSoundEnabled) KillAllSounds();
    for (SoundEvent* event : mOneShots) event->Release();
    for (auto& [hash, event] : mNamedEvents) event->Release();
}

void cSoundEmitterComponent::OnAttached() {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr;
    mSoundSystem = game ? game->GetSoundSystem() : nullptr;
    // Only a sound system with an event system plays: the dedicated server's has none and its
    // emitters only record.
    mSoundEnabled = mSoundSystem && mSoundSystem->IsInitialized();
    mNetwork = NetworkServiceOf(*this);
    // The existence of the pending list is what Recording() tests, so a client never records.
    // Lists that already exist are kept if this runs again.
    if (mNetwork && mNetwork->IsServer() && !mPendingRecords) {
        mPendingRecords = std::make_unique<std::vector<SoundRecord>>();
        mPlayingNamedRecords = std::make_unique<std::vector<SoundRecord>>();
    }
}

bool cSoundEmitterComponent::NamedSoundsAllowed() const {
    const Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    // Recording does not depend on this check: the callers record first, and only the local
    // playback is held back.
    return mSoundEnabled && !(sim && sim->GetGame().GetRunState() == GameShell::RUN_STATE_NEITHER);
}

// --- What the scripts do ---

void cSoundEmitterComponent::PlayUnnamedSound(const std::string& eventName, const Params& params, float volume,
                                              bool predicted) {
    if (mMuted) return;
    // One entity starts the same parameterless sound at most once per tick.
    if (params.empty()) {
        // A repeat is dropped before it is recorded, so clients do not get it either. The volume
        // is not compared: the same name at 0.5 and then at 1.0 plays once, at 0.5.
        if (std::find(mPlayedNames.begin(), mPlayedNames.end(), eventName) != mPlayedNames.end()) return;
        mPlayedNames.push_back(eventName);
    }
    if (Recording()) RecordUnnamedPlay(eventName, params, volume, predicted);
    if (mSoundEnabled) StartOneShot(eventName, params, volume);
}

void cSoundEmitterComponent::PlayNamedSound(const HashedString& name, const std::string& eventName, float volume,
                                            bool predicted) {
    if (mMuted) return;
    if (Recording()) RecordNamedPlay(name.GetHash(), eventName, volume, predicted);
    if (NamedSoundsAllowed()) PlaySound(name.GetHash(), eventName, volume);
}

void cSoundEmitterComponent::KillSound(const HashedString& name) {
    if (mMuted) return;
    if (Recording()) RecordKill(name.GetHash());
    if (mSoundEnabled) StopNamedEvent(name.GetHash());
}

void cSoundEmitterComponent::KillAllSounds() {
    if (mMuted) return;
    if (Recording()) RecordKillAll();
    if (mSoundEnabled) StopAllNamedEvents();
}

void cSoundEmitterComponent::SetVolume(const HashedString& name, float volume) {
    if (mMuted) return;
    const uint32_t hash = name.GetHash();
    if (Recording()) RecordVolume(hash, volume);
    if (!NamedSoundsAllowed()) return;
    // The multiplier applies to local playback only: volume 0.5 with multiplier 0.8 sets 0.4 here,
    // while RecordVolume() was given 0.5. A new multiplier reaches a playing event only with its
    // next SetVolume().
    if (SoundEvent* event = NamedEvent(hash)) event->SetVolume(volume * mVolumeMultiplier);
}

void cSoundEmitterComponent::SetParameter(const HashedString& name, const std::string& parameter, float value) {
    if (mMuted) return;
    const uint32_t hash = name.GetHash();
    if (Recording()) RecordParameter(hash, parameter, value);
    if (!NamedSoundsAllowed()) return;
    if (SoundEvent* event = NamedEvent(hash)) event->SetParameter(parameter, value);
}

void cSoundEmitterComponent::SetMute(bool muted) {
    if (muted == mMuted) return;
    // Must come before mMuted changes, since KillAllSounds() does nothing once muted.
    if (muted) KillAllSounds();
    // Toggled, not set, so that two switches before the bit is cleared cancel out: muting gives
    // 0x02, unmuting gives 0 again, and the clients' state needs no change.
    mDirty ^= kDirtyMute;
    mMuted = muted;
}

bool cSoundEmitterComponent::PlayingSound(const HashedString& name) const {
    if (mMuted) return false;
    // With sound the live events answer. A recording server without sound goes by its records of
    // named sounds instead, and without either the answer is false.
    if (mSoundEnabled) return mNamedEvents.count(name.GetHash()) != 0;
    return Recording() && PlayingNamed(name.GetHash()) != nullptr;
}

// --- Local playback ---

SoundEvent* cSoundEmitterComponent::NamedEvent(uint32_t hash) const {
    auto it = mNamedEvents.find(hash);
    return it == mNamedEvents.end() ? nullptr : it->second;
}

void cSoundEmitterComponent::PlaySound(uint32_t hash, const std::string& eventName, float volume) {
    // Hash 0 means unnamed: such a sound never collides and goes to the one-shots. A name already
    // in the map keeps its current event, which is not restarted.
    if (hash != 0 && mNamedEvents.count(hash)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "cSoundEmitterComponent::PlaySound() already playing sound named [%s]",
            HashedString::FromHash(hash).GetString());
        return;
    }
    SoundEventSystem* events = mSoundSystem ? mSoundSystem->GetFMODSystem() : nullptr;
    if (!events) return;
    std::string error;
    SoundEvent* event = events->GetEvent(mSoundSystem->GetRemappedEvent(eventName), error);
    if (!event) return;
    // Position and volume are set before Start(), so the sound does not begin at the wrong place
    // or loudness.
    event->Set3DAttributes(mEntity ? mEntity->GetWorldPosition() : Vector3());
    event->SetVolume(volume * mVolumeMultiplier);
    if (!event->Start(error)) {
        event->Release();
        return;
    }
    if (hash != 0)
        mNamedEvents[hash] = event;
    else
        mOneShots.push_back(event);
}

void cSoundEmitterComponent::StartOneShot(const std::string& eventName, const Params& params, float volume) {
    SoundEventSystem* events = mSoundSystem ? mSoundSystem->GetFMODSystem() : nullptr;
    if (!events) return;
    std::string error;
    SoundEvent* event = events->GetEvent(mSoundSystem->GetRemappedEvent(eventName), error);
    if (event) {
        event->Set3DAttributes(mEntity ? mEntity->GetWorldPosition() : Vector3());
        event->SetVolume(volume * mVolumeMultiplier);
        // Names the event lacks are skipped.
        for (const auto& [name, value] : params) event->SetParameter(name, value);
        // Only a started event is stored. One that fails is released here and shares the warning
        // below with an event that could not be obtained.
        if (event->Start(error)) {
            mOneShots.push_back(event);
            return;
        }
        event->Release();
    }
    LOG(LOG_LEVEL_WARNING, kSoundLogChannel, "FMOD Error: Can't play event '%s', %s", eventName.c_str(), error.c_str());
}

void cSoundEmitterComponent::StopNamedEvent(uint32_t hash) {
    auto it = mNamedEvents.find(hash);
    if (it == mNamedEvents.end()) return;
    it->second->Stop();
    it->second->Release();
    mNamedEvents.erase(it);
}

void cSoundEmitterComponent::StopAllNamedEvents() {
    for (auto& [hash, event] : mNamedEvents) {
        event->Stop();
        event->Release();
    }
    mNamedEvents.clear();
}

void cSoundEmitterComponent::PostUpdate() {
    // Done before the early return, so that the once-per-tick limit is also lifted on a server
    // without sound.
    mPlayedNames.clear();
    if (!mSoundEnabled || (mOneShots.empty() && mNamedEvents.empty())) return;
    const Vector3 position = mEntity ? mEntity->GetWorldPosition() : Vector3();
    // The predicate also moves or releases the event. That works because erase_if applies it
    // exactly once to each element.
    std::erase_if(mOneShots, [&](SoundEvent* event) {
        if (event->GetState() & SoundEvent::kStateChannelsActive) {
            event->Set3DAttributes(position);
            return false;
        }
        event->Release();
        return true;
    });
    // A named sound that has ended also loses its entry in mPlayingNamedRecords; otherwise clients
    // joining later would still be told of it.
    for (auto it = mNamedEvents.begin(); it != mNamedEvents.end();) {
        SoundEvent* event = it->second;
        if (event->GetState() & SoundEvent::kStatePlaying) {
            event->Set3DAttributes(position);
            ++it;
            continue;
        }
        // A sound that ended by itself is forgotten without a record.
        if (Recording())
            std::erase_if(*mPlayingNamedRecords, [hash = it->first](const SoundRecord& r) { return r.hash == hash; });
        event->Release();
        // erase() invalidates the current iterator, so the loop goes on from the one it returns.
        it = mNamedEvents.erase(it);
    }
}
