#pragma once
// A simulation whose game draws through the logging game renderer, with what image and text
// nodes look up: a box font registered as "box" (with 'é' for two-byte characters), the
// cursor's "images/square.tex", a 128 x 64 texture and the atlas "images/ui.xml" over it, and
// the frame's scratch arena.
#include <gtest/gtest.h>

#include <string>

#include "component_sides.h"
#include "game/render/scene.h"
#include "gamelib/framescratch.h"
#include "logging_game_renderer.h"
#include "renderlib/atlas.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "support/font_builder.h"

namespace componenttest {

class UITest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteData("scripts/main.lua", kMainScript);
        CreateFrameScratchArena().Reset();
        TextureManager& textures = *renderer.GetTextureManager();
        square = textures.AddNamed(NewTexture(4, 4), "images/square.tex", nullptr);
        uiTexture = textures.AddNamed(NewTexture(128, 64), "images/ui.tex", nullptr);
        std::string xml =
            "<Atlas><Texture filename=\"ui.tex\"/><Elements>"
            "<Element name=\"button\" u1=\"0.5\" v1=\"0\" u2=\"1\" v2=\"0.5\"/>"
            "<Element name=\"icon\" u1=\"0\" v1=\"0.5\" u2=\"0.25\" v2=\"1\"/>"
            "</Elements></Atlas>";
        auto* atlas = new Atlas("images/ui.xml");
        ASSERT_TRUE(atlas->LoadXMLData(xml.data(), &textures, false, false));
        atlases.AddNamed(atlas, "images/ui.xml");
        renderer.SetAtlasManager(&atlases);

        testfont::FontSpec spec = testfont::BoxFont();
        spec.glyphs.push_back(testfont::GlyphSpec{0xE9});
        const std::string bytes = testfont::Archive(spec);
        auto* font = new BitmapFont;
        ASSERT_TRUE(font->LoadFromMemory(nullptr, "fonts/box.zip", reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size()));
        renderer.GetFontManager().AddNamed(font, "fonts/box.zip");
        renderer.GetFontManager().RegisterFont("fonts/box.zip", HashedString("box").GetHash());

        side.game.SetRenderer(&renderer);
        side.Start('n');
        side.sim->SetScene(&scene);
        renderer.Take();
    }
    void TearDown() override {
        side.sim.reset();
        FileLayerTest::TearDown();
    }

    HWTexture* NewTexture(uint32_t width, uint32_t height) {
        return new HWTexture(&renderer, width, height, PixelFormat::RGBA, TextureType::D2, 0);
    }

    testsupport::LogCapture log;
    testsupport::InstalledTileGroups tileGroups;
    rendertest::LoggingGameRenderer renderer;
    // Counts from here: the renderer's own start-up reports the effects the tests do not ship.
    testsupport::AssertCounter asserts;
    AtlasManager atlases{&renderer};
    Scene scene;
    Side side;
    ResourceHandle square = INVALID_RESOURCE_HANDLE;
    ResourceHandle uiTexture = INVALID_RESOURCE_HANDLE;
};

}  // namespace componenttest
