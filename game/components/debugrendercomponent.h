#pragma once
// The DebugRenderComponent component: labels, lines, circles, boxes and triangles the scripts
// draw for debugging (script class DebugRender). Scripts give ground positions (x, y); they are
// drawn at world (x, z, y), with z the component's height (lines and labels 0.1 higher). The
// lists stay until Flush; they are handed to a debug layer whenever the entity is debug-drawn,
// and every paused update too while the render loop is on.
#include <cstdint>
#include <string>
#include <vector>

#include "simlib/component.h"
#include "util/hashedstring.h"

class DebugRenderComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("DebugRenderComponent");
    static_assert(kComponentID == 0x3d51dad4u);
    // Lines and labels float this far above the component's height.
    static constexpr float kRaise = 0.1f;

    struct String {
        std::string text;
        float x, height, y, size;
        int32_t horizontalAlignment, verticalAlignment;
    };
    struct Line {
        float x1, height1, y1, x2, height2, y2;
        uint32_t colour;
    };
    struct Circle {
        float x, height, y, radius;
        uint32_t colour;
    };
    struct Box {
        float x, height, y, width, raise, depth;
        uint32_t colour;
    };
    struct Triangle {
        float v[3][5];  // x, height, y, 0, 0
        uint32_t colour;
    };

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "DebugRenderComponent"; }
    // Labels, lines, circles (on the ground plane), boxes as four lines, then triangles.
    void DebugRender(DebugRenderer* renderer, DebugRenderer* secondTarget) override;
    void PausedUpdate(float dt) override;

    // Empties the five lists.
    void Flush();
    void SetZ(float z) { mZ = z; }
    float GetZ() const { return mZ; }
    void SetRenderLoop(bool on) { mRenderLoop = on; }
    bool GetRenderLoop() const { return mRenderLoop; }
    void AddLine(float x1, float y1, float x2, float y2, uint32_t colour);
    void AddString(const char* text, float x, float y, float size);
    void AddCircle(float x, float y, float radius, uint32_t colour);
    void AddBox(float x, float y, float width, float depth, uint32_t colour);
    void AddTriangle(const float xy[6], uint32_t colour);
    // A fan from (x, y): one triangle per consecutive pair of points, and one closing back from
    // the last point to the first.
    void AddPoly(float x, float y, const std::vector<float>& points, uint32_t colour);

    const std::vector<String>& GetStrings() const { return mStrings; }
    const std::vector<Line>& GetLines() const { return mLines; }
    const std::vector<Circle>& GetCircles() const { return mCircles; }
    const std::vector<Box>& GetBoxes() const { return mBoxes; }
    const std::vector<Triangle>& GetTriangles() const { return mTriangles; }

private:
    float mZ = 0.0f;
    bool mRenderLoop = false;
    std::vector<String> mStrings;
    std::vector<Line> mLines;
    std::vector<Circle> mCircles;
    std::vector<Box> mBoxes;
    std::vector<Triangle> mTriangles;
};
