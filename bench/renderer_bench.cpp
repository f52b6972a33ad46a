// What one transformed draw with changing state costs the renderer: the OpenGL ES 2 device over a
// counting GL table (no driver: the engine's own cost, and the GL calls it makes per draw) against
// the null device of the dedicated server. Each draw alternates the blend mode, a stage texture,
// the depth function and the vertex buffer (arg 1), or changes nothing (arg 0).
#include <benchmark/benchmark.h>

#include <memory>

#include "mathlib/matrix.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/OpenGL/glrecorder.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/shaderconstantset.h"
#include "renderlib/texturemanager.h"
#include "util/hashedstring.h"

namespace {

// Uploads "matrixw" when its stamp changed, as a device effect does.
class MatrixEffect : public HWEffect {
public:
    void Apply(Renderer&, ShaderConstantSet& constants, RenderState& state) override {
        if (state.mSelectedEffect != state.mEffectInUse) {
            gGL.UseProgram(1);
            state.mEffectInUse = state.mSelectedEffect;
        }
        const ShaderConstantSet::Value* top = constants.GetTop(mMatrixHash);
        if (!top || top->mStamp == mStamp) return;
        mStamp = top->mStamp;
        gGL.UniformMatrix4fv(0, 1, GL_FALSE, top->mData);
    }
    uint32_t GetAttributeMask() const override { return 0x403; }

private:
    uint32_t mMatrixHash = HashedString("matrixw").GetHash();
    uint32_t mStamp = 0xFFFFFFFEu;
};

void DrawLoop(benchmark::State& state, Renderer& renderer, const GLRecorder* gl) {
    renderer.CreateResourceManagers();
    auto* layout = new HWVertexDescription;
    layout->AddElement(VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3);
    layout->AddElement(VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2);
    layout->AddElement(VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4);
    const ResourceHandle layoutHandle = renderer.GetVertexDescriptionManager()->Add(layout);
    const ResourceHandle effect = renderer.GetEffectManager()->Add(new MatrixEffect);
    const uint8_t vertices[6 * 24] = {};
    const ResourceHandle buffers[2] = {renderer.CreateVertexBuffer(BufferUsage::Static, 6, 24, vertices),
                                       renderer.CreateVertexBuffer(BufferUsage::Static, 6, 24, vertices)};
    TextureManager& textures = *renderer.GetTextureManager();
    const ResourceHandle textureHandles[2] = {
        textures.AddTexture(new HWTexture(&renderer, 4, 4, PixelFormat::RGBA, TextureType::D2, 0)),
        textures.AddTexture(new HWTexture(&renderer, 4, 4, PixelFormat::RGBA, TextureType::D2, 0))};
    const BlendMode blends[2] = {BlendMode::Alpha, BlendMode::Additive};
    const CompareFunction depths[2] = {CompareFunction::LessEqual, CompareFunction::Always};

    const bool changing = state.range(0) != 0;
    Matrix4 world;
    world.MakeTranslationXYZ(1, 2, 3);
    renderer.BeginFrame();
    renderer.SetVertexDescription(layoutHandle);
    renderer.SetEffect(effect);
    int64_t draws = 0;
    const uint64_t callsBefore = gl ? gl->Count() : 0;
    for (auto _ : state) {
        const int k = changing ? static_cast<int>(draws & 1) : 0;
        renderer.SetBlendMode(blends[k]);
        renderer.SetTexture(0, textureHandles[k]);
        renderer.SetDepthFunc(depths[k]);
        renderer.SetVertexBuffer(buffers[k]);
        renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
        ++draws;
        // Frames of 1000 draws keep the constant pool from filling.
        if (draws % 1000 == 0) {
            renderer.EndFrame();
            renderer.BeginFrame();
            renderer.SetVertexDescription(layoutHandle);
            renderer.SetEffect(effect);
        }
    }
    // The frame starts' calls are included: they are part of each draw's share.
    if (gl)
        state.counters["gl_calls_per_draw"] =
            benchmark::Counter(static_cast<double>(gl->Count() - callsBefore), benchmark::Counter::kAvgIterations);
    renderer.EndFrame();
}

void BM_DrawGLES2OverCountingTable(benchmark::State& state) {
    GLRecorder gl(GLRecorder::Mode::Count);
    Renderer renderer(std::make_unique<GLES2RenderDevice>());
    DrawLoop(state, renderer, &gl);
}
BENCHMARK(BM_DrawGLES2OverCountingTable)->Arg(0)->Arg(1);

void BM_DrawNullDevice(benchmark::State& state) {
    Renderer renderer(std::make_unique<NullRenderDevice>());
    DrawLoop(state, renderer, nullptr);
}
BENCHMARK(BM_DrawNullDevice)->Arg(0)->Arg(1);

}  // namespace
