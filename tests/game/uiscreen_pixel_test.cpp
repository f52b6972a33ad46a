// A small interface screen drawn for real on an off-screen EGL context (Mesa's llvmpipe) with the
// data folder's compiled effects: an image widget showing an atlas region, a wrapped text widget,
// an edit field fed typed text and a playing movie, each where its entity's interface node
// places it in a 160 x 120 pixel space.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "component_sides.h"
#include "game/components/uiluaproxies.h"
#include "game/render/scene.h"
#include "gamelib/framescratch.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/atlas.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "support/font_builder.h"
#include "support/gl/egl_pbuffer.h"
#include "support/gl/pixel_compare.h"
#include "theoraplay/theoraplay.h"
#include "tools/movies/moviewriter.h"

namespace componenttest {
namespace {

constexpr int kWidth = 160, kHeight = 120;

class UIScreenPixelTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        WriteData("scripts/main.lua", kMainScript);
        WriteSampleShaders();
        renderer.mWindowWidth = kWidth;
        renderer.mWindowHeight = kHeight;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ASSERT_TRUE(renderer.Initialize());
        CreateFrameScratchArena().Reset();
        InstallMovieDecoder(&TheoraMovieDecoder());

        Texture("images/square.tex", {255, 255, 255, 255});
        Texture("images/trans.tex", {0, 0, 0, 0});
        // The atlas: its left half red, its right half blue; the region "red" is the left half.
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 32 * 32; ++i) {
            const bool left = i % 32 < 16;
            pixels.insert(pixels.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255), 255});
        }
        Texture("images/ui.tex", pixels, 32);
        std::string xml =
            "<Atlas><Texture filename=\"ui.tex\"/><Elements>"
            "<Element name=\"red\" u1=\"0.05\" v1=\"0.05\" u2=\"0.4\" v2=\"0.95\"/></Elements></Atlas>";
        auto* atlas = new Atlas("images/ui.xml");
        ASSERT_TRUE(atlas->LoadXMLData(xml.data(), renderer.GetTextureManager(), false, false));
        atlases.AddNamed(atlas, "images/ui.xml");
        renderer.SetAtlasManager(&atlases);

        const std::string font = testfont::Archive(testfont::BoxFont());
        auto* box = new BitmapFont;
        ASSERT_TRUE(box->LoadFromMemory(&renderer, "fonts/box.zip", reinterpret_cast<const uint8_t*>(font.data()),
                                        font.size()));
        renderer.GetFontManager().AddNamed(box, "fonts/box.zip");
        renderer.GetFontManager().RegisterFont("fonts/box.zip", HashedString("box").GetHash());

        movies::MovieSpec spec;
        spec.width = 64;
        spec.height = 48;
        // Long enough that a slow sanitizer build still draws it before it ends; every picture coded
        // whole, as duplicates of a still picture are skipped and the movie would end after its first.
        spec.fps = 1;
        spec.frames = 30;
        spec.lumaBase = 126;  // mid grey
        spec.lumaStep = 0;
        spec.everyFrameKey = true;
        spec.audio = false;
        const std::vector<uint8_t> movie = movies::WriteMovie(spec);
        WriteData("movies/grey.ogv", std::string(movie.begin(), movie.end()));

        side.game.SetRenderer(&renderer);
        side.Start('n');
        side.sim->SetScene(&scene);
        auto& factory = side.manager().GetFactory();
        factory.RegisterPool<ImageWidget>(4);
        factory.RegisterPool<TextWidget>(4);
        factory.RegisterPool<TextEditWidget>(4);
        factory.RegisterPool<VideoWidget>(1);
        lua_State* L = side.L();
        LuaBinder<ImageWidgetLuaProxy>::RegisterComponentProxy(L);
        LuaBinder<TextWidgetLuaProxy>::RegisterComponentProxy(L);
        LuaBinder<TextEditWidgetLuaProxy>::RegisterComponentProxy(L);
        LuaBinder<VideoWidgetLuaProxy>::RegisterComponentProxy(L);
    }
    void TearDown() override {
        side.sim.reset();
        InstallMovieDecoder(nullptr);
        for (ResourceHandle texture : textures) renderer.GetTextureManager()->ReleaseTexture(texture);
        FileLayerTest::TearDown();
    }

    void Texture(const char* name, std::array<uint8_t, 4> rgba) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
        Texture(name, pixels, 4);
    }
    void Texture(const char* name, const std::vector<uint8_t>& pixels, uint32_t side) {
        auto* texture = new HWTexture(&renderer, side, side, PixelFormat::RGBA, TextureType::D2, 0);
        ASSERT_TRUE(renderer.InitializeTexture(texture, static_cast<uint32_t>(pixels.size()), pixels.data(), false));
        textures.push_back(renderer.GetTextureManager()->AddNamed(texture, name, nullptr));
    }
    // An interface entity whose node sits at (x, y), known to the scripts by the global name.
    Entity* At(const char* global, float x, float y) {
        Entity* e = side.manager().CreateEntity();
        e->CreateUINode();
        Matrix4 place;
        place.MakeTranslationXYZ(x, y, 0.0f);
        e->GetUINode()->SetTransform(place);
        side.InstallScriptTable(e, global);
        return e;
    }
    // One frame of the interface root: collected, cached and drawn in the normal pass.
    void DrawFrame() {
        renderer.BeginFrame();
        renderer.SetClearColour(0xFF000000u);
        renderer.ClearAll();
        Matrix4 pixels;
        pixels.MakeOrthographic(0, kWidth, kHeight, 0, -1, 1);
        renderer.SetCurrentMatrices(Matrix4(), pixels);
        // What the frame's interface pass pushes for the text's effects.
        renderer.PushShaderConstantMatrix(HashedString("matrixp").GetHash(), pixels);
        renderer.PushShaderConstantMatrix(HashedString("matrixv").GetHash(), Matrix4());
        renderer.SetCurrentPass(GameRenderer::kPassNormal);
        renderer.SetCullMode(CullMode::None);
        ViewData view;
        std::vector<CollectedNode> collected;
        scene.GetUIRoot()->Collect(view, Matrix4(), collected, 0);
        std::vector<std::pair<SceneGraphNode*, RenderJob*>> jobs;
        for (const CollectedNode& c : collected) {
            std::vector<RenderJob*> made;
            c.mNode->CacheRenderJob(c.mWorld, made);
            for (RenderJob* job : made) jobs.emplace_back(c.mNode, job);
        }
        for (auto& [node, job] : jobs) node->Render(renderer, job, view, nullptr, true);
        renderer.GetUIRenderer()->GetSpriteBatch()->Flush();
        renderer.PopShaderConstant(HashedString("matrixv").GetHash());
        renderer.PopShaderConstant(HashedString("matrixp").GetHash());
        renderer.EndFrame();
        GetFrameScratchArena()->Reset();
    }
    // How many pixels of the rectangle are within 2 of the colour.
    int Count(int x0, int y0, int x1, int y1, testsupport::RGBA colour) {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const auto p = testsupport::EGLPbuffer::Read(x, y);
                if (std::abs(p.r - colour.r) <= 2 && std::abs(p.g - colour.g) <= 2 && std::abs(p.b - colour.b) <= 2)
                    ++count;
            }
        return count;
    }

    testsupport::EGLPbuffer context{kWidth, kHeight};
    testsupport::LogCapture log;
    testsupport::InstalledTileGroups tileGroups;
    GameRenderer renderer{std::make_unique<GLES2RenderDevice>()};
    AtlasManager atlases{&renderer};
    std::vector<ResourceHandle> textures;
    Scene scene;
    Side side;
};

TEST_F(UIScreenPixelTest, ImageTextEditFieldAndMovieLandWhereTheirNodesAre) {
    At("picture", 30, 90);
    side.Run("p = picture.entity:AddImageWidget() p:SetTexture('images/ui.xml', 'red') p:SetSize(40, 30)");
    At("caption", 115, 95);
    side.Run("c = caption.entity:AddTextWidget() c:SetFont('box') c:SetSize(20) c:SetRegionSize(30, 40) "
             "c:EnableWordWrap(true) c:SetString('AB CD')");
    At("field", 115, 40);
    side.Run("f = field.entity:AddTextWidget() f:SetFont('box') f:SetSize(20) f:SetRegionSize(60, 20) "
             "f:ShowEditCursor(true) e = field.entity:AddTextEditWidget() e:OnTextInput('xyz')");
    At("screen", 40, 35);
    side.Run("v = screen.entity:AddVideoWidget() v:SetSize(64, 48) assert(v:Load('movies/grey.ogv')) v:Play()");

    DrawFrame();  // the movie's first frame is its placeholder; its picture is uploaded
    DrawFrame();

    const testsupport::RGBA black{0, 0, 0, 255}, red{255, 0, 0, 255}, white{255, 255, 255, 255},
        grey{128, 128, 128, 255};
    // The image: 40 x 30 around (30, 90), red from the atlas region only.
    EXPECT_EQ(Count(12, 77, 48, 103, red), 36 * 26);
    EXPECT_EQ(Count(12, 77, 48, 103, {0, 0, 255, 255}), 0) << "nothing of the atlas's other half";
    // The movie: 64 x 48 around (40, 35), mid grey.
    EXPECT_GE(Count(10, 13, 70, 57, grey), 60 * 44 * 9 / 10);
    // The wrapped caption: two lines of white boxes inside its 30 x 40 region around (115, 95).
    EXPECT_GT(Count(100, 95, 130, 115, white), 40) << "the first line";
    EXPECT_GT(Count(100, 75, 130, 95, white), 40) << "the second line";
    EXPECT_EQ(Count(131, 60, 160, 120, white), 0) << "nothing right of the region";
    // The field: three typed boxes and the cursor inside its 60 x 20 region around (115, 40).
    EXPECT_GT(Count(85, 30, 145, 50, white), 3 * 40);
    // Everything else stays black.
    EXPECT_EQ(Count(0, 0, 6, 120, black), 6 * 120);
    EXPECT_EQ(Count(72, 60, 98, 120, black), 26 * 60);
}

}  // namespace
}  // namespace componenttest
