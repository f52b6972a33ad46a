/*
 * Gathers control points and turns them into the vertex strips of a road. BeginRoad opens the
 * slots for a new road, the two add methods append to one point list, and GenerateVB runs a spline
 * through that list into the current road's slots. BeginRoad has to come before GenerateVB, which
 * gives up when the road index is negative.
 */
#include "maplib/roadbuilder.h"

#include <cmath>

#include "mathlib/noise.h"
#include "mathlib/spline.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

void RoadBuilder::BeginRoad() {
    ++mCurrentRoad;
    mRoadVisData.resize(static_cast<size_t>(mCurrentRoad) + 1);
    mRoadRawData.resize(static_cast<size_t>(mCurrentRoad) + 1);
    // Called last, so the new road's slots already exist when it runs.
    OnBeginRoad();
}

void RoadBuilder::AddControlPoint(Vector2 p) {
    ORVU_ASSERT_TEXT(!std::isnan(p.x), "!isnan( p.x )");
    ORVU_ASSERT_TEXT(!std::isnan(p.y), "!isnan( p.y )");
    mControlPoints.push_back(p);
}

void RoadBuilder::AddSmoothedControlPoint(Vector2 p) {
    ORVU_ASSERT_TEXT(!std::isnan(p.x), "!isnan( p.x )");
    ORVU_ASSERT_TEXT(!std::isnan(p.y), "!isnan( p.y )");
    // An empty list gives distance 0, which skips the detours and their use of the previous point.
    const float dist = mControlPoints.empty() ? 0.0f : (p - mControlPoints.back()).Length();
    // A point at an infinite distance (or at none) gets no detours.
    if (std::isfinite(dist) && dist > 0.0f) {
        const Vector2 last = mControlPoints.back();
        const Vector2 delta = p - last;
        const Vector2 along{delta.x / dist, delta.y / dist};
        // The direction turned a quarter: along (1, 0) gives across (0, -1).
        const Vector2 across{along.y, -along.x};
        float f = (SimplexNoise1D(last.y * 256.0f + last.x, nullptr) + 1.5f) * 12.0f;
        // With noise 0 each step is 18 units, so a point 50 away gets detours at 18 and 36; the
        // next, at 54, fails the test. The margin of 8 keeps detours from crowding the end point.
        int detours = 0;
        // Each detour moves on by at least 10 units, so only a far point meets the bound.
        for (; dist - f > 8.0f && detours < kMaxDetours; ++detours) {
            const Vector2 m = last + along * f;
            const float n = SimplexNoise1D(m.y * 256.0f + m.x, nullptr);
            // The noise that shifts the point sideways also sets the next step: 0.5 moves it 10
            // units across and 24 further along.
            mControlPoints.push_back(m + across * (n * 20.0f));
            f += (n + 1.5f) * 12.0f;
        }
        if (detours == kMaxDetours)
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                "[RoadBuilder] a smoothed point %g units away got only its first %d detours", dist, kMaxDetours);
    }
    mControlPoints.push_back(p);
}

void RoadBuilder::GenerateVB(int32_t iterations, const RoadWidths& widths, bool wobble) {
    ORVU_ASSERT(mCurrentRoad >= 0);
    // A negative index cast to size_t would become huge and reach far outside both lists.
    if (mCurrentRoad < 0) return;
    const size_t road = static_cast<size_t>(mCurrentRoad);
    SplineVB::Generate(Spline(mControlPoints), iterations, widths, mRoadVisData[road], 1.0f, wobble,
                       mRoadRawData[road]);
    const SplineVB::Strips& raw = mRoadRawData[road];
    const RawStrip& center = raw[SplineVB::Center];
    const RawStrip& edges = raw[SplineVB::Edges];
    ORVU_ASSERT_TEXT(center.NumVertices() > 0, "raw.mStrips[ SplineVB<>::Strip::Center ].mNumVertices > 0");
    if (center.NumVertices() > 0)
        ORVU_ASSERT_TEXT(!std::isnan(center.mVertices[0].mPos.x),
                         "!isnan( raw.mStrips[ SplineVB<>::Strip::Center ].mVertices->mPos.x )");
    ORVU_ASSERT_TEXT(edges.NumVertices() > 0, "raw.mStrips[ SplineVB<>::Strip::Edges ].mNumVertices > 0");
    if (edges.NumVertices() > 0)
        ORVU_ASSERT_TEXT(!std::isnan(edges.mVertices[0].mPos.x),
                         "!isnan( raw.mStrips[ SplineVB<>::Strip::Edges ].mVertices->mPos.x )");
}
