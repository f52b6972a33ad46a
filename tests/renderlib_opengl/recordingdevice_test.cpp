// The OpenGL ES 2 device over the recording table: which GL calls each state change, draw and
// target switch makes, written as call-log tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mathlib/matrix.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/OpenGL/glrecorder.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "support/gl/gl_calls.h"
#include "support/test_support.h"
#include "tools/animarchive/animarchive.h"

namespace {

using testsupport::Call;
using testsupport::Calls;

// Any data pointer: the log writes them all as kPtr.
const void* const kPtr = reinterpret_cast<const void*>(uintptr_t{0x100000});

// An effect whose program is a fixed name and whose attribute mask the test chooses.
class FixedEffect : public HWEffect {
public:
    // The program is just a number for the log to show and the mask decides which vertex arrays
    // the device switches on, so no shader is compiled.
    FixedEffect(GLuint program, uint32_t mask) : mProgram(program), mMask(mask) {}
    void Apply(Renderer&, ShaderConstantSet&, RenderState& state) override {
        // Skipping the effect already in use is what keeps UseProgram out of repeated draws. The
        // expected logs count on it: a second draw with the same effect shows only the draw call.
        if (state.mSelectedEffect == state.mEffectInUse) return;
        gGL.UseProgram(mProgram);
        // Recorded after the switch, so the next Apply can compare against it.
        state.mEffectInUse = state.mSelectedEffect;
    }
    uint32_t GetAttributeMask() const override { return mMask; }

private:
    GLuint mProgram;
    uint32_t mMask;
};

// Starts each test from settled state with an empty call log. Tests change state through the
// renderer and compare what gl.Take() returns, which also empties the log, so each expected list
// holds only the calls since the previous Take.
class RecordingDeviceTest : public testing::Test {
protected:
    RecordingDeviceTest() {
        renderer.mWindowWidth = 640;
        renderer.mWindowHeight = 480;
        renderer.CreateResourceManagers();
        // Sends whatever render state is still pending after construction. Those calls are then
        // cleared, so a later ApplyRenderStates without changes logs nothing.
        renderer.ApplyRenderStates();
        gl.Clear();
    }

    // A texture of the given levels whose device object is the given name.
    ResourceHandle AddTexture(std::vector<std::pair<int, int>> levels, GLuint deviceName, bool lowResolution = false) {
        // The texture is put together by hand and nothing is uploaded. That keeps GL calls out of
        // the set-up and lets the test pick the name to look for in BindTexture.
        auto* texture = new HWTexture(&renderer, "test");
        // The number of levels is stored from bit 13 upwards. Two levels give 0x40 | 0x200 |
        // 0x4000 = 0x4240.
        texture->SetHeaderWord((4u << 4) | (1u << 9) | (static_cast<uint32_t>(levels.size()) << 13));
        for (auto [w, h] : levels) {
            HWTexture::Mip mip;
            mip.mWidth = static_cast<uint16_t>(w);
            mip.mHeight = static_cast<uint16_t>(h);
            texture->Mips().push_back(mip);
        }
        // Set directly in place of a name from GenTextures, so binds in the log can be told apart,
        // such as 40 from 41.
        texture->mDeviceName = deviceName;
        texture->SetLowResolution(lowResolution);
        return renderer.GetTextureManager()->AddTexture(texture);
    }

    // Position, first texture coordinate and colour: the layout most passes use.
    ResourceHandle AddLayout() {
        auto* layout = new HWVertexDescription;
        // Offsets come out as 0, 12 and 20 with a stride of 24, which is the vertex size
        // SelectQuad uses.
        layout->AddElement(VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3);
        layout->AddElement(VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2);
        layout->AddElement(VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4);
        return renderer.GetVertexDescriptionManager()->Add(layout);
    }

    ResourceHandle AddEffect(GLuint program, uint32_t mask) {
        // Each call makes a new effect with its own handle, so selecting the result counts as a
        // change of effect.
        return renderer.GetEffectManager()->Add(new FixedEffect(program, mask));
    }

    // Selects a 4-vertex buffer, the layout and an effect reading all three attributes.
    void SelectQuad() {
        // Four vertices of 24 zero bytes. The contents do not matter, as the recorder only logs
        // calls; the count and the stride do.
        const uint8_t vertices[4 * 24] = {};
        renderer.SetVertexBuffer(renderer.CreateVertexBuffer(BufferUsage::Static, 4, 24, vertices));
        renderer.SetVertexDescription(AddLayout());
        // 0x403 has bits 0, 1 and 10: position, first texture coordinate and colour, exactly the
        // usages in the layout.
        renderer.SetEffect(AddEffect(7, 0x403));
        // Drops the upload calls, so the first draw starts from an empty log. The vertex buffer
        // holds GL name 1, and the next buffer a test creates gets 2.
        gl.Clear();
    }

    GLRecorder gl;  // first in, last out: the device calls through it until the renderer is gone
    // Both captures are built before the renderer, so they are also in place for what it reports
    // while being constructed and destroyed.
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    Renderer renderer{std::make_unique<GLES2RenderDevice>()};
};

TEST_F(RecordingDeviceTest, BlendModesTouchGLOnlyOnChange) {
    const std::string enable = Call("Enable", GL_BLEND), disable = Call("Disable", GL_BLEND);
    const std::string add = Call("BlendEquation", GL_FUNC_ADD);
    // The steps run in order and each lists only the difference from the one before. Additive to
    // Alpha needs no Enable because blending is already on, while Off sends nothing but Disable.
    struct Step {
        BlendMode mode;
        Calls calls;
    } steps[] = {
        {BlendMode::Premultiplied, {}},  // the reset's mode
        {BlendMode::Off, {disable}},
        {BlendMode::Additive, {enable, add, Call("BlendFunc", GL_ONE, GL_ONE)}},
        {BlendMode::Additive, {}},
        {BlendMode::Alpha, {add, Call("BlendFunc", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)}},
        {BlendMode::Premultiplied, {add, Call("BlendFunc", GL_ONE, GL_ONE_MINUS_SRC_ALPHA)}},
        {BlendMode::InverseAlpha, {add, Call("BlendFunc", GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA)}},
        {BlendMode::AdditiveAlpha, {add, Call("BlendFunc", GL_SRC_ALPHA, GL_ONE)}},
        {BlendMode::ReverseSubtractAlpha,
         {Call("BlendEquation", GL_FUNC_REVERSE_SUBTRACT), Call("BlendFunc", GL_SRC_ALPHA, GL_ONE)}},
        {static_cast<BlendMode>(7), {}},  // past the table: factors stay
        {BlendMode::Off, {disable}},
        {static_cast<BlendMode>(7), {enable}},
    };
    for (const Step& step : steps) {
        renderer.SetBlendMode(step.mode);
        // Value 7 has no table entry. While blending is on it sends nothing; after Off it sends
        // Enable alone, so the last equation and factors remain in force.
        EXPECT_EQ(gl.Take(), step.calls) << "mode " << static_cast<int>(step.mode);
    }
}

TEST_F(RecordingDeviceTest, CullModes) {
    // The fixture starts in Back, so the first step is silent. Switching to Front sends Enable
    // along with the face although it comes from another culling mode; None sends only Disable.
    struct Step {
        CullMode mode;
        Calls calls;
    } steps[] = {
        {CullMode::Back, {}},
        {CullMode::Front, {Call("Enable", GL_CULL_FACE), Call("CullFace", GL_FRONT)}},
        {CullMode::None, {Call("Disable", GL_CULL_FACE)}},
        {CullMode::None, {}},
        {CullMode::Back, {Call("Enable", GL_CULL_FACE), Call("CullFace", GL_BACK)}},
    };
    for (const Step& step : steps) {
        renderer.SetCullMode(step.mode);
        EXPECT_EQ(gl.Take(), step.calls) << "mode " << static_cast<int>(step.mode);
    }
}

TEST_F(RecordingDeviceTest, TexturesBindPerStageAndNoneLeavesTheStage) {
    const ResourceHandle a = AddTexture({{4, 4}}, 40), b = AddTexture({{4, 4}}, 41);
    // The active unit is remembered, so ActiveTexture appears only when the stage changes. The
    // invalid handle leaves texture 40 bound on stage 1, whereas 99, a handle with no texture
    // behind it, binds name 0.
    struct Step {
        int stage;
        ResourceHandle texture;
        Calls calls;
    } steps[] = {
        {1, a, {Call("ActiveTexture", GL_TEXTURE1), Call("BindTexture", GL_TEXTURE_2D, 40)}},
        {1, a, {}},
        {1, INVALID_RESOURCE_HANDLE, {}},
        {1, b, {Call("BindTexture", GL_TEXTURE_2D, 41)}},
        {1, 99, {Call("BindTexture", GL_TEXTURE_2D, 0)}},  // resolves to nothing
        {0, a, {Call("ActiveTexture", GL_TEXTURE0), Call("BindTexture", GL_TEXTURE_2D, 40)}},
    };
    for (const Step& step : steps) {
        renderer.SetTexture(step.stage, step.texture);
        EXPECT_EQ(gl.Take(), step.calls) << "stage " << step.stage << " texture " << step.texture;
    }
    // The stage remembers the handle it was given, even though that handle resolved to nothing.
    EXPECT_EQ(renderer.GetRenderState().mTextures[1], 99u);

    // A texture object by its device name binds at once, and the stage's handle is forgotten: the
    // same handle binds again afterwards.
    renderer.SetTextureObject(0, 77);
    EXPECT_EQ(gl.Take(), Calls{Call("BindTexture", GL_TEXTURE_2D, 77)});
    renderer.SetTexture(0, a);
    EXPECT_EQ(gl.Take(), Calls{Call("BindTexture", GL_TEXTURE_2D, 40)});
    // Stage 8 is ignored and no call goes out.
    renderer.SetTextureObject(8, 77);
    EXPECT_EQ(gl.Take(), Calls{});
}

TEST_F(RecordingDeviceTest, AddressModesWithoutACounterpartAreNeverSent) {
    // Address modes are set on the texture selected on the stage, so one has to be there first.
    // Its bind calls are cleared from the log.
    renderer.SetTexture(0, AddTexture({{4, 4}}, 40));
    gl.Clear();
    auto wrap = [](GLenum axis, GLint mode) { return Call("TexParameteri", GL_TEXTURE_2D, axis, mode); };
    // The two axes are tracked separately. Clamp and ClampToEdge both become GL_CLAMP_TO_EDGE, so
    // the second step has nothing to send. Border and the unknown value 9 are skipped on their own
    // axis and do not hold back the other one.
    struct Step {
        TextureAddressMode u, v;
        Calls calls;
    } steps[] = {
        {TextureAddressMode::Repeat,
         TextureAddressMode::Clamp,
         {wrap(GL_TEXTURE_WRAP_S, GL_REPEAT), wrap(GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE)}},
        {TextureAddressMode::Repeat, TextureAddressMode::ClampToEdge, {}},
        {TextureAddressMode::Border, TextureAddressMode::Border, {}},
        {TextureAddressMode::Border, TextureAddressMode::Repeat, {wrap(GL_TEXTURE_WRAP_T, GL_REPEAT)}},
        {static_cast<TextureAddressMode>(9), TextureAddressMode::Clamp, {wrap(GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE)}},
    };
    for (const Step& step : steps) {
        renderer.SetTextureAddressModeUV(0, step.u, step.v);
        EXPECT_EQ(gl.Take(), step.calls) << static_cast<int>(step.u) << "/" << static_cast<int>(step.v);
    }
    // Stage 3 holds no texture; a handle that resolves to nothing is the other report.
    renderer.SetTextureAddressMode(3, TextureAddressMode::Repeat);
    // Selecting the unknown handle raises no report by itself; changing the filter afterwards
    // does.
    renderer.SetTexture(4, 77);
    renderer.SetTextureFilter(4, TextureFilter::Linear, TextureFilter::Linear, MipFilter::None);
    // One report for each of the two calls: an empty stage, then a handle without a texture.
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(log.Contains("texture_handle != INVALID_RESOURCE_HANDLE"));
    EXPECT_TRUE(log.Contains("tex != NULL"));
    // Counted by name, because the log may also hold the bind from selecting handle 77.
    EXPECT_EQ(gl.CountOf("TexParameteri"), 0u);
}

TEST_F(RecordingDeviceTest, MipmappedMinificationNeedsAChainBelowTwoTexels) {
    const int linear = GL_LINEAR;
    // In ES 2 a texture with a mipmapping filter but an incomplete chain samples as black, so the
    // minification filter falls back to its plain form. That happens when either side of the last
    // level is still 2 or more (2x2, or 2x1) or when the texture is marked low resolution. Only
    // the last level's size counts: 4x4 followed by 1x1 still gets the mipmapped filter.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> levels;
        bool lowResolution;
        TextureFilter mag, min;
        MipFilter mip;
        Calls calls;
    } cases[] = {
        {"down to 1x1",
         {{16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}},
         false,
         TextureFilter::Linear,
         TextureFilter::Linear,
         MipFilter::Linear,
         {Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear),
          Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR)}},
        {"last level 2x2",
         {{16, 16}, {8, 8}, {4, 4}, {2, 2}},
         false,
         TextureFilter::Linear,
         TextureFilter::Nearest,
         MipFilter::Nearest,
         {Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear),
          Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST)}},
        {"last level 2 wide",
         {{8, 4}, {4, 2}, {2, 1}},
         false,
         TextureFilter::Nearest,
         TextureFilter::Linear,
         MipFilter::Nearest,
         {Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST),
          Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear)}},
        {"one level",
         {{8, 8}},
         false,
         TextureFilter::Linear,
         TextureFilter::Linear,
         MipFilter::Linear,
         {Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear),
          Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear)}},
        {"low resolution",
         {{16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}},
         true,
         TextureFilter::Linear,
         TextureFilter::Linear,
         MipFilter::Nearest,
         {Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear),
          Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear)}},
        {"nearest with nearest mip",
         {{4, 4}, {1, 1}},
         false,
         TextureFilter::Nearest,
         TextureFilter::Nearest,
         MipFilter::Nearest,
         {Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST),
          Call("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST)}},
        {"filters without a counterpart",
         {{4, 4}, {1, 1}},
         false,
         static_cast<TextureFilter>(2),
         static_cast<TextureFilter>(3),
         MipFilter::Linear,
         {}},
    };
    GLuint name = 50;
    for (const Case& c : cases) {
        // Each case gets a new texture with its own name, from 51 upwards, so filters remembered
        // from an earlier case cannot suppress the expected calls.
        renderer.SetTexture(2, AddTexture(c.levels, ++name, c.lowResolution));
        gl.Clear();
        renderer.SetTextureFilter(2, c.mag, c.min, c.mip);
        EXPECT_EQ(gl.Take(), c.calls) << c.what;
        // The same request again must send nothing, whether the filter was reduced to its plain
        // form or not.
        renderer.SetTextureFilter(2, c.mag, c.min, c.mip);
        EXPECT_EQ(gl.Take(), Calls{}) << c.what << ", again";
    }
}

TEST_F(RecordingDeviceTest, ClearAllForcesTheNextDrawsStencilAndDepthCalls) {
    // Nothing has changed since the fixture's own apply, so this shows that the log starts out
    // silent.
    renderer.ApplyRenderStates();
    EXPECT_EQ(gl.Take(), Calls{});
    renderer.SetClearColour(0xFF0000FFu);  // opaque red
    renderer.ClearAll();
    // GL applies the write masks to Clear as well, so both are opened first. With depth or stencil
    // writing off, those buffers would otherwise keep their old contents.
    EXPECT_EQ(gl.Take(), (Calls{Call("ClearColor", 1.0f, 0.0f, 0.0f, 1.0f), Call("StencilMask", 0xFFFFFFFFu),
                                Call("DepthMask", GL_TRUE), Call("ClearStencil", 0),
                                Call("Clear", GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)}));
    renderer.ApplyRenderStates();
    // The clear changed the masks, so the next apply sends stencil and depth state again even
    // though the caller changed nothing. StencilFunc is missing because the stencil test is being
    // switched off.
    EXPECT_EQ(gl.Take(),
              (Calls{Call("StencilMask", 0), Call("StencilOp", GL_KEEP, GL_KEEP, GL_INCR),
                     Call("Disable", GL_STENCIL_TEST), Call("DepthMask", GL_FALSE), Call("Disable", GL_DEPTH_TEST),
                     Call("DepthFunc", GL_ALWAYS), Call("PolygonOffset", 0.0f, 0.0f)}));
    // The forcing lasts for one apply.
    renderer.ApplyRenderStates();
    EXPECT_EQ(gl.Take(), Calls{});

    // Only what changed goes out when nothing is forced.
    renderer.SetDepthFunc(CompareFunction::LessEqual);
    // Set twice before the apply, yet only one DepthFunc goes out: setters record the value and
    // ApplyRenderStates sends it.
    renderer.SetDepthFunc(CompareFunction::LessEqual);
    renderer.SetStencilFunc(CompareFunction::Equal, 1, 0xFF);
    renderer.ApplyRenderStates();
    // Always counted as "test off" for both depth and stencil, so moving to a real comparison
    // sends Enable before the function.
    EXPECT_EQ(gl.Take(), (Calls{Call("Enable", GL_STENCIL_TEST), Call("StencilFunc", GL_EQUAL, 1, 0xFF),
                                Call("Enable", GL_DEPTH_TEST), Call("DepthFunc", GL_LEQUAL)}));
}

TEST_F(RecordingDeviceTest, AStencilWriteMaskChangedWhileWritingReachesGLWhenWritingIsNextSwitchedOn) {
    renderer.SetStencilWrite(true);
    renderer.ApplyRenderStates();
    // Writing starts with a full mask.
    EXPECT_EQ(gl.Take(), Calls{Call("StencilMask", 0xFFFFFFFFu)});
    renderer.SetStencilWriteMask(0x0F);
    renderer.ApplyRenderStates();
    // While writing stays on, a new mask is kept but not sent. GL still has 0xFFFFFFFF here.
    EXPECT_EQ(gl.Take(), Calls{});
    renderer.SetStencilWrite(false);
    renderer.ApplyRenderStates();
    EXPECT_EQ(gl.Take(), Calls{Call("StencilMask", 0)});
    renderer.SetStencilWrite(true);
    renderer.ApplyRenderStates();
    // The stored 0x0F goes out when writing changes from off to on; switching it off in between
    // sent 0.
    EXPECT_EQ(gl.Take(), Calls{Call("StencilMask", 0x0F)});
}

TEST(VertexDescription, StrideAndOffsetsFollowTheElementTypes) {
    HWVertexDescription layout;
    layout.AddElement(VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3);
    layout.AddElement(VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2);
    layout.AddElement(VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4);
    // 3 floats, 2 floats and 4 bytes: 12 + 8 + 4 = 24. Each offset is the sum of the sizes before
    // it, hence 12 and 20.
    EXPECT_EQ(layout.Stride(), 24);
    EXPECT_EQ(layout.Elements()[1].mOffset, 12);
    EXPECT_EQ(layout.Elements()[2].mOffset, 20);
    // One bit per usage: 1 for position, 2 for the texture coordinate and 0x400 for the colour.
    EXPECT_EQ(layout.UsageMask(), 0x403u);

    HWVertexDescription other;
    other.AddElement(VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE, 3);  // bytes always take 4
    other.AddElement(VERTEX_USAGE_NORMAL, VERTEX_ELEMENT_SHORT, 3);
    other.AddElement(VERTEX_USAGE_TEXCOORD7, VERTEX_ELEMENT_INT, 2);  // no size
    other.AddElement(VERTEX_USAGE_TEXCOORD0, 9, 2);                   // outside the table: no size
    // 4 for the bytes, 3 * 2 = 6 for the shorts, and nothing for the two elements without a size.
    EXPECT_EQ(other.Stride(), 10);
}

TEST_F(RecordingDeviceTest, ADrawBindsTheStreamOnceAndNeverReadsPastTheBuffer) {
    SelectQuad();
    // The first draw sets everything up: buffer, arrays, pointers, program, then the draw.
    // Attribute indices are the usage numbers (0, 1, 10), and the pointers carry the stride of 24
    // and the offsets 0, 12 and 20.
    const Calls firstDraw = {Call("BindBuffer", GL_ARRAY_BUFFER, 1),
                             Call("EnableVertexAttribArray", 0),
                             Call("EnableVertexAttribArray", 1),
                             Call("EnableVertexAttribArray", 10),
                             Call("VertexAttribPointer", 0, 3, GL_FLOAT, GL_FALSE, 24, 0),
                             Call("VertexAttribPointer", 1, 2, GL_FLOAT, GL_FALSE, 24, 12),
                             Call("VertexAttribPointer", 10, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, 20),
                             Call("UseProgram", 7),
                             Call("DrawArrays", GL_TRIANGLE_STRIP, 0, 4)};
    // The buffer has 4 vertices and counts are cut to what is left after the first: from 1 there
    // are 3, and 10 asked for from 2 become 2. A start at or past the end, 4 or 9, draws nothing.
    struct Step {
        uint32_t first, count;  // count 0: the whole-buffer draw
        Calls calls;
    } steps[] = {
        {0, 0, firstDraw},
        {0, 0, {Call("DrawArrays", GL_TRIANGLE_STRIP, 0, 4)}},
        {1, 0, {Call("DrawArrays", GL_TRIANGLE_STRIP, 1, 3)}},
        {4, 0, {}},
        {9, 0, {}},
        {1, 2, {Call("DrawArrays", GL_TRIANGLE_STRIP, 1, 2)}},
        {2, 10, {Call("DrawArrays", GL_TRIANGLE_STRIP, 2, 2)}},
    };
    for (const Step& step : steps) {
        if (step.count == 0)
            renderer.Draw(step.first, PrimitiveType::TriangleStrip);
        else
            renderer.DrawTransformedRange(Matrix4::Identity, step.first, step.count, PrimitiveType::TriangleStrip);
        EXPECT_EQ(gl.Take(), step.calls) << step.first << "+" << step.count;
    }
    // Cutting a range short is silent; no assertion has fired up to this point.
    EXPECT_EQ(asserts.Count(), 0u);
    // An explicit count of 0 is different: it is reported, and nothing is drawn.
    renderer.DrawTransformedRange(Matrix4::Identity, 0, 0, PrimitiveType::TriangleStrip);
    EXPECT_TRUE(log.Contains("num_indices > 0"));
    EXPECT_EQ(gl.Take(), Calls{});

    // A bound index buffer is unbound once.
    renderer.GetRenderState().mBoundIndexBuffer = 3;
    renderer.Draw(0, PrimitiveType::TriangleList);
    EXPECT_EQ(gl.Take(),
              (Calls{Call("BindBuffer", GL_ELEMENT_ARRAY_BUFFER, 0), Call("DrawArrays", GL_TRIANGLES, 0, 4)}));

    // Every primitive reaches GL, points (whose GL value is 0) included; a type past the table
    // draws nothing.
    const std::pair<PrimitiveType, GLenum> primitives[] = {
        {PrimitiveType::Points, GL_POINTS},         {PrimitiveType::LineStrip, GL_LINE_STRIP},
        {PrimitiveType::LineLoop, GL_LINE_LOOP},    {PrimitiveType::LineList, GL_LINES},
        {PrimitiveType::TriangleFan, GL_TRIANGLE_FAN}};
    for (auto [type, mode] : primitives) {
        renderer.Draw(0, type);
        // The buffer and layout are already in place, so each type shows up as a single call with
        // its own GL mode.
        EXPECT_EQ(gl.Take(), Calls{Call("DrawArrays", mode, 0, 4)}) << static_cast<int>(type);
    }
    renderer.Draw(0, static_cast<PrimitiveType>(7));
    EXPECT_EQ(gl.Take(), Calls{});
}

TEST_F(RecordingDeviceTest, IndexedDrawsBindTheIndicesOnceAndNeverReadPastThem) {
    SelectQuad();
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    // Gets GL name 2, since the quad's vertex buffer took 1. Six 16-bit indices make the 12 bytes
    // in the expected upload.
    const ResourceHandle handle = renderer.CreateIndexBuffer(BufferUsage::Stream, 6, indices);
    EXPECT_EQ(gl.Take(), (Calls{Call("GenBuffers", 1, kPtr), Call("BindBuffer", GL_ELEMENT_ARRAY_BUFFER, 2),
                                Call("BufferData", GL_ELEMENT_ARRAY_BUFFER, 12, kPtr, GL_STREAM_DRAW),
                                Call("GetError")}));
    // Without a selected index buffer nothing is drawn.
    renderer.DrawIndexed(0, 6, PrimitiveType::TriangleList);
    EXPECT_EQ(gl.Take(), Calls{});
    renderer.SetIndexBuffer(handle);
    // The last argument of DrawElements is a byte offset, the first index times 2: 3 gives 6 and 4
    // gives 8. Counts are cut to the 6 indices, so 9 from index 4 become 2, and a start at 6 or a
    // count of 0 draws nothing.
    struct Step {
        uint32_t first, count;
        Calls calls;
    } steps[] = {
        {0, 6, {Call("DrawElements", GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, 0)}},
        {3, 3, {Call("DrawElements", GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, 6)}},
        {4, 9, {Call("DrawElements", GL_TRIANGLES, 2, GL_UNSIGNED_SHORT, 8)}},
        {6, 3, {}},
        {0, 0, {}},
    };
    // The first draw binds the stream and the indices; later ones only draw.
    renderer.DrawIndexed(0, 6, PrimitiveType::TriangleList);
    const Calls first = gl.Take();
    // Guards the two reads from the end of the list below.
    ASSERT_GE(first.size(), 2u);
    // The upload already bound this buffer, yet the draw binds it again: only binds made for
    // drawing count as the tracked state. The vertex stream's calls come before it.
    EXPECT_EQ(first[first.size() - 2], Call("BindBuffer", GL_ELEMENT_ARRAY_BUFFER, 2));
    EXPECT_EQ(first.back(), steps[0].calls[0]);
    for (const Step& step : steps) {
        renderer.DrawIndexed(step.first, step.count, PrimitiveType::TriangleList);
        EXPECT_EQ(gl.Take(), step.calls) << step.first << "+" << step.count;
    }
    // An array draw afterwards lets the indices go.
    renderer.Draw(0, PrimitiveType::TriangleList);
    EXPECT_EQ(gl.Take(),
              (Calls{Call("BindBuffer", GL_ELEMENT_ARRAY_BUFFER, 0), Call("DrawArrays", GL_TRIANGLES, 0, 4)}));
    renderer.ReleaseIndexBuffer(handle);
}

TEST_F(RecordingDeviceTest, LayoutsSwitchOnlyTheArraysThatChangeForTheEffectsMask) {
    SelectQuad();
    // Leaves the arrays for 0, 1 and 10 switched on, which is the starting point for the
    // differences below.
    renderer.Draw(0, PrimitiveType::TriangleList);
    gl.Clear();
    // An effect without the texture coordinate: its array goes, and it gets no pointer.
    renderer.SetEffect(AddEffect(8, 0x401));
    renderer.Draw(0, PrimitiveType::TriangleList);
    // The mask 0x401 lacks bit 1, so that array is switched off. The two remaining pointers are
    // sent again although their values are unchanged, because the effect's mask is different.
    EXPECT_EQ(gl.Take(),
              (Calls{Call("DisableVertexAttribArray", 1), Call("VertexAttribPointer", 0, 3, GL_FLOAT, GL_FALSE, 24, 0),
                     Call("VertexAttribPointer", 10, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, 20), Call("UseProgram", 8),
                     Call("DrawArrays", GL_TRIANGLES, 0, 4)}));
    // Back to an effect that reads it: switched on again although the layout did not change.
    renderer.SetEffect(AddEffect(9, 0x403));
    renderer.Draw(0, PrimitiveType::TriangleList);
    // Only the missing array is switched on; 0 and 10 stayed on. CountOf leaves the log as it is,
    // so Take on the next line still sees the calls.
    EXPECT_EQ(gl.CountOf("EnableVertexAttribArray"), 1u);
    EXPECT_EQ(gl.Take()[0], Call("EnableVertexAttribArray", 1));

    // Usages past DIFFUSE and bad element types get no pointer and stay off, with a report.
    auto* odd = new HWVertexDescription;
    // The stride becomes 12 + 4 + 0 = 16: the second element takes room even though it gets no
    // pointer, and the unknown type adds nothing.
    odd->AddElement(VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3);
    odd->AddElement(VERTEX_USAGE_SPECULAR, VERTEX_ELEMENT_UBYTE_NORMALISED, 4);
    odd->AddElement(VERTEX_USAGE_TEXCOORD0, 9, 2);
    renderer.SetVertexDescription(renderer.GetVertexDescriptionManager()->Add(odd));
    // The mask has bits 0 to 11 all set, so it is the layout and not the effect that keeps the
    // other arrays off.
    renderer.SetEffect(AddEffect(10, 0xFFF));
    renderer.Draw(0, PrimitiveType::TriangleList);
    EXPECT_EQ(gl.Take(), (Calls{Call("DisableVertexAttribArray", 1), Call("DisableVertexAttribArray", 10),
                                Call("VertexAttribPointer", 0, 3, GL_FLOAT, GL_FALSE, 16, 0), Call("UseProgram", 10),
                                Call("DrawArrays", GL_TRIANGLES, 0, 4)}));
    // One report for the usage past DIFFUSE and one for the bad element type.
    EXPECT_EQ(log.Count("Break at"), 2u);
}

TEST_F(RecordingDeviceTest, NothingIsDrawnWithoutABufferObjectALayoutOrAnEffect) {
    SelectQuad();
    // Kept so that the second draw lacks only its vertex buffer; otherwise the missing effect
    // would still be the reason for drawing nothing.
    const ResourceHandle effect = renderer.GetRenderState().mSelectedEffect;
    renderer.SetEffect(INVALID_RESOURCE_HANDLE);
    renderer.Draw(0, PrimitiveType::TriangleList);
    renderer.SetEffect(effect);
    renderer.SetVertexBuffer(INVALID_RESOURCE_HANDLE);
    renderer.Draw(0, PrimitiveType::TriangleList);
    EXPECT_EQ(gl.CountOf("DrawArrays"), 0u);
}

TEST_F(RecordingDeviceTest, BindRenderTargetAttachesOnceAndClearsByMode) {
    AddTexture({{1, 1}}, 39);  // handle 0 would read as "no target active"
    const ResourceHandle texture = AddTexture({{64, 32}}, 40);
    const ResourceHandle depth = renderer.CreateRenderBuffer(RENDER_BUFFER_DEPTH | RENDER_BUFFER_STENCIL, 64, 32);
    // The renderbuffer has GL name 1 and the framebuffer 2. Passing the same buffer twice makes it
    // both the depth and the stencil attachment.
    const ResourceHandle target = renderer.CreateRenderTarget(texture, depth, depth);
    gl.Clear();
    const std::string check = Call("CheckFramebufferStatus", GL_FRAMEBUFFER);
    renderer.BindRenderTarget(target, Renderer::CLEAR_NONE);
    // The first bind attaches colour, depth and stencil, checking the status after each one and
    // once more at the end. The viewport takes the texture's size.
    EXPECT_EQ(gl.Take(),
              (Calls{Call("BindFramebuffer", GL_FRAMEBUFFER, 2),
                     Call("FramebufferTexture2D", GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 40, 0), check,
                     Call("FramebufferRenderbuffer", GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 1), check,
                     Call("FramebufferRenderbuffer", GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 1), check,
                     check, Call("Viewport", 0, 0, 64, 32)}));
    // The active target is known by its texture's handle, not by the handle passed to
    // BindRenderTarget.
    EXPECT_EQ(renderer.GetActiveRenderTarget(), texture);

    // Binding again while it is active is reported and goes on.
    renderer.BindRenderTarget(target, Renderer::CLEAR_COLOUR);
    EXPECT_TRUE(log.Contains("mActiveFrameBuffer == 0"));
    // The attachments are not sent a second time; only the bind, one check and the viewport
    // remain. The clear uses the default colour, opaque black.
    EXPECT_EQ(gl.Take(), (Calls{Call("BindFramebuffer", GL_FRAMEBUFFER, 2), check, Call("Viewport", 0, 0, 64, 32),
                                Call("ClearColor", 0.0f, 0.0f, 0.0f, 1.0f), Call("Clear", GL_COLOR_BUFFER_BIT)}));
    renderer.UnbindRenderTarget();
    // The viewport goes back to the window size set in the fixture.
    EXPECT_EQ(gl.Take(), (Calls{Call("Viewport", 0, 0, 640, 480), Call("BindFramebuffer", GL_FRAMEBUFFER, 0)}));
    EXPECT_EQ(renderer.GetActiveRenderTarget(), 0u);

    renderer.BindRenderTarget(target, Renderer::CLEAR_DEPTH_STENCIL);
    // Both write masks are opened before the clear so that it takes effect. The attachments
    // survived the unbind and are not repeated.
    EXPECT_EQ(gl.Take(), (Calls{Call("BindFramebuffer", GL_FRAMEBUFFER, 2), check, Call("Viewport", 0, 0, 64, 32),
                                Call("StencilMask", 0xFFFFFFFFu), Call("DepthMask", GL_TRUE),
                                Call("Clear", GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)}));
    renderer.UnbindRenderTarget();
    gl.SetFramebufferStatus(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT);
    // An incomplete framebuffer is logged with its status code in hexadecimal, and the target can
    // still be unbound as usual.
    renderer.BindRenderTarget(target, Renderer::CLEAR_NONE);
    EXPECT_TRUE(log.Contains("framebuffer not complete (0x8cd7)"));
    renderer.UnbindRenderTarget();
    // The target goes first, as it still refers to the renderbuffer.
    renderer.ReleaseRenderTarget(target);
    renderer.GetRenderBufferManager()->Release(depth);
}

TEST_F(RecordingDeviceTest, RenderBufferStorageByFlags) {
    // Bit 0 asks for depth and bit 1 for stencil; 3 gets one packed format for both. With 0 the
    // buffer object is still created but receives no storage, and a report is logged.
    struct Case {
        uint32_t flags;
        Calls storage;
    } cases[] = {
        {3, {Call("RenderbufferStorage", GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, 32, 16)}},
        {1, {Call("RenderbufferStorage", GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 32, 16)}},
        {2, {Call("RenderbufferStorage", GL_RENDERBUFFER, GL_STENCIL_INDEX8, 32, 16)}},
        {0, {}},
    };
    for (const Case& c : cases) {
        const ResourceHandle buffer = renderer.CreateRenderBuffer(c.flags, 32, 16);
        Calls calls = gl.Take();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[1].rfind("BindRenderbuffer(", 0), 0u);
        // The first two calls create and bind the buffer whatever the flags are, so only the rest
        // is compared. The size assertion above keeps this range valid.
        EXPECT_EQ(Calls(calls.begin() + 2, calls.end()), c.storage) << "flags " << c.flags;
        RenderBuffer* record = renderer.GetRenderBufferManager()->GetResource(buffer);
        const int32_t id = record->mDeviceId;
        EXPECT_NE(id, -1);
        renderer.DeleteGLRenderbuffer(*record);
        // -1 marks a record without a GL object, and this is what turns the second delete into a
        // no-op.
        EXPECT_EQ(record->mDeviceId, -1);
        renderer.DeleteGLRenderbuffer(*record);  // once only
        EXPECT_EQ(gl.Take(), Calls{Call("DeleteRenderbuffers", 1, kPtr)});
        renderer.GetRenderBufferManager()->Release(buffer);
    }
    EXPECT_TRUE(log.Contains("Unexpected render buffer type"));
}

TEST_F(RecordingDeviceTest, BufferUploadsUseTheUsageAndReportAnUnknownOne) {
    const uint8_t data[8] = {};
    // 2 vertices of 4 bytes make the 8 bytes of the upload.
    renderer.CreateVertexBuffer(BufferUsage::Dynamic, 2, 4, data);
    EXPECT_EQ(gl.Take(), (Calls{Call("GenBuffers", 1, kPtr), Call("BindBuffer", GL_ARRAY_BUFFER, 1),
                                Call("BufferData", GL_ARRAY_BUFFER, 8, kPtr, GL_DYNAMIC_DRAW), Call("GetError")}));
    renderer.CreateVertexBuffer(static_cast<BufferUsage>(11), 2, 4, data);
    // A usage outside the table is reported but the upload still goes out, with GL_INVALID_VALUE
    // in the usage argument. Index 2 is the BufferData call, after GenBuffers and BindBuffer.
    EXPECT_EQ(gl.Calls()[2], Call("BufferData", GL_ARRAY_BUFFER, 8, kPtr, GL_INVALID_VALUE));
    EXPECT_TRUE(log.Contains("Break at"));
}

TEST_F(RecordingDeviceTest, StartUpLogsTheDeviceAndRefusesTooFewTextureUnits) {
    EXPECT_TRUE(renderer.Initialize());
    EXPECT_TRUE(log.Contains("GL_RENDERER: recording"));
    EXPECT_TRUE(log.Contains("OpenGL extensions (3, 3):"));
    EXPECT_TRUE(log.Contains("GL_MAX_VIEWPORT_DIMS = 8, 8"));
    // The query for compressed formats is the last call of a successful start.
    EXPECT_EQ(gl.Calls().back(), Call("GetIntegerv", GL_NUM_COMPRESSED_TEXTURE_FORMATS, kPtr));

    log.Clear();
    // With 4 texture image units Initialize returns false, but the limit is still logged, so the
    // log shows why.
    gl.SetInteger(GL_MAX_TEXTURE_IMAGE_UNITS, 4);
    EXPECT_FALSE(renderer.Initialize());
    EXPECT_TRUE(log.Contains("GL_MAX_TEXTURE_IMAGE_UNITS = 4"));
}

// A streamed texture uploads one small level (a file of one level: that level); a level larger
// than the device's largest texture is refused before anything is uploaded.
TEST_F(RecordingDeviceTest, StreamedTexturesUploadOneLevelAndTooLargeOnesAreRefused) {
    // Set before Initialize, so that the limit is in place when the renderer starts.
    gl.SetInteger(GL_MAX_TEXTURE_SIZE, 16);
    EXPECT_TRUE(renderer.Initialize());
    // With three levels of 8, 4 and 2, streaming uploads the 4x4 one as GL level 0. Without
    // streaming each level goes to its own index. A side of 32 exceeds the limit of 16, so no
    // upload happens and no texture is returned.
    struct Case {
        uint16_t side;
        uint32_t mips;
        bool stream;
        Calls uploads;
    } cases[] = {
        {8, 3, true, {Call("TexImage2D", GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, kPtr)}},
        {8, 1, true, {Call("TexImage2D", GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, kPtr)}},
        {8, 2, false,
         {Call("TexImage2D", GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, kPtr),
          Call("TexImage2D", GL_TEXTURE_2D, 1, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, kPtr)}},
        {32, 1, false, {}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = animarchive::EncodeRgbaTexture(c.side, c.side, 0xFF0000FFu, c.mips);
        gl.Clear();
        // Cleared for each case, so the check after the loop sees only the last one, the refused
        // 32x32 texture.
        log.Clear();
        // The caller owns the returned texture, and a refusal gives null.
        std::unique_ptr<HWTexture> texture(MakeTextureFromFile(&renderer, bytes.data(), bytes.size(), "t", c.stream));
        Calls uploads;
        // Loading makes other calls too; only the uploads are compared.
        for (const std::string& call : gl.Calls())
            if (call.rfind("TexImage2D(", 0) == 0) uploads.push_back(call);
        EXPECT_EQ(uploads, c.uploads) << c.side << "/" << c.mips;
        EXPECT_EQ(texture != nullptr, !c.uploads.empty()) << c.side;
        if (texture) {
            // Low resolution means that larger levels were left out. A streamed file with a single
            // level is already complete, so it is not marked.
            EXPECT_EQ(texture->IsLowResolution(), c.stream && c.mips > 1);
        }
    }
    EXPECT_TRUE(log.Contains("ERROR: t is 32x32, larger than the device's largest texture (16)"));
}

}  // namespace
