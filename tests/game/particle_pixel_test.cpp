// Particles drawn for real on an off-screen EGL context (Mesa's llvmpipe) with the data folder's
// particle effect: three particles of one emitter at different ages show the colours of a
// four-key colour envelope at those ages. The view is the identity: x and y from -1 to 1 fill
// the 64 x 64 surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "particles_fixture.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/effectmanager.h"
#include "support/gl/egl_pbuffer.h"
#include "systemlib/fileutil.h"

namespace componenttest {
namespace {

// The test sends particles through the whole path, from Lua script to emitter, render job and GL
// draw, and reads the surface back to check their colours. SetUp prepares the context, renderer,
// effect and texture, registers the components with the server and opens a frame. The test then
// builds the emitter, executes its single job by hand and reads the pixels while that frame is
// still open. TearDown closes the frame before it takes anything apart.
constexpr int kSize = 64;

// Fixture that joins the script server with a real GL renderer. Member order matters: the context
// is declared before the renderer, so it exists first and is destroyed after it.
class ParticlePixelTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        // Checked first, since nothing below can work without a GL context.
        ASSERT_EQ(context.Error(), "");
        std::vector<uint8_t> bytes;
        const std::string shipped = std::string(GLR_TEST_DATA_DIR) + "/../../data/shaders/particle.qsh";
        ASSERT_TRUE(FileUtil::ReadWholeFile(shipped, bytes)) << shipped;
        // The effect is copied into the test's own data folder, where the renderer and the script
        // find it under the same name.
        WriteData("shaders/particle.qsh", std::string(bytes.begin(), bytes.end()));
        renderer.mWindowWidth = renderer.mWindowHeight = kSize;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ASSERT_TRUE(renderer.Initialize());
        effect = renderer.GetEffectManager()->Load("shaders/particle.qsh", true, false);
        ASSERT_NE(effect, INVALID_RESOURCE_HANDLE);
        // A plain white texture leaves the particle's colour unchanged, so the pixels show the
        // envelope's value directly.
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        auto* texture = new HWTexture(&renderer, 4, 4, PixelFormat::RGBA, TextureType::D2, 0);
        ASSERT_TRUE(renderer.InitializeTexture(texture, static_cast<uint32_t>(white.size()), white.data(), false));
        // Registered by name, so the script can ask for fx/white.tex although no such file is
        // written.
        this->texture = renderer.GetTextureManager()->AddNamed(texture, "fx/white.tex", nullptr);

        CreateFrameScratchArena();
        server.game.SetRenderer(&renderer);
        // Pools of one are enough: the test adds a single emitter and a single envelope manager.
        server.manager().GetFactory().RegisterPool<ParticleEmitterComponent>(1);
        server.manager().GetFactory().RegisterPool<EnvelopeComponent>(1);
        LuaBinder<ParticleEmitterLuaProxy>::RegisterComponentProxy(server.L());
        LuaBinder<EnvelopeManagerLuaProxy>::RegisterComponentProxy(server.L());
        renderer.BeginFrame();
        // Opaque black, the value expected wherever no particle is drawn.
        renderer.SetClearColour(0xFF000000u);
        renderer.ClearAll();
        renderer.SetCullMode(CullMode::None);
    }
    // The frame ends first, then the scratch arena is reset and the base fixture torn down. The
    // texture and effect handles are released last.
    void TearDown() override {
        renderer.EndFrame();
        if (GetFrameScratchArena()) GetFrameScratchArena()->Reset();
        SidesTest::TearDown();
        renderer.GetTextureManager()->ReleaseTexture(texture);
        renderer.GetEffectManager()->Release(effect);
    }
    void Run(const std::string& code) { server.Run(code); }

    testsupport::EGLPbuffer context{kSize, kSize};
    GameRenderer renderer{std::make_unique<GLES2RenderDevice>()};
    ResourceHandle effect = INVALID_RESOURCE_HANDLE;
    ResourceHandle texture = INVALID_RESOURCE_HANDLE;
};

TEST_F(ParticlePixelTest, ThreeParticlesShowTheEnvelopesColoursAtTheirAges) {
    Entity* e = server.Make(false);
    e->SetCanSleep(false);
    server.InstallScriptTable(e, "E");
    // A 4-pixel texture at scale 15 is 0.4 units wide: a fifth of the surface.
    Run(R"(E.entity:AddEnvelopeManager()
        E.EnvelopeManager:AddColourEnvelope("rgbw", { { 0, { 1, 0, 0, 1 } }, { 1 / 3, { 0, 1, 0, 1 } },
                                                        { 2 / 3, { 0, 0, 1, 1 } }, { 1, { 1, 1, 1, 1 } } })
        E.EnvelopeManager:AddVector2Envelope("big", { { 0, { 15, 15 } } })
        P = E.entity:AddParticleEmitter()
        P:SetMaxLifetime(3) P:SetBlendMode(0)
        P:SetRenderResources("fx/white.tex", "shaders/particle.qsh")
        P:SetColourEnvelope("rgbw") P:SetScaleEnvelope("big"))");
    // Called only after the script has added and set up both components.
    e->CallPrefabConstructionComplete();
    // FastForward ages the particles already present: the first gets 1 + 1 = 2 seconds, the second
    // 1 and the last none. Over a lifetime of 3 these are 2/3, 1/3 and 0, exactly on envelope
    // keys, so no blended colour has to be worked out.
    Run("P:AddParticle(3, -0.6, 0, 0, 0, 0, 0) P:FastForward(1)"
        "P:AddParticle(3, 0, 0, 0, 0, 0, 0) P:FastForward(1)"
        "P:AddParticle(3, 0.6, 0, 0, 0, 0, 0)");

    std::vector<RenderJob*> jobs;
    e->GetComponent<ParticleEmitterComponent>()->GetNode()->CacheRenderJob(Matrix4::Identity, jobs);
    ASSERT_EQ(jobs.size(), 1u);
    jobs[0]->Execute(renderer, ViewData{}, nullptr);
    // The destructor is called directly because the job is not deleted here; its storage is not
    // this test's to free.
    jobs[0]->~RenderJob();

    std::vector<uint8_t> pixels(kSize * kSize * 4);
    gGL.ReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    auto at = [&](float x, float y) {
        // Maps -1..1 to 0..63: x = -0.6 gives 12.8, so column 12. A coordinate of exactly 1 would
        // give 64, past the end. Row 0 is the bottom, as ReadPixels returns it.
        const int column = static_cast<int>((x + 1.0f) / 2.0f * kSize),
                  row = static_cast<int>((y + 1.0f) / 2.0f * kSize);
        const uint8_t* p = &pixels[(row * kSize + column) * 4];
        // Packs red, green and blue as 0xRRGGBB and drops alpha.
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(-0.6f, 0.0f), 0x0000FFu);  // age 2 of 3: the third key, blue
    EXPECT_EQ(at(0.0f, 0.0f), 0x00FF00u);   // age 1 of 3: green
    EXPECT_EQ(at(0.6f, 0.0f), 0xFF0000u);   // newborn: red
    // The quads are 0.4 wide, so the left one ends at -0.4 and the middle one starts at -0.2; -0.3
    // lies in the gap.
    EXPECT_EQ(at(-0.3f, 0.0f), 0x000000u);  // between the quads: the background
    EXPECT_EQ(at(0.0f, 0.5f), 0x000000u);
}

}  // namespace
}  // namespace componenttest
