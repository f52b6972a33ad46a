/*
 * Collects transformed quads in memory and draws them together. Each setter compares the new value
 * with the stored one and, when they differ, flushes before storing it, so queued quads are drawn
 * under the state they were added with. Flush binds that state, uploads the vertices, draws, then
 * takes back the constants and the scissor it pushed. The state itself carries over to the next
 * quads, except the two parameter blocks, which have to be set again.
 */
#include "renderlib/spritebatch.h"

#include <cstring>

#include "mathlib/matrix.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "util/hashedstring.h"

namespace {

constexpr uint32_t kMatrixPVW = HashStringNoCase("matrixpvw");
// The constants effects read the batch's parameters from.
constexpr uint32_t kUVParams = HashStringNoCase("alpha_range");
constexpr uint32_t kParamsA = HashStringNoCase("image_params");
constexpr uint32_t kParamsB = HashStringNoCase("image_params2");
static_assert(kUVParams == 0xC298C5BCu && kParamsA == 0x58B7D9EAu && kParamsB == 0xAF28A0C8u);

// The two triangles of the unit square: corner x, corner y, which u (0 first, 1 second), which v.
struct Corner {
    float x, y;
    // Indices into AddQuad's uv array, so u is 0 or 2 and v is 1 or 3: the corner (0.5, 0.5) takes
    // uv[2] and uv[3].
    int u, v;
};
constexpr Corner kCorners[6] = {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 2, 1}, {0.5f, 0.5f, 2, 3},
                                {-0.5f, -0.5f, 0, 1}, {0.5f, 0.5f, 2, 3},  {-0.5f, 0.5f, 0, 3}};

}  // namespace

SpriteBatch::SpriteBatch(Renderer& renderer, ResourceHandle defaultEffect)
    : mRenderer(renderer), mDefaultEffect(defaultEffect) {
    // The elements follow the members of Vertex, 12 + 8 + 4 = 24 bytes. Without a manager the
    // handle stays invalid, which the destructor checks before it releases.
    if (VertexDescriptionManager* layouts = renderer.GetVertexDescriptionManager())
        mState.vertexDescription =
            layouts->Add(new HWVertexDescription({{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3},
                                                  {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2},
                                                  {VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4}}));
    // Room for 170 whole quads; more make the vector grow, and the clear in Flush keeps the
    // capacity.
    mVertices.reserve(kReservedVertices);
}

SpriteBatch::~SpriteBatch() {
    if (VertexDescriptionManager* layouts = mRenderer.GetVertexDescriptionManager())
        if (mState.vertexDescription != INVALID_RESOURCE_HANDLE) layouts->Release(mState.vertexDescription);
}

void SpriteBatch::SetTexture(int stage, ResourceHandle texture) {
    if (stage < 0 || stage >= kNumStages || mState.textures[stage] == texture) return;
    // The flush has to come before the store, because it reads mState: the other way round, the
    // queued quads would be drawn with the new texture.
    Flush();
    mState.textures[stage] = texture;
}

void SpriteBatch::SetAddressMode(int stage, TextureAddressMode mode) {
    if (stage < 0 || stage >= kNumStages || mState.addressModes[stage] == mode) return;
    Flush();
    mState.addressModes[stage] = mode;
}

void SpriteBatch::SetBlendMode(BlendMode mode) {
    if (mState.blendMode == mode) return;
    Flush();
    mState.blendMode = mode;
}

void SpriteBatch::SetEffect(ResourceHandle effect) {
    if (mState.effect == effect) return;
    Flush();
    mState.effect = effect;
}

void SpriteBatch::SetUVParams(float u, float v) {
    if (mState.uvParams[0] == u && mState.uvParams[1] == v) return;
    Flush();
    mState.uvParams[0] = u;
    mState.uvParams[1] = v;
}

// A block that is not set counts as different even when its values match, so passing the same
// values again after a flush raises the flag again.
bool SpriteBatch::SameBlock(float (&block)[4], bool& set, const float params[4]) {
    return set && block[0] == params[0] && block[1] == params[1] && block[2] == params[2] && block[3] == params[3];
}

void SpriteBatch::SetParams(const float params[4]) {
    if (SameBlock(mState.paramsA, mParamsASet, params)) return;
    Flush();
    std::memcpy(mState.paramsA, params, sizeof mState.paramsA);
    // Raised after the flush, since a flush that draws clears both flags.
    mParamsASet = true;
}

void SpriteBatch::SetParams2(const float params[4]) {
    if (SameBlock(mState.paramsB, mParamsBSet, params)) return;
    Flush();
    std::memcpy(mState.paramsB, params, sizeof mState.paramsB);
    mParamsBSet = true;
}

void SpriteBatch::SetScissor(int16_t x, int16_t y, int16_t width, int16_t height) {
    if (mScissor.x == x && mScissor.y == y && mScissor.width == width && mScissor.height == height) return;
    Flush();
    mScissor = Scissor{x, y, width, height};
}

void SpriteBatch::ClearScissor() {
    // An x of -1 alone stands for no scissor, here and in Flush; the other fields keep their old
    // values.
    if (mScissor.x == -1) return;
    Flush();
    mScissor.x = -1;
}

void SpriteBatch::AddQuad(const Matrix4& m, uint32_t colour, const float uv[4]) {
    const size_t first = mVertices.size();
    mVertices.resize(first + 6);
    Vertex* out = mVertices.data() + first;
    for (const Corner& c : kCorners) {
        // The corner has z 0 and w 1, so the third column drops out and the fourth is added whole:
        // with m[0] = 100, m[1] = 0 and m[3] = 50, the corners land at x 0 and 100.
        const float x = m[0] * c.x + m[1] * c.y + m[3];
        const float y = m[4] * c.x + m[5] * c.y + m[7];
        const float z = m[8] * c.x + m[9] * c.y + m[11];
        const float w = m[12] * c.x + m[13] * c.y + m[15];
        // Vertex carries no w, so the division is done here; the matrix must give a non-zero w at
        // each corner.
        const float inverse = 1.0f / w;
        *out++ = Vertex{x * inverse, y * inverse, z * inverse, uv[c.u], uv[c.v], colour};
    }
}

void SpriteBatch::Flush() {
    // Returning here also leaves the parameter flags up, so blocks set before the first quad still
    // reach its draw.
    if (mVertices.empty()) return;
    Renderer& r = mRenderer;
    r.SetEffect(mState.effect != INVALID_RESOURCE_HANDLE ? mState.effect : mDefaultEffect);
    r.SetVertexDescription(mState.vertexDescription);
    for (int stage = 0; stage < kNumStages; ++stage) {
        if (mState.textures[stage] == INVALID_RESOURCE_HANDLE) continue;
        r.SetTexture(stage, mState.textures[stage]);
        if (mState.addressModes[stage] != TextureAddressMode::Clamp)
            r.SetTextureAddressMode(stage, mState.addressModes[stage]);
    }
    r.SetBlendMode(mState.blendMode);

    const ResourceHandle buffer = r.CreateVertexBuffer(BufferUsage::Stream, static_cast<uint32_t>(mVertices.size()),
                                                       sizeof(Vertex), mVertices.data());
    // AddQuad has already applied each quad's own matrix, so only projection and view are left to
    // push.
    r.PushShaderConstantMatrix(kMatrixPVW, r.GetCurrentProjection() * r.GetCurrentView());
    r.PushShaderConstant(kUVParams, 2, mState.uvParams);
    // The pops below test these same copies, which keeps pushes and pops paired.
    const bool pushedA = mParamsASet, pushedB = mParamsBSet;
    if (pushedA) r.PushShaderConstant(kParamsA, 4, mState.paramsA);
    if (pushedB) r.PushShaderConstant(kParamsB, 4, mState.paramsB);
    const bool scissor = mScissor.x != -1;
    if (scissor) r.EnableScissor(mScissor.x, mScissor.y, mScissor.width, mScissor.height);
    r.SetVertexBuffer(buffer);
    r.Draw(0, PrimitiveType::TriangleList);
    // The frame-delayed release keeps the device buffer until the frame is done with it.
    r.ReleaseVertexBuffer(buffer);
    if (scissor) r.DisableScissor();
    if (pushedB) r.PopShaderConstant(kParamsB);
    if (pushedA) r.PopShaderConstant(kParamsA);
    r.PopShaderConstant(kUVParams);
    r.PopShaderConstant(kMatrixPVW);
    mVertices.clear();
    mParamsASet = mParamsBSet = false;
}
