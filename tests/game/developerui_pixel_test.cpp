// The developer UI drawn for real on an off-screen EGL context (Mesa's llvmpipe) with the data
// folder's compiled effects: a script's window with a caption and an atlas image, and a second
// window whose drawing reaches past its edges, cut there by its clip rectangle.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/developerui.h"
#include "game/developeruirenderer.h"
#include "game/imgui_luaproxy.h"
#include "game/playing_game.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/atlas.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "support/file_layer_fixture.h"
#include "support/gl/egl_pbuffer.h"
#include "support/gl/pixel_compare.h"

namespace {

constexpr int kWidth = 160, kHeight = 120;

// A rectangle in the library's coordinates: x to the right, y down from the top.
struct Box {
    ImVec2 min, max;
};

class DeveloperUiPixelTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        WriteSampleShaders();
        renderer.mWindowWidth = kWidth;
        renderer.mWindowHeight = kHeight;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ASSERT_TRUE(renderer.Initialize());
        game.SetRenderer(&renderer);

        // The atlas: its left half red, its right half blue; the element "red" lies in the left half.
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 32 * 32; ++i) {
            const bool left = i % 32 < 16;
            pixels.insert(pixels.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255), 255});
        }
        auto* texture = new HWTexture(&renderer, 32, 32, PixelFormat::RGBA, TextureType::D2, 0);
        ASSERT_TRUE(renderer.InitializeTexture(texture, static_cast<uint32_t>(pixels.size()), pixels.data(), false));
        atlasTexture = renderer.GetTextureManager()->AddNamed(texture, "images/ui.tex", nullptr);
        std::string xml =
            "<Atlas><Texture filename=\"ui.tex\"/><Elements>"
            "<Element name=\"red\" u1=\"0.05\" v1=\"0.05\" u2=\"0.4\" v2=\"0.95\"/></Elements></Atlas>";
        auto* atlas = new Atlas("images/ui.xml");
        ASSERT_TRUE(atlas->LoadXMLData(xml.data(), renderer.GetTextureManager(), false, false));
        game.GetAtlasManager()->AddNamed(atlas, "images/ui.xml");

        L = luaL_newstate();
        luaL_openlibs(L);
        ImguiLuaProxy::RegisterLuaGlobal(L, &game);
        pass = std::make_unique<DeveloperUiRenderer>(renderer);
    }
    void TearDown() override {
        pass.reset();
        if (L) lua_close(L);
        renderer.GetTextureManager()->ReleaseTexture(atlasTexture);
        FileLayerTest::TearDown();
    }

    void Run(const std::string& chunk) {
        ASSERT_EQ(luaL_dostring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
    }
    static Box LastItem() { return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

    void BeginFrame() {
        renderer.BeginFrame();
        renderer.SetClearColour(0xFF000000u);
        renderer.ClearAll();
        ui.BeginFrame(kWidth, kHeight, 1.0f / 60.0f);
    }
    // The developer UI's pass as the frame runs it: the library frame closed and drawn.
    void EndFrame() {
        pass->Render();
        renderer.EndFrame();
    }

    // Pixels of the box (library coordinates) within 40 of the colour in every channel.
    static int Count(Box box, testsupport::RGBA colour) {
        int count = 0;
        for (int y = static_cast<int>(box.min.y); y < static_cast<int>(box.max.y); ++y)
            for (int x = static_cast<int>(box.min.x); x < static_cast<int>(box.max.x); ++x) {
                const auto p = testsupport::EGLPbuffer::Read(x, kHeight - 1 - y);
                if (std::abs(p.r - colour.r) <= 40 && std::abs(p.g - colour.g) <= 40 && std::abs(p.b - colour.b) <= 40)
                    ++count;
            }
        return count;
    }
    static int Area(Box box) {
        return static_cast<int>(box.max.x - box.min.x) * static_cast<int>(box.max.y - box.min.y);
    }

    testsupport::EGLPbuffer context{kWidth, kHeight};
    GameRenderer renderer{std::make_unique<GLES2RenderDevice>()};
    PlayingGame game;
    ResourceHandle atlasTexture = INVALID_RESOURCE_HANDLE;
    DeveloperUi ui;
    lua_State* L = nullptr;
    std::unique_ptr<DeveloperUiRenderer> pass;
};

TEST_F(DeveloperUiPixelTest, AWindowWithACaptionAndAnAtlasImage) {
    BeginFrame();
    Run("TheRawImgui:SetNextWindowPos(4, 4) TheRawImgui:SetNextWindowSize(90, 110) TheRawImgui:Begin('tools') "
        "TheRawImgui:Text('WWWW')");
    const Box caption = LastItem();
    Run("TheRawImgui:AtlasImage('images/ui.xml', 'red', 40, 30)");
    const Box image = LastItem();
    Run("TheRawImgui:End()");
    // A window whose filled rectangle covers the whole screen: only its own inside shows it.
    Run("TheRawImgui:SetNextWindowPos(110, 10) TheRawImgui:SetNextWindowSize(45, 50) TheRawImgui:Begin('clip') "
        "TheRawImgui:DrawRectFilled(1, 0, 0, 160, 120, {0, 1, 0})");
    Run("TheRawImgui:End()");
    EndFrame();

    const testsupport::RGBA red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
        green{0, 255, 0, 255}, black{0, 0, 0, 255};
    const Box screen{{0, 0}, {kWidth, kHeight}};
    // The image where the library laid it out, red from the atlas element only.
    ASSERT_EQ(image.max.x - image.min.x, 40);
    ASSERT_EQ(image.max.y - image.min.y, 30);
    EXPECT_EQ(Count(image, red), 40 * 30);
    EXPECT_EQ(Count(screen, blue), 0) << "nothing of the atlas's other half";
    // The caption: white glyphs from the font atlas inside its item, none elsewhere in the window.
    EXPECT_GT(Count(caption, white), 4 * 10);
    EXPECT_EQ(Count({{caption.min.x, caption.max.y}, {94, 114}}, white), 0);
    // The second window's rectangle stays inside it.
    EXPECT_GT(Count({{110, 30}, {155, 60}}, green), 40 * 20);
    EXPECT_EQ(Count({{0, 0}, {108, kHeight}}, green), 0) << "left of the window";
    EXPECT_EQ(Count({{108, 62}, {kWidth, kHeight}}, green), 0) << "below the window";
    // Outside both windows the screen stays black.
    EXPECT_EQ(Count({{95, 65}, {108, kHeight}}, black), 13 * 55);
}

}  // namespace
