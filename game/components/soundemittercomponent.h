#pragma once
// The SoundEmitter component: plays the entity's sound events at its position. Scripts start
// unnamed one-shots (fire and forget, optionally with parameters) and named sounds that they
// stop, re-volume, re-parametrise and ask about later. Every tick it keeps the playing events at
// the entity's position and lets go of those that have finished.
//
// On the server of a network game it also records each command (SoundRecord) for the clients:
// the pending records of the current network update, and one record per named sound playing now
// for clients that join later; its channel carries a kill-all bit, the mute bit and the records.
// A client applies them in its Deserialize. Without a sound system (the dedicated server, or
// "-nosound") nothing is heard, but a server still records.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/components/soundrecord.h"
#include "simlib/component.h"
#include "simlib/networkserializable.h"
#include "util/hashedstring.h"

class NetworkService;
class SoundEvent;
class SoundSystem;

class cSoundEmitterComponent : public cComponent, public NetworkSerializable {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("SoundEmitter");
    // At most this many parameters travel with one record.
    static constexpr uint32_t kMaxRecordParams = 31;
    using Params = std::map<std::string, float>;

    cSoundEmitterComponent() = default;
    ~cSoundEmitterComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "SoundEmitter"; }
    NetworkSerializable* GetNetworkSerializable() override { return this; }
    void OnAttached() override;
    void PostUpdate() override;

    // --- What the scripts do (nothing while muted, but SetMute, OverrideVolumeMultiplier and
    // PlayingSound, which answers false) ---
    void PlayUnnamedSound(const std::string& eventName, const Params& params, float volume, bool predicted);
    void PlayNamedSound(const HashedString& name, const std::string& eventName, float volume, bool predicted);
    void KillSound(const HashedString& name);
    void KillAllSounds();
    void SetVolume(const HashedString& name, float volume);
    void SetParameter(const HashedString& name, const std::string& parameter, float value);
    void SetMute(bool muted);
    void OverrideVolumeMultiplier(float multiplier) { mVolumeMultiplier = multiplier; }
    bool PlayingSound(const HashedString& name) const;

    // --- Replication ---
    bool Serialize(RakNet::BitStream& out, bool initial) override;
    bool Deserialize(RakNet::BitStream& in) override;
    void ClearDirty() override;
    void SetPristine() override;

    bool IsMuted() const { return mMuted; }
    bool IsSoundEnabled() const { return mSoundEnabled; }
    const std::vector<SoundRecord>* GetPendingRecords() const { return mPendingRecords.get(); }
    const std::vector<SoundRecord>* GetPlayingNamedRecords() const { return mPlayingNamedRecords.get(); }
    size_t CountOneShots() const { return mOneShots.size(); }
    const std::map<uint32_t, SoundEvent*>& GetNamedEvents() const { return mNamedEvents; }

private:
    // The dirty bits: a kill-all happened, the mute state changed; and, when serializing, that
    // records follow.
    static constexpr uint8_t kDirtyKillAll = 0x01;
    static constexpr uint8_t kDirtyMute = 0x02;
    static constexpr uint8_t kSendRecords = 0x04;

    // --- Local playback ---
    void PlaySound(uint32_t hash, const std::string& eventName, float volume);
    void StartOneShot(const std::string& eventName, const Params& params, float volume);
    void StopNamedEvent(uint32_t hash);
    void StopAllNamedEvents();
    SoundEvent* NamedEvent(uint32_t hash) const;
    bool NamedSoundsAllowed() const;

    // --- Records (server) ---
    // False, with the pending records discarded, when a network update has completed since they
    // were made.
    bool RefreshPendingRecords();
    bool PendingCurrent() const;
    bool Recording() const { return mPendingRecords != nullptr; }
    SoundRecord* LastPending(uint32_t hash);
    SoundRecord* PlayingNamed(uint32_t hash);
    const SoundRecord* PlayingNamed(uint32_t hash) const;
    // The pending record a volume or parameter change joins (appending one when there is none);
    // null when the last one for the hash carries none of play, volume or parameters.
    SoundRecord* PendingChangeRecord(uint32_t hash);
    void RecordUnnamedPlay(const std::string& eventName, const Params& params, float volume, bool predicted);
    void RecordNamedPlay(uint32_t hash, const std::string& eventName, float volume, bool predicted);
    void RecordKill(uint32_t hash);
    void RecordKillAll();
    void RecordVolume(uint32_t hash, float volume);
    void RecordParameter(uint32_t hash, const std::string& parameter, float value);
    // False (nothing written) for a record with too many parameters.
    bool SerializeRecord(RakNet::BitStream& out, const SoundRecord& record) const;
    bool DeserializeRecord(RakNet::BitStream& in);

    std::vector<SoundEvent*> mOneShots;
    std::vector<std::string> mPlayedNames;
    std::map<uint32_t, SoundEvent*> mNamedEvents;
    SoundSystem* mSoundSystem = nullptr;
    // The simulation's network service, whose update count dates the pending records.
    const NetworkService* mNetwork = nullptr;
    bool mSoundEnabled = false;
    bool mMuted = false;
    uint8_t mDirtySincePristine = 0;
    uint8_t mDirty = 0;
    std::unique_ptr<std::vector<SoundRecord>> mPendingRecords;
    std::unique_ptr<std::vector<SoundRecord>> mPlayingNamedRecords;
    float mVolumeMultiplier = 1.0f;
    uint32_t mRecordUpdateCount = 0;
};
