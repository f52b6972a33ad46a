// RurIze camera, rendering and fonts: each call reaches the camera, the simulation or the
// renderer stand-in, whose state the tests read back.
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>

#include "animlib/animmanager.h"
#include "game/render/scene.h"
#include "game/script_fixture.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/texturemanager.h"
#include "renderlib/windowmanager.h"
#include "support/font_builder.h"
#include "simlib/cameracontroller.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/orvufile.h"
#include "util/hashedstring.h"

namespace {

// Drives RurIze's camera, lighting, font and texture calls from Lua, then reads the results back
// from the C++ objects they should have changed. The simulation here keeps the debug camera's
// target and rotation, while the ordinary camera calls end in the camera of a CameraController.
// The fixture wires the window, renderer, animation manager and scene into the game and
// simulation, and makes a temporary data folder the working directory. Its teardown order matters,
// because the simulation belongs to the base fixture and would otherwise outlive the objects it
// was given.
class CameraHookSimulation : public scripttest::ScriptSimulation {
public:
    using ScriptSimulation::ScriptSimulation;
    void SetDebugCameraTarget(const Vector3& target) override { debugTarget = target; }
    void SetDebugCameraRotation(float degrees) override { debugRotation = degrees; }
    Vector3 debugTarget;
    float debugRotation = 0.0f;
};

class RurIzeRenderTest : public scripttest::ScriptFixture {
protected:
    RurIzeRenderTest() {
        renderer.CreateResourceManagers();
        // Replaces the base fixture's simulation. The new one has a fresh Lua state, so the
        // prelude has to be run in it again before the test scripts.
        sim = std::make_unique<CameraHookSimulation>(&game);
        sim->CreateLuaState();
        EXPECT_EQ(Run(scripttest::kPrelude), "");
        // With 800 by 600, the middle of the window is (400, 300), the value the screen position
        // test expects.
        window.mClientWidth = 800;
        window.mClientHeight = 600;
        game.SetWindowManager(&window);
        game.SetRenderer(&renderer);
        renderer.SetAtlasManager(game.GetAtlasManager());
        game.SetAnimManager(&anims);
        sim->SetScene(&scene);
        sim->SetCameraController(new CameraController(sim.get()));

        // Data files in a temporary data folder, mounted as the game mounts its own.
        char cwd[PATH_MAX];
        EXPECT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        // The same archive is later loaded under two font names, to show what they share.
        root.Write("data/fonts/body.zip", testfont::Archive(testfont::BoxFont()));
        root.Write("data/fx/erosion.tex", "0123456789");
        // From here on relative names such as fonts/body.zip, and the texture report the script
        // writes, resolve inside the data folder.
        EXPECT_EQ(::chdir(root.Sub("data").c_str()), 0);
        EXPECT_TRUE(OrvuFile::Initialize(OrvuFile::Settings{}));
        OrvuFile::Mount(new WorkshopFileSystem, "DEV", false);
    }
    ~RurIzeRenderTest() override {
        // The scene, window and renderer are members of this class and go before the base's
        // members do, so the simulation that refers to them must end first.
        sim.reset();
        OrvuFile::Shutdown();
        // The working directory has to leave the temporary folder before root is destroyed.
        EXPECT_EQ(::chdir(oldCwd.c_str()), 0);
    }
    CameraHookSimulation& Sim() { return static_cast<CameraHookSimulation&>(*sim); }
    Camera& ControlledCamera() { return *sim->GetCameraController()->GetCamera(); }

    testsupport::TempDir root;
    std::string oldCwd;
    WindowManager window;
    GameRenderer renderer;
    // Takes the renderer's address, so it is declared after it and is destroyed before it.
    AnimManager anims{&renderer};
    Scene scene;
};

// The expected numbers follow from the geometry. Direction (3, -8, 4) without its height is (3,
// 4), of length 5, which gives 0.6 and 0.8. From 10 units up, looking down at 45 degrees, the ray
// meets the ground 10 units ahead. ProjectScreenPos takes (640, 360) as the middle of the view
// although the window is 800 by 600, whereas GetScreenPos answers in window pixels. A level view
// never meets the ground, and the call then returns no values at all.
TEST_F(RurIzeRenderTest, CameraAndScreen) {
    EXPECT_EQ(Run(R"(
        RurIze:SetCameraPos(1, 2, 3) RurIze:SetCameraUp(0, 0, 1) RurIze:SetCameraFOV(60)
        RurIze:SetCameraDir(0, 0, 1)
        RurIze:SetDebugCameraTarget(4, 5, 6) RurIze:SetDebugCameraRotation(45)
    )"),
              "");
    EXPECT_EQ(ControlledCamera().GetPosition(), Vector3(1, 2, 3));
    EXPECT_EQ(ControlledCamera().GetUp(), Vector3(0, 0, 1));
    EXPECT_EQ(ControlledCamera().GetFOV(), 60.0f);
    EXPECT_EQ(Sim().debugTarget, Vector3(4, 5, 6));
    EXPECT_EQ(Sim().debugRotation, 45.0f);

    // A point straight ahead is the middle of the window; the view runs along the ground.
    EXPECT_EQ(Run(R"(
        RurIze:SetCameraUp(0, 1, 0) RurIze:SetCameraPos(0, 0, -10)
        local x, y = RurIze:GetScreenPos(0, 0, 5)
        eq(x, 400, "x") eq(y, 300, "y")
        eq(select("#", RurIze:ProjectScreenPos(640, 360)), 0, "no ground ahead")
        local dx, dy, dz = RurIze:GetGroundViewDirection()
        eq(dx, 0, "dx") eq(dy, 0, "dy") eq(dz, 1, "dz")
        RurIze:SetCameraDir(3, -8, 4)
        dx, dy, dz = RurIze:GetGroundViewDirection()
        eq(math.abs(dx - 0.6) < 1e-6 and math.abs(dz - 0.8) < 1e-6, true, "normalised on the ground")
        -- Looking down at 45 degrees from 10 units up (the up vector must be perpendicular).
        RurIze:SetCameraPos(0, 10, 0) RurIze:SetCameraDir(0, -1, 1) RurIze:SetCameraUp(0, 1, 1)
        local gx, gy, gz = RurIze:ProjectScreenPos(640, 360)
        eq(math.abs(gx) < 1e-3 and math.abs(gy) < 1e-3 and math.abs(gz - 10) < 1e-3, true, "ground ahead")
        RurIze:ToggleDebugCamera()
    )"),
              "");
    EXPECT_TRUE(game.IsDebugCameraEnabled());
}

// Colour parts are scaled to 255 and rounded, so 0.5 becomes 127.5 and then 128.
TEST_F(RurIzeRenderTest, LightingAndRendererState) {
    const int32_t bloom = 7;
    // Registered under the hash of its name without regard to case; the script's path has to lead
    // to the same hash.
    renderer.RegisterEffect(HashStringNoCase("shaders/bloom.qsh"), bloom);
    EXPECT_EQ(Run(R"(
        RurIze:SetAmbientColour(1, 0.5, 0)
        local r, g, b = RurIze:GetAmbientColour()
        eq(r, 255, "r") eq(g, 128, "g") eq(b, 0, "b")
        RurIze:SetVisualAmbientColour(0, 0, 2)
        RurIze:SetRenderPassDefaultEffect(2.9, "shaders/bloom.qsh")
        RurIze:SetRenderPassDefaultEffect(3, "shaders/none.qsh")
        RurIze:SetRenderPassDefaultEffect(99, "shaders/bloom.qsh")
        RurIze:DebugStringScreen("fps", 10, 20, 1.5)
        RurIze:UpdateRenderExtents(1000)
    )"),
              "");
    // The blue of 2 is clamped to 1 and so becomes 255. In this packed form blue sits above green
    // and red, with full alpha on top, hence 0xFFFF0000.
    EXPECT_EQ(sim->GetVisualAmbientColour(), PackedColour::FromUInt32(0xFFFF0000u));
    // The script passed 2.9, and the fraction is cut off, so the effect lands in pass 2.
    EXPECT_EQ(renderer.GetDefaultEffect(2), bloom);
    // A shader that was never registered leaves the pass with the invalid effect and raises no
    // assert.
    EXPECT_EQ(renderer.GetDefaultEffect(3), GameRenderer::kInvalidEffect);
    // The one assert comes from pass 99, which is reported and otherwise ignored.
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("SetRenderPassDefaultEffect: no render pass 99"));
    const auto& texts = renderer.GetDebugRenderer(GameRenderer::kScreenDebugLayer)->GetStrings();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "fps");
    EXPECT_EQ(texts[0].x, 10.0f);
    EXPECT_EQ(texts[0].y, 20.0f);
    EXPECT_EQ(texts[0].z, 0.0f);
    EXPECT_EQ(texts[0].size, 1.5f);
    EXPECT_EQ(texts[0].horizontalAlignment, 1);
    EXPECT_EQ(texts[0].verticalAlignment, 1);
    // The script asked for 1000 and the extent became 2048, while 4096 below is taken as it is.
    EXPECT_EQ(scene.GetRenderExtent(), 2048.0f);
    EXPECT_EQ(Run("RurIze:UpdateRenderExtents(4096)"), "");
    // 4096 is the full side of the square, so its edges lie at 2048 either way, and the extra 8
    // units give the 2056 below.
    EXPECT_EQ(scene.GetRenderExtent(), 4096.0f);
    // Loose cells: the root cell reaches half a leaf (8 units) beyond the square.
    EXPECT_EQ(scene.GetWorldRoot()->GetRootCell()->mMinX, -2056.0f);
    EXPECT_EQ(scene.GetWorldRoot()->GetRootCell()->mMaxZ, 2056.0f);

    // The values 1 and "yes" arrive while the flags are on, so reading false shows that they
    // switch them off and are not merely ignored.
    EXPECT_EQ(Run(R"(
        RurIze:SetDebugRenderEnabled(true) eq(RurIze:GetDebugRenderEnabled(), true, "on")
        RurIze:SetDebugRenderEnabled(1) eq(RurIze:GetDebugRenderEnabled(), false, "only true sets it")
        RurIze:SetDebugPhysicsRenderEnabled(true) eq(RurIze:GetDebugPhysicsRenderEnabled(), true, "physics")
        RurIze:SetDebugPhysicsRenderEnabled("yes") eq(RurIze:GetDebugPhysicsRenderEnabled(), false, "physics off")
        RurIze:TogglePerfGraph()
    )"),
              "");
    // A release build keeps the performance graph as it is.
    EXPECT_FALSE(game.IsPerfGraphEnabled());
}

TEST_F(RurIzeRenderTest, TexturesFontsAndAtlases) {
    TextureManager& textures = *renderer.GetTextureManager();
    // The headless renderer reads no texture file: the texture is one built in memory.
    EXPECT_EQ(textures.LoadTexture("fx/erosion.tex"), INVALID_RESOURCE_HANDLE);
    // Added under the name the script uses, so later calls find this texture and need no file.
    const ResourceHandle erosion = textures.AddNamed(
        new HWTexture(&renderer, 4, 2, PixelFormat::RGBA, TextureType::D2, 0), "fx/erosion.tex", nullptr);
    ASSERT_NE(erosion, INVALID_RESOURCE_HANDLE);
    auto* atlas = new Atlas;
    atlas->AddElement({HashedString("icon.tex")});
    // An element whose hash is 0 lets the script check that a number passed to AtlasContains is
    // taken as a hash, even when it is 0.
    atlas->AddElement({HashedString::FromHash(0)});
    game.GetAtlasManager()->AddNamed(atlas, "images/ui.xml");

    EXPECT_EQ(Run(R"(
        RurIze:SetErosionTexture("FX/Erosion.tex")
        RurIze:SetHoloTexture("fx/missing.tex")
        RurIze:AddTextureToStreamingGroup(3, "fx/erosion.tex")
        RurIze:AddTextureToStreamingGroup(5, "fx/erosion.tex")
        RurIze:LoadFont("fonts/body.zip", "body")
        RurIze:LoadFont("fonts/none.zip", "other", true)
        RurIze:LoadFont("fonts/body.zip", "fallback1", true)
        RurIze:SetupFontFallbacks("body", {"fallback1", 12, "fallback2"})
        RurIze:SetupFontFallbacks("body", "not a table")
        RurIze:AdjustFontAdvance("body", -1.5)
        eq(RurIze:AtlasContains("images/ui.xml", "icon.tex"), true, "by name")
        eq(RurIze:AtlasContains("images/ui.xml", 0), true, "element hash 0")
        eq(RurIze:AtlasContains(hash("images/ui.xml"), "ICON.TEX"), true, "atlas by hash")
        eq(RurIze:AtlasContains("images/ui.xml", "other.tex"), false, "absent")
        RurIze:PrintTextureInfo("texture_info.csv")
        RurIze:PrintTextureInfo("/tmp/texture_info.csv")
        RurIze:PrintLoadedTextureInfo()
    )"),
              "");
    // The script wrote "FX/Erosion.tex", so texture names match whatever their case.
    EXPECT_EQ(anims.GetErosionTexture(), erosion);
    EXPECT_EQ(anims.GetHoloTexture(), INVALID_RESOURCE_HANDLE);
    // The second call moved the texture from group 3 to group 5; it has one group at a time.
    EXPECT_EQ(textures.GetStreamingGroup(HashStringNoCase("fx/erosion.tex")), 5);

    FontManager& fonts = renderer.GetFontManager();
    BitmapFont* body = fonts.FindFont(HashStringNoCase("body"));
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(body->mColourFlag);  // the negation of the script's flag, last set by "fallback1"
    // Only the registered fallback; it is the same font.
    ASSERT_EQ(body->GetFallbacks().size(), 1u);
    // Loading an archive already in use under another name shares the font object, so "fallback1"
    // and "body" are one font. The number 12 and the unknown "fallback2" in the list were skipped.
    EXPECT_EQ(body->GetFallbacks()[0].font, body);
    EXPECT_EQ(body->mAdvanceAdjust, -1.5f);
    EXPECT_TRUE(log.Contains("Failed to load font: fonts/none.zip (other)"));
    // The missing holo texture and the missing font.
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(Run(R"(RurIze:UnloadFont("body"))"), "");
    EXPECT_EQ(fonts.FindFont(HashStringNoCase("body")), nullptr);

    // The relative name landed in the data folder. The row reads size 0, one mip and two
    // references, one of them the test's own, which the last line gives back.
    EXPECT_EQ(testsupport::ReadFile(root.Sub("data/texture_info.csv")),
              "Filename,Size,Num_Mips,RefCount\nfx/erosion.tex,0,1,2\n");
    EXPECT_TRUE(log.Contains("refusing to write texture info to /tmp/texture_info.csv"));
    EXPECT_TRUE(log.Contains("Name, Width, Height, Mips, DataSize, altDatasize"));
    textures.ReleaseTexture(erosion);
}

}  // namespace
