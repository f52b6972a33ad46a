#pragma once
// Envelope<T>: a value that changes over time, as a fixed-capacity list of (time, value) points
// of one value type (colours, floats, two-component values). Particle and effect settings read
// them; the game keeps them in its envelope registry, which owns them through EnvelopeBase.
#include <cstdint>
#include <memory>

#include "systemlib/assert.h"

class EnvelopeBase {
public:
    virtual ~EnvelopeBase() = default;
};

template <typename T>
class Envelope : public EnvelopeBase {
public:
    struct Point {
        float time;
        T value;
    };

    explicit Envelope(uint32_t maxPoints)
        : mMaxNumDataPoints(maxPoints), mPoints(std::make_unique<Point[]>(maxPoints)) {}

    // A point beyond the capacity is reported and dropped.
    void AddPoint(float time, const T& value) {
        ORVU_ASSERT(mNumDataPoints < mMaxNumDataPoints);
        if (mNumDataPoints >= mMaxNumDataPoints) return;
        mPoints[mNumDataPoints++] = Point{time, value};
    }

    uint32_t GetNumPoints() const { return mNumDataPoints; }
    uint32_t GetMaxPoints() const { return mMaxNumDataPoints; }
    // The point at the index; the index must be below GetNumPoints.
    const Point& GetPoint(uint32_t index) const { return mPoints[index]; }

private:
    uint32_t mNumDataPoints = 0;
    uint32_t mMaxNumDataPoints;
    std::unique_ptr<Point[]> mPoints;
};
