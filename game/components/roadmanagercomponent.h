#pragma once
// The RoadManagerComponent component (script class RoadManager): every road of a world. Scripts
// build the roads one by one from control points, give each road's four strips an effect,
// textures, wrap modes and a scroll speed, turn them into vertex buffers, and finally build a
// quadtree over the road triangles so that gameplay can ask whether a point lies on a road. It
// draws the roads in the world view (the map's overlay job calls its draw hook) and, for the
// minimap, with the minimap's effect. Its id is the hash of "roadmanager".
//
// Threads: script calls and Update on the simulation thread, drawing on the render thread (the
// map's job and the minimap's redraw) at the same time. The strips' draw data and the roads' boxes
// change under mDrawLock; a draw copies them under it and draws from its copy.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "game/components/mappartner.h"
#include "maplib/roadbuilder.h"
#include "simlib/componentluaproxy.h"
#include "simlib/scenegraphnode.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class Renderer;

struct RoadStripRenderData {
    ResourceHandle effect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mShapeTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mDetailTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mMinimapDetailTexture = INVALID_RESOURCE_HANDLE;
    int32_t wrapU = 0, wrapV = 0;
    ResourceHandle vertexBuffer = INVALID_RESOURCE_HANDLE;
    float uvStep[2] = {0.0f, 0.0f};
    float uvOffset[2] = {0.0f, 0.0f};
};

// Three ground points (x, z).
struct RoadTriangle {
    float p[6];
};

struct RoadQuadTreeNode {
    float bounds[4] = {3.402823466e+38F, 3.402823466e+38F, -3.402823466e+38F, -3.402823466e+38F};
    std::shared_ptr<RoadQuadTreeNode> children[4];
    std::vector<const RoadTriangle*> triangles;

    // min <= p < max on both axes.
    bool Contains(float x, float z) const { return bounds[0] <= x && x < bounds[2] && bounds[1] <= z && z < bounds[3]; }
};

class RoadManagerComponent : public MapPartnerComponent, public SceneGraphNode, public RoadBuilder {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("roadmanager");
    static constexpr uint32_t kWidthConstant = 0x269450E8;
    static constexpr uint32_t kUVOffsetConstant = 0x8F038771;
    static constexpr int kRoadLayer = 4;
    static constexpr int kSortGroup = 3;
    // A leaf holds at most this many triangles unless its box is narrower than kMinSplitWidth.
    static constexpr size_t kLeafTriangles = 4;
    static constexpr float kMinSplitWidth = 2.0f;

    RoadManagerComponent();
    ~RoadManagerComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "RoadManagerComponent"; }
    void OnAttached() override;
    void Update(float dt) override;

    // RoadBuilder's, with the new road's draw data added under the draw lock.
    void BeginRoad();
    // The strip setters act on the current road; before the first BeginRoad or with a strip
    // outside 0..3 they are refused with a log.
    void SetStripEffect(int strip, const char* name);
    void SetStripWrapMode(int strip, int32_t u, int32_t v);
    void SetStripTextures(int strip, const char* shape, const char* detail, const char* minimapDetail);
    void SetStripUVAnimStep(int strip, float u, float v);
    // The current road's strips into one static buffer each; then the control points go.
    void GenerateVB(int32_t iterations, const RoadWidths& widths, bool wobble);
    void GenerateQuadTree();
    bool IsOnRoad(float x, float z) const;

    // Draws the roads with whatever matrix constant the caller pushed. The minimap passes its
    // effect and the minimap flag.
    void Render(Renderer& renderer, const ViewData& view, ResourceHandle effectOverride, bool minimap);
    using SceneGraphNode::Render;
    // The draw hook: only in the normal pass, with projection x view x world as "matrixpvw".
    void RenderImmediate(Renderer& renderer, const Matrix4& world, const ViewData& view) override;
    bool IsOpaque() const override { return true; }
    int8_t GetSortOrder() const override { return kSortGroup; }

    const std::vector<std::array<RoadStripRenderData, 4>>& GetRenderData() const { return mRoadRenderData; }
    const std::shared_ptr<RoadQuadTreeNode>& GetQuadTree() const { return mQuadTree; }
    const std::vector<RoadTriangle>& GetTriangles() const { return mTriangles; }
    void SetRenderer(Renderer* renderer);

protected:
    void OnBeginRoad() override;

    std::vector<std::array<RoadStripRenderData, 4>> mRoadRenderData;

private:
    // The current road's strip, or null (logged) when there is none.
    RoadStripRenderData* Strip(int strip, const char* what);
    void ReleaseBuffers();

    Renderer* mRenderer = nullptr;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    // Guards mRoadRenderData and mRoadVisData between their writers and the draws' copies.
    mutable std::mutex mDrawLock;
    // The draws' copy: the visible roads' strips, road by road (render thread only).
    std::vector<std::array<RoadStripRenderData, 4>> mDrawCopy;
    std::shared_ptr<RoadQuadTreeNode> mQuadTree;
    std::vector<RoadTriangle> mTriangles;
};

class RoadManagerLuaProxy : public ComponentLuaProxy {
public:
    using Component = RoadManagerComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "RoadManager";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<RoadManagerLuaProxy>> Methods();
};
