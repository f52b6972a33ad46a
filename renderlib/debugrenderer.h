#pragma once
// Debug drawing of one debug layer: lines, textured triangles (circles, boxes, polygons) and
// labels over the world or the screen. The simulation fills the lists during its update; while
// the render state is cached the layer hands its strings, lines and triangles to a snapshot,
// which the render thread draws, and takes the snapshot's emptied lists in their place: a
// snapshot kept from frame to frame makes the hand-over copy and allocate nothing.
//
// The drawing resources (two effects, two vertex layouts, the circle and square textures) come
// with CreateResources on the render thread, once the renderer's managers exist; a layer made
// before that queues and snapshots alike.
//
// The dedicated server loads no texture or font to draw shapes and labels with: there they are
// dropped as they come, and only the lines are kept and drawn (on its null device the draw only
// applies the render states).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mathlib/vector.h"
#include "util/resourcemanager.h"

class GameRenderer;

class DebugRenderer {
public:
    // 20 bytes: position and texture coordinates.
    struct Vertex {
        float x, y, z, u, v;
    };
    // The three vertices and the colour: 64 bytes.
    struct TriangleData {
        Vertex v[3];
        uint32_t colour;
    };
    static_assert(sizeof(TriangleData) == 64);
    struct Triangle {
        TriangleData data;
        ResourceHandle texture;
    };
    struct Line {
        float x1, y1, z1, x2, y2, z2;
        uint32_t colour;
    };
    struct String {
        std::string text;
        float x = 0.0f, y = 0.0f, z = 0.0f;
        float size = 0.0f;
        int32_t horizontalAlignment = 0, verticalAlignment = 0;
    };
    struct Snapshot {
        std::vector<String> strings;
        std::vector<Line> lines;
        std::vector<Triangle> triangles;
        // Drops the records and keeps the room.
        void Clear() {
            strings.clear();
            lines.clear();
            triangles.clear();
        }
    };

    static constexpr char kSmallFont[] = "glyph-small";
    static constexpr char kCondensedFont[] = "glyph-condensed";
    // The font a label of the size is drawn in (its name hash).
    static uint32_t FontFor(float size);

    explicit DebugRenderer(GameRenderer* renderer = nullptr) : DebugRenderer(renderer, true) {}
    virtual ~DebugRenderer();
    DebugRenderer(const DebugRenderer&) = delete;
    DebugRenderer& operator=(const DebugRenderer&) = delete;

    virtual void AddShape(const Triangle& triangle) {
        if (KeepsShapes()) mTriangles.push_back(triangle);
    }
    // With texture coordinates (0, 1), (1, 1), (0, 0) and the square texture.
    virtual void AddTriangle(const TriangleData& data);
    // Not virtual: a frame may add thousands.
    void AddLine(const Line& line) {
        if (mKeepsLines) mLines.push_back(line);
    }
    // The square of centre +/- radius along the two axes' plane, with the circle texture.
    virtual void AddCircle(const Vector3& centre, float radius, uint32_t colour, const Vector3& firstAxis,
                           const Vector3& secondAxis);
    virtual void AddString(const String& string) {
        if (KeepsShapes()) mStrings.push_back(string);
    }
    // Empties the triangle, line and string lists.
    virtual void Clear();
    // Lines drawn once on the render thread and then dropped.
    void AddImmediateLine(const Line& line) { mImmediateLines.push_back(line); }

    // Render thread: the effects, layouts and textures; given back with ReleaseResources.
    void CreateResources();
    void ReleaseResources();

    // The lists go to the snapshot and its emptied lists (what it held is dropped) become the
    // layer's: the layer is left empty.
    void TakeSnapshot(Snapshot& snapshot);
    // Labels, then lines, then triangles.
    void DrawSnapshot(const Snapshot& snapshot);
    void DrawStrings(const Snapshot& snapshot);
    void DrawLines(const std::vector<Line>& lines);
    void DrawTriangles(const std::vector<Triangle>& triangles);
    void DrawImmediateLines();
    void ClearImmediateLines() { mImmediateLines.clear(); }

    const std::vector<String>& GetStrings() const { return mStrings; }
    const std::vector<Line>& GetLines() const { return mLines; }
    const std::vector<Triangle>& GetTriangles() const { return mTriangles; }
    const std::vector<Line>& GetImmediateLines() const { return mImmediateLines; }
    ResourceHandle GetLineEffect() const { return mLineEffect; }
    ResourceHandle GetTriangleEffect() const { return mTriangleEffect; }
    ResourceHandle GetCircleTexture() const { return mCircleTexture; }
    ResourceHandle GetSquareTexture() const { return mSquareTexture; }

protected:
    DebugRenderer(GameRenderer* renderer, bool keepsLines) : mRenderer(renderer), mKeepsLines(keepsLines) {}

private:
    // Whether shapes and labels are kept at all: not on the dedicated server.
    bool KeepsShapes() const;
    // Whether the device takes vertex data; one without graphics objects only applies states.
    bool DeviceTakesVertices() const;

    struct LineVertex {
        float x, y, z;
        uint32_t colour;
    };
    // The line vertices of the last draw, kept so that a frame's draw allocates nothing.
    std::vector<LineVertex> mLineVertices;
    std::vector<Triangle> mTriangles;
    std::vector<Line> mLines;
    std::vector<String> mStrings;
    std::vector<Line> mImmediateLines;
    GameRenderer* mRenderer;
    bool mKeepsLines;
    ResourceHandle mLineEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mTriangleEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mLineLayout = INVALID_RESOURCE_HANDLE;
    ResourceHandle mTriangleLayout = INVALID_RESOURCE_HANDLE;
    ResourceHandle mCircleTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mSquareTexture = INVALID_RESOURCE_HANDLE;
};

// The layers that keep only labels and shapes (7 and 9): lines, circles and triangles are
// dropped.
class DebugLayerRenderer : public DebugRenderer {
public:
    explicit DebugLayerRenderer(GameRenderer* renderer = nullptr) : DebugRenderer(renderer, false) {}
    void AddTriangle(const TriangleData&) override {}
    void AddCircle(const Vector3&, float, uint32_t, const Vector3&, const Vector3&) override {}
};
