// An animated figure drawn for real on an off-screen EGL context (Mesa's llvmpipe) with a test
// effect file of its own: an interface figure of two overlapping pictures, one of them drawn from
// another build, translucent (multiply alpha 254), so that the final pass draws it twice with the
// stencil. Every pixel must show the build its element was drawn from, blended exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "animlib/animmanager.h"
#include "component_sides.h"
#include "gamelib/framescratch.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "support/anim_fixture.h"
#include "support/gl/egl_pbuffer.h"
#include "tools/animarchive/qshwriter.h"

namespace componenttest {
namespace {

constexpr int kSize = 64;

// The builds' vertices (x, y, u + 2 * atlas, v), placed by "matrixw"; half the atlas colour,
// premultiplied: a pixel drawn once is half its build's colour over half the background.
animarchive::EffectSpec FigureEffect() {
    animarchive::EffectSpec spec;
    spec.name = "figure_test";
    spec.parameters = {{"matrixw", "", animarchive::kEffectMatrix4, 1, {}},
                       {"atlas", "", animarchive::kEffectSampler2D, 1, {}}};
    spec.vertexSource =
        "attribute vec4 POSITION;\n"
        "uniform mat4 matrixw;\n"
        "varying vec2 uv;\n"
        "void main() {\n"
        "    uv = POSITION.zw;\n"
        "    gl_Position = matrixw * vec4(POSITION.xy, 0.0, 1.0);\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform sampler2D atlas[1];\n"
        "varying vec2 uv;\n"
        "void main() { gl_FragColor = texture2D(atlas[0], vec2(fract(uv.x), uv.y)) * 0.5; }\n";
    spec.vertexParameters = {0};
    spec.pixelParameters = {1};
    return spec;
}

class FigurePixelTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        streaming = TextureManager::IsStreamingEnabled();
        TextureManager::SetStreamingEnabled(false);
        const std::vector<uint8_t> trans = animarchive::EncodeRgbaTexture(2, 2, 0);
        WriteData(AnimManager::kTransTextureName, std::string(trans.begin(), trans.end()));
        renderer.mWindowWidth = renderer.mWindowHeight = kSize;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ASSERT_TRUE(renderer.Initialize());
        anims.InitRenderResources();
        const std::vector<uint8_t> effect = animarchive::EncodeEffect(FigureEffect());
        WriteData("shaders/figure_test.qsh", std::string(effect.begin(), effect.end()));
        figureEffect = renderer.GetEffectManager()->Load("shaders/figure_test.qsh", true, false);
        ASSERT_NE(figureEffect, INVALID_RESOURCE_HANDLE);

        // "body": part0 and part1, red; "other": part0, blue. The pose puts part0 at x -0.5 and
        // part1 at x 0.5, squares of +-1 that overlap in the middle; part0, first in the frame, is
        // drawn last.
        Archive("anim/body.zip", "body", 2, 0xFF0000FFu, true);
        Archive("anim/other.zip", "other", 1, 0x0000FFFFu, false);
        server.game.SetAnimManager(&anims);
        server.game.SetRenderer(&renderer);
        server.manager().GetFactory().RegisterPool<UITransformComponent>(1);
        renderer.BeginFrame();
        renderer.SetClearColour(0xFFFFFFFFu);
        renderer.ClearAll();
        renderer.SetCullMode(CullMode::None);
    }
    void TearDown() override {
        renderer.EndFrame();
        SidesTest::TearDown();
        for (ResourceHandle archive : archives) anims.Release(archive);
        renderer.GetEffectManager()->Release(figureEffect);
        TextureManager::SetStreamingEnabled(streaming);
    }
    void Archive(const char* path, const char* build, uint32_t atlases, uint32_t colour, bool pose) {
        animarchive::ArchiveSpec spec = animarchive::SampleArchive(4, 5, atlases);
        spec.build->name = build;
        for (animarchive::Member& atlas : spec.atlases) atlas.bytes = animarchive::EncodeRgbaTexture(4, 4, colour);
        spec.anim->animations.clear();
        if (pose) {
            animarchive::AnimationSpec figure = animtest::Anim("hero", "pose", 0xFF);
            for (const auto& [symbol, x] : {std::pair{"part0", -0.5f}, std::pair{"part1", 0.5f}}) {
                animarchive::ElementSpec e;
                e.symbol = HashStringNoCase(symbol);
                e.matrix[4] = x;
                figure.frames[0].elements.push_back(e);
            }
            spec.anim->animations.push_back(figure);
        }
        std::filesystem::create_directories(Sub("data/anim"));
        ASSERT_TRUE(animarchive::WriteZip(Sub(std::string("data/") + path), animarchive::ArchiveMembers(spec)));
        archives.push_back(anims.Load(path, true, false));
        ASSERT_NE(archives.back(), INVALID_RESOURCE_HANDLE);
    }
    struct Pixel {
        int r, g, b;
    };
    // The pixels of the row through the figure's middle.
    std::vector<Pixel> MiddleRow() {
        std::vector<uint8_t> row(kSize * 4);
        gGL.ReadPixels(0, kSize / 2, kSize, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
        std::vector<Pixel> out;
        for (int x = 0; x < kSize; ++x) out.push_back({row[x * 4], row[x * 4 + 1], row[x * 4 + 2]});
        return out;
    }

    testsupport::EGLPbuffer context{kSize, kSize};
    GameRenderer renderer{std::make_unique<GLES2RenderDevice>()};
    AnimManager anims{&renderer};
    std::vector<ResourceHandle> archives;
    ResourceHandle figureEffect = INVALID_RESOURCE_HANDLE;
    bool streaming = false;
};

TEST_F(FigurePixelTest, ATranslucentFigureShowsItsOverrideBlendedOnce) {
    Entity* panel = server.manager().CreateEntity();
    server.manager().AddComponent<UITransformComponent>(panel);
    auto* figure = server.manager().AddComponent<AnimStateComponent>(panel);
    figure->SetBank("hero");
    figure->SetBuild(HashedString("body"));
    figure->PlayAnimation(HashedString("pose"), true);
    figure->SetDefaultEffectHandle("shaders/figure_test.qsh");
    figure->SetMultColour(PackedColour::FromUInt32(0xFEFFFFFFu));  // alpha 254: two passes
    figure->OverrideSymbol(HashedString("part0"), HashedString("other"), HashedString("part0"));

    CreateFrameScratchArena().Reset();
    Matrix4 world;
    Matrix4Scale(world, 0.25f, 0.25f, 1.0f);  // a figure unit is an eighth of the surface
    std::vector<RenderJob*> jobs;
    figure->GetNode()->CacheRenderJob(world, jobs);
    ASSERT_EQ(jobs.size(), 1u);
    jobs[0]->Execute(renderer, ViewData{}, nullptr);
    GetFrameScratchArena()->Reset();

    // Columns by the surface's x: part0 alone 20..28, both 28..36, part1 alone 36..44. Drawn
    // once, a pixel is half its colour over half white; drawn twice the overlap would be darker.
    const Pixel blue{128, 128, 255}, red{255, 128, 128}, white{255, 255, 255};
    const std::vector<Pixel> row = MiddleRow();
    auto expect = [&](int from, int to, Pixel want, const char* what) {
        for (int x = from; x < to; ++x) {
            const Pixel& p = row[static_cast<size_t>(x)];
            EXPECT_LE(std::max({std::abs(p.r - want.r), std::abs(p.g - want.g), std::abs(p.b - want.b)}), 2)
                << what << " at column " << x << ": " << p.r << "," << p.g << "," << p.b;
        }
    };
    expect(0, 19, white, "outside");
    expect(21, 27, blue, "the override alone");
    expect(29, 35, blue, "the override over the other picture");
    expect(37, 43, red, "the plain build");
    expect(45, kSize, white, "outside");
}

}  // namespace
}  // namespace componenttest
