// The renderer over the null device of the dedicated server: which operations keep their
// bookkeeping, which do nothing, which answer INVALID_RESOURCE_HANDLE, and that no command ever
// runs.
#include <gtest/gtest.h>

#include "mathlib/matrix.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/shaderconstantset.h"
#include "renderlib/texturemanager.h"
#include "support/file_layer_fixture.h"
#include "support/test_support.h"
#include "systemlib/orvufile.h"

namespace {

// Counts calls to Initialize, so a count of 0 shows that the command queued for it never ran.
class CountingEffect : public HWEffect {
public:
    bool Initialize() override {
        ++initialised;
        return true;
    }
    int initialised = 0;
};

class NullRendererTest : public testing::Test {
protected:
    NullRendererTest() : renderer(std::make_unique<NullRenderDevice>()) {
        // The managers are created before Initialize, and the tests below reach them through the
        // renderer.
        renderer.CreateResourceManagers();
        renderer.Initialize();
    }
    RenderState& State() { return renderer.GetRenderState(); }

    // Declared before the renderer, so it also catches what the renderer writes while it is built
    // and destroyed.
    testsupport::LogCapture log;
    Renderer renderer;
};

TEST_F(NullRendererTest, IsNeverTheRenderThreadAndInitialisesAsIfEverythingWereApplied) {
    EXPECT_FALSE(renderer.IsRenderThread());
    EXPECT_TRUE(State().mColourWriteApplied);
    EXPECT_TRUE(State().mStencilWriteApplied);
    // The flag on an applied group is raised by initialisation, by ClearAll and by the start of a
    // frame, and ApplyRenderStates takes it down.
    EXPECT_TRUE(State().mAppliedDepth.mFlag);
    EXPECT_TRUE(State().mAppliedStencil.mOperationsFlag && State().mAppliedStencil.mFunctionFlag &&
                State().mAppliedStencil.mWriteMaskFlag);
    EXPECT_TRUE(log.Lines().empty());  // no device information
}

TEST_F(NullRendererTest, SetTextureRecordsAHandleAndIgnoresNone) {
    renderer.SetTexture(2, 7);
    EXPECT_EQ(State().mTextures[2], 7u);
    // An invalid handle does not unbind: stage 2 keeps texture 7.
    renderer.SetTexture(2, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(State().mTextures[2], 7u);
    renderer.SetTexture(2, 7);
    EXPECT_EQ(State().mTextures[2], 7u);
    EXPECT_EQ(State().mActiveStage, 0);                          // stages are not tracked
    renderer.SetTexture(RenderState::MaxNumTextureSamplers, 7);  // no such stage: nothing
}

TEST_F(NullRendererTest, StateThatOnlyTheDeviceWouldKeepIsNotRecorded) {
    // A full copy taken before the calls, so the comparison does not depend on which defaults the
    // state starts with.
    const RenderState before = State();
    renderer.SetBlendMode(BlendMode::Additive);
    renderer.SetCullMode(CullMode::None);
    renderer.EnableScissor(1, 2, 3, 4);
    renderer.DisableScissor();
    renderer.SetTextureAddressMode(0, TextureAddressMode::Repeat);
    renderer.SetTextureFilter(0, TextureFilter::Nearest, TextureFilter::Nearest, MipFilter::Linear);
    renderer.BindRenderTarget(0, Renderer::CLEAR_ALL);
    EXPECT_EQ(State().mBlendMode, before.mBlendMode);
    EXPECT_EQ(State().mCullMode, before.mCullMode);
    EXPECT_EQ(renderer.GetActiveRenderTarget(), 0u);
}

TEST_F(NullRendererTest, ClearThenApplyCopiesThePendingDepthAndStencilGroups) {
    // Takes down the flags that initialisation raised, so that the raised flag checked after
    // ClearAll can only come from ClearAll.
    renderer.ApplyRenderStates();
    renderer.SetDepthFunc(CompareFunction::Less);
    renderer.SetDepthWrite(true);
    renderer.SetDepthBias(0.5f);
    renderer.SetStencilFunc(CompareFunction::Equal, 3, 0xF0);
    renderer.SetStencilOp(StencilOperation::Zero, StencilOperation::Replace, StencilOperation::Invert);
    renderer.SetColourWrite(false);
    renderer.SetStencilWrite(true);
    // ClearAll raises the applied flags but copies nothing; the pending values move over with the
    // ApplyRenderStates that follows.
    renderer.ClearAll();
    EXPECT_TRUE(State().mAppliedDepth.mFlag);
    renderer.ApplyRenderStates();

    EXPECT_FALSE(State().mColourWriteApplied);
    EXPECT_TRUE(State().mStencilWriteApplied);
    EXPECT_EQ(State().mAppliedDepth.mFunction, CompareFunction::Less);
    EXPECT_TRUE(State().mAppliedDepth.mWrite);
    EXPECT_EQ(State().mAppliedDepth.mBias, 0.5f);
    // After the copy both sides are marked as done, so neither group counts as changed until the
    // next setter, clear or frame start.
    EXPECT_FALSE(State().mAppliedDepth.mFlag);
    EXPECT_FALSE(State().mPendingDepth.mFlag);
    EXPECT_EQ(State().mAppliedStencil.mFunction, CompareFunction::Equal);
    EXPECT_EQ(State().mAppliedStencil.mReference, 3);
    EXPECT_EQ(State().mAppliedStencil.mCompareMask, 0xF0u);
    EXPECT_EQ(State().mAppliedStencil.mPass, StencilOperation::Invert);
    StencilOperation fail, depthFail, pass;
    // The out parameters come in the order SetStencilOp takes them: stencil fail, depth fail,
    // pass.
    renderer.GetStencilOp(fail, depthFail, pass);
    EXPECT_EQ(fail, StencilOperation::Zero);
    EXPECT_EQ(depthFail, StencilOperation::Replace);
}

TEST_F(NullRendererTest, DrawsOnlyApplyTheStateAndPushNoConstant) {
    ShaderConstantSet& constants = *renderer.GetShaderConstants();
    // Both counters are read before the draws. A draw that pushed its world matrix would move the
    // push counter and use up float space.
    const uint32_t counter = renderer.GetPushCounter();
    const uint32_t used = constants.GetFreeFloatIndex();
    // Neither handle belongs to a resource. The draws must get by without looking them up, and the
    // vertex buffer must not be recorded as bound.
    renderer.SetVertexBuffer(3);
    renderer.SetEffect(4);
    renderer.SetDepthFunc(CompareFunction::Greater);
    Matrix4 world;
    world.MakeTranslationXYZ(1, 2, 3);
    renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
    renderer.DrawTransformedRange(world, 0, 3, PrimitiveType::TriangleList);
    renderer.Draw(0, PrimitiveType::TriangleStrip);
    EXPECT_EQ(renderer.GetPushCounter(), counter);
    EXPECT_EQ(constants.GetFreeFloatIndex(), used);
    // The draws still apply the pending state, so the depth function set above arrives without a
    // call to ApplyRenderStates.
    EXPECT_EQ(State().mAppliedDepth.mFunction, CompareFunction::Greater);
    EXPECT_EQ(State().mBoundVertexBuffer, INVALID_RESOURCE_HANDLE);
}

TEST_F(NullRendererTest, CreationsAnswerAsADeviceWithoutObjects) {
    // Two vertices of 12 bytes each, the size passed to CreateVertexBuffer below.
    uint8_t vertices[24] = {};
    EXPECT_EQ(renderer.CreateVertexBuffer(BufferUsage::Static, 2, 12, vertices), INVALID_RESOURCE_HANDLE);
    // The refusal leaves no half-made record behind: the first slot is still empty.
    EXPECT_EQ(renderer.GetVertexBufferManager()->GetResource(0), nullptr);
    EXPECT_EQ(renderer.CreateTextureFromMemory(sizeof vertices, vertices, "fonts/body.tex", nullptr),
              INVALID_RESOURCE_HANDLE);

    // Render targets and render buffers get their records; their device work never happens.
    const ResourceHandle buffer = renderer.CreateRenderBuffer(RENDER_BUFFER_DEPTH | RENDER_BUFFER_STENCIL, 64, 32);
    ASSERT_NE(buffer, INVALID_RESOURCE_HANDLE);
    // -1 is the id of a render buffer that has no device object; a render target without one has
    // framebuffer 0 instead.
    EXPECT_EQ(renderer.GetRenderBufferManager()->GetResource(buffer)->mDeviceId, -1);
    // Texture handle 5 names nothing. It is stored as given, without a lookup, and one buffer
    // serves for both depth and stencil.
    const ResourceHandle target = renderer.CreateRenderTarget(5, buffer, buffer);
    ASSERT_NE(target, INVALID_RESOURCE_HANDLE);
    RenderTarget* record = renderer.GetRenderTargetManager()->GetResource(target);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mTexture, 5u);
    EXPECT_EQ(record->mFramebuffer, 0u);

    // Never handed to the texture manager, so the test owns it and deletes it at the end.
    auto* empty = new HWTexture(&renderer, 16, 16, PixelFormat::RGBA, TextureType::D2, 0);
    // Success here means only that the request was taken; the device name checked after the frame
    // start is still 0.
    EXPECT_TRUE(renderer.InitializeTexture(empty, 0, nullptr, false));
    uint8_t pixels[4] = {};
    EXPECT_TRUE(renderer.LockUpdateTexture(empty, sizeof pixels, pixels));
    CountingEffect effect;
    renderer.InitializeEffect(&effect);
    EXPECT_EQ(renderer.GetCommandQueue().GetWriteCount(), 0u);  // every command was destroyed unrun

    // A frame start is where a client runs its queued commands. Checking the effect and the
    // texture after it shows that none were held back until then.
    EXPECT_TRUE(renderer.BeginFrame());
    EXPECT_EQ(effect.initialised, 0);
    EXPECT_EQ(empty->mDeviceName, 0u);
    EXPECT_FALSE(log.Contains("Error processing render buffer command"));
    renderer.EndFrame();

    // Render targets go through the frame-delayed release: the record survives the first frame end
    // and is gone after the second.
    renderer.ReleaseRenderTarget(target);
    renderer.EndFrame();
    EXPECT_NE(renderer.GetRenderTargetManager()->GetResource(target), nullptr);
    renderer.EndFrame();
    EXPECT_EQ(renderer.GetRenderTargetManager()->GetResource(target), nullptr);
    renderer.GetRenderBufferManager()->Release(buffer);
    delete empty;
}

TEST_F(NullRendererTest, FrameStartClearsTheActiveTargetAndRunsNoCommand) {
    renderer.SetActiveRenderTarget(9);
    renderer.SetTexture(0, 4);
    // Takes the applied flag down, so that finding it raised after BeginFrame shows that the frame
    // start did it.
    renderer.ApplyRenderStates();
    EXPECT_FALSE(State().mAppliedDepth.mFlag);
    EXPECT_TRUE(renderer.BeginFrame());
    EXPECT_EQ(renderer.GetActiveRenderTarget(), 0u);
    EXPECT_TRUE(State().mAppliedDepth.mFlag);
    // Unlike SetTexture with an invalid handle, the frame start does empty the texture stages.
    EXPECT_EQ(State().mTextures[0], INVALID_RESOURCE_HANDLE);
    renderer.EndFrame();
    // Set again outside a frame, to show that UnbindRenderTarget clears the target without help
    // from BeginFrame.
    renderer.SetActiveRenderTarget(9);
    renderer.UnbindRenderTarget();
    EXPECT_EQ(renderer.GetActiveRenderTarget(), 0u);
}

// Frame-end callbacks that change the list while it runs: each registered one runs once per frame
// end, one removed before its turn never runs, and one added runs from the next frame end on.
TEST_F(NullRendererTest, EachFrameCallbackRunsOncePerFrameWhateverTheOthersRemoveOrAdd) {
    // The renderer takes plain function pointers with a context pointer, so each callback is a
    // static function that finds its object through self. Removal names the same pair of function
    // and context that was added.
    struct Callbacks {
        Renderer* renderer;
        std::vector<int> calls;
        static void First(void* self) { static_cast<Callbacks*>(self)->Call(1); }
        static void Second(void* self) { static_cast<Callbacks*>(self)->Call(2); }
        static void Third(void* self) { static_cast<Callbacks*>(self)->Call(3); }
        static void Fourth(void* self) { static_cast<Callbacks*>(self)->Call(4); }
        void Call(int which) {
            calls.push_back(which);
            // The second takes itself and the first out (as a manager torn down during a release
            // would) and brings in the fourth.
            if (which != 2) return;
            renderer->RemoveFrameCallback(&First, this);
            renderer->RemoveFrameCallback(&Second, this);
            renderer->AddFrameCallback(&Fourth, this);
        }
    } callbacks{&renderer, {}};
    // No resource managers are created for this one, so none of them adds its own frame callback
    // to the list under test.
    Renderer bare(std::make_unique<NullRenderDevice>());
    callbacks.renderer = &bare;
    bare.AddFrameCallback(&Callbacks::First, &callbacks);
    bare.AddFrameCallback(&Callbacks::Second, &callbacks);
    bare.AddFrameCallback(&Callbacks::Third, &callbacks);
    bare.EndFrame();
    // After Second has run, the list is Third, Fourth. A walk that simply went on to index 2 would
    // miss Third, which has moved to index 0, while a walk over the live list could run Fourth a
    // frame early.
    EXPECT_EQ(callbacks.calls, (std::vector<int>{1, 2, 3}));
    callbacks.calls.clear();
    bare.EndFrame();
    // First and Second are gone for good, and Fourth now takes its turn after Third, in the order
    // of registration.
    EXPECT_EQ(callbacks.calls, (std::vector<int>{3, 4}));

    // A callback that removes one not yet run: that one is skipped this frame.
    struct Remover {
        // Remove is registered first and so runs first. By the time the walk reaches Count it is
        // no longer registered, and a walk over a copy of the list would have to notice that.
        Renderer* renderer;
        int runs = 0;
        static void Remove(void* self) {
            auto* r = static_cast<Remover*>(self);
            r->renderer->RemoveFrameCallback(&Count, self);
        }
        static void Count(void* self) { ++static_cast<Remover*>(self)->runs; }
    } remover{&bare};
    bare.AddFrameCallback(&Remover::Remove, &remover);
    bare.AddFrameCallback(&Remover::Count, &remover);
    bare.EndFrame();
    EXPECT_EQ(remover.runs, 0);
}

// Textures and effects of the dedicated server, with a data folder holding the files the client
// would load.
class NullTexturesAndEffectsTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        // The file really exists, so a refused texture load further down comes from the device and
        // not from a missing file.
        WriteData("images/bloom.tex", "QTEX....");
        WriteData("shaders/debug_line.qsh", "effect bytes");
        renderer.CreateResourceManagers();
        // Drops what the setup wrote, so that a test can expect an empty log.
        log.Clear();
    }

    GameRenderer renderer{std::make_unique<NullRenderDevice>()};
};

TEST_F(NullTexturesAndEffectsTest, TextureFilesAreNeverLoaded) {
    TextureManager& textures = *renderer.GetTextureManager();
    EXPECT_EQ(textures.LoadTexture("images/bloom.tex"), INVALID_RESOURCE_HANDLE);
    // The name must not be registered either, or a later lookup would find a handle without a
    // texture.
    EXPECT_EQ(textures.FindHandle(HashStringNoCase("images/bloom.tex")), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(textures.GetTexture(0), nullptr);
    EXPECT_EQ(textures.GetTexture(INVALID_RESOURCE_HANDLE), nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(NullTexturesAndEffectsTest, AnEmptyRenderTargetTextureCarriesTheServerPlatformAndNoData) {
    auto* texture = new HWTexture(&renderer, 256, 128, PixelFormat::RGBA, TextureType::D2, 0);
    // The low four bits of the header word hold the platform.
    EXPECT_EQ(texture->HeaderWord() & 0xF, 6u);
    EXPECT_EQ((texture->HeaderWord() >> 13) & 0x1F, 1u);
    EXPECT_EQ(texture->Format(), PixelFormat::RGBA);
    ASSERT_EQ(texture->Mips().size(), 1u);
    EXPECT_EQ(texture->Mips()[0].mWidth, 256);
    EXPECT_EQ(texture->Mips()[0].mHeight, 128);
    // The single mip level records its dimensions, but there are no pixel bytes behind it.
    EXPECT_EQ(texture->Mips()[0].mDataSize, 0u);
    EXPECT_TRUE(renderer.InitializeTexture(texture, 0, nullptr, false));

    TextureManager& textures = *renderer.GetTextureManager();
    // From here the manager holds the texture. The test does not delete it and gives it back with
    // ReleaseTexture.
    const ResourceHandle handle = textures.AddTexture(texture);
    ASSERT_NE(handle, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(textures.GetTexture(handle), texture);
    textures.ReleaseTexture(handle);
}

TEST_F(NullTexturesAndEffectsTest, EffectsAreRawFilesLoadedOnceAndAMissingOneIsNoError) {
    EffectManager& effects = *renderer.GetEffectManager();
    const ResourceHandle line = effects.Load("shaders/debug_line.qsh", true, true);
    ASSERT_NE(line, INVALID_RESOURCE_HANDLE);
    // The second load finds the name and adds a reference; the single log line below shows that
    // the file was read once.
    EXPECT_EQ(effects.Load("shaders/debug_line.qsh", true, true), line);
    HWEffect* effect = effects.GetResource(line);
    // The bytes are kept exactly as in the file, so any content will do for an effect here.
    EXPECT_EQ(std::string(effect->GetRawData().begin(), effect->GetRawData().end()), "effect bytes");
    EXPECT_EQ(log.Count("QFX Resource shaders/debug_line.qsh loaded"), 1u);

    log.Clear();
    const ResourceHandle missing = effects.Load("shaders/missing.qsh", true, true);
    // A missing effect still gets a handle and a record with no data, so callers on the server
    // need no special case. The log must stay silent about it.
    EXPECT_NE(missing, INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(effects.GetResource(missing)->GetRawData().empty());
    EXPECT_EQ(log.Count("Missing Shader"), 0u);
    EXPECT_EQ(log.Count("Error loading"), 0u);
    // Two releases for the two loads of the same name; each successful Load needs its own Release.
    effects.Release(line);
    effects.Release(line);
    effects.Release(missing);
}

}  // namespace
