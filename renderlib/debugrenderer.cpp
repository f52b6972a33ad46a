/*
 * Collects lines, triangles and labels in lists and draws them later from a snapshot. The Add
 * calls append, TakeSnapshot swaps the lists out, and DrawSnapshot only reads the snapshot, so the
 * same one can be drawn again. Lines and triangles are expanded into short-lived vertex buffers
 * and drawn with the identity matrix, so their coordinates are used as given; labels go to the
 * font renderer one at a time. AddTriangle and AddCircle store the texture handle current at the
 * time of the call, so CreateResources has to come first for those shapes to appear.
 */
#include "renderlib/debugrenderer.h"

#include "mathlib/matrix.h"
#include "renderlib/bitmapfont.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderdevice.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "systemlib/processflavour.h"
#include "util/hashedstring.h"

namespace {

// The vertices of the triangle effect: a corner with its uv (the line effect's are the class's).
struct TriangleVertex {
    // Order and sizes have to match mTriangleLayout: position at byte 0, colour at 12, uv at 16,
    // 24 bytes in all.
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// The label alignment codes (0 centred, 1 start, 2 end) as the layout numbers them.
int32_t LayoutAlignment(int32_t code) {
    // The layout counts 0 as start, 1 as end and 2 as centred, so code 2 (end) becomes 1; an
    // unknown code falls back to start.
    switch (code) {
        case 0: return 2;
        case 1: return 0;
        case 2: return 1;
        default: return 0;
    }
}

}  // namespace

uint32_t DebugRenderer::FontFor(float size) {
    // The limit itself belongs to the condensed font: 20.0 gives condensed, 19.9 gives small.
    return HashStringNoCase(size >= 20.0f ? kCondensedFont : kSmallFont);
}

// The release goes through the renderer, so a renderer given to the layer has to outlive it.
DebugRenderer::~DebugRenderer() { ReleaseResources(); }

bool DebugRenderer::KeepsShapes() const { return !IsDedicatedServer(); }

bool DebugRenderer::DeviceTakesVertices() const { return !mRenderer || mRenderer->GetDevice().HasGraphicsObjects(); }

void DebugRenderer::AddTriangle(const TriangleData& data) {
    if (!KeepsShapes()) return;
    // The caller's texture coordinates are overwritten in the copy below; only its positions and
    // colour count.
    Triangle triangle{data, mSquareTexture};
    const float uv[3][2] = {{0, 1}, {1, 1}, {0, 0}};
    for (int i = 0; i < 3; ++i) triangle.data.v[i].u = uv[i][0], triangle.data.v[i].v = uv[i][1];
    mTriangles.push_back(triangle);
}

void DebugRenderer::AddCircle(const Vector3& centre, float radius, uint32_t colour, const Vector3& firstAxis,
                              const Vector3& secondAxis) {
    if (!KeepsShapes()) return;
    const Vector3 n = Cross(firstAxis, secondAxis).Normalised();
    const Vector3 second = Cross(n, firstAxis).Normalised();
    auto corner = [&](float a, float b, float u, float v) {
        const Vector3 p = centre + n * (a * radius) + second * (b * radius);
        return Vertex{p.x, p.y, p.z, u, v};
    };
    const Vertex c00 = corner(-1, -1, 0, 0), c10 = corner(1, -1, 1, 0), c11 = corner(1, 1, 1, 1),
                 c01 = corner(-1, 1, 0, 1);
    // Two triangles share the diagonal from c00 to c11, and their uv run from 0 to 1 across the
    // square, so together they show the circle texture exactly once.
    mTriangles.push_back({{{c00, c10, c11}, colour}, mCircleTexture});
    mTriangles.push_back({{{c00, c11, c01}, colour}, mCircleTexture});
}

void DebugRenderer::Clear() {
    mTriangles.clear();
    mLines.clear();
    mStrings.clear();
}

void DebugRenderer::CreateResources() {
    // The line layout doubles as the sign that the resources exist: a repeated call loads nothing,
    // and ReleaseResources resets it so that they can be created again.
    if (!mRenderer || mLineLayout != INVALID_RESOURCE_HANDLE) return;
    if (EffectManager* effects = mRenderer->GetEffectManager()) {
        mLineEffect = effects->Load("shaders/debug_line.qsh", true, false);
        mTriangleEffect = effects->Load("shaders/debug_tri.qsh", true, false);
    }
    if (VertexDescriptionManager* layouts = mRenderer->GetVertexDescriptionManager()) {
        auto* line = new HWVertexDescription({{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3},
                                              {VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4}});
        // Copied while the line layout is still at hand, before it goes to the manager. The shared
        // start is 16 bytes, and the uv added next makes 24.
        auto* triangle = new HWVertexDescription(*line);
        triangle->AddElement(VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2);
        mLineLayout = layouts->Add(line);
        mTriangleLayout = layouts->Add(triangle);
    }
    if (TextureManager* textures = mRenderer->GetTextureManager()) {
        mCircleTexture = textures->LoadTexture("images/circle.tex");
        mSquareTexture = textures->LoadTexture("images/square.tex");
    }
}

void DebugRenderer::ReleaseResources() {
    if (!mRenderer) return;
    if (TextureManager* textures = mRenderer->GetTextureManager()) {
        textures->ReleaseTexture(mCircleTexture);
        textures->ReleaseTexture(mSquareTexture);
    }
    if (VertexDescriptionManager* layouts = mRenderer->GetVertexDescriptionManager()) {
        layouts->Release(mLineLayout);
        layouts->Release(mTriangleLayout);
    }
    if (EffectManager* effects = mRenderer->GetEffectManager()) {
        effects->Release(mLineEffect);
        effects->Release(mTriangleEffect);
    }
    // The destructor calls this again after an explicit release, so the handles are forgotten
    // here; otherwise the same references would be given back twice.
    mCircleTexture = mSquareTexture = mLineLayout = mTriangleLayout = mLineEffect = mTriangleEffect =
        INVALID_RESOURCE_HANDLE;
}

void DebugRenderer::TakeSnapshot(Snapshot& snapshot) {
    // Has to come before the swaps: without it the layer would get the snapshot's old records back
    // and queue them for another frame. Immediate lines are not part of the hand-over.
    snapshot.Clear();
    snapshot.strings.swap(mStrings);
    snapshot.lines.swap(mLines);
    snapshot.triangles.swap(mTriangles);
}

void DebugRenderer::DrawSnapshot(const Snapshot& snapshot) {
    DrawStrings(snapshot);
    DrawLines(snapshot.lines);
    DrawTriangles(snapshot.triangles);
}

void DebugRenderer::DrawStrings(const Snapshot& snapshot) {
    if (!mRenderer || snapshot.strings.empty()) return;
    FontManager& fonts = mRenderer->GetFontManager();
    BitmapFontRenderer* text = mRenderer->GetFontRenderer();
    const ResourceHandle small = fonts.FindRegisteredHandle(HashStringNoCase(kSmallFont));
    const ResourceHandle condensed = fonts.FindRegisteredHandle(HashStringNoCase(kCondensedFont));
    // Both fonts have to be registered, even if every label in the snapshot would use only one of
    // them.
    if (!text || small == INVALID_RESOURCE_HANDLE || condensed == INVALID_RESOURCE_HANDLE) return;
    for (const String& s : snapshot.strings) {
        const ResourceHandle handle = FontFor(s.size) == HashStringNoCase(kSmallFont) ? small : condensed;
        const BitmapFont* font = fonts.GetResource(handle);
        if (!font) continue;
        TextRenderParams params;
        params.m_font = static_cast<int32_t>(handle);
        params.size = s.size;
        // No wrapping: the region is the label's own box, within which its lines align.
        params.regionWidth = params.regionHeight = 1e9f;
        // Measured in the huge region first, because the box is needed both as the alignment
        // region and for the shift of the position. The extra 0.01 of width is slack so that the
        // widest line still fits.
        const TextBounds box = font->MeasureText(s.text.c_str(), params);
        params.regionWidth = box.Width() + 0.01f;
        params.regionHeight = box.Height();
        params.horizontalAlignment = LayoutAlignment(s.horizontalAlignment);
        params.verticalAlignment = LayoutAlignment(s.verticalAlignment);
        Vector3 at(s.x, s.y, s.z);
        // Moves the anchor to the box's corner. A label 10 wide and 4 high at (100, 50) with both
        // codes 0 starts at (95, 48). Horizontally code 2 shifts by the whole width, to 90;
        // vertically it is code 1 that shifts by the whole height, to 46.
        if (s.horizontalAlignment == 0) at.x -= box.Width() / 2.0f;
        if (s.horizontalAlignment == 2) at.x -= box.Width();
        if (s.verticalAlignment == 0) at.y -= box.Height() / 2.0f;
        if (s.verticalAlignment == 1) at.y -= box.Height();
        text->DrawText(params, at, s.text.c_str());
    }
}

void DebugRenderer::DrawLines(const std::vector<Line>& lines) {
    if (!mRenderer || lines.empty()) return;
    const void* data = nullptr;
    // Without graphics objects the data stays null and the expansion is skipped, but the calls
    // below still run so that the states are applied.
    if (DeviceTakesVertices()) {
        mLineVertices.clear();
        for (const Line& l : lines) {
            mLineVertices.push_back({l.x1, l.y1, l.z1, l.colour});
            mLineVertices.push_back({l.x2, l.y2, l.z2, l.colour});
        }
        data = mLineVertices.data();
    }
    const ResourceHandle buffer = mRenderer->CreateVertexBuffer(
        BufferUsage::Stream, static_cast<uint32_t>(lines.size() * 2), sizeof(LineVertex), data);
    mRenderer->SetVertexBuffer(buffer);
    mRenderer->SetVertexDescription(mLineLayout);
    mRenderer->SetEffect(mLineEffect);
    mRenderer->DrawTransformed(Matrix4::Identity, 0, PrimitiveType::LineList);
    // The frame-delayed release keeps the buffer through the frame.
    mRenderer->ReleaseVertexBuffer(buffer);
}

void DebugRenderer::DrawTriangles(const std::vector<Triangle>& triangles) {
    if (!mRenderer || triangles.empty()) return;
    std::vector<TriangleVertex> vertices;
    // One draw per run of triangles on one texture.
    for (size_t first = 0; first < triangles.size();) {
        const ResourceHandle texture = triangles[first].texture;
        vertices.clear();
        size_t end = first;
        // The run starts at its own first triangle, so it holds at least three vertices. Only
        // neighbours are merged, which keeps the queued order: textures A, A, B, A give three
        // draws.
        for (; end < triangles.size() && triangles[end].texture == texture; ++end)
            for (const Vertex& v : triangles[end].data.v)
                vertices.push_back({v.x, v.y, v.z, triangles[end].data.colour, v.u, v.v});
        // Advanced before the check below, since skipping a run without a texture would otherwise
        // loop on it forever.
        first = end;
        if (texture == INVALID_RESOURCE_HANDLE) continue;
        const ResourceHandle buffer = mRenderer->CreateVertexBuffer(
            BufferUsage::Stream, static_cast<uint32_t>(vertices.size()), sizeof(TriangleVertex), vertices.data());
        mRenderer->SetTexture(0, texture);
        mRenderer->SetVertexBuffer(buffer);
        mRenderer->SetVertexDescription(mTriangleLayout);
        mRenderer->SetEffect(mTriangleEffect);
        mRenderer->DrawTransformed(Matrix4::Identity, 0, PrimitiveType::TriangleList);
        mRenderer->ReleaseVertexBuffer(buffer);
    }
}

void DebugRenderer::DrawImmediateLines() {
    DrawLines(mImmediateLines);
    // Dropped even when DrawLines returned early for want of a renderer, so the list cannot grow
    // from frame to frame.
    mImmediateLines.clear();
}
