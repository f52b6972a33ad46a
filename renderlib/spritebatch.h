#pragma once
// The sprite batch: textured, coloured quads that share one drawing state, drawn with one draw
// call. Every setter that changes the state first draws what was queued under the old state, so
// callers flush by hand only at the end of their work. The interface renderer owns one and hands
// it to the image, text and video nodes, animated figures and the map, which set the state they
// need, add quads and flush; figures flush it before they draw, so that quads queued before a
// figure lie beneath it.
//
// Textures bound by a flush stay bound on the renderer: callers put the stages they used back
// to INVALID_RESOURCE_HANDLE when they are done.
#include <cstdint>
#include <vector>

#include "renderlib/renderstate.h"
#include "util/resourcemanager.h"

struct Matrix4;
class Renderer;

class SpriteBatch {
public:
    static constexpr int kNumStages = 3;
    static constexpr size_t kReservedVertices = 1024;

    // 24 bytes: the layout of the batch's vertex description.
    struct Vertex {
        float x, y, z;
        float u, v;
        uint32_t colour;  // packed RGBA, red in the lowest byte
    };
    static_assert(sizeof(Vertex) == 24);

    // The effect drawn with while no other is set (the interface renderer's "ui" effect).
    SpriteBatch(Renderer& renderer, ResourceHandle defaultEffect);
    // Releases the vertex description (one frame late).
    ~SpriteBatch();
    SpriteBatch(const SpriteBatch&) = delete;
    SpriteBatch& operator=(const SpriteBatch&) = delete;

    // Stages 0 to 2; a stage outside them is ignored.
    void SetTexture(int stage, ResourceHandle texture);
    void SetAddressMode(int stage, TextureAddressMode mode);
    void SetBlendMode(BlendMode mode);
    void SetEffect(ResourceHandle effect);
    void SetUVParams(float u, float v);
    // The two parameter blocks: pushed with the next flush once set, cleared by it.
    void SetParams(const float params[4]);
    void SetParams2(const float params[4]);
    void SetScissor(int16_t x, int16_t y, int16_t width, int16_t height);
    void ClearScissor();

    // Six vertices: the unit square centred on the origin at z 0 through the matrix (row-major,
    // applied to column vectors, divided by w), uv = (first u, first v, second u, second v) from
    // the corner (-0.5, -0.5) to (0.5, 0.5).
    void AddQuad(const Matrix4& matrix, uint32_t colour, const float uv[4]);
    // Draws the queued quads with one stream buffer; nothing when none are queued.
    void Flush();

    size_t GetNumQueuedVertices() const { return mVertices.size(); }
    ResourceHandle GetVertexDescription() const { return mState.vertexDescription; }

private:
    struct State {
        ResourceHandle textures[kNumStages] = {INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE,
                                               INVALID_RESOURCE_HANDLE};
        TextureAddressMode addressModes[kNumStages] = {TextureAddressMode::Clamp, TextureAddressMode::Clamp,
                                                       TextureAddressMode::Clamp};
        ResourceHandle vertexDescription = INVALID_RESOURCE_HANDLE;
        BlendMode blendMode = BlendMode::Premultiplied;
        ResourceHandle effect = INVALID_RESOURCE_HANDLE;
        float uvParams[2] = {0.0f, 0.0f};
        float paramsA[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float paramsB[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    };
    struct Scissor {
        int16_t x = -1, y = 0, width = 0, height = 0;
    };

    static bool SameBlock(float (&block)[4], bool& set, const float params[4]);

    Renderer& mRenderer;
    State mState;
    Scissor mScissor;
    bool mParamsASet = false;
    bool mParamsBSet = false;
    ResourceHandle mDefaultEffect;
    std::vector<Vertex> mVertices;
};
