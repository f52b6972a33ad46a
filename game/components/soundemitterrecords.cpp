// The SoundEmitter's replicated records: how the server records the scripts' commands, writes
// them to its clients and how a client applies them.
#include <cinttypes>

#include "game/components/networkcomponent.h"
#include "game/components/soundemittercomponent.h"
#include "simlib/entity.h"
#include "simlib/networkservice.h"
#include "soundlib/soundevent.h"
#include "systemlib/logger.h"
#include "transport/bitstream.h"

namespace {

constexpr int kFlagBits = 7;
// Five bits hold counts from 0 to 31, so kMaxRecordParams must not go above 31.
constexpr int kCountBits = 5;

}  // namespace

// --- Recording ---

bool cSoundEmitterComponent::PendingCurrent() const {
    return (mNetwork ? mNetwork->GetNetworkUpdateCount() : 0) == mRecordUpdateCount;
}

// Drops the records of an earlier update the first time something is recorded in a new one. True
// means the list already belonged to this update and is worth searching; false means it has just
// been emptied.
bool cSoundEmitterComponent::RefreshPendingRecords() {
    if (PendingCurrent()) return true;
    if (mPendingRecords) mPendingRecords->clear();
    mRecordUpdateCount = mNetwork ? mNetwork->GetNetworkUpdateCount() : 0;
    return false;
}

SoundRecord* cSoundEmitterComponent::LastPending(uint32_t hash) {
    // Hash 0 marks a sound without a name, so it matches nothing here. The search runs from the
    // back to find the newest record.
    if (hash == 0) return nullptr;
    for (auto it = mPendingRecords->rbegin(); it != mPendingRecords->rend(); ++it)
        if (it->hash == hash) return &*it;
    return nullptr;
}

SoundRecord* cSoundEmitterComponent::PlayingNamed(uint32_t hash) {
    if (hash == 0 || !mPlayingNamedRecords) return nullptr;
    for (auto it = mPlayingNamedRecords->rbegin(); it != mPlayingNamedRecords->rend(); ++it)
        if (it->hash == hash) return &*it;
    return nullptr;
}

const SoundRecord* cSoundEmitterComponent::PlayingNamed(uint32_t hash) const {
    return const_cast<cSoundEmitterComponent*>(this)->PlayingNamed(hash);
}

// Finds the pending record a volume or parameter change can join, so several changes in one update
// travel together. Gives null if the newest record for the sound is a bare stop, and a new record
// with just the hash if there is none; the caller then sets its flags. The pointer holds until the
// next append to the pending list.
SoundRecord* cSoundEmitterComponent::PendingChangeRecord(uint32_t hash) {
    SoundRecord* last = RefreshPendingRecords() ? LastPending(hash) : nullptr;
    if (last)
        return (last->flags & (SoundRecord::kPlayNamed | SoundRecord::kVolumeSet | SoundRecord::kParamsSet)) ? last
                                                                                                            : nullptr;
    SoundRecord& record = mPendingRecords->emplace_back();
    record.hash = hash;
    return &record;
}

void cSoundEmitterComponent::RecordUnnamedPlay(const std::string& eventName, const Params& params, float volume,
                                               bool predicted) {
    RefreshPendingRecords();
    SoundRecord& record = mPendingRecords->emplace_back();
    record.flags = SoundRecord::kPlayUnnamed | (predicted ? SoundRecord::kPredicted : 0);
    record.eventName = RakNet::RakString(eventName);
    record.volume = volume;
    // Volume 1 is the reader's default and is left out; 0.5 sets the flag and costs a float on the
    // wire.
    if (volume != 1.0f) record.flags |= SoundRecord::kVolumeSet;
    if (params.empty()) return;
    record.flags |= SoundRecord::kParamsSet;
    for (const auto& [name, value] : params) record.params.push_back({RakNet::RakString(name), value});
}

void cSoundEmitterComponent::RecordNamedPlay(uint32_t hash, const std::string& eventName, float volume,
                                             bool predicted) {
    if (PlayingNamed(hash)) return;
    const uint8_t play = SoundRecord::kPlayNamed | (predicted ? SoundRecord::kPredicted : 0);
    SoundRecord* record = nullptr;
    SoundRecord* last = RefreshPendingRecords() ? LastPending(hash) : nullptr;
    if (!last || !(last->flags & SoundRecord::kPlayNamed)) {
        // Stopped in this update: the stop and the new start travel as one record.
        record = last && (last->flags & SoundRecord::kStopNamed) ? last : &mPendingRecords->emplace_back();
        record->hash = hash;
    }
    // Adding to the flags preserves a stop already in the record: 0x04 with 0x02 gives 0x06, which
    // makes the client end the old sound and then start the new one.
    const auto fill = [&](SoundRecord& r) {
        r.flags |= play;
        r.eventName = RakNet::RakString(eventName);
        r.volume = volume;
        if (volume != 1.0f) r.flags |= SoundRecord::kVolumeSet;
    };
    if (record) fill(*record);
    if (hash == 0) return;
    SoundRecord& playing = mPlayingNamedRecords->emplace_back();
    playing.hash = hash;
    fill(playing);
}

// Replaces whatever this update recorded for the sound with one stop, so a sound started and
// killed within the same update still sends that stop. If the list was stale, the refresh has
// emptied it and there is nothing to erase.
void cSoundEmitterComponent::RecordKill(uint32_t hash) {
    if (!PlayingNamed(hash)) return;
    if (RefreshPendingRecords())
        std::erase_if(*mPendingRecords, [hash](const SoundRecord& r) { return r.hash == hash; });
    std::erase_if(*mPlayingNamedRecords, [hash](const SoundRecord& r) { return r.hash == hash; });
    SoundRecord& stop = mPendingRecords->emplace_back();
    stop.flags = SoundRecord::kStopNamed;
    stop.hash = hash;
}

namespace {

// A change of a playing named sound goes into its playing record and into the pending record it
// joins (none when the last pending record for the sound is a bare stop).
template <class Change>
void RecordChange(SoundRecord* playing, SoundRecord* pending, Change change) {
    if (pending) change(*pending);
    // The playing record takes the change even if there is no pending one, so a later snapshot
    // sends the current state.
    change(*playing);
}

}  // namespace

void cSoundEmitterComponent::RecordVolume(uint32_t hash, float volume) {
    SoundRecord* playing = PlayingNamed(hash);
    if (!playing) return;
    RecordChange(playing, PendingChangeRecord(hash), [volume](SoundRecord& r) {
        // Set even for volume 1, unlike at a start: the client may be playing at another volume.
        r.flags |= SoundRecord::kVolumeSet;
        r.volume = volume;
    });
}

void cSoundEmitterComponent::RecordParameter(uint32_t hash, const std::string& parameter, float value) {
    SoundRecord* playing = PlayingNamed(hash);
    if (!playing) return;
    RecordChange(playing, PendingChangeRecord(hash), [&](SoundRecord& r) {
        r.flags |= SoundRecord::kParamsSet;
        r.SetParam(parameter.c_str(), value);
    });
}

void cSoundEmitterComponent::RecordKillAll() {
    const bool current = RefreshPendingRecords();
    if (!((current && !mPendingRecords->empty()) || !mPlayingNamedRecords->empty())) return;
    // Named records must go, because the client applies the kill bit before the records and would
    // start those sounds again. Unnamed plays stay, and named plays recorded after this call still
    // reach the client.
    std::erase_if(*mPendingRecords, [](const SoundRecord& r) { return r.RefersToNamedSound(); });
    mPlayingNamedRecords->clear();
    mDirty |= kDirtyKillAll;
}

// --- Serialization ---

bool cSoundEmitterComponent::Serialize(RakNet::BitStream& out, bool initial) {
    const bool snapshot = initial && mPlayingNamedRecords && !mPlayingNamedRecords->empty();
    const bool pending = mPendingRecords && !mPendingRecords->empty() && PendingCurrent();
    uint8_t bits = mDirty | (initial ? mDirtySincePristine : 0) | (snapshot || pending ? kSendRecords : 0);
    // While muted, nothing but a change of the mute state is sent; the client stops its named
    // sounds on that alone.
    if (mMuted) bits &= kDirtyMute;
    if (bits == 0) return false;
    const RakNet::BitSize_t start = out.GetWriteOffset();
    out.Write((bits & kDirtyKillAll) != 0);
    // A lone kill-all is a single bit. The client sees the stream end there and leaves its mute
    // state alone.
    if (bits == kDirtyKillAll) return true;
    out.Write(mMuted);
    const RakNet::BitSize_t afterMute = out.GetWriteOffset();
    bool wrote = false;
    if (bits & kSendRecords) {
        if (snapshot)
            for (const SoundRecord& record : *mPlayingNamedRecords) wrote |= SerializeRecord(out, record);
        if (pending)
            for (const SoundRecord& record : *mPendingRecords) {
                // The snapshot already carries the named sounds.
                if (initial && record.RefersToNamedSound()) continue;
                wrote |= SerializeRecord(out, record);
            }
    }
    // If no record could be written, the output is cut back to what still means something: the
    // kill and mute bits, the kill bit alone, or nothing, in which case the result is false.
    if (!wrote) {
        if (bits & kDirtyMute)
            out.SetWriteOffset(afterMute);
        else if (bits & kDirtyKillAll)
            out.SetWriteOffset(start + 1);
        else
            out.SetWriteOffset(start);
    }
    return out.GetWriteOffset() != start;
}

bool cSoundEmitterComponent::SerializeRecord(RakNet::BitStream& out, const SoundRecord& record) const {
    if (record.params.size() > kMaxRecordParams) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK,
            "[%s] Error serializing param count for entity %s[%u] - %" PRIu64 " params; exceeds maximum size of %u",
            GetName(), mEntity ? mEntity->GetPrefabName().c_str() : "", mEntity ? mEntity->GetGUID() : 0u,
            static_cast<uint64_t>(record.params.size()), kMaxRecordParams);
        return false;
    }
    const RakNet::BitSize_t start = out.GetWriteOffset();
    // The mask removes 0x40, which is worked out here. A named play with one parameter is 0x22 and
    // goes out as 0x62 without a count.
    uint8_t flags = record.flags & 0x3F;
    if ((flags & SoundRecord::kParamsSet) && record.params.size() == 1) flags |= SoundRecord::kOneParam;
    out.WriteBits(&flags, kFlagBits);
    // kHashFields includes volume and parameters, so even a one-shot with either writes its hash
    // of 0. The field order here must match DeserializeRecord.
    if (flags & SoundRecord::kHashFields) out.Write(record.hash);
    if ((flags & (SoundRecord::kPlayUnnamed | SoundRecord::kPlayNamed)) && !record.eventName.Serialize(out)) {
        // Rewinding removes the half-written record, which the client would otherwise misread
        // along with the records after it.
        out.SetWriteOffset(start);
        return false;
    }
    if (flags & SoundRecord::kVolumeSet) out.Write(record.volume);
    if (flags & SoundRecord::kParamsSet) {
        if (!(flags & SoundRecord::kOneParam)) {
            const auto count = static_cast<uint8_t>(record.params.size());
            out.WriteBits(&count, kCountBits);
        }
        for (const SoundRecordParam& param : record.params) {
            if (!param.name.Serialize(out)) {
                out.SetWriteOffset(start);
                return false;
            }
            out.Write(param.value);
        }
    }
    return true;
}

void cSoundEmitterComponent::ClearDirty() {
    // The mute bit toggles: one change sets it, and a second brings the state back to pristine and
    // clears it.
    mDirtySincePristine ^= mDirty & kDirtyMute;
    mDirty = 0;
}

void cSoundEmitterComponent::SetPristine() {
    mDirty = 0;
    mDirtySincePristine = 0;
    // The playing records are kept, so a first send can still include them.
    if (mPendingRecords) mPendingRecords->clear();
}

// --- Deserialization ---

bool cSoundEmitterComponent::Deserialize(RakNet::BitStream& in) {
    if (!mSoundEnabled || in.GetNumberOfUnreadBits() == 0) return true;
    bool killAll = false;
    in.Read(killAll);
    if (killAll) StopAllNamedEvents();
    if (in.GetNumberOfUnreadBits() == 0) return true;
    bool muted = false;
    in.Read(muted);
    if (muted != mMuted) {
        mMuted = muted;
        if (muted) {
            StopAllNamedEvents();
            return true;
        }
    } else if (mMuted) {
        return true;
    }
    // No record count is sent: records run to the end of the stream, so it must hold this
    // component's data alone.
    while (in.GetNumberOfUnreadBits() > 0)
        if (!DeserializeRecord(in)) return false;
    return true;
}

bool cSoundEmitterComponent::DeserializeRecord(RakNet::BitStream& in) {
    const auto fail = [this](const char* field) {
        LogComponentDeserializeError(this, field);
        return false;
    };
    // The fields are read before anything is played, so a record that is skipped further down
    // still leaves the stream at the next one.
    uint8_t flags = 0;
    if (!in.ReadBits(&flags, kFlagBits)) return fail("event flags");
    uint32_t hash = 0;
    if ((flags & SoundRecord::kHashFields) && !in.Read(hash)) return fail("named sound hash");
    RakNet::RakString eventName;
    if ((flags & (SoundRecord::kPlayUnnamed | SoundRecord::kPlayNamed)) && !eventName.Deserialize(in))
        return fail("event name");
    float volume = 1.0f;
    if ((flags & SoundRecord::kVolumeSet) && !in.Read(volume)) return fail("volume");
    Params params;
    if (flags & SoundRecord::kParamsSet) {
        uint8_t count = 1;
        if (!(flags & SoundRecord::kOneParam) && !in.ReadBits(&count, kCountBits)) return fail("num params");
        for (uint8_t i = 0; i < count; ++i) {
            RakNet::RakString name;
            float value = 0.0f;
            if (!name.Deserialize(in) || !in.Read(value)) return fail("param");
            params[name.Str()] = value;
        }
    }

    // A predicted sound was already played by the entity's own prediction.
    if ((flags & SoundRecord::kPredicted) && mEntity && mEntity->CheckPredictionTags() && mEntity->LacksFixedTag())
        return true;
    if (flags & SoundRecord::kPlayUnnamed) {
        StartOneShot(eventName.Str(), params, volume);
        return true;
    }
    // The stop comes before the lookup and the play, so a combined record restarts the sound, and
    // it works even where named sounds are not allowed.
    if (flags & SoundRecord::kStopNamed) StopNamedEvent(hash);
    if (!NamedSoundsAllowed() || !(flags & (SoundRecord::kPlayNamed | SoundRecord::kVolumeSet | SoundRecord::kParamsSet)))
        return true;
    SoundEvent* event = NamedEvent(hash);
    bool started = false;
    if (flags & SoundRecord::kPlayNamed) {
        if (!event) {
            PlaySound(hash, eventName.Str(), volume);
            started = true;
        }
    } else if (!event) {
        // A change for a sound that is not playing here is dropped without an error.
        return true;
    }
    // A sound just started got its volume at its start.
    if ((flags & SoundRecord::kVolumeSet) && event && !started) event->SetVolume(volume * mVolumeMultiplier);
    // Looked up afresh, because event is still null for a sound started just above.
    if (flags & SoundRecord::kParamsSet)
        if (SoundEvent* target = NamedEvent(hash))
            for (const auto& [name, value] : params) target->SetParameter(name, value);
    return true;
}
