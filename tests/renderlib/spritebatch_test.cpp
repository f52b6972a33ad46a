// The sprite batch over a device that writes down each state change and draw: which state
// changes flush, what a flush hands the renderer, and where AddQuad puts the corners.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mathlib/matrix.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/shaderconstantset.h"
#include "renderlib/spritebatch.h"
#include "support/draw_log_device.h"
#include "util/hashedstring.h"

namespace {

using testsupport::DrawLogDevice;
using Lines = std::vector<std::string>;

// Checks a sprite batch that collects quads and turns them into draws. The first test runs a chain
// of state changes and compares the device's log, showing which changes force out queued quads and
// which wait. The second looks at the shader constants while a draw is happening, because the
// flush removes them before it returns. The third captures the vertices handed to the renderer and
// checks corner order, texture coordinates and the transform.
constexpr float kUV[4] = {0.0f, 0.0f, 1.0f, 1.0f};
// An arbitrary handle that the device writes into its log, where it appears as fx=40.
constexpr ResourceHandle kUIEffect = 40;

// The renderer owns the device, and the reference merely keeps it reachable for the tests. Member
// order matters: the device must exist before the renderer that takes it, and the batch comes last
// so that it is destroyed before the renderer it uses.
class SpriteBatchTest : public testing::Test {
protected:
    SpriteBatchTest() {
        renderer.CreateResourceManagers();
        batch = std::make_unique<SpriteBatch>(renderer, kUIEffect);
        // Drops whatever was logged during setup, so a test's first Take holds its own lines.
        device.Clear();
    }
    // The draws' vertex counts and effects, with the state lines between them.
    Lines Take() {
        Lines lines;
        size_t draw = 0;
        for (const std::string& line : device.Take()) {
            if (line.rfind("Draw", 0) != 0) {
                lines.push_back(line);
                continue;
            }
            // Draw lines and draw records are paired by order, so the two lists must have been
            // filled and emptied together.
            const DrawLogDevice::DrawRecord& r = device.draws[draw++];
            // The buffer is looked up after the flush, so the renderer must still hold it then; a
            // missing one reads as 0 vertices. Two quads of six give "Draw 12".
            HWBuffer* buffer = renderer.GetVertexBufferManager()->GetResource(r.vertexBuffer);
            lines.push_back("Draw " + std::to_string(buffer ? buffer->NumElements() : 0) + " fx=" +
                            DrawLogDevice::Handle(r.effect));
        }
        // The next Take pairs from record 0 again, so records already used have to go.
        device.draws.clear();
        return lines;
    }
    void Quad() { batch->AddQuad(Matrix4::Identity, 0xFFFFFFFFu, kUV); }

    DrawLogDevice& device = *new DrawLogDevice;
    Renderer renderer{std::unique_ptr<RenderDevice>(&device)};
    std::unique_ptr<SpriteBatch> batch;
};

// The steps share one batch and must run in this order. State set in one step is sent again by
// later flushes: texture 7 from the third step opens the fourth step's log, and effect 41 stays
// for the scissor step. A quad may also stay queued: the step that clears an absent scissor leaves
// one, and the following step flushes it and clears the log before its own check.
TEST_F(SpriteBatchTest, StateChangesFlushWhatWasQueuedUnderTheOldState) {
    const float params[4] = {1, 2, 3, 4};
    struct Step {
        const char* what;
        std::function<void()> run;
        Lines expected;
    } steps[] = {
        {"two quads, one draw of 12", [&] { Quad(), Quad(), batch->Flush(); }, {"Blend 3", "Draw 12 fx=40"}},
        {"nothing queued draws nothing", [&] { batch->Flush(); }, {}},
        {"the same texture twice does not flush",
         [&] { batch->SetTexture(0, 7), Quad(), batch->SetTexture(0, 7), Quad(), batch->Flush(); },
         {"Texture 0 7", "Blend 3", "Draw 12 fx=40"}},
        {"another texture flushes first",
         [&] { Quad(), batch->SetTexture(0, 8), Quad(), batch->Flush(); },
         {"Texture 0 7", "Blend 3", "Draw 6 fx=40", "Texture 0 8", "Blend 3", "Draw 6 fx=40"}},
        {"address mode other than clamp is set",
         [&] { batch->SetAddressMode(0, TextureAddressMode::Repeat), Quad(), batch->Flush(); },
         {"Texture 0 8", "Address 0 0 0", "Blend 3", "Draw 6 fx=40"}},
        {"effect and blend", [&] { batch->SetEffect(41), batch->SetBlendMode(BlendMode::Additive), Quad(), batch->Flush(); },
         {"Texture 0 8", "Address 0 0 0", "Blend 2", "Draw 6 fx=41"}},
        {"scissor around the draw",
         [&] { batch->SetScissor(1, 2, 30, 40), Quad(), batch->ClearScissor(); },
         {"Texture 0 8", "Address 0 0 0", "Blend 2", "Scissor 1 2 30 40", "Draw 6 fx=41", "NoScissor"}},
        {"ClearScissor without a scissor does not flush", [&] { Quad(), batch->ClearScissor(); }, {}},
        {"SetParams right after a flush sets the flag; the same again does nothing",
         [&] { batch->Flush(), device.Clear(), batch->SetParams(params), Quad(), batch->SetParams(params); }, {}},
    };
    for (Step& step : steps) {
        step.run();
        // An empty expectation means that nothing reached the device, not that nothing is queued.
        EXPECT_EQ(Take(), step.expected) << step.what;
    }
}

TEST_F(SpriteBatchTest, AFlushPushesItsConstantsAndPopsThemInReverse) {
    ShaderConstantSet& constants = *renderer.GetShaderConstants();
    Matrix4 view, projection;
    view.MakeTranslationXYZ(1, 2, 3);
    projection.MakeOrthographic(0, 100, 0, 50, 1, -1);
    renderer.SetCurrentMatrices(view, projection);
    const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    struct Seen {
        std::vector<float> pvw, uv, a, b;
    } seen;
    // Copies n floats on the caller's word, so n must not exceed the constant's size. No value
    // gives an empty vector, which is how an absent constant is recognised.
    auto top = [&](const char* name, size_t n) {
        const ShaderConstantSet::Value* v = constants.GetTop(HashStringNoCase(name));
        return v ? std::vector<float>(v->mData, v->mData + n) : std::vector<float>{};
    };
    // Reads the constants inside the draw, the moment when the flush has them pushed. Each draw
    // replaces the whole record, so a later one can't show values left from an earlier one.
    device.onDraw = [&] {
        seen = {top("matrixpvw", 16), top("alpha_range", 2), top("image_params", 4), top("image_params2", 4)};
    };
    batch->SetUVParams(0.25f, 0.5f);
    batch->SetParams(a);
    batch->SetParams2(b);
    Quad();
    batch->Flush();
    Matrix4 pvw = projection * view, pushed;
    // Undoes the transposition: element 1 comes from float 4, and element 4 from float 1.
    for (int i = 0; i < 16; ++i) pushed[i] = seen.pvw[(i % 4) * 4 + i / 4];  // pushed transposed
    EXPECT_EQ(pushed, pvw);
    EXPECT_EQ(seen.uv, (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(seen.a, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(seen.b, (std::vector<float>{5, 6, 7, 8}));
    // Asking for one float is enough to tell whether a value remains. These three have none
    // outside a flush, whereas matrixpvw keeps its predefined one.
    for (const char* name : {"alpha_range", "image_params", "image_params2"}) EXPECT_TRUE(top(name, 1).empty()) << name;

    // The blocks' flags went with the flush: the next draw pushes neither.
    Quad();
    batch->Flush();
    // Both are empty because this second draw overwrote the record without finding either block,
    // although SetParams and SetParams2 had been called before the first.
    EXPECT_TRUE(seen.a.empty());
    EXPECT_TRUE(seen.b.empty());
}

// Two quads go through one flush: the identity matrix shows the plain corners, the second matrix
// shows scaling, translation and the division by w.
TEST_F(SpriteBatchTest, AddQuadPlacesTheUnitSquareThroughTheMatrix) {
    const float uv[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    Matrix4 m;
    m.MakeTranslationXYZ(10, 20, 5);
    m[0] = 4;   // x scaled
    m[15] = 2;  // and everything halved by w
    // Through a renderer that keeps what it is handed.
    struct Keeping : Renderer {
        using Renderer::Renderer;
        ResourceHandle CreateVertexBuffer(BufferUsage, uint32_t n, uint32_t stride, const void* data) override {
            const auto* v = static_cast<const SpriteBatch::Vertex*>(data);
            // Assigning replaces the vertices of an earlier flush, so both quads must be flushed
            // together to give the twelve expected below. The copy is needed because the pointer
            // belongs to the caller.
            vertices.assign(v, v + n);
            // The test needs the vertices alone, so no real buffer is made.
            return INVALID_RESOURCE_HANDLE;
        }
        std::vector<SpriteBatch::Vertex> vertices;
    } keeping{std::make_unique<DrawLogDevice>()};
    keeping.CreateResourceManagers();
    SpriteBatch own(keeping, kUIEffect);
    own.AddQuad(Matrix4::Identity, 0x11223344u, uv);
    own.AddQuad(m, 0xFFFFFFFFu, uv);
    own.Flush();
    ASSERT_EQ(keeping.vertices.size(), 12u);
    // Two triangles sharing the diagonal from (-0.5, -0.5) to (0.5, 0.5). The four texture numbers
    // are u and v of the first corner, then of the opposite one, so u runs from 0.1 to 0.3 with x
    // and v from 0.2 to 0.4 with y.
    struct Want {
        float x, y, z, u, v;
    } want[6] = {{-0.5f, -0.5f, 0, 0.1f, 0.2f}, {0.5f, -0.5f, 0, 0.3f, 0.2f}, {0.5f, 0.5f, 0, 0.3f, 0.4f},
                 {-0.5f, -0.5f, 0, 0.1f, 0.2f}, {0.5f, 0.5f, 0, 0.3f, 0.4f},  {-0.5f, 0.5f, 0, 0.1f, 0.4f}};
    for (int i = 0; i < 6; ++i) {
        const SpriteBatch::Vertex& v = keeping.vertices[i];
        EXPECT_EQ((std::vector<float>{v.x, v.y, v.z, v.u, v.v}),
                  (std::vector<float>{want[i].x, want[i].y, want[i].z, want[i].u, want[i].v}))
            << "corner " << i;
        EXPECT_EQ(v.colour, 0x11223344u);
        const SpriteBatch::Vertex& t = keeping.vertices[6 + i];
        // x becomes (4x + 10) / 2, so -0.5 lands at 4 and 0.5 at 6. y becomes (y + 20) / 2, giving
        // 9.75 and 10.25, and z is 2.5 at every corner.
        EXPECT_FLOAT_EQ(t.x, (4 * want[i].x + 10) / 2);
        EXPECT_FLOAT_EQ(t.y, (want[i].y + 20) / 2);
        EXPECT_FLOAT_EQ(t.z, 5.0f / 2);
    }
}

}  // namespace
