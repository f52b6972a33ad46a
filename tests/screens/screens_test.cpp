// The client's frames on Xvfb (Mesa's llvmpipe) against reference screenshots in
// tests/data/screenshots. Each test runs the whole client in its process with a fixed time step
// and takes its shot at a fixed frame.
//
// To write the references anew (after a change meant to change the picture):
//   GLR_UPDATE_SCREENSHOTS=1 ctest --test-dir build/test -R 'ClientScreens\.'
// then look at the pictures before committing them. A mismatch leaves the frame as
// <build>/Testing/screenshots/<name>.actual.png.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "client_run.h"
#include "game/render/lightbufferrenderer.h"
#include "game/render/postprocessor.h"
#include "renderlib/debugrenderer.h"
#include "renderlib/gamerenderer.h"
#include "simlib/camera.h"
#include "simlib/simulation.h"
#include "support/font_builder.h"
#include "support/quiet_globals.h"
#include "tools/animarchive/animarchive.h"
#include "tools/movies/moviewriter.h"
#include "util/hashedstring.h"

namespace screens {
namespace {

using testsupport::kQuietGlobals;

class ClientScreens : public ClientRun {
protected:
    // The interface fixture's files: an atlas, the box font, a movie and the edit cursor's square.
    void WriteInterfaceData() {
        CopySampleShaders();
        WriteData("images/square.tex", animarchive::EncodeRgbaTexture(4, 4, 0xFFFFFFFFu));
        WriteData("images/trans.tex", animarchive::EncodeRgbaTexture(4, 4, 0x00000000u));
        WriteData("images/ui.tex", animarchive::EncodeRgbaTexture(32, 32, 0xE08020FFu));
        WriteData("images/ui.xml",
                  std::string("<Atlas><Texture filename=\"ui.tex\"/><Elements>"
                              "<Element name=\"gem\" u1=\"0.25\" v1=\"0.25\" u2=\"0.75\" v2=\"0.75\"/>"
                              "</Elements></Atlas>"));
        testfont::FontSpec font = testfont::BoxFont();
        font.textureColour = 0xF0F0A0FFu;
        WriteData("fonts/box.zip", testfont::Archive(font));
        movies::MovieSpec movie;
        movie.width = 128;
        movie.height = 72;
        // One picture a second, all of one grey: whichever the clock shows is the same. Each is coded
        // whole: a still movie's later pictures would be duplicates, which the player skips, so a
        // run whose first drawn frame came more than a second after Play (a loaded machine) would
        // find the movie already over. The movie plays on the wall clock, so it lasts longer than
        // the test may: a loaded machine's slow frames would otherwise outlast it.
        movie.fps = 1;
        movie.frames = 400;
        movie.lumaBase = 126;
        movie.lumaStep = 0;
        movie.everyFrameKey = true;
        movie.audio = false;
        WriteData("movies/grey.ogv", movies::WriteMovie(movie));
    }
    // The world fixture's files: the interface's, and an animation archive "figure" (bank and
    // build) whose "idle" loops two frames of one opaque square, the second twice the first.
    void WriteWorldData() {
        WriteInterfaceData();
        animarchive::ArchiveSpec spec = animarchive::SampleArchive();
        spec.build->name = "figure";
        spec.anim->animations[0].bank = HashStringNoCase("figure");
        // Pixels of the build, 150 to a world unit.
        constexpr float kPixels = 45.0f;
        for (BuildVertex& vertex : spec.build->vertices) {
            vertex.x *= kPixels;
            vertex.y *= kPixels;
        }
        for (animarchive::SymbolSpec& symbol : spec.build->symbols)
            for (animarchive::BuildFrameSpec& frame : symbol.frames) {
                frame.x = frame.y = -2.0f * kPixels;
                frame.w = frame.h = 4.0f * kPixels;
            }
        for (animarchive::FrameSpec& frame : spec.anim->animations[0].frames) {
            frame.x = frame.y = -2.0f * kPixels;
            frame.w = frame.h = 4.0f * kPixels;
        }
        spec.atlases[0].bytes = animarchive::EncodeRgbaTexture(4, 4, 0x40C0F0FFu);
        std::filesystem::create_directories(root.Sub("data/anim"));
        ASSERT_TRUE(animarchive::WriteZip(root.Sub("data/anim/figure.zip"), animarchive::ArchiveMembers(spec)));
    }
    void WriteMain(const std::string& body) { WriteData("scripts/main.lua", std::string(kQuietGlobals) + body); }
};

// A world scene: an atlas image, a label and two animated figures (lit by the light map: its
// ambient, and the light between them) on entities the camera sees, drawn into "PrimaryRT" and
// carried to the screen by a two-effect post-process chain; debug drawing on, with a green line
// across the ground over the post-processed world.
TEST_F(ClientScreens, AWorldSceneThroughPrimaryRTAndAPostProcessChain) {
    ASSERT_NO_FATAL_FAILURE(WriteWorldData());
    WriteMain(testsupport::ReadFile(std::string(GLR_TEST_DATA_DIR) + "/screens/world_main.lua"));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Frames(6));
    // The script's debug line is dropped by the world debug layer, which keeps labels and shapes
    // only. The same line as an immediate line of that layer is drawn, under the camera's
    // matrices, by the frame's debug drawing (inline renderer: this thread draws the next frame).
    DebugRenderer* debug = app.GetGame()->GetRenderer()->GetDebugRenderer(GameRenderer::kWorldDebugLayer);
    ASSERT_NE(debug, nullptr);
    debug->AddImmediateLine({-4.0f, 0.1f, -3.0f, 4.0f, 0.1f, 3.0f, 0xFF00FF00u});
    const testsupport::Image shot = Shot();
    EXPECT_TRUE(testsupport::MatchesReference(shot, "world_scene"));
    EXPECT_TRUE(debug->GetImmediateLines().empty());
    // The line and the light each cover fewer pixels than the comparison lets differ: checked on
    // their own. The line crosses the ground's origin; the figures' sides nearest the light show
    // its warm brightening over the ambient tint alone (their atlas's green 192 x 0.35 = 67).
    const Camera* camera = app.GetGame()->GetSimulation()->GetMainCamera();
    ASSERT_NE(camera, nullptr);
    const Vector2 origin = camera->WorldToScreen(Vector3(0.0f, 0.1f, 0.0f));
    const int cx = static_cast<int>((origin.x + 1.0f) / 2.0f * kWidth);
    const int cy = static_cast<int>((1.0f - origin.y) / 2.0f * kHeight);
    bool green = false;
    for (int y = cy - 2; y <= cy + 2; ++y)
        for (int x = cx - 2; x <= cx + 2; ++x) {
            const uint8_t* p = shot.At(x, y);
            green = green || (p[1] > 200 && p[0] < 60 && p[2] < 60);
        }
    EXPECT_TRUE(green) << "no line at " << cx << "," << cy;
    int lit = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = shot.At(x, y);
            lit += p[1] >= 180 && p[2] >= 180 && p[0] < 100 ? 1 : 0;
        }
    EXPECT_GT(lit, 50);
    // The chain the picture went through (two pass-throughs show nothing of their own).
    auto* post = dynamic_cast<PostProcessor*>(app.GetGame()->GetPostProcessPass());
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(post->GetLinks().size(), 2u);
    // The light is in the frame's light map, over a footprint of the ground the camera sees.
    auto* lights = dynamic_cast<LightBufferRenderer*>(app.GetGame()->GetLightBufferPass());
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->GetData().lights.size(), 1u);
    EXPECT_GT(lights->GetData().extents[2], 0.0f);
    EXPECT_GT(lights->GetData().extents[3], 0.0f);
}

// The same world as the program runs it by default: the render thread draws each frame while the
// simulation's update thread steps the next. Three hundred frames (ten seconds of game time: the
// figures loop, the light map and the chain draw every frame) with nothing failing; under TSan,
// this is the check that the threads hand the frames over soundly.
TEST_F(ClientScreens, TheWorldSceneOnTheThreadedRendererForThreeHundredFrames) {
    ASSERT_NO_FATAL_FAILURE(WriteWorldData());
    WriteClientSettings(true);
    WriteMain(testsupport::ReadFile(std::string(GLR_TEST_DATA_DIR) + "/screens/world_main.lua"));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Frames(300));
    auto* post = dynamic_cast<PostProcessor*>(app.GetGame()->GetPostProcessPass());
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(post->GetLinks().size(), 2u);
}

// A screen of the scripts' interface: an image widget showing an atlas element, a wrapped text
// widget, an edit field that the typed text reaches through the window's SDL text events and the
// scripts' OnInputText, and a movie playing in a video widget.
TEST_F(ClientScreens, AnInterfaceScreenOfImageTextEditFieldAndMovie) {
    WriteInterfaceData();
    WriteMain(R"(
local edit
local function place(x, y)
    local entity = RurIze:CreateEntity()
    entity:AddUITransform():SetPosition(x, y, 0)
    return entity
end
function Start()
    RurIze:RegisterPrefab("screen", { { type = "ATLAS", file = "images/ui.xml" } }, {})
    RurIze:LoadPrefabs({ "screen" })
    RurIze:LoadFont("fonts/box.zip", "box")
    local picture = place(70, 60):AddImageWidget()
    picture:SetTexture("images/ui.xml", "gem")
    picture:SetSize(80, 60)
    local caption = place(240, 70):AddTextWidget()
    caption:SetFont("box")
    caption:SetSize(20)
    caption:SetRegionSize(60, 90)
    caption:EnableWordWrap(true)
    caption:SetString("AB CD EF")
    local field = place(230, 190)
    local text = field:AddTextWidget()
    text:SetFont("box")
    text:SetSize(20)
    text:SetRegionSize(120, 24)
    text:ShowEditCursor(true)
    edit = field:AddTextEditWidget()
    local movie = place(80, 180):AddVideoWidget()
    movie:SetSize(128, 72)
    assert(movie:Load("movies/grey.ogv"))
    movie:Play()
end
function OnInputText(text)
    edit:OnTextInput(text)
end
)");
    ASSERT_NO_FATAL_FAILURE(Start());
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    Push(focus);
    // Text reaches the game only while the window has the focus, which the frame's pump reads first.
    ASSERT_TRUE(Frames(1));
    for (const char* typed : {"xy", "z"}) {
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        std::strncpy(text.text.text, typed, sizeof text.text.text - 1);
        Push(text);
    }
    // The shot is the 12th frame, 0.4 s into the edit cursor's first half second on. The movie's
    // pictures come from the decoder's own thread, which a slow run (under the thread sanitizer)
    // may not have ready by then: the shot is taken again a whole second of game time later, the
    // cursor's blink in the same phase, until the movie shows (its pictures are all one grey).
    ASSERT_TRUE(Frames(10));
    testsupport::Image shot = Shot();
    auto movieShown = [](const testsupport::Image& image) {
        if (image.rgb.empty()) return false;
        const uint8_t* centre = image.At(80, 180);
        return centre[0] != 0 || centre[1] != 0 || centre[2] != 0;
    };
    for (int second = 0; second < 20 && !movieShown(shot); ++second) {
        ASSERT_TRUE(Frames(29));
        shot = Shot();
    }
#if defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer on a busy machine the decoder may not keep up with the movie's
    // clock at all: there the run checks the threads' hand-over, and the picture is left to the
    // other builds.
    if (!movieShown(shot)) GTEST_SKIP() << "the movie's decoder did not keep up";
#endif
    EXPECT_TRUE(testsupport::MatchesReference(shot, "interface_screen"));
}

// The developer UI on the inline renderer: a script's window with a caption and an atlas image.
TEST_F(ClientScreens, ADeveloperWindowWithACaptionAndAnAtlasImage) {
    WriteInterfaceData();
    WriteMain(R"(
function Start()
    RurIze:RegisterPrefab("tools", { { type = "ATLAS", file = "images/ui.xml" } }, {})
    RurIze:LoadPrefabs({ "tools" })
end
function WallUpdate(dt)
    TheRawImgui:SetNextWindowPos(20, 20)
    TheRawImgui:SetNextWindowSize(180, 140)
    TheRawImgui:Begin("tools")
    TheRawImgui:Text("Gloamreach tools")
    TheRawImgui:AtlasImage("images/ui.xml", "gem", 64, 48)
    TheRawImgui:End()
end
)");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Frames(6));
    EXPECT_TRUE(testsupport::MatchesReference(Shot(), "developer_window"));
}

}  // namespace
}  // namespace screens
