// Drawing animated figures on a device that logs what it is asked: the frame drawing (order,
// exchanges, hidden layers and symbols, override builds, followers, stencil numbering) and the
// render job's effect choice, passes and state.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "animlib/animation.h"
#include "animlib/animbuild.h"
#include "animlib/animmanager.h"
#include "game/level/oceanrenderer.h"
#include "game/render/animframedrawing.h"
#include "game/render/animnode.h"
#include "game/render/animrenderjob.h"
#include "gamelib/framescratch.h"
#include "maplib/tilegrid.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/texturemanager.h"
#include "support/draw_log_device.h"
#include "support/file_layer_fixture.h"
#include "tools/animarchive/animarchive.h"

namespace {

using testsupport::DrawLogDevice;

// A build whose symbols each have one picture of six vertices (first vertex base + 6 * i in
// the order given) covering every frame number.
struct TestBuild {
    TestBuild(std::vector<std::string> names, std::vector<ResourceHandle> textures, ResourceHandle vb, uint32_t base) {
        // Vertex ranges are handed out after this sort by case-insensitive hash, so a symbol's
        // first vertex depends on its hash and not on its place in the caller's list. Tests get
        // the name back through firstOf instead of counting.
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return HashStringNoCase(a) < HashStringNoCase(b); });
        // The vector gets its full size before the loop because the build's symbols keep pointers
        // into it. Growing it later would leave them dangling, and a copied TestBuild would still
        // point at the frames of its source, so tests pass builds by reference.
        frames.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            frames[i].frameNumber = 0;
            frames[i].duration = 1000;
            frames[i].firstVertex = base + static_cast<uint32_t>(6 * i);
            frames[i].vertexCount = 6;
            build.symbols.push_back(BuildSymbol{HashedString(names[i].c_str()), &frames[i], 1});
            // With base 600 and two names the keys are 600 and 606. Drawn() uses this map to turn
            // a logged draw back into a symbol name.
            firstOf[frames[i].firstVertex] = names[i];
        }
        build.textures = std::move(textures);
        build.primaryVertexBuffer = vb;
    }
    std::vector<BuildFrame> frames;
    AnimBuild build;
    std::map<uint32_t, std::string> firstOf;  // first vertex to symbol name
};

AnimElement Element(const char* symbol, const char* layer = "body", float tx = 0.0f) {
    AnimElement e;
    e.symbol = HashedString(symbol);
    e.layer = HashedString(layer);
    // The first four values are the identity, so the element is unscaled and unrotated and tx is
    // its whole transform. It shows up as entry 3 of the world matrix.
    e.SetMatrix(1.0f, 0.0f, 0.0f, 1.0f, tx, 0.0f);
    return e;
}

// One frame of the elements, as a one-frame animation.
struct TestAnim {
    explicit TestAnim(std::vector<AnimElement> list) : elements(std::move(list)) {
        // The frame points into this object's own vector and the animation points at this object's
        // own frame. A copied or moved TestAnim would keep pointing at the old one, and a TestAnim
        // must outlive the figures and jobs that draw it.
        frame.elements = elements.data();
        frame.elementCount = static_cast<uint32_t>(elements.size());
        anim.frames = &frame;
        anim.frameCount = 1;
        anim.frameRate = 30.0f;
        anim.duration = 1.0f / 30.0f;
    }
    std::vector<AnimElement> elements;
    AnimFrame frame;
    Animation anim;
};

// A file layer under every test: the effect table needs the animation manager's effect files.
class AnimDrawingTest : public testsupport::FileLayerTest {
protected:
    AnimDrawingTest() : renderer(MakeDevice()) { renderer.InitializeOffMainThread(); }
    std::unique_ptr<RenderDevice> MakeDevice() {
        // Ownership goes to the renderer through the returned pointer, while the raw pointer stays
        // behind for reading the log. It is valid as long as the renderer keeps the device. This
        // runs during construction of the fixture's members, so it may touch nothing declared
        // after the renderer.
        auto owned = std::make_unique<DrawLogDevice>();
        device = owned.get();
        return owned;
    }

    AnimFigureCopy Figure(TestAnim& anim, TestBuild& b) {
        AnimFigureCopy figure;
        figure.mAnim = &anim.anim;
        figure.mBuild = &b.build;
        // Each exchange slot is set to the value that means no exchange. A test that wants a swap
        // then fills in just the pair it needs.
        for (HashedString& name : figure.mExchanges) name = HashedString::FromHash(AnimNode::kUnsetExchange);
        return figure;
    }
    AnimFollowerSnapshot Follower(TestAnim& anim, TestBuild& b, uint8_t mirror = 0) {
        AnimFollowerSnapshot follower;
        // Assigns the figure part of the follower through its base class and leaves the fields a
        // follower adds at their defaults. The mirror mode is set separately on the next line.
        static_cast<AnimFigureCopy&>(follower) = Figure(anim, b);
        follower.mMirrorMode = mirror;
        return follower;
    }
    // Draws the figure in one pass and answers the symbols drawn, in order.
    std::string Draw(AnimFigureCopy& figure, bool mirrored = false, int passCount = 1) {
        FrameDrawPass pass;
        pass.renderer = &renderer;
        pass.passCount = passCount;
        // The log is cleared first, so indices such as log[0] and draws[1] count from the start of
        // this one drawing, even when a test draws the same figure several times.
        device->Clear();
        DrawAnimFrame(pass, figure.mAnim->frames[0], Vector3(),
                      ComputeSymbolExchangeSwaps(figure.mAnim->frames[0], figure.mExchanges), figure, mirrored, nullptr,
                      nullptr);
        return Drawn();
    }
    std::string Drawn() const {
        std::string out;
        for (const auto& d : device->draws) {
            // A draw that matches no build's first vertex and vertex buffer together stays "?". A
            // right vertex range drawn from the wrong buffer therefore fails the comparison of
            // names instead of passing by accident.
            std::string name = "?";
            for (const TestBuild* b : builds)
                if (auto it = b->firstOf.find(d.first);
                    it != b->firstOf.end() && d.vertexBuffer == b->build.primaryVertexBuffer)
                    name = it->second;
            out += (out.empty() ? "" : " ") + name;
        }
        return out;
    }
    size_t Count(const std::string& prefix) const {
        return std::count_if(device->log.begin(), device->log.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    // Points the figure at the fixture's lists (a job's copies live in the frame's scratch
    // memory; a test's figures read these).
    void Bind(AnimFigureCopy& figure) {
        // The figure reads the fixture's lists in place, so this has to run again after a change
        // to hidden, overrides or followers; an older binding could still refer to the previous
        // storage. The list array is shared too: binding one figure rebuilds it for any other
        // figure bound earlier.
        figure.mHiddenLayers = hidden;
        figure.mSymbolOverrides = overrides.Entries();
        lists.clear();
        for (auto& [symbol, snapshots] : followers) lists.push_back(FollowerList{symbol, snapshots});
        figure.mFollowers = lists;
    }
    void AddFollower(AnimFigureCopy& figure, const char* symbol, const AnimFollowerSnapshot& follower) {
        // Appending can move the snapshots already stored for the symbol, which is why the figure
        // is bound again straight afterwards.
        followers[HashedString(symbol).GetHash()].push_back(follower);
        Bind(figure);
    }

    // Must stay declared before the renderer. Members are initialised in declaration order, and
    // the renderer's initialiser calls MakeDevice, which sets this pointer; declared later, its
    // own nullptr initialiser would wipe the value out.
    DrawLogDevice* device = nullptr;
    std::vector<uint32_t> hidden;
    SymbolOverrideTable overrides;
    std::map<uint32_t, std::vector<AnimFollowerSnapshot>> followers;
    std::vector<FollowerList> lists;
    GameRenderer renderer;
    // Vertex buffers, texture handles and vertex ranges differ between the three builds: body uses
    // vertices 0 to 23, other starts at 600 and tool at 900. A logged call can thus be traced to
    // one build.
    TestBuild body{{"head", "torso", "arm", "hat"}, {10, 11, 12}, 100, 0};
    TestBuild other{{"head", "torso"}, {20}, 200, 600};
    TestBuild tool{{"blade"}, {30}, 300, 900};
    std::vector<const TestBuild*> builds{&body, &other, &tool};
};

TEST_F(AnimDrawingTest, ElementsDrawFromTheEndAndBindEachBuildOnce) {
    TestAnim anim({Element("head"), Element("torso"), Element("arm")});
    AnimFigureCopy figure = Figure(anim, body);
    EXPECT_EQ(Draw(figure), "arm torso head");
    // Units 0, 1 and 5, trilinear, once for the build.
    const std::vector<std::string> binds = {"Texture 0 10",   "Filter 0 1 1 2", "Texture 1 11",
                                            "Filter 1 1 1 2", "Texture 5 12",   "Filter 5 1 1 2"};
    // Three textures give a Texture and a Filter line each, which is six, and the three elements
    // add one draw each, which makes nine. A second bind of the same build would raise the count.
    ASSERT_EQ(device->log.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(device->log.begin(), device->log.begin() + 6), binds);
    EXPECT_EQ(device->log[6].rfind("Draw vb=100 ", 0), 0u);

    // A symbol drawn from another build rebinds, and the next element binds the first again.
    SymbolOverride& record = overrides.FindOrInsert(HashedString("torso").GetHash());
    // The flag selects the override build, and the override symbol is looked up there. The torso's
    // place in the order is kept but it draws the other build's head, hence "arm head head".
    record.mFlags = SymbolOverride::kBuild;
    record.mOverrideBuild = &other.build;
    record.mOverrideSymbol = HashedString("head");
    Bind(figure);
    EXPECT_EQ(Draw(figure), "arm head head");
    // Three textures for body, one for other and three for body again make seven.
    EXPECT_EQ(Count("Texture"), 7u);  // body, other, body again
    EXPECT_EQ(device->draws[1].vertexBuffer, 200u);

    // Point filtering: nearest, no mipmaps.
    overrides = SymbolOverrideTable();
    // The table was just replaced, so the figure has to be bound again or it would still refer to
    // the old entries.
    Bind(figure);
    figure.mPointFiltering = 1;
    Draw(figure);
    EXPECT_EQ(device->log[1], "Filter 0 0 0 0");
}

TEST_F(AnimDrawingTest, SymbolExchangesSwapDrawingPlaces) {
    struct Case {
        std::vector<const char*> symbols;
        const char* a;
        const char* b;
        bool multi;
        const char* drawn;
    };
    // Without an exchange the first list draws from its end as "hat torso arm head"; swapping arm
    // and hat gives "arm torso hat head". The second row names the same pair the other way round,
    // in the second pair of slots, and expects the same result. The last two rows lack one or both
    // symbols and keep the plain order.
    const Case cases[] = {
        {{"head", "arm", "torso", "hat"}, "arm", "hat", false, "arm torso hat head"},
        {{"head", "arm", "torso", "hat"}, "hat", "arm", true, "arm torso hat head"},
        {{"head", "torso", "hat"}, "arm", "hat", false, "hat torso head"},  // only one present: nothing
        {{"head", "torso", "hat"}, "zzz", "yyy", false, "hat torso head"},
    };
    for (const Case& c : cases) {
        std::vector<AnimElement> elements;
        for (const char* s : c.symbols) elements.push_back(Element(s));
        TestAnim anim(elements);
        AnimFigureCopy figure = Figure(anim, body);
        // Slots 0 and 1 form one pair, slots 2 and 3 another.
        figure.mExchanges[c.multi ? 2 : 0] = HashedString(c.a);
        figure.mExchanges[c.multi ? 3 : 1] = HashedString(c.b);
        EXPECT_EQ(Draw(figure), c.drawn) << c.a << "/" << c.b;
    }
}

TEST_F(AnimDrawingTest, HiddenLayersSymbolsAndMissingPicturesAndTheirFollowers) {
    TestAnim anim({Element("head", "face"), Element("torso"), Element("arm"), Element("cape")});
    TestAnim bladeAnim({Element("blade")});
    AnimFigureCopy figure = Figure(anim, body);
    // A follower on each symbol: "cape" has no picture in the build but still carries its own.
    for (const char* s : {"head", "torso", "arm", "cape"}) AddFollower(figure, s, Follower(bladeAnim, tool));
    // A symbol is drawn first and its followers right after it. Going from the end, cape gives
    // just its blade, then come arm and blade, torso and blade, head and blade.
    EXPECT_EQ(Draw(figure), "blade arm blade torso blade head blade");

    // Hiding works differently from a missing picture: a hidden layer or a hidden symbol takes its
    // followers with it. Head goes by its layer "face" and torso by its symbol flag, which leaves
    // cape's blade, the arm and the arm's blade.
    hidden = {HashedString("face").GetHash()};
    overrides.FindOrInsert(HashedString("torso").GetHash()).mFlags = SymbolOverride::kHidden;
    Bind(figure);
    EXPECT_EQ(Draw(figure), "blade arm blade");

    // Drawn from a build that does not exist: not drawn, its followers are.
    overrides.FindOrInsert(HashedString("arm").GetHash()).mFlags = SymbolOverride::kBuild;
    Bind(figure);
    EXPECT_EQ(Draw(figure), "blade blade");
}

TEST_F(AnimDrawingTest, APictureOfNoVerticesIsNotDrawn) {
    // frames[0] belongs to whichever name sorted first by hash, so the element below asks firstOf
    // for that name rather than assuming one.
    body.frames[0].vertexCount = 0;
    TestAnim anim({Element(body.firstOf[0].c_str()), Element("hat")});
    AnimFigureCopy figure = Figure(anim, body);
    Draw(figure, false, 2);
    ASSERT_EQ(device->draws.size(), 1u);
    // The empty picture still takes its stencil number.
    EXPECT_EQ(device->draws[0].stencilReference, 2);
}

TEST_F(AnimDrawingTest, FollowersMirrorByTheirMode) {
    TestAnim anim({Element("arm", "body", 5.0f)});
    TestAnim bladeAnim({Element("blade")});
    struct Case {
        uint8_t mode;
        bool leaderMirrored;
        bool mirrored;
    };
    // Mode 1 takes over the leader's mirroring, 255 turns it round and 0 ignores it. With a
    // mirrored leader that gives mirrored, plain, plain; with a plain leader it gives plain,
    // mirrored, plain.
    const Case cases[] = {{1, true, true},   {255, true, false}, {0, true, false},
                          {1, false, false}, {255, false, true}, {0, false, false}};
    for (const Case& c : cases) {
        AnimFigureCopy figure = Figure(anim, body);
        // The follower map belongs to the fixture and outlives the loop's figure. Without clearing
        // it the second case would draw two blades and miss the expected two draws.
        followers.clear();
        AddFollower(figure, "arm", Follower(bladeAnim, tool, c.mode));
        Draw(figure, c.leaderMirrored);
        ASSERT_EQ(device->draws.size(), 2u);
        const Matrix4& m = device->draws[1].world;
        // A mirrored follower shows as a negative x scale in its world matrix. The x shift of 5
        // comes from the arm it follows and stays positive in both cases.
        EXPECT_EQ(m[0] < 0.0f, c.mirrored) << int(c.mode) << " " << c.leaderMirrored;
        EXPECT_FLOAT_EQ(m[3], 5.0f);  // in the space of the element it follows
    }
}

TEST_F(AnimDrawingTest, TheHatOffsetMovesOnlyTheHatAlongItsOwnAxes) {
    AnimElement hat = Element("hat");
    // The offset is tied to this symbol hash, so it is set explicitly instead of relying on the
    // name given above.
    hat.symbol = HashedString::FromHash(kHatSymbol);
    // The arguments are a, b, c, d, tx, ty, here a quarter turn with scale 2. With the offset (1,
    // 0.5), tx becomes 10 + 1 * 0 + 0.5 * -2 = 9 and ty becomes 20 + 1 * 2 + 0.5 * 0 = 22.
    hat.SetMatrix(0.0f, 2.0f, -2.0f, 0.0f, 10.0f, 20.0f);
    const Matrix4 m = ComputeElementMatrix(hat, nullptr, nullptr, Vector2(1.0f, 0.5f));
    // tx += hx * a + hy * c, ty += hx * b + hy * d
    EXPECT_FLOAT_EQ(m[3], 10.0f + 0.0f - 1.0f);
    EXPECT_FLOAT_EQ(m[7], 20.0f + 2.0f + 0.0f);
    AnimElement head = Element("head", "body", 10.0f);
    EXPECT_FLOAT_EQ(ComputeElementMatrix(head, nullptr, nullptr, Vector2(1.0f, 0.5f))[3], 10.0f);
    const Vector3 offset(1.0f, 2.0f, 3.0f);
    // This offset applies to an ordinary symbol and is added to the translation as it is: x is 10
    // + 1, y is 0 + 2 and z is 0 + 3.
    const Matrix4 withOffset = ComputeElementMatrix(head, nullptr, &offset, Vector2());
    EXPECT_FLOAT_EQ(withOffset[3], 11.0f);
    EXPECT_FLOAT_EQ(withOffset[7], 2.0f);
    EXPECT_FLOAT_EQ(withOffset[11], 3.0f);
}

// --- The job ---

class AnimJobTest : public AnimDrawingTest {
protected:
    AnimJobTest() {
        // A job's copied lists live in the frame's scratch memory, so the arena is created and
        // emptied before a test builds a job.
        CreateFrameScratchArena().Reset();
        node.mDefaultEffect = 7;
        node.mVertexDescription = 4;
    }
    // A job of the node over the test animation and build.
    AnimRenderJob& Job(TestAnim& anim) {
        // The job takes its settings from the node here, so tests change the node first and then
        // call this. The reference returned by an earlier call dies when the new job replaces the
        // old one.
        job = std::make_unique<AnimRenderJob>(node, Matrix4());
        job->mFigure.mAnim = &anim.anim;
        job->mFigure.mBuild = &body.build;
        return *job;
    }
    void Execute(int pass) {
        device->Clear();
        // The job asks the renderer which pass is running, so the pass has to be set before
        // Execute. It decides both the effect and the number of stencil passes.
        renderer.SetCurrentPass(pass);
        ViewData view;
        job->Execute(renderer, view, nullptr);
    }
    std::vector<std::string> Lines(const char* prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : device->log)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    AnimNode node;
    std::unique_ptr<AnimRenderJob> job;
};

TEST_F(AnimJobTest, ATranslucentFigureTakesTwoStencilPassesInTheFinalPassOnly) {
    TestAnim anim({Element("head"), Element("torso")});
    TestAnim bladeAnim({Element("blade")});
    // 254 is the largest alpha below opaque, so this is the boundary at which the two passes
    // begin.
    node.mColourParams.SetMultColour(PackedColour::FromUInt32(0xFEFFFFFFu));  // alpha 254
    AnimRenderJob& j = Job(anim);
    AddFollower(j.mFigure, "torso", Follower(bladeAnim, tool));

    Execute(GameRenderer::kPassNormal);
    ASSERT_EQ(device->draws.size(), 6u);
    const int always = static_cast<int>(CompareFunction::Always),
              gequal = static_cast<int>(CompareFunction::GreaterEqual);
    // Torso is number 2, its blade 3 and head 4. The first pass writes these numbers without
    // colour, so a pixel ends up with the number of the last part drawn there. The second pass
    // repeats them with GreaterEqual: where torso and head overlap the stencil holds 4, torso's 2
    // fails and head's 4 passes, so the overlap is blended once instead of twice.
    const int expected[6][4] = {// function, reference, colour write, params.x
                                {always, 2, 0, 1}, {always, 3, 0, 1}, {always, 4, 0, 1},
                                {gequal, 2, 1, 0}, {gequal, 3, 1, 0}, {gequal, 4, 1, 0}};
    for (int i = 0; i < 6; ++i) {
        const auto& d = device->draws[static_cast<size_t>(i)];
        EXPECT_EQ(static_cast<int>(d.stencilFunction), expected[i][0]) << i;
        EXPECT_EQ(d.stencilReference, expected[i][1]) << i;
        EXPECT_EQ(d.colourWrite, expected[i][2] != 0) << i;
        EXPECT_EQ(d.params[0], static_cast<float>(expected[i][3])) << i;
        EXPECT_EQ(d.stencilWrite, i < 3) << i;
    }
    // The stencil test is off again, and so are depth test and write.
    const RenderState& state = renderer.GetRenderState();
    EXPECT_EQ(state.mPendingStencil.mFunction, CompareFunction::TestOff);
    EXPECT_EQ(state.mPendingDepth.mFunction, CompareFunction::TestOff);
    EXPECT_TRUE(state.mColourWrite);

    Execute(GameRenderer::kPassBloom);
    // Three draws are one pass over torso, blade and head, although the figure is still
    // translucent.
    EXPECT_EQ(device->draws.size(), 3u);
    node.mColourParams.SetMultColour(PackedColour::FromUInt32(0xFFFFFFFFu));
    // The new job has no followers, so an opaque figure gives two draws, one for head and one for
    // torso.
    Job(anim);
    Execute(GameRenderer::kPassNormal);
    EXPECT_EQ(device->draws.size(), 2u);
}

TEST_F(AnimJobTest, TheEffectFollowsPassHauntAndErosion) {
    TestAnim anim({Element("head")});
    // Manager effects are none here: the job's own effects and the renderer's tell the rows apart.
    renderer.mUIAnimEffect = 31;
    renderer.mUIHoloAnimEffect = 32;
    renderer.SetDefaultEffect(GameRenderer::kPassBloom, 33);
    struct Case {
        int pass;
        float erosion, haunt;
        ResourceHandle bloomEffect;
        bool ui;
        ResourceHandle effect;
        float paramsZ;
    };
    const ResourceHandle none = INVALID_RESOURCE_HANDLE;
    // The third component of the erosion parameters selects the branch: zero keeps the node's
    // effect 7, a positive value on a UI figure gives 31 and a negative one 32. In the bloom pass
    // the node's bloom effect comes first and the renderer's default 33 stands in when there is
    // none.
    const Case cases[] = {
        {GameRenderer::kPassNormal, 0.0f, 0.0f, none, false, 7, 0.0f},
        {GameRenderer::kPassNormal, 0.5f, 0.0f, none, true, 31, 0.0f},
        {GameRenderer::kPassNormal, -0.5f, 0.0f, none, true, 32, 0.0f},
        {GameRenderer::kPassNormal, -0.5f, 0.25f, none, true, 32, 0.0f},  // haunt ignored for holo
        {GameRenderer::kPassBloom, 0.0f, 0.0f, 9, false, 9, 0.0f},
        {GameRenderer::kPassBloom, 0.0f, 0.0f, none, false, 33, 0.0f},
    };
    for (const Case& c : cases) {
        node.mErosionParams = Vector3(0.0f, 0.0f, c.erosion);
        node.mHaunt = c.haunt;
        node.mBloomEffect = c.bloomEffect;
        AnimRenderJob& j = Job(anim);
        j.mIsUI = c.ui;
        Execute(c.pass);
        ASSERT_EQ(device->draws.size(), 1u);
        EXPECT_EQ(device->draws[0].effect, c.effect) << c.pass << " " << c.erosion << " " << c.haunt;
        EXPECT_EQ(device->draws[0].params[2], c.paramsZ);
        // Any erosion other than zero causes one bind on unit 2, even here, where no manager
        // supplies a texture.
        EXPECT_EQ(Lines("Texture 2").size(), c.erosion != 0.0f ? 1u : 0u);
        EXPECT_EQ(renderer.GetRenderState().mTextures[4], none);
    }
}

TEST_F(AnimJobTest, ConstantsArePushedForTheDrawAndPoppedAfter) {
    TestAnim anim({Element("head")});
    node.mHaunt = 0.25f;
    node.mErosionParams = Vector3(1.0f, 2.0f, 0.5f);
    node.mLightOverride = 51;
    AnimRenderJob& j = Job(anim);
    j.mTickSeconds = 2.0f;
    ShaderConstantSet& constants = *renderer.GetShaderConstants();
    std::vector<uint32_t> before;
    for (uint32_t i = 0; i < constants.GetNumConstants(); ++i)
        before.push_back(constants.GetConstant(static_cast<int>(i))->mFreeIndex);

    Execute(GameRenderer::kPassNormal);
    ASSERT_EQ(device->draws.size(), 1u);
    // The light override arrives as a fraction of 255: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(device->draws[0].params[1], 0.2f);
    // Constants first named by the draw (the erosion matrix) are empty again too.
    before.resize(constants.GetNumConstants(), 0);
    for (uint32_t i = 0; i < constants.GetNumConstants(); ++i)
        EXPECT_EQ(constants.GetConstant(static_cast<int>(i))->mFreeIndex, before[i]) << i;
    EXPECT_EQ(Lines("Scissor").size(), 0u);
    EXPECT_EQ(Lines("Blend 3").size(), 1u);
}

TEST_F(AnimJobTest, WithoutAFrameNothingIsTouched) {
    TestAnim anim({Element("head")});
    AnimRenderJob& j = Job(anim);
    j.mFigure.mPlayMode = ANIM_FRAME_CLAMP;
    // The frame pointer is still set, so it is the count of zero that has to stop the job. An
    // empty log means it stops before any state or texture call.
    anim.anim.frameCount = 0;
    Execute(GameRenderer::kPassNormal);
    EXPECT_TRUE(device->log.empty());
}

TEST_F(AnimJobTest, AScissoredFigureEnablesAndDisablesTheScissor) {
    TestAnim anim({Element("head")});
    const int16_t rect[4] = {1, 2, 30, 40};
    node.mScissor = rect;
    Job(anim);
    // The job was built while the rectangle was set and must keep using it, whatever happens to
    // the node before the job runs.
    node.mScissor = nullptr;
    Execute(GameRenderer::kPassNormal);
    EXPECT_EQ(Lines("Scissor"), std::vector<std::string>{"Scissor 1 2 30 40"});
    EXPECT_EQ(Lines("NoScissor").size(), 1u);
}

TEST_F(AnimJobTest, GoldenCallLogsOfTheOceanAndTheColourCube) {
    OceanRenderer ocean(nullptr, nullptr);
    ocean.Initialize(TileGrid(4, 8));
    ocean.SetTextureBlendAmount(0.5f);
    renderer.mColourCubeTexture = 44;
    struct Case {
        const char* what;
        bool ocean, cube;
        std::vector<std::string> first;
    };
    // Unit 4 is wanted by both the ocean texture and the colour cube. With both present the cube's
    // handle 44 is bound and the ocean is left out completely, without an Address call or
    // constants. The ocean here has no texture of its own, which the log shows as "-".
    const Case cases[] = {
        {"neither", false, false, {"Blend 3"}},
        {"the ocean", true, false, {"Texture 4 -", "Address 4 1 1", "Filter 4 1 1 0", "Blend 3"}},
        {"the colour cube before the ocean", true, true, {"Texture 4 44", "Blend 3"}},
    };
    ShaderConstantSet& constants = *renderer.GetShaderConstants();
    const uint32_t transform = OceanRenderer::kTextureTransformConstant,
                   blend = OceanRenderer::kBlendParametersConstant;
    TestAnim anim({Element("head")});
    for (const Case& c : cases) {
        AnimRenderJob& j = Job(anim);
        j.mOcean = c.ocean ? &ocean : nullptr;
        j.mUseColourCube = c.cube;
        // The ocean's constants as the draw sees them.
        std::vector<float> seen;
        // The constants are popped before Execute returns, so they can be read only from inside
        // the draw. One opaque element means one draw, giving four floats for the transform and
        // four for the blend when they are pushed.
        device->onDraw = [&] {
            for (uint32_t hash : {transform, blend})
                if (const auto* top = constants.GetTop(hash)) seen.insert(seen.end(), top->mData, top->mData + 4);
        };
        Execute(GameRenderer::kPassNormal);
        // The callback refers to the local vector of this iteration and must be gone before that
        // vector is.
        device->onDraw = nullptr;
        // Guards the range built on the next line, which would run past the end of a shorter log.
        ASSERT_GE(device->log.size(), c.first.size()) << c.what;
        EXPECT_EQ(std::vector<std::string>(device->log.begin(), device->log.begin() + c.first.size()), c.first)
            << c.what;
        EXPECT_EQ(Lines("Address 4").size(), c.ocean && !c.cube ? 1u : 0u) << c.what;
        // The 4 by 8 grid gives scales of 1/16 and 1/32, which fits four units a tile. The offsets
        // are half of those extents plus 2 more: -(8 + 2) = -10 and -(16 + 2) = -18. The blend
        // amount 0.5 follows in the second constant.
        if (c.ocean && !c.cube)
            EXPECT_EQ(seen, (std::vector<float>{-10.0f, -18.0f, 1.0f / 16.0f, 1.0f / 32.0f, 0.5f, 0.0f, 0.0f, 0.0f}));
        else
            EXPECT_TRUE(seen.empty()) << c.what;
        EXPECT_EQ(constants.GetTop(transform), nullptr) << c.what;  // popped again
        EXPECT_EQ(constants.GetTop(blend), nullptr) << c.what;
    }
}

// The whole effect table, with the animation manager's own effects and textures loaded.
class AnimEffectTableTest : public AnimJobTest {
protected:
    void SetUp() override {
        AnimJobTest::SetUp();
        TextureManager::SetStreamingEnabled(false);
        for (const char* texture : {"images/trans.tex", "images/erosion.tex", "images/holo.tex"}) {
            const std::vector<uint8_t> bytes = animarchive::EncodeRgbaTexture(2, 2, 0);
            WriteData(texture, std::string(bytes.begin(), bytes.end()));
        }
        // The effect files have to exist before InitRenderResources runs below, since that is
        // where the manager loads them.
        for (const char* effect :
             {"anim", "anim_fade", "anim_haunted", "anim_bloom_haunted", "anim_fade_haunted", "anim_holo"}) {
            const std::vector<uint8_t> bytes = animarchive::EncodeAnimEffect(effect);
            WriteData(std::string("shaders/") + effect + ".qsh", std::string(bytes.begin(), bytes.end()));
        }
        anims = std::make_unique<AnimManager>(&renderer);
        ASSERT_TRUE(anims->InitRenderResources());
        TextureManager& textures = *renderer.GetTextureManager();
        // The test takes its own handles so that rows can name the expected texture. The manager
        // is given the same paths, and the rows rely on it binding the same handles. TearDown
        // releases the two taken here.
        erosion = textures.Load("images/erosion.tex", true, false);
        holo = textures.Load("images/holo.tex", true, false);
        anims->SetErosionTexture("images/erosion.tex");
        anims->SetHoloTexture("images/holo.tex");
        node.SetManager(anims.get());
    }
    void TearDown() override {
        // The job goes first and the node lets go of the manager next, because the node belongs to
        // the base fixture and lives longer than the manager. The manager is destroyed while the
        // renderer it was given still exists.
        job.reset();
        node.SetManager(nullptr);
        renderer.GetTextureManager()->Release(erosion);
        renderer.GetTextureManager()->Release(holo);
        anims.reset();
        AnimJobTest::TearDown();
    }

    std::unique_ptr<AnimManager> anims;
    ResourceHandle erosion = INVALID_RESOURCE_HANDLE, holo = INVALID_RESOURCE_HANDLE;
};

TEST_F(AnimEffectTableTest, EveryRowOfTheEffectChoice) {
    TestAnim anim({Element("head")});
    TestAnim bladeAnim({Element("blade")});
    renderer.mUIAnimEffect = 31;
    renderer.mUIHoloAnimEffect = 32;
    renderer.SetDefaultEffect(GameRenderer::kPassBloom, 33);
    using E = AnimManager::Effect;
    const ResourceHandle none = INVALID_RESOURCE_HANDLE, own = 7, ownBloom = 9;
    auto managed = [&](E e) { return anims->GetEffect(e); };
    std::vector<ResourceHandle> loaded;
    for (int e = 0; e < AnimManager::kEffectCount; ++e) loaded.push_back(managed(static_cast<E>(e)));
    // std::unique compares neighbours, so the handles are sorted first. If two effects shared a
    // handle, rows of the table below could pass with the wrong effect.
    std::sort(loaded.begin(), loaded.end());
    ASSERT_EQ(std::unique(loaded.begin(), loaded.end()), loaded.end());  // six different effects
    ASSERT_NE(loaded[0], none);

    enum Extra { kNone, kSymbolBloom, kBloomFollower };
    struct Case {
        int pass;
        float erosion, haunt;
        ResourceHandle bloomEffect;
        Extra extra;
        bool ui;
        ResourceHandle effect;
        float paramsZ;
        ResourceHandle stage2;
    };
    const int bloom = GameRenderer::kPassBloom, normal = GameRenderer::kPassNormal;
    // In the normal pass erosion comes before haunt. Above zero, haunt wins over the UI effect and
    // the UI effect over the plain fade; otherwise the holo effect is taken and haunt is ignored.
    // NaN is unequal to zero but not above it, so it lands with holo. In the bloom pass haunt
    // comes first, then bloom of a symbol or follower sets params z to 1 and uses the node's bloom
    // effect or, without one, its normal effect.
    const Case cases[] = {
        {bloom, 0.0f, 0.25f, ownBloom, kSymbolBloom, false, managed(AnimManager::kBloomHauntedEffect), 0.0f, none},
        {bloom, 0.0f, 0.0f, ownBloom, kSymbolBloom, false, ownBloom, 1.0f, none},
        {bloom, 0.0f, 0.0f, none, kSymbolBloom, false, own, 1.0f, none},
        {bloom, 0.0f, 0.0f, none, kBloomFollower, false, own, 1.0f, none},
        {bloom, 0.0f, 0.0f, none, kNone, false, 33, 0.0f, none},
        {bloom, -0.5f, 0.0f, none, kNone, false, 33, 0.0f, erosion},  // erosion texture whatever the sign
        {normal, 0.0f, 0.25f, none, kSymbolBloom, false, managed(AnimManager::kHauntedEffect), 0.0f, none},
        {normal, 0.0f, 0.0f, ownBloom, kNone, false, own, 0.0f, none},
        {normal, 0.5f, 0.25f, none, kNone, true, managed(AnimManager::kFadeHauntedEffect), 0.0f, erosion},
        {normal, 0.5f, 0.0f, none, kNone, true, 31, 0.0f, erosion},
        {normal, 0.5f, 0.0f, none, kNone, false, managed(AnimManager::kFadeEffect), 0.0f, erosion},
        {normal, -0.5f, 0.0f, none, kNone, true, 32, 0.0f, holo},
        {normal, -0.5f, 0.25f, none, kNone, false, managed(AnimManager::kHoloEffect), 0.0f, holo},
        {normal, NAN, 0.0f, none, kNone, false, managed(AnimManager::kHoloEffect), 0.0f, holo},
    };
    int row = 0;
    for (const Case& c : cases) {
        ++row;
        node.mErosionParams = Vector3(0.0f, 0.0f, c.erosion);
        node.mHaunt = c.haunt;
        node.mBloomEffect = c.bloomEffect;
        AnimRenderJob& j = Job(anim);
        j.mIsUI = c.ui;
        j.mFigure.mAnySymbolBloom = c.extra == kSymbolBloom;
        if (c.extra == kBloomFollower) {
            AnimFollowerSnapshot follower = Follower(bladeAnim, tool);
            // A follower with a bloom effect is enough to make the whole figure take part in the
            // bloom pass. Head is drawn before its follower, so draws[0] below still checks the
            // figure's own effect.
            follower.mHasBloomEffect = true;
            followers.clear();
            AddFollower(j.mFigure, "head", follower);
        }
        Execute(c.pass);
        ASSERT_FALSE(device->draws.empty()) << row;
        EXPECT_EQ(device->draws[0].effect, c.effect) << "row " << row;
        EXPECT_EQ(device->draws[0].params[2], c.paramsZ) << "row " << row;
        const std::vector<std::string> stage2 = Lines("Texture 2 ");
        if (c.stage2 == none) {
            EXPECT_TRUE(stage2.empty()) << "row " << row;
        } else {
            EXPECT_EQ(stage2, std::vector<std::string>{"Texture 2 " + std::to_string(c.stage2)}) << "row " << row;
            EXPECT_EQ(Lines("Address 2 ").size(), 1u) << "row " << row;
        }
    }
}

TEST_F(AnimEffectTableTest, TheCallLogOfATranslucentErodedFigure) {
    TestAnim anim({Element("head"), Element("torso")});
    node.mErosionParams = Vector3(0.25f, 0.0f, 0.5f);
    node.mColourParams.SetMultColour(PackedColour::FromUInt32(0xFEFFFFFFu));  // alpha 254: two passes
    node.mLightOverride = 51;
    node.mDepthTest = 1;
    // The job is built after the node's fields are set, as it takes them over at this point.
    Job(anim);
    Execute(GameRenderer::kPassNormal);
    const std::string fade = std::to_string(anims->GetEffect(AnimManager::kFadeEffect));
    const std::string e = std::to_string(erosion);
    // The log is compared as a whole, so an added, missing or reordered call fails the test.
    // Erosion and blend state come before the build's textures. Torso, vertices 6 to 11, is drawn
    // before head, vertices 0 to 5, and the middle parameter 0.2 is the light override 51 / 255.
    const std::vector<std::string> expected = {
        "Texture 2 " + e,
        "Address 2 0 0",
        "Filter 2 1 1 0",
        "Blend 3",
        // First pass: stencil references from 2, no colour, params x = 1.
        "Texture 0 10",
        "Filter 0 1 1 2",
        "Texture 1 11",
        "Filter 1 1 1 2",
        "Texture 5 12",
        "Filter 5 1 1 2",
        "Draw vb=100 6+6 fx=" + fade + " stencil=" + std::to_string(int(CompareFunction::Always)) +
            "/2 cw=0 params=1,0.2,0",
        "Draw vb=100 0+6 fx=" + fade + " stencil=" + std::to_string(int(CompareFunction::Always)) +
            "/3 cw=0 params=1,0.2,0",
        // Second pass: the same numbers, drawn where they are the last, the build still bound.
        "Draw vb=100 6+6 fx=" + fade + " stencil=" + std::to_string(int(CompareFunction::GreaterEqual)) +
            "/2 cw=1 params=0,0.2,0",
        "Draw vb=100 0+6 fx=" + fade + " stencil=" + std::to_string(int(CompareFunction::GreaterEqual)) +
            "/3 cw=1 params=0,0.2,0",
    };
    EXPECT_EQ(device->log, expected);
    // The depth function is not part of the log text, so it is read from the recorded draw. It
    // comes from the node's depth test setting.
    EXPECT_EQ(device->draws[0].depthFunction, CompareFunction::LessEqual);
}

}  // namespace
