/*
 * Tests the image and text nodes of the interface through the render jobs they cache. The common
 * path is to set up a node, have it append a job for a world matrix, render that job through its
 * node, flush the sprite batch and compare the lines the fixture's renderer recorded. Geometry,
 * culling and scale are read straight from the job, without drawing. The text tests also rely on
 * caching being the step that lays text out again, so a change to a node shows in its visible
 * range and buffers after the next cache.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "game/render/imagenode.h"
#include "game/render/textnode.h"
#include "renderlib/effectmanager.h"
#include "renderlib/shaderconstantset.h"
#include "simlib/camera.h"
#include "simlib/cameracontroller.h"
#include "ui_fixture.h"

namespace componenttest {
namespace {

// The draw callback looks this set up by hash, so the value has to match the key the image job
// pushes its second parameter set under.
constexpr uint32_t kParams2 = 0xAF28A0C8u;  // "image_params2"
constexpr uint32_t kAlphaRange = 0xC298C5BCu;

// The fourth column of a matrix stored row by row holds the translation, which is why the anchor
// test finds the quad's width at index 0 and its height at index 5.
Vector3 Translation(const Matrix4& m) { return {m[3], m[7], m[11]}; }

class UINodeTest : public UITest {
protected:
    // Gives the last job the node appended, or null when it made none, which is how the text tests
    // see that nothing is to be drawn. The cast is unchecked, so the caller must name the job type
    // that belongs to the node.
    template <class Job, class Node>
    Job* Cache(Node& node, const Matrix4& world = Matrix4()) {
        jobs.clear();
        node.CacheRenderJob(world, jobs);
        return jobs.empty() ? nullptr : static_cast<Job*>(jobs.back());
    }
    // Draws the job in the normal pass and flushes the interface batch; the draws it made.
    std::vector<std::string> Draw(RenderJob& job, int pass = GameRenderer::kPassNormal) {
        renderer.SetCurrentPass(pass);
        // Throws away what was recorded while the node was set up and cached, so that the second
        // Take returns this draw alone.
        renderer.Take();
        ViewData view;
        job.mNode->Render(renderer, &job, view, nullptr, false);
        // Sprites wait in the batch until it is flushed; without this an image's draw would not be
        // among the recorded lines.
        renderer.GetUIRenderer()->GetSpriteBatch()->Flush();
        std::vector<std::string> draws;
        // Keeps texture binds and draws in the order they came and drops other records, so a
        // textured image with a colour cube gives three lines: two binds and one draw.
        for (const std::string& line : renderer.Take())
            if (line.rfind("Draw", 0) == 0 || line.rfind("Texture", 0) == 0) draws.push_back(line);
        return draws;
    }

    // Plain pointers: clearing the vector forgets the jobs and deletes none of them.
    std::vector<RenderJob*> jobs;
};

TEST_F(UINodeTest, ImageAnchorsPlaceTheQuadAroundTheOrigin) {
    ImageNode node(side.sim.get(), HashedString("image"));
    node.SetSize(100, 40);
    struct Case {
        int h, v;
        Vector3 centre;
    };
    // An anchor names the edge that sits on the origin, so the centre moves by half the size. With
    // 100 x 40, anchors 1,1 put the centre at (50, -20) and 2,2 at (-50, 20).
    const Case cases[] = {{0, 0, {0, 0, 0}}, {1, 1, {50, -20, 0}}, {2, 2, {-50, 20, 0}}, {1, 2, {50, 20, 0}}};
    Matrix4 world;
    world.MakeTranslationXYZ(10, 5, 0);
    for (const Case& c : cases) {
        node.mHAnchor = c.h;
        node.mVAnchor = c.v;
        ImageRenderJob job(node, world);
        const Matrix4 quad = job.QuadMatrix();
        // The world translation (10, 5) is added to the anchor's offset: the 1,1 case has its
        // centre at (60, -15).
        EXPECT_EQ(Translation(quad), Vector3(10 + c.centre.x, 5 + c.centre.y, 0)) << c.h << "," << c.v;
        EXPECT_EQ(quad[0], 100.0f);
        EXPECT_EQ(quad[5], 40.0f);
    }
}

TEST_F(UINodeTest, ImageUVScaleWidensTheSampledArea) {
    ImageNode node(side.sim.get(), HashedString("image"));
    struct Case {
        bool atlas;
        float scale;
        float uv[4];
    };
    // Each edge moves outwards by (1 - scale) / 2 of the area's size. Scale 0.5 moves the full
    // texture's edges by 0.25, and those of the half-size atlas element by 0.125, so 0.5 becomes
    // 0.375. Scale 2 moves them inwards by 0.5, which shrinks the area to a point.
    const Case cases[] = {
        {false, 1.0f, {0, 0, 1, 1}},
        {false, 0.5f, {-0.25f, -0.25f, 1.25f, 1.25f}},
        {false, 2.0f, {0.5f, 0.5f, 0.5f, 0.5f}},
        {true, 0.5f, {0.375f, -0.125f, 1.125f, 0.625f}},  // the element (0.5, 0, 1, 0.5)
    };
    for (const Case& c : cases) {
        // The atlas case must stay last: the node keeps the element from here on, and the size and
        // handle checks after the loop read it.
        if (c.atlas) node.SetTexture(HashedString("images/ui.xml"), HashedString("button"));
        node.SetUVScale(c.scale, c.scale);
        float uv[4];
        ImageRenderJob(node, Matrix4()).UVRect(uv);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(uv[i], c.uv[i]) << c.scale << " corner " << i;
    }
    EXPECT_EQ(node.GetWidth(), 64.0f) << "half of the 128-texel texture";
    EXPECT_EQ(node.GetHeight(), 32.0f);
    EXPECT_EQ(node.GetTextureHandle(), uiTexture);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(UINodeTest, ImageTexturesAndEffectsReportWhatIsMissing) {
    ImageNode node(side.sim.get(), HashedString("image"));
    node.SetTextureHandle(uiTexture);
    EXPECT_EQ(node.GetWidth(), 128.0f);
    EXPECT_EQ(node.GetHeight(), 64.0f);
    node.SetTextureHandle(9999);
    // The assert counter runs on through the test: one for the unknown texture here, and a second
    // for the missing effect below.
    EXPECT_EQ(asserts.Count(), 1u) << "tex != NULL";
    EXPECT_EQ(node.GetWidth(), 128.0f) << "the size stays";

    const ResourceHandle effect = renderer.PutEffect("shaders/glow.qsh");
    node.SetEffect("shaders/glow.qsh");
    EXPECT_EQ(node.GetEffectHandle(), effect);
    node.SetEffect("shaders/none.qsh");
    // A failed SetEffect does not keep the effect set before it; the node ends up with no effect.
    // A failed texture, by contrast, leaves the size as it was.
    EXPECT_EQ(node.GetEffectHandle(), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("Error! Failed to set effect shaders/none.qsh"));
    EXPECT_EQ(asserts.Count(), 2u);
    renderer.GetEffectManager()->Release(effect);
}

TEST_F(UINodeTest, ImageDrawsOnlyInTheNormalPassWithATexture) {
    ImageNode node(side.sim.get(), HashedString("image"));
    node.SetSize(10, 10);
    ImageRenderJob* job = Cache<ImageRenderJob>(node);
    ASSERT_NE(job, nullptr) << "a job is made without a texture";
    EXPECT_TRUE(Draw(*job).empty()) << "handle -1 draws nothing";

    node.SetTextureHandle(uiTexture);
    // With a colour cube set, the draw binds a second texture, in slot 1. It is set before the job
    // is cached and drawn, and put back to invalid at the end.
    renderer.mColourCubeTexture = square;
    job = Cache<ImageRenderJob>(node);
    // The same job draws nothing in the bloom pass and three lines in the normal pass, so the pass
    // is checked when the job is rendered, not when it is made.
    EXPECT_TRUE(Draw(*job, GameRenderer::kPassBloom).empty());
    const std::vector<std::string> draws = Draw(*job);
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0], "Texture 0 " + std::to_string(uiTexture));
    EXPECT_EQ(draws[1], "Texture 1 " + std::to_string(square)) << "the colour cube";
    renderer.mColourCubeTexture = INVALID_RESOURCE_HANDLE;
}

TEST_F(UINodeTest, ImageSendsOnlyEnabledParameterSets) {
    ImageNode node(side.sim.get(), HashedString("image"));
    node.SetTextureHandle(uiTexture);
    node.mAlphaRange[0] = 0.25f;
    const float params[4] = {1, 2, 3, 4};
    struct Seen {
        bool params2 = false;
        // Starts at -1, which the node is never given here, so a draw that lacks the alpha range
        // cannot pass for one that sent 0.25.
        float alphaMin = -1;
    } seen;
    // The constants are looked at from inside the device's draw call, the moment at which they
    // matter to the shader. GetTop gives null when nothing is pushed under the key.
    renderer.device->onDraw = [&] {
        const ShaderConstantSet& constants = *renderer.GetShaderConstants();
        seen.params2 = constants.GetTop(kParams2) != nullptr;
        if (const ShaderConstantSet::Value* alpha = constants.GetTop(kAlphaRange)) seen.alphaMin = alpha->mData[0];
    };
    for (bool enabled : {false, true}) {
        node.SetEffectParams2(params, enabled);
        // Reset for each round, so a value seen in the earlier draw cannot satisfy the checks of
        // this one.
        seen = Seen();
        Draw(*Cache<ImageRenderJob>(node));
        EXPECT_EQ(seen.params2, enabled);
        EXPECT_EQ(seen.alphaMin, 0.25f);
    }
    // The callback holds a reference to the local seen, so it must be gone before the test
    // returns.
    renderer.device->onDraw = nullptr;
}

TEST_F(UINodeTest, ScreenFollowLandsOnTheSamePixelsInEitherMatrixSet) {
    Camera world;
    world.Init(Vector3(0, 10, -20), Vector3(0, -0.5f, 1), Vector3(0, 1, 0.5f), 1, 200);
    // With the default 1280 x 720 screen, the centre is (640, 360); the offset (3, -2) then gives
    // (643, 358).
    const ScreenCamera camera = ScreenCamera::From(world);
    // The point the camera looks at is the centre of the screen, moved by the pixel offset.
    const Vector3 centre = camera.PixelPosition(Vector3(0, 0, 0), Vector3(), Vector3(3, -2, 0));
    EXPECT_NEAR(centre.x, 643.0f, 1e-3f);
    EXPECT_NEAR(centre.y, 358.0f, 1e-3f);

    Matrix4 pixels;
    pixels.MakeTranslationXYZ(100, 200, 0);
    renderer.SetCurrentMatrices(Matrix4(), camera.UIProjection());
    // When the interface's own matrices are current, the pixel matrix is already right and comes
    // back unchanged.
    EXPECT_EQ(RebaseToCurrentMatrices(renderer, camera, pixels), pixels);
    renderer.SetCurrentMatrices(camera.mView, camera.mProjection);
    // With the world's matrices current, the result has to cancel them: projection * view *
    // rebased must put a point where the interface projection puts the pixel matrix.
    const Matrix4 rebased = RebaseToCurrentMatrices(renderer, camera, pixels);
    Vector4 viaWorld, viaUI;
    Matrix4::TransformVector4(viaWorld, camera.mProjection * camera.mView * rebased, Vector4(0.5f, 0.5f, 0, 1));
    Matrix4::TransformVector4(viaUI, camera.UIProjection() * pixels, Vector4(0.5f, 0.5f, 0, 1));
    // The two paths may differ in w, so the points are compared after the division, as positions
    // on the screen.
    EXPECT_NEAR(viaWorld.x / viaWorld.w, viaUI.x / viaUI.w, 1e-4f);
    EXPECT_NEAR(viaWorld.y / viaWorld.w, viaUI.y / viaUI.w, 1e-4f);
    renderer.SetCurrentMatrices(Matrix4(), Matrix4());
}

TEST_F(UINodeTest, TextJobsNeedAFontAndTextOrAnEditCursor) {
    TextNode node(side.sim.get(), HashedString("text"));
    node.SetString("hello");
    EXPECT_EQ(Cache<TextRenderJob>(node), nullptr) << "no font";
    node.SetFont(HashedString("box"));
    EXPECT_EQ(node.GetCursorTexture(), square);
    TextRenderJob* job = Cache<TextRenderJob>(node);
    ASSERT_NE(job, nullptr);
    // Text leaves a real vertex buffer in the first slot; the cursor-only job further down has an
    // invalid handle in each slot.
    EXPECT_NE(job->mBuffers.vertexBuffers[0], INVALID_RESOURCE_HANDLE);
    EXPECT_FALSE(job->mShowCursor);
    EXPECT_EQ(node.GetRegionSize(), Vector2(25.5f, 8)) << "the measured text, at half the font's line height";

    node.SetString("");
    EXPECT_EQ(Cache<TextRenderJob>(node), nullptr) << "empty, not editable";
    // Being editable is what turns empty text from no job at all into a job that shows the cursor.
    node.SetEditable(true);
    job = Cache<TextRenderJob>(node);
    ASSERT_NE(job, nullptr) << "empty and editable: the cursor alone";
    for (ResourceHandle buffer : job->mBuffers.vertexBuffers) EXPECT_EQ(buffer, INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(job->mShowCursor);
    EXPECT_EQ(job->mCursorHeight, 10.0f);
    EXPECT_EQ(job->mCursorWidth, 1.0f);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(UINodeTest, TextDirtyRules) {
    TextNode node(side.sim.get(), HashedString("text"));
    node.SetFont(HashedString("box"));
    node.SetString("abc");
    Cache<TextRenderJob>(node);
    ASSERT_FALSE(node.IsDirty());
    struct Step {
        const char* what;
        std::function<void()> change;
        bool dirty;
    };
    // The steps build on each other. SetEditCursorPos(1) moves the cursor, and setting the same
    // "abc" moves it back to the end at 3, which counts as a change although the text is the same.
    // Position 100 is then clamped to 3, where the cursor already is, so the node stays clean.
    // Reordering the steps changes the expected flags.
    const Step steps[] = {
        {"same text", [&] { node.SetString("abc"); }, false},
        {"cursor moved", [&] { node.SetEditCursorPos(1); }, true},
        {"cursor back by the same text", [&] { node.SetString("abc"); }, true},
        {"cursor beyond the text", [&] { node.SetEditCursorPos(100); }, false},
        {"same alignment", [&] { node.SetHAlign(TextNode::kAlignCentre); }, false},
        {"new alignment", [&] { node.SetHAlign(TextNode::kAlignStart); }, true},
        {"word wrap", [&] { node.SetWordWrap(true); }, false},
        {"region", [&] { node.SetRegionSize(100, 20); }, true},
        {"reset region", [&] { node.ResetRegionSize(); }, true},
        {"reset again", [&] { node.ResetRegionSize(); }, false},
        {"colour", [&] { node.SetColour(0xFF00FFFFu); }, true},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_EQ(node.IsDirty(), s.dirty) << s.what;
        // Caching clears the dirty flag, so each step is judged on its own change alone.
        Cache<TextRenderJob>(node);
    }
    EXPECT_EQ(node.GetEditCursorPos(), 3u);
}

TEST_F(UINodeTest, TextOverflowOpensTheFreeDimension) {
    TextNode node(side.sim.get(), HashedString("text"));
    node.SetFont(HashedString("box"));
    node.SetSize(20);  // the font's own line height: glyphs 8 x 10 advancing 10
    node.SetString("abcd efgh");
    EXPECT_FALSE(node.HasOverflow()) << "an automatic region never overflows";
    node.SetRegionSize(50, 25);
    EXPECT_TRUE(node.HasOverflow()) << "about 85 wide without wrapping";
    node.SetRegionSize(100, 25);
    EXPECT_FALSE(node.HasOverflow());
    node.SetWordWrap(true);
    // Wrapped at 50, each of the two words gets a line of 20, 40 in all: too high for a region of
    // 25, but within the 45 set next.
    node.SetRegionSize(50, 25);
    EXPECT_TRUE(node.HasOverflow()) << "two lines";
    node.SetRegionSize(50, 45);
    EXPECT_FALSE(node.HasOverflow());
}

// A text edit whose region holds about five characters: the shown part always holds the cursor,
// starts and ends on character starts and fits.
TEST_F(UINodeTest, TextScrollWindowFollowsTheCursorOnCharacterStarts) {
    TextNode node(side.sim.get(), HashedString("text"));
    node.SetFont(HashedString("box"));
    node.SetSize(20);
    node.SetEditable(true);
    node.SetRegionSize(45, 20);
    // A UTF-8 continuation byte has the top bits 10, which the mask 0xC0 singles out. An index at
    // or past the end also counts as a start, because the shown part may run up to the end of the
    // text.
    auto isStart = [](const std::string& text, size_t i) {
        return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    };
    struct Case {
        std::string text;
        uint32_t cursor;
    };
    const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // 8 x 'é'
    // Cursor positions are bytes: 16 is the end of the eight two-byte letters, 6 lies between the
    // third and the fourth, and 8 in the mixed text is 2 + 6. One node takes all the cases, so
    // each window starts from where the last one was scrolled.
    const Case cases[] = {{"abcdefghijkl", 12}, {"abcdefghijkl", 2}, {accents, 16}, {accents, 6}, {"ab" + accents, 8}};
    for (const Case& c : cases) {
        node.SetString(c.text);
        node.SetEditCursorPos(c.cursor);
        ASSERT_NE(Cache<TextRenderJob>(node), nullptr);
        const uint32_t first = node.GetFirstVisible();
        const std::string& shown = node.GetDisplayedText();
        EXPECT_TRUE(isStart(c.text, first)) << c.text << " at " << c.cursor;
        EXPECT_TRUE(isStart(c.text, first + shown.size())) << c.text << " at " << c.cursor;
        EXPECT_LE(first, node.GetEditCursorPos());
        EXPECT_LE(node.GetEditCursorPos(), first + shown.size()) << c.text << " at " << c.cursor;
        size_t characters = 0;
        // Counts the bytes that start a character, so four accented letters count as four although
        // they take eight bytes.
        for (size_t i = 0; i < shown.size(); ++i) characters += isStart(shown, i);
        EXPECT_LE(characters, 4u) << c.text << " at " << c.cursor << ": four characters fit in 45";
        EXPECT_EQ(c.text.compare(first, shown.size(), shown), 0);
    }

    // Scrolled to the end of a long text, then given a shorter one: the window comes back.
    node.SetString("abcdefghijklmnop");
    Cache<TextRenderJob>(node);
    // Setting the text puts the cursor at its end, 16. With at most four characters shown, the
    // window has to start at 12 or later.
    ASSERT_GT(node.GetFirstVisible(), 5u);
    node.SetString("abc");
    Cache<TextRenderJob>(node);
    EXPECT_EQ(node.GetFirstVisible(), 0u);
    EXPECT_EQ(node.GetDisplayedText(), "abc");
}

TEST_F(UINodeTest, ScreenFollowedTextScalesWithTheScreen) {
    TextNode node(side.sim.get(), HashedString("text"));
    node.SetFont(HashedString("box"));
    node.SetString("abc");
    node.mScreenFollow = true;
    struct Case {
        float width, height, scale;
    };
    // The scale is the smaller of width / 1280 and height / 720: 1280 x 1024 gives min(1, 1.42) =
    // 1, and 640 x 720 gives min(0.5, 1) = 0.5.
    for (const Case c : {Case{2560, 1440, 2}, Case{1280, 1024, 1}, Case{1280, 720, 1}, Case{640, 720, 0.5f}}) {
        TextRenderJob* job = Cache<TextRenderJob>(node);
        ASSERT_NE(job, nullptr);
        // The screen size is written into the job's own camera after caching, so LayoutMatrix has
        // to work it out from there when called.
        job->mCamera.mWidth = c.width;
        job->mCamera.mHeight = c.height;
        EXPECT_FLOAT_EQ(job->LayoutMatrix()[0], c.scale) << c.width << "x" << c.height;
    }
}

TEST_F(UINodeTest, TextWhollyOffScreenIsCulled) {
    TextNode node(side.sim.get(), HashedString("text"));
    node.SetFont(HashedString("box"));
    node.SetString("abc");
    node.SetRegionSize(100, 20);
    struct Case {
        const char* where;
        float x, y;
        bool culled;
    };
    // The 100 x 20 region is centred on the position. At x = -51 its right edge is at -1, just off
    // the screen, while at -40 it reaches 10 and is kept. At x = 1331 the left edge is at 1281,
    // and at y = 731 the near edge is at 721.
    const Case cases[] = {
        {"on screen", 640, 360, false},  {"left", -51, 360, true},   {"right", 1331, 360, true},
        {"below", 640, -11, true},       {"above", 640, 731, true},  {"half left", -40, 360, false},
    };
    for (const Case& c : cases) {
        Matrix4 world;
        world.MakeTranslationXYZ(c.x, c.y, 0);
        TextRenderJob* job = Cache<TextRenderJob>(node, world);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->IsCulled(job->LayoutMatrix()), c.culled) << c.where;
    }
}

// Two lines, one glyph each, as the screen shows them: each glyph's top texels (the larger v) above
// its bottom ones and the first line above the second, in a widget drawn in the interface's
// downward pixels as in a label that follows the world, drawn in the world's pass or the
// interface's.
TEST_F(UINodeTest, TextReadsTheRightWayUpWhereverItIsDrawn) {
    auto* controller = new CameraController(side.sim.get());
    side.sim->SetCameraController(controller);
    Camera* camera = controller->GetCamera();
    camera->Init(Vector3(0, 10, -20), Vector3(0, -0.5f, 1), Vector3(0, 1, 0.5f), 1, 200);
    renderer.mWindowWidth = 1280;
    renderer.mWindowHeight = 720;
    renderer.BeginFrame();
    // The camera's matrices are stored in their set and stay there after the pop; the loop pushes
    // the set again to draw with them.
    renderer.PushMatrixSet(GameRenderer::kSetCamera);
    renderer.SetMatrix(GameRenderer::kViewMatrix, camera->GetViewMatrix());
    renderer.SetMatrix(GameRenderer::kProjectionMatrix, camera->GetProjectionMatrix());
    renderer.PopMatrixSet();

    struct Case {
        const char* what;
        bool screenFollow;
        int set;
    };
    const Case cases[] = {{"a widget", false, GameRenderer::kSetUI},
                          {"a label in the world's pass", true, GameRenderer::kSetCamera},
                          {"a label in the interface's pass", true, GameRenderer::kSetUI}};
    for (const Case& c : cases) {
        TextNode node(side.sim.get(), HashedString("text"));
        node.SetFont(HashedString("box"));
        node.SetString("a\nb");
        node.mScreenFollow = c.screenFollow;
        Matrix4 world;
        world.MakeTranslationXYZ(300, 200, 0);
        // A label that follows the world gets the identity and so stands at the world's origin,
        // which the camera looks straight at: from (0, 10, -20), 20 steps along (0, -0.5, 1) end
        // there.
        TextRenderJob* job = Cache<TextRenderJob>(node, c.screenFollow ? Matrix4() : world);
        ASSERT_NE(job, nullptr);
        renderer.PushMatrixSet(c.set);
        // Read while the case's set is pushed, so the vertices are projected below with the same
        // matrices the draw used.
        const Matrix4 toClip =
            renderer.GetMatrix(GameRenderer::kProjectionMatrix) * renderer.GetMatrix(GameRenderer::kViewMatrix);
        renderer.device->draws.clear();
        Draw(*job);
        renderer.PopMatrixSet();
        ASSERT_EQ(renderer.device->draws.size(), 1u) << c.what;
        const auto& draw = renderer.device->draws[0];
        const std::vector<float>& floats = renderer.buffers[draw.vertexBuffer];
        constexpr size_t kFloats = 10;  // position 3, colour 1, uv 2, channel mask 4
        // Two glyphs of two triangles each make 12 vertices, or 120 floats; the newline adds no
        // geometry.
        ASSERT_EQ(floats.size(), 12 * kFloats) << c.what;
        // Screen height of each vertex (clip y over w: up is larger) and its v.
        std::vector<std::pair<float, float>> heights;
        for (size_t i = 0; i < 12; ++i) {
            const float* v = &floats[i * kFloats];
            Vector4 clip;
            Matrix4::TransformVector4(clip, toClip * draw.world, Vector4(v[0], v[1], v[2], 1));
            // Index 5 is v: it follows three position floats, one colour and u.
            heights.emplace_back(clip.y / clip.w, v[5]);
        }
        float lineTops[2];
        for (int glyph = 0; glyph < 2; ++glyph) {
            // Each glyph owns six vertices in a row, in text order: 0 to 5 for "a" and 6 to 11 for
            // "b".
            const auto first = heights.begin() + glyph * 6;
            // The vertex is picked by v, not by height, and only then are the heights compared. A
            // glyph drawn upside down would have its largest v at the lower end.
            const auto top = std::max_element(first, first + 6, [](auto a, auto b) { return a.second < b.second; });
            const auto bottom = std::min_element(first, first + 6, [](auto a, auto b) { return a.second < b.second; });
            EXPECT_GT(top->first, bottom->first) << c.what << ": glyph " << glyph << " is upside down";
            lineTops[glyph] = top->first;
        }
        EXPECT_GT(lineTops[0], lineTops[1]) << c.what << ": the first line is below the second";
    }
}

TEST_F(UINodeTest, TextBuffersAreGivenBackOnRebuildAndDestruction) {
    // Declared outside the block, because the handle is still needed after the node has been
    // destroyed.
    ResourceHandle built = INVALID_RESOURCE_HANDLE;
    {
        TextNode node(side.sim.get(), HashedString("text"));
        node.SetFont(HashedString("box"));
        node.SetString("abc");
        built = Cache<TextRenderJob>(node)->mBuffers.vertexBuffers[0];
        // Drops the records of the first build, so a release found below must come from the
        // rebuild.
        renderer.Take();
        node.SetString("abcd");
        const ResourceHandle rebuilt = Cache<TextRenderJob>(node)->mBuffers.vertexBuffers[0];
        const std::vector<std::string> lines = renderer.Take();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Release " + std::to_string(built)), lines.end());
        built = rebuilt;
    }
    // The node went out of scope just above, so these records cover its destruction, which must
    // release the second buffer.
    const std::vector<std::string> lines = renderer.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Release " + std::to_string(built)), lines.end());
}

}  // namespace
}  // namespace componenttest
