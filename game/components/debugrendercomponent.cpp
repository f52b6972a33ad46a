/*
 * Stores shapes as they are added and replays them as debug renderer calls. The Add methods turn
 * ground coordinates into world heights and append to the lists, DebugRender walks the lists
 * without changing them, and PausedUpdate runs the same walk while the render loop is on. Shapes
 * therefore come back on each draw until Flush empties the lists.
 */
#include "game/components/debugrendercomponent.h"

#include "renderlib/debugrenderer.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"

void DebugRenderComponent::Flush() {
    mStrings.clear();
    mLines.clear();
    mCircles.clear();
    mBoxes.clear();
    mTriangles.clear();
}

// The height is fixed from mZ at the time of the call, so a later SetZ affects only shapes added
// after it. With mZ = 2 the line is stored at height 2.1.
void DebugRenderComponent::AddLine(float x1, float y1, float x2, float y2, uint32_t colour) {
    mLines.push_back({x1, mZ + kRaise, y1, x2, mZ + kRaise, y2, colour});
}

void DebugRenderComponent::AddString(const char* text, float x, float y, float size) {
    mStrings.push_back({text ? text : "", x, mZ + kRaise, y, size, 1, 1});
}

void DebugRenderComponent::AddCircle(float x, float y, float radius, uint32_t colour) {
    mCircles.push_back({x, mZ, y, radius, colour});
}

void DebugRenderComponent::AddBox(float x, float y, float width, float depth, uint32_t colour) {
    mBoxes.push_back({x, mZ, y, width, 0.0f, depth, colour});
}

void DebugRenderComponent::AddTriangle(const float xy[6], uint32_t colour) {
    // Value-initialised, so the two trailing numbers of each vertex stay 0; DebugRender copies all
    // five.
    Triangle t{};
    for (int i = 0; i < 3; ++i) {
        t.v[i][0] = xy[2 * i];
        t.v[i][1] = mZ;
        t.v[i][2] = xy[2 * i + 1];
    }
    t.colour = colour;
    mTriangles.push_back(t);
}

void DebugRenderComponent::AddPoly(float x, float y, const std::vector<float>& points, uint32_t colour) {
    // An odd trailing number is dropped: 7 numbers make 3 points.
    const size_t count = points.size() / 2;
    if (count == 0) return;
    for (size_t i = 0; i < count; ++i) {
        // The modulo closes the fan: with 3 points, i = 2 pairs point 2 with point 0.
        const size_t next = (i + 1) % count;
        const float xy[6] = {x, y, points[2 * i], points[2 * i + 1], points[2 * next], points[2 * next + 1]};
        AddTriangle(xy, colour);
    }
}

void DebugRenderComponent::DebugRender(DebugRenderer* renderer, DebugRenderer*) {
    if (!renderer) return;
    for (const String& s : mStrings)
        renderer->AddString({s.text, s.x, s.height, s.y, s.size, s.horizontalAlignment, s.verticalAlignment});
    for (const Line& l : mLines) renderer->AddLine({l.x1, l.height1, l.y1, l.x2, l.height2, l.y2, l.colour});
    for (const Circle& c : mCircles)
        renderer->AddCircle(Vector3(c.x, c.height, c.y), c.radius, c.colour, Vector3(0, 1, 0), Vector3(1, 0, 0));
    for (const Box& b : mBoxes) {
        // (x, y) is a corner, not the centre: x = 2 with width 4 spans 2 to 6.
        const float x = b.x, h = b.height + b.raise, y = b.y, w = b.width, d = b.depth;
        renderer->AddLine({x, h, y, x + w, h, y, b.colour});
        renderer->AddLine({x, h, y, x, h, y + d, b.colour});
        renderer->AddLine({x + w, h, y, x + w, h, y + d, b.colour});
        renderer->AddLine({x, h, y + d, x + w, h, y + d, b.colour});
    }
    for (const Triangle& t : mTriangles) {
        DebugRenderer::TriangleData data{};
        for (int i = 0; i < 3; ++i) data.v[i] = {t.v[i][0], t.v[i][1], t.v[i][2], t.v[i][3], t.v[i][4]};
        data.colour = t.colour;
        renderer->AddTriangle(data);
    }
}

void DebugRenderComponent::PausedUpdate(float) {
    if (!mRenderLoop) return;
    Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    if (sim) DebugRender(sim->GetDebugRenderer(), nullptr);
}
