#pragma once
// Envelope<T>: a value over a particle's normalised age (0 at birth, 1 at death), as a
// fixed-capacity list of (time, value) keys of one kind: colours (kind 0), floats (1) or
// two-component values (2). Keys are kept in the order they were added; the scripts add them by
// increasing time. The game keeps envelopes in its registry, which owns them through
// EnvelopeBase and finds them by kind through GetType.
//
// Evaluation is a free function over a key array so that a render job can evaluate a copy of the
// keys taken while the simulation stood still, never the registry's envelope itself.
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "mathlib/colour.h"
#include "mathlib/vector.h"
#include "systemlib/assert.h"

enum class EnvelopeType : int { kColour = 0, kFloat = 1, kVector2 = 2 };

class EnvelopeBase {
public:
    virtual ~EnvelopeBase() = default;
    virtual EnvelopeType GetType() const = 0;
};

template <typename T>
struct EnvelopeKey {
    float time;
    T value;
};

template <typename T>
constexpr EnvelopeType EnvelopeTypeOf() {
    if constexpr (std::is_same_v<T, PackedColour>)
        return EnvelopeType::kColour;
    else if constexpr (std::is_same_v<T, Vector2>)
        return EnvelopeType::kVector2;
    else {
        static_assert(std::is_same_v<T, float>, "envelopes hold colours, floats or Vector2s");
        return EnvelopeType::kFloat;
    }
}

// Keys not yet written read as these.
template <typename T>
inline T EnvelopeUnwrittenValue() {
    if constexpr (std::is_same_v<T, PackedColour>)
        return PackedColour::FromUInt32(0xFF000000u);
    else if constexpr (std::is_same_v<T, Vector2>)
        return Vector2(0.0f, 0.0f);
    else
        return T{};
}

// The value at normalised age t of count keys (count > 0): the first key at or after t and the
// one before it are blended; before the first key the first key's value, after the last key the
// last one's. Colour channels are blended as integers, each product truncated before the sum, so
// halfway between alphas of 255 gives 254.
template <typename T>
T EvaluateEnvelopeKeys(const EnvelopeKey<T>* keys, uint32_t count, float t) {
    uint32_t hi = 0;
    while (hi < count && keys[hi].time < t) ++hi;
    if (hi == count) return keys[count - 1].value;
    const uint32_t lo = hi > 0 ? hi - 1 : 0;
    float f = lo == hi ? 0.0f : (t - keys[lo].time) / (keys[hi].time - keys[lo].time);
    // A NaN fraction (two keys at the same time, a NaN age) takes the later key.
    const float c = std::isnan(f) ? 1.0f : (f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f));
    const T& a = keys[lo].value;
    const T& b = keys[hi].value;
    if constexpr (std::is_same_v<T, PackedColour>) {
        auto channel = [c](uint8_t x, uint8_t y) {
            return static_cast<uint8_t>(static_cast<int>(x * (1.0f - c)) + static_cast<int>(y * c));
        };
        PackedColour out;
        out.r = channel(a.r, b.r);
        out.g = channel(a.g, b.g);
        out.b = channel(a.b, b.b);
        out.a = channel(a.a, b.a);
        return out;
    } else if constexpr (std::is_same_v<T, Vector2>) {
        return Vector2(a.x * (1.0f - c) + b.x * c, a.y * (1.0f - c) + b.y * c);
    } else {
        return a * (1.0f - c) + b * c;
    }
}

template <typename T>
class Envelope : public EnvelopeBase {
public:
    using Key = EnvelopeKey<T>;

    explicit Envelope(uint32_t maxKeys) : mMaxNumDataPoints(maxKeys), mKeys(std::make_unique<Key[]>(maxKeys)) {
        for (uint32_t i = 0; i < maxKeys; ++i) mKeys[i] = Key{0.0f, EnvelopeUnwrittenValue<T>()};
    }

    EnvelopeType GetType() const override { return EnvelopeTypeOf<T>(); }

    // A key beyond the capacity is reported and dropped.
    void AddPoint(float time, const T& value) {
        ORVU_ASSERT_TEXT(mNumDataPoints < mMaxNumDataPoints, "mNumDataPoints < mMaxNumDataPoints");
        if (mNumDataPoints >= mMaxNumDataPoints) return;
        mKeys[mNumDataPoints++] = Key{time, value};
    }

    // An envelope without keys is reported and gives the unwritten value.
    T Evaluate(float t) const {
        ORVU_ASSERT_TEXT(mNumDataPoints > 0, "mNumDataPoints > 0");
        if (mNumDataPoints == 0) return EnvelopeUnwrittenValue<T>();
        return EvaluateEnvelopeKeys(mKeys.get(), mNumDataPoints, t);
    }

    uint32_t GetNumPoints() const { return mNumDataPoints; }
    uint32_t GetMaxPoints() const { return mMaxNumDataPoints; }
    // The key at the index; the index must be below GetMaxPoints.
    const Key& GetPoint(uint32_t index) const { return mKeys[index]; }
    const Key* GetKeys() const { return mKeys.get(); }

private:
    uint32_t mNumDataPoints = 0;
    uint32_t mMaxNumDataPoints;
    std::unique_ptr<Key[]> mKeys;
};
