/*
 * Generates a world's road geometry, draws it and answers whether a point lies on it. The calls
 * have an order: BeginRoad opens a road, control points and strip setters describe it, GenerateVB
 * makes its vertices and buffers, and GenerateQuadTree then indexes the triangles of the generated
 * roads for IsOnRoad. Drawing uses the uploaded buffers while queries use the raw vertices, so
 * queries work without a renderer. Render takes its copy under mDrawLock, but the quadtree is
 * built and read without a lock, so both must stay on one thread. The script functions at the end
 * check their arguments and forward to the component.
 */
#include "game/components/roadmanagercomponent.h"

#include <algorithm>

#include "gamelib/game.h"
#include "mathlib/frustum.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "simlib/entity.h"
#include "simlib/luaargs.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {

constexpr uint32_t kRoadMatrixPVW = HashStringNoCase("matrixpvw");

// A missing renderer, texture manager or name gives the invalid handle, which SetStripTextures
// stores like any other result.
ResourceHandle FindRoadTexture(Renderer* renderer, const char* name) {
    TextureManager* textures = renderer ? renderer->GetTextureManager() : nullptr;
    return textures && name ? textures->FindHandle(HashStringNoCase(name)) : INVALID_RESOURCE_HANDLE;
}

// Builds a node over the triangles: more than four in a box at least 2 wide split into the
// quadrants each overlaps.
std::shared_ptr<RoadQuadTreeNode> BuildRoadNode(std::vector<const RoadTriangle*>&& triangles, const float bounds[4]) {
    auto node = std::make_shared<RoadQuadTreeNode>();
    std::copy(bounds, bounds + 4, node->bounds);
    // Only the x extent limits the depth. It halves at each level, so a crowded box 16 wide splits
    // at 16, 8, 4 and 2 and stops at 1, whatever its z extent. The negated comparison also keeps a
    // box of NaN width from splitting.
    if (triangles.size() <= RoadManagerComponent::kLeafTriangles ||
        !(bounds[2] - bounds[0] >= RoadManagerComponent::kMinSplitWidth)) {
        node->triangles = std::move(triangles);
        return node;
    }
    const float midX = (bounds[0] + bounds[2]) * 0.5f, midZ = (bounds[1] + bounds[3]) * 0.5f;
    // The order is low x low z, high x low z, low x high z, high x high z. They share the same
    // midX and midZ, so with the half-open Contains a point of the parent falls into exactly one
    // of them.
    const float quadrants[4][4] = {{bounds[0], bounds[1], midX, midZ},
                                   {midX, bounds[1], bounds[2], midZ},
                                   {bounds[0], midZ, midX, bounds[3]},
                                   {midX, midZ, bounds[2], bounds[3]}};
    for (int q = 0; q < 4; ++q) {
        const float* box = quadrants[q];
        std::vector<const RoadTriangle*> inside;
        for (const RoadTriangle* t : triangles) {
            const float minX = std::min({t->p[0], t->p[2], t->p[4]}), maxX = std::max({t->p[0], t->p[2], t->p[4]});
            const float minZ = std::min({t->p[1], t->p[3], t->p[5]}), maxZ = std::max({t->p[1], t->p[3], t->p[5]});
            // This compares bounding boxes, so a quadrant may receive a triangle that only passes
            // near it, and one crossing a middle line goes to several. The low side is inclusive
            // to match Contains: with midX at 8, a triangle spanning 6 to 8 joins both sides,
            // because a point at exactly 8 is looked up in the right one.
            if (box[0] <= maxX && box[1] <= maxZ && minX < box[2] && minZ < box[3]) inside.push_back(t);
        }
        // Empty quadrants stay null, which IsOnRoad tests for. A split node keeps no triangles of
        // its own.
        if (!inside.empty()) node->children[q] = BuildRoadNode(std::move(inside), box);
    }
    return node;
}

}  // namespace

RoadManagerComponent::RoadManagerComponent() { mLayer = kRoadLayer; }

// The buffers and the vertex layout go back through mRenderer, so the renderer has to outlive this
// component.
RoadManagerComponent::~RoadManagerComponent() {
    ReleaseBuffers();
    if (mRenderer && mVertexDescription != INVALID_RESOURCE_HANDLE)
        if (VertexDescriptionManager* layouts = mRenderer->GetVertexDescriptionManager())
            layouts->Release(mVertexDescription);
    // The nodes point into mTriangles, which is declared later and so destroyed before mQuadTree.
    // Dropping the tree here keeps it from outliving its triangles.
    mQuadTree.reset();
}

// The handles keep their values after the release, so this suits only the destructor, its one
// caller.
void RoadManagerComponent::ReleaseBuffers() {
    if (!mRenderer) return;
    for (auto& road : mRoadRenderData)
        for (RoadStripRenderData& strip : road)
            if (strip.vertexBuffer != INVALID_RESOURCE_HANDLE) mRenderer->ReleaseVertexBuffer(strip.vertexBuffer);
}

void RoadManagerComponent::SetRenderer(Renderer* renderer) {
    mRenderer = renderer;
    VertexDescriptionManager* layouts = renderer ? renderer->GetVertexDescriptionManager() : nullptr;
    if (!layouts || mVertexDescription != INVALID_RESOURCE_HANDLE) return;
    // The layout is made once and kept across later calls. It must match RoadVertex, whose array
    // GenerateVB uploads as it stands: three position floats, then two texture coordinates.
    mVertexDescription = layouts->Add(new HWVertexDescription(
        {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}, {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2}}));
}

void RoadManagerComponent::OnAttached() {
    Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    // Without an entity, a simulation or a cGame, mRenderer stays null. Roads can still be
    // generated and queried then, but they get no buffers.
    if (auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr) SetRenderer(game->GetRenderer());
}

void RoadManagerComponent::BeginRoad() {
    // The lock also covers OnBeginRoad, which runs inside the base call and must not lock again:
    // std::mutex is not recursive.
    std::lock_guard lock(mDrawLock);
    RoadBuilder::BeginRoad();
}

// With mCurrentRoad at 2 this gives three entries, the new one with invalid handles and no scroll.
// The resize may move the entries, so a pointer from Strip must not be kept across BeginRoad.
void RoadManagerComponent::OnBeginRoad() { mRoadRenderData.resize(static_cast<size_t>(mCurrentRoad) + 1); }

void RoadManagerComponent::Update(float dt) {
    std::lock_guard lock(mDrawLock);
    for (auto& road : mRoadRenderData)
        for (RoadStripRenderData& strip : road) {
            // The step is a speed per unit of dt: a step of 0.5 and a dt of 0.1 add 0.05. A strip
            // whose step was never set stays at offset zero, and Render then pushes no offset for
            // it.
            strip.uvOffset[0] += dt * strip.uvStep[0];
            strip.uvOffset[1] += dt * strip.uvStep[1];
        }
}

// Finds the strip for the setters and lets GenerateVB check for a current road; the text in what
// names the caller in the warning. It reads without mDrawLock because only the simulation thread
// resizes the vector, but a caller must take the lock before writing through the pointer.
RoadStripRenderData* RoadManagerComponent::Strip(int strip, const char* what) {
    if (mCurrentRoad < 0 || static_cast<size_t>(mCurrentRoad) >= mRoadRenderData.size()) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[RoadManager] %s before BeginRoad: ignored", what);
        return nullptr;
    }
    if (strip < 0 || strip >= SplineVB::kStripCount) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[RoadManager] %s: strip %d is not 0 to 3, ignored", what, strip);
        return nullptr;
    }
    return &mRoadRenderData[static_cast<size_t>(mCurrentRoad)][static_cast<size_t>(strip)];
}

void RoadManagerComponent::SetStripEffect(int strip, const char* name) {
    RoadStripRenderData* data = Strip(strip, "SetStripEffect");
    if (!data) return;
    // The lookup runs before the lock is taken, so a draw waits only for the assignment. A name
    // that gives no effect still replaces the old handle, and the assert reports it afterwards.
    EffectManager* effects = mRenderer ? mRenderer->GetEffectManager() : nullptr;
    const ResourceHandle effect =
        effects && name ? effects->FindHandle(HashStringNoCase(name)) : INVALID_RESOURCE_HANDLE;
    {
        std::lock_guard lock(mDrawLock);
        data->effect = effect;
    }
    ORVU_ASSERT_TEXT(effect != INVALID_RESOURCE_HANDLE, "effect != INVALID_RESOURCE_HANDLE");
}

void RoadManagerComponent::SetStripWrapMode(int strip, int32_t u, int32_t v) {
    if (RoadStripRenderData* data = Strip(strip, "SetStripWrapMode")) {
        std::lock_guard lock(mDrawLock);
        // Render casts these to TextureAddressMode for the detail texture in slot 1. The shape
        // texture in slot 0 is clamped regardless.
        data->wrapU = u;
        data->wrapV = v;
    }
}

void RoadManagerComponent::SetStripTextures(int strip, const char* shape, const char* detail,
                                            const char* minimapDetail) {
    RoadStripRenderData* data = Strip(strip, "SetStripTextures");
    if (!data) return;
    const ResourceHandle found[3] = {FindRoadTexture(mRenderer, shape), FindRoadTexture(mRenderer, detail),
                                     FindRoadTexture(mRenderer, minimapDetail)};
    {
        // One lock spans all three assignments, so a draw's copy cannot pair a new shape with an
        // old detail texture.
        std::lock_guard lock(mDrawLock);
        data->mShapeTexture = found[0];
        data->mDetailTexture = found[1];
        data->mMinimapDetailTexture = found[2];
    }
    // A device without textures loaded none of them: invalid handles are all it can give.
    if (mRenderer && !mRenderer->HasGraphicsObjects()) return;
    ORVU_ASSERT_TEXT(found[0] != INVALID_RESOURCE_HANDLE, "strip.mShapeTexture != INVALID_RESOURCE_HANDLE");
    ORVU_ASSERT_TEXT(found[1] != INVALID_RESOURCE_HANDLE, "strip.mDetailTexture != INVALID_RESOURCE_HANDLE");
    ORVU_ASSERT_TEXT(found[2] != INVALID_RESOURCE_HANDLE, "strip.mMinimapDetailTexture != INVALID_RESOURCE_HANDLE");
}

void RoadManagerComponent::SetStripUVAnimStep(int strip, float u, float v) {
    if (RoadStripRenderData* data = Strip(strip, "SetStripUVAnimStep")) {
        std::lock_guard lock(mDrawLock);
        data->uvStep[0] = u;
        data->uvStep[1] = v;
    }
}

void RoadManagerComponent::GenerateVB(int32_t iterations, const RoadWidths& widths, bool wobble) {
    // Strip 0 is a valid index in every road, so this asks only whether a road has been begun.
    if (!Strip(0, "GenerateVB")) return;
    // Held throughout: the builder grows the road's box. Only the script's set-up builds roads.
    std::lock_guard lock(mDrawLock);
    RoadBuilder::GenerateVB(iterations, widths, wobble);
    const size_t road = static_cast<size_t>(mCurrentRoad);
    const SplineVB::Strips& raw = mRoadRawData[road];
    for (int s = 0; s < SplineVB::kStripCount; ++s) {
        RoadStripRenderData& strip = mRoadRenderData[road][static_cast<size_t>(s)];
        const RawStrip& vertices = raw[static_cast<size_t>(s)];
        // Without a renderer only the upload is skipped; the raw vertices remain for
        // GenerateQuadTree.
        if (!mRenderer) continue;
        // Generating the same road again replaces its buffers, so the previous one is given back
        // first.
        if (strip.vertexBuffer != INVALID_RESOURCE_HANDLE) mRenderer->ReleaseVertexBuffer(strip.vertexBuffer);
        // A strip with no vertices gets the invalid handle instead of a zero-length buffer.
        strip.vertexBuffer = vertices.mVertices.empty()
                                 ? INVALID_RESOURCE_HANDLE
                                 : mRenderer->CreateVertexBuffer(BufferUsage::Static,
                                                                 static_cast<uint32_t>(vertices.mVertices.size()),
                                                                 sizeof(RoadVertex), vertices.mVertices.data());
    }
    // The next road must start from its own points, or this road's would be part of it.
    mControlPoints.clear();
}

// Covers the roads generated so far and replaces the previous tree. A road generated later is
// unknown to IsOnRoad until this runs again.
void RoadManagerComponent::GenerateQuadTree() {
    // The old tree's nodes point into this vector, so they are stale from here until mQuadTree is
    // replaced at the end. No query may run in between.
    mTriangles.clear();
    // The vertex count is an upper bound for the reserve: n vertices give n - 2 triangles as a
    // strip and n / 3 as a list.
    size_t total = 0;
    for (const auto& road : mRoadRawData)
        for (const RawStrip& strip : road) total += strip.mVertices.size();
    mTriangles.reserve(total);
    for (const auto& road : mRoadRawData) {
        for (int s = 0; s < SplineVB::kStripCount; ++s) {
            const std::vector<RoadVertex>& v = road[static_cast<size_t>(s)].mVertices;
            // This choice must agree with the primitive types in Render, or queries would use
            // other triangles than the ones drawn.
            const bool list = s == SplineVB::Corners || s == SplineVB::EndCaps;
            // Six vertices give two triangles as a list (starting at 0 and 3) and four as a strip
            // (starting at 0 to 3). Testing i + 2 against the size also handles fewer than three
            // vertices, where an unsigned size - 2 would wrap around.
            for (size_t i = 0; i + 2 < v.size(); i += list ? 3 : 1)
                mTriangles.push_back({{v[i].mPos.x, v[i].mPos.z, v[i + 1].mPos.x, v[i + 1].mPos.z, v[i + 2].mPos.x,
                                       v[i + 2].mPos.z}});
        }
    }
    // The box starts inside out so that the first corner sets all four sides. Without triangles it
    // stays that way, and Contains then refuses every point.
    float bounds[4] = {3.402823466e+38F, 3.402823466e+38F, -3.402823466e+38F, -3.402823466e+38F};
    std::vector<const RoadTriangle*> all;
    all.reserve(mTriangles.size());
    for (const RoadTriangle& t : mTriangles) {
        // Addresses may be taken only now that mTriangles has its final size; growing it later
        // would leave them dangling.
        all.push_back(&t);
        for (int k = 0; k < 3; ++k) {
            bounds[0] = std::min(bounds[0], t.p[2 * k]);
            bounds[1] = std::min(bounds[1], t.p[2 * k + 1]);
            bounds[2] = std::max(bounds[2], t.p[2 * k]);
            bounds[3] = std::max(bounds[3], t.p[2 * k + 1]);
        }
    }
    mQuadTree = BuildRoadNode(std::move(all), bounds);
}

bool RoadManagerComponent::IsOnRoad(float x, float z) const {
    ORVU_ASSERT_TEXT(mRoadRawData.size() == mRoadVisData.size(), "mRoadRawData.size() == mRoadVisData.size()");
    // Before GenerateQuadTree nothing is on a road. The root box is half-open too, so a point
    // exactly on its greatest x or z counts as off the road even where it touches a triangle.
    if (!mQuadTree || !mQuadTree->Contains(x, z)) return false;
    const Vector2 p(x, z);
    const RoadQuadTreeNode* stack[64];
    int depth = 0;
    stack[depth++] = mQuadTree.get();
    while (depth > 0) {
        const RoadQuadTreeNode* node = stack[--depth];
        for (const RoadTriangle* t : node->triangles)
            if (PointInTriangle2D(p, Vector2(t->p[0], t->p[1]), Vector2(t->p[2], t->p[3]), Vector2(t->p[4], t->p[5])))
                return true;
        // Pushed in reverse so that the quadrants are visited in order. A point lies in one
        // quadrant only, so the stack never holds more than the tree is deep.
        for (int q = 3; q >= 0; --q)
            if (node->children[q] && node->children[q]->Contains(x, z) && depth < 64)
                stack[depth++] = node->children[q].get();
    }
    return false;
}

void RoadManagerComponent::Render(Renderer& renderer, const ViewData& view, ResourceHandle effectOverride,
                                  bool minimap) {
    // The visible roads' strips, in road order.
    mDrawCopy.clear();
    {
        std::lock_guard lock(mDrawLock);
        // Returning here, before anything is pushed, keeps the shader constant pushes and pops
        // paired.
        if (mRoadRenderData.empty()) return;
        // A road begun but not yet generated has an empty box, which the frustum test would pass,
        // and no buffers: a draw would show whatever buffer was selected before.
        for (size_t road = 0; road < mRoadRenderData.size() && road < mRoadVisData.size(); ++road) {
            const AABB& box = mRoadVisData[road];
            if (box.min.x <= box.max.x && view.mFrustum.IntersectsAABB(box)) mDrawCopy.push_back(mRoadRenderData[road]);
        }
    }
    renderer.SetBlendMode(BlendMode::Premultiplied);
    renderer.SetVertexDescription(mVertexDescription);
    const float widths[2] = {4.0f, 29.0f};
    renderer.PushShaderConstant(kWidthConstant, 2, widths);
    // This is the base value for strips that do not scroll. A scrolling strip pushes its own
    // offset over it and pops back to zero.
    const float zero[2] = {0.0f, 0.0f};
    renderer.PushShaderConstant(kUVOffsetConstant, 2, zero);
    // Strip kinds are the outer loop and roads the inner one, so one kind is blended for all
    // visible roads before the next begins. Where two roads cross, a later kind is therefore drawn
    // after the earlier kinds of both.
    for (int s = 0; s < SplineVB::kStripCount; ++s) {
        const PrimitiveType primitive = s == SplineVB::Corners || s == SplineVB::EndCaps ? PrimitiveType::TriangleList
                                                                                          : PrimitiveType::TriangleStrip;
        for (const auto& road : mDrawCopy) {
            const RoadStripRenderData& strip = road[static_cast<size_t>(s)];
            renderer.SetEffect(effectOverride != INVALID_RESOURCE_HANDLE ? effectOverride : strip.effect);
            renderer.SetTexture(0, strip.mShapeTexture);
            renderer.SetTextureAddressMode(0, TextureAddressMode::ClampToEdge);
            renderer.SetTexture(1, minimap ? strip.mMinimapDetailTexture : strip.mDetailTexture);
            renderer.SetTextureFilter(0, TextureFilter::Linear, TextureFilter::Linear,
                                      minimap ? MipFilter::None : MipFilter::Linear);
            renderer.SetTextureAddressModeUV(1, static_cast<TextureAddressMode>(strip.wrapU),
                                             static_cast<TextureAddressMode>(strip.wrapV));
            renderer.SetVertexBuffer(strip.vertexBuffer);
            const bool scrolled = strip.uvOffset[0] != 0.0f || strip.uvOffset[1] != 0.0f;
            if (scrolled) renderer.PushShaderConstant(kUVOffsetConstant, 2, strip.uvOffset);
            renderer.Draw(0, primitive);
            if (scrolled) renderer.PopShaderConstant(kUVOffsetConstant);
        }
    }
    renderer.PopShaderConstant(kUVOffsetConstant);
    renderer.PopShaderConstant(kWidthConstant);
}

void RoadManagerComponent::RenderImmediate(Renderer& renderer, const Matrix4& world, const ViewData& view) {
    // A renderer that is not a GameRenderer has no pass to ask, so the roads are drawn on each
    // call.
    const auto* game = dynamic_cast<const GameRenderer*>(&renderer);
    if (game && game->GetCurrentPass() != GameRenderer::kPassNormal) return;
    // The product applies world first, then view, then projection. Render does not set this
    // constant itself, so it has to be pushed before the call and popped after it.
    renderer.PushShaderConstantMatrix(kRoadMatrixPVW, view.mProjection * view.mView * world);
    Render(renderer, view, INVALID_RESOURCE_HANDLE, false);
    renderer.PopShaderConstant(kRoadMatrixPVW);
}

// --- Script class ------------------------------------------------------------------------------

namespace {

using RoadMethod = LuaBinderMethod<RoadManagerLuaProxy>;

RoadManagerComponent& Roads(RoadManagerLuaProxy& self) { return *ComponentOf(self); }

// IsOnRoad(x, y, z) -> boolean; y is ignored
int IsOnRoad(RoadManagerLuaProxy& self, lua_State* L) {
    // Argument 2 is not read, but a script must still pass something there, or z would not be in
    // place 3.
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    lua_pushboolean(L, Roads(self).IsOnRoad(x, z));
    return 1;
}

// AddControlPoint(x, y)
int AddControlPoint(RoadManagerLuaProxy& self, lua_State* L) {
    Roads(self).AddControlPoint(Vector2(CheckFloat(L, 1), CheckFloat(L, 2)));
    return 0;
}

// AddSmoothedControlPoint(x, y)
int AddSmoothedControlPoint(RoadManagerLuaProxy& self, lua_State* L) {
    Roads(self).AddSmoothedControlPoint(Vector2(CheckFloat(L, 1), CheckFloat(L, 2)));
    return 0;
}

// BeginRoad()
int BeginRoad(RoadManagerLuaProxy& self, lua_State*) {
    Roads(self).BeginRoad();
    return 0;
}

// The range is left to Strip, which refuses an index outside the four strips with a warning.
int StripArg(lua_State* L) { return static_cast<int32_t>(CheckInt64(L, 1)); }

// SetStripEffect(strip, effect name)
int SetStripEffect(RoadManagerLuaProxy& self, lua_State* L) {
    const int strip = StripArg(L);
    Roads(self).SetStripEffect(strip, luaL_checkstring(L, 2));
    return 0;
}

// SetStripWrapMode(strip, wrap u, wrap v)
int SetStripWrapMode(RoadManagerLuaProxy& self, lua_State* L) {
    const int strip = StripArg(L);
    Roads(self).SetStripWrapMode(strip, static_cast<int32_t>(CheckInt64(L, 2)), static_cast<int32_t>(CheckInt64(L, 3)));
    return 0;
}

// SetStripTextures(strip, shape, detail, minimap detail)
int SetStripTextures(RoadManagerLuaProxy& self, lua_State* L) {
    const int strip = StripArg(L);
    // The strings are checked before the component is entered, so a Lua error leaves the strip as
    // it was and happens with no lock held.
    Roads(self).SetStripTextures(strip, luaL_checkstring(L, 2), luaL_checkstring(L, 3), luaL_checkstring(L, 4));
    return 0;
}

// SetStripUVAnimStep(strip, u, v)
int SetStripUVAnimStep(RoadManagerLuaProxy& self, lua_State* L) {
    const int strip = StripArg(L);
    Roads(self).SetStripUVAnimStep(strip, CheckFloat(L, 2), CheckFloat(L, 3));
    return 0;
}

// GenerateVB(iterations, min centre, max centre, min edge, max edge, unused, wobble)
int GenerateVB(RoadManagerLuaProxy& self, lua_State* L) {
    const int32_t iterations = static_cast<int32_t>(CheckInt64(L, 1));
    RoadWidths widths;
    widths.minCentre = CheckFloat(L, 2);
    widths.maxCentre = CheckFloat(L, 3);
    widths.minEdge = CheckFloat(L, 4);
    widths.maxEdge = CheckFloat(L, 5);
    // The value is dropped, but the check stays part of the script interface: leaving the argument
    // out raises an error.
    luaL_checknumber(L, 6);
    // lua_toboolean accepts any type and turns even the number 0 into true, so the type is checked
    // first.
    luaL_checktype(L, 7, LUA_TBOOLEAN);
    Roads(self).GenerateVB(iterations, widths, lua_toboolean(L, 7) != 0);
    return 0;
}

// GenerateQuadTree()
int GenerateQuadTree(RoadManagerLuaProxy& self, lua_State*) {
    Roads(self).GenerateQuadTree();
    return 0;
}

const RoadMethod kRoadMethods[] = {
    {"IsOnRoad", &IsOnRoad},
    {"AddControlPoint", &AddControlPoint},
    {"AddSmoothedControlPoint", &AddSmoothedControlPoint},
    {"BeginRoad", &BeginRoad},
    {"SetStripEffect", &SetStripEffect},
    {"SetStripWrapMode", &SetStripWrapMode},
    {"SetStripTextures", &SetStripTextures},
    {"SetStripUVAnimStep", &SetStripUVAnimStep},
    {"GenerateVB", &GenerateVB},
    {"GenerateQuadTree", &GenerateQuadTree},
};

}  // namespace

// The span does not own the table, which therefore needs static storage.
std::span<const LuaBinderMethod<RoadManagerLuaProxy>> RoadManagerLuaProxy::Methods() { return kRoadMethods; }
