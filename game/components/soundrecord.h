#pragma once
// One replicated sound command of a SoundEmitter: what the server tells its clients to play,
// stop, re-volume or re-parametrise on their copy of the entity.
#include <cstdint>
#include <vector>

#include "transport/rakstring.h"

struct SoundRecordParam {
    RakNet::RakString name;
    float value = 0.0f;
};

struct SoundRecord {
    static constexpr uint8_t kPlayUnnamed = 0x01;
    static constexpr uint8_t kPlayNamed = 0x02;
    static constexpr uint8_t kStopNamed = 0x04;
    static constexpr uint8_t kVolumeSet = 0x08;
    static constexpr uint8_t kPredicted = 0x10;
    static constexpr uint8_t kParamsSet = 0x20;
    // Only on the wire: exactly one parameter, so no count is written.
    static constexpr uint8_t kOneParam = 0x40;
    // The fields that name a sound by its hash.
    static constexpr uint8_t kHashFields = kPlayNamed | kStopNamed | kVolumeSet | kParamsSet;

    uint8_t flags = 0;
    uint32_t hash = 0;
    RakNet::RakString eventName;
    float volume = 1.0f;
    std::vector<SoundRecordParam> params;

    bool RefersToNamedSound() const { return hash != 0 && (flags & kHashFields) && !(flags & kPlayUnnamed); }
    // Overwrites the parameter of that exact name, else appends it.
    void SetParam(const char* name, float value) {
        for (SoundRecordParam& p : params)
            if (p.name.Str() == name) {
                p.value = value;
                return;
            }
        params.push_back({RakNet::RakString(name), value});
    }
};
