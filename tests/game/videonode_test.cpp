/*
 * Plays small movies, written by the tests themselves, through a video node and its script-facing
 * widget, and checks state, textures, draws and sound. A typical test writes a movie, loads it and
 * then caches a render job once per simulated frame; caching is also what moves a playing or
 * stopped node on, so time passes only as frames are asked for. Pictures follow a clock member
 * that the test advances, or the position of a sound stream when a sound system is attached. The
 * movie decoder is installed process-wide, so the fixtures put it in place before nodes load and
 * remove it afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "game/components/uiluaproxies.h"
#include "game/render/videonode.h"
#include "soundlib/soundsystem.h"
#include "support/sound/loopback_sound.h"
#include "theoraplay/theoraplay.h"
#include "tools/movies/moviewriter.h"
#include "ui_fixture.h"

namespace componenttest {
namespace {

class VideoNodeTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        InstallMovieDecoder(&TheoraMovieDecoder());
        // Registered under the placeholder's name, so a test can compare this handle with the
        // texture that a placeholder draw binds.
        trans = renderer.GetTextureManager()->AddNamed(NewTexture(4, 4), "images/trans.tex", nullptr);
    }
    void TearDown() override {
        UITest::TearDown();
        InstallMovieDecoder(nullptr);
    }
    void WriteMovie(const std::string& name, const movies::MovieSpec& spec) {
        const std::vector<uint8_t> bytes = movies::WriteMovie(spec);
        // Built from iterators, so the length comes from the vector and zero bytes inside the
        // movie don't cut the data short.
        WriteData(name, std::string(bytes.begin(), bytes.end()));
    }
    // A node on a clock the test moves.
    std::unique_ptr<VideoNode> Node() {
        auto node = std::make_unique<VideoNode>(side.sim.get(), HashedString("video"));
        // The lambda reads the member at each call, so adding to it moves the node's time. It
        // captures the fixture, which therefore has to outlive the node.
        node->SetClock([this] { return now; });
        return node;
    }
    // Caches one frame and returns the job it added, or null when the node added none. The list is
    // emptied first, so the last entry belongs to this call, and the cast holds because a video
    // node alone fills the list.
    VideoRenderJob* Frame(VideoNode& node) {
        jobs.clear();
        node.CacheRenderJob(Matrix4(), jobs);
        return jobs.empty() ? nullptr : static_cast<VideoRenderJob*>(jobs.back());
    }

    // In milliseconds: with pictures 40 ms apart, 50 falls within picture 1.
    double now = 0.0;
    ResourceHandle trans = INVALID_RESOURCE_HANDLE;
    std::vector<RenderJob*> jobs;
};

TEST_F(VideoNodeTest, LoadingSizesThePicturesAndPlanes) {
    movies::MovieSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 62;
    spec.audio = false;
    WriteMovie("movies/wide.ogv", spec);
    auto node = Node();
    ASSERT_TRUE(node->Load("movies/wide.ogv"));
    EXPECT_EQ(node->GetState(), VideoNode::kPaused);
    // One full-size plane and two at half width and half height, a byte per sample: 640 * 360 + 2
    // * (320 * 180) = 230400 + 115200 = 345600.
    EXPECT_EQ(node->GetPictureBufferSize(), 345600u);
    const uint32_t sizes[3][2] = {{640, 360}, {320, 180}, {320, 180}};
    for (int plane = 0; plane < 3; ++plane) {
        HWTexture* texture = renderer.GetTextureManager()->GetTexture(node->GetPlaneTexture(plane));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->Width(), sizes[plane][0]);
        EXPECT_EQ(texture->Height(), sizes[plane][1]);
        EXPECT_EQ(texture->Format(), PixelFormat::Alpha);
    }
    // With true the textures go at once, without the countdown of frames that Stop(false) leaves.
    node->Stop(true);
    EXPECT_EQ(node->GetPlaneTexture(0), INVALID_RESOURCE_HANDLE);
}

TEST_F(VideoNodeTest, FitsThePictureIntoItsRegion) {
    VideoNode node(side.sim.get(), HashedString("video"));
    // No movie is loaded: Fit works from the job's own fields, so the picture size and the region
    // are set by hand.
    VideoRenderJob job(node, Matrix4());
    job.mWidth = 640;
    job.mHeight = 360;
    struct Case {
        float region[2];
        int h, v;
        float size[2], offset[2];
    };
    // The smaller of the two scales wins, which keeps the aspect ratio. For 640x360 in 400x400
    // that is min(0.625, 1.11), giving 400x225; in 800x200 it is min(1.25, 0.5556), giving
    // 355.56x200. Offsets are half the fitted size, not half the region: horizontal anchor 1 is
    // plus and 2 is minus, while vertical anchor 1 is minus and 2 is plus.
    const Case cases[] = {
        {{400, 400}, 0, 0, {400, 225}, {0, 0}},       {{400, 400}, 0, 1, {400, 225}, {0, -112.5f}},
        {{400, 400}, 2, 2, {400, 225}, {-200, 112.5f}}, {{800, 200}, 1, 0, {355.5556f, 200}, {177.7778f, 0}},
    };
    for (const Case& c : cases) {
        job.mRegion[0] = c.region[0];
        job.mRegion[1] = c.region[1];
        job.mHAnchor = c.h;
        job.mVAnchor = c.v;
        float w, h, x, y;
        job.Fit(w, h, x, y);
        EXPECT_NEAR(w, c.size[0], 1e-3f);
        EXPECT_NEAR(h, c.size[1], 1e-3f);
        EXPECT_NEAR(x, c.offset[0], 1e-3f);
        EXPECT_NEAR(y, c.offset[1], 1e-3f);
    }
}

TEST_F(VideoNodeTest, AMovieThatEndsShowsThePlaceholderThenLetsItsTexturesGo) {
    movies::MovieSpec spec;
    spec.frames = 5;  // shorter than the queue the loading waits for
    WriteMovie("movies/short.ogv", spec);
    auto node = Node();
    ASSERT_TRUE(node->Load("movies/short.ogv"));
    EXPECT_TRUE(node->HasSound());
    EXPECT_FALSE(node->HasSoundStream()) << "no sound system: its own clock, the packets dropped";
    node->Play();
    EXPECT_EQ(node->GetState(), VideoNode::kPlaying);

    VideoRenderJob* job = Frame(*node);
    EXPECT_TRUE(job->mPlaceholder) << "the first frame";
    // The picture is already handed over with the first job, although the placeholder is what gets
    // drawn in that frame.
    EXPECT_NE(job->mPixels, nullptr);
    now += 50;
    job = Frame(*node);
    EXPECT_FALSE(job->mPlaceholder);
    ASSERT_NE(job->mPixels, nullptr);

    // Five pictures of 40 ms end at 200 ms and the clock now stands at 1050. The state changes
    // inside the next cached frame, not when the clock moves.
    now += 1000;  // past the last picture
    job = Frame(*node);
    EXPECT_EQ(node->GetState(), VideoNode::kStopped);
    // The textures outlive the stop by four frames, so a job cached earlier can still be drawn.
    // The handle is checked before each frame to pin the release to the fourth and no sooner.
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_NE(node->GetPlaneTexture(0), INVALID_RESOURCE_HANDLE) << frame;
        job = Frame(*node);
        EXPECT_TRUE(job->mPlaceholder) << frame;
        EXPECT_EQ(job->mPixels, nullptr);
    }
    EXPECT_EQ(node->GetState(), VideoNode::kUnloaded);
    EXPECT_EQ(node->GetPlaneTexture(0), INVALID_RESOURCE_HANDLE) << "released in the fourth frame";
}

TEST_F(VideoNodeTest, ThePlaceholderDrawsBlackWithTheFlippedPicture) {
    movies::MovieSpec spec;
    spec.frames = 3;
    spec.audio = false;
    WriteMovie("movies/three.ogv", spec);
    auto node = Node();
    ASSERT_TRUE(node->Load("movies/three.ogv"));
    node->mRegion[0] = 64;
    node->mRegion[1] = 48;
    renderer.SetCurrentPass(GameRenderer::kPassNormal);
    // The order matters: the first cached frame yields the placeholder and the second the picture,
    // even though the clock stands still and Play was never called.
    for (bool placeholder : {true, false}) {
        VideoRenderJob* job = Frame(*node);
        EXPECT_EQ(job->mPlaceholder, placeholder);
        // Empties the log, so the lines counted below come from this Render alone.
        renderer.Take();
        ViewData view;
        node->Render(renderer, job, view, nullptr, true);
        std::vector<std::string> textures;
        int draws = 0;
        for (const std::string& line : renderer.Take()) {
            // rfind with position 0 is a starts-with test; the comparison below adds 1 for a
            // matching line and 0 otherwise.
            if (line.rfind("Texture", 0) == 0) textures.push_back(line);
            draws += line.rfind("Draw", 0) == 0;
        }
        EXPECT_EQ(draws, 1);
        // A picture needs its three planes bound, and the placeholder draw binds at least as many
        // textures.
        ASSERT_GE(textures.size(), 3u);
        const ResourceHandle want = placeholder ? trans : node->GetPlaneTexture(0);
        EXPECT_EQ(textures[0], "Texture 0 " + std::to_string(want));
    }
}

TEST_F(VideoNodeTest, RefusesWhatItCannotPlay) {
    movies::MovieSpec soundOnly;
    soundOnly.video = false;
    WriteMovie("movies/sound.ogv", soundOnly);
    // The file exists but holds no movie, so this refusal comes from its content and not from the
    // lookup.
    WriteData("movies/junk.ogv", std::string(3000, 'x'));
    auto node = Node();
    EXPECT_FALSE(node->Load("movies/none.ogv"));
    EXPECT_TRUE(log.Contains("Error Loading Video movies/none.ogv, File Not Found"));
    EXPECT_FALSE(node->Load("movies/sound.ogv"));
    EXPECT_FALSE(node->Load("movies/junk.ogv"));
    EXPECT_EQ(node->GetPlaneTexture(0), INVALID_RESOURCE_HANDLE);
    InstallMovieDecoder(nullptr);
    auto without = Node();
    EXPECT_FALSE(without->Load("movies/sound.ogv")) << "no decoder installed";
}

TEST_F(VideoNodeTest, PauseTogglesAndStopWaitsForTheCountdown) {
    movies::MovieSpec spec;
    spec.frames = 10;
    spec.audio = false;
    WriteMovie("movies/ten.ogv", spec);
    auto node = Node();
    // Without a file name from an earlier Load, Play leaves the state alone and raises no
    // assertion; the count of exactly 1 further down depends on that.
    node->Play();
    EXPECT_EQ(node->GetState(), VideoNode::kUnloaded) << "nothing stored to load";
    ASSERT_TRUE(node->Load("movies/ten.ogv"));
    node->Play();
    node->Pause();
    EXPECT_EQ(node->GetState(), VideoNode::kPaused);
    node->Pause();
    EXPECT_EQ(node->GetState(), VideoNode::kPlaying);
    node->Stop(false);
    EXPECT_EQ(node->GetState(), VideoNode::kStopped);
    // Stopped is a state of its own between playing and unloaded: the textures are still held, and
    // Play is an error until the countdown has run out.
    node->Play();
    EXPECT_EQ(asserts.Count(), 1u) << "Play from a stopped node";
    for (int frame = 0; frame < 4; ++frame) Frame(*node);
    EXPECT_EQ(node->GetState(), VideoNode::kUnloaded);
    // The file name survives the unloading, so Play loads the movie again and starts it in one
    // call.
    node->Play();
    EXPECT_EQ(node->GetState(), VideoNode::kPlaying) << "loads the stored file again";
}

// The game's sound system, rendered on a loopback device on the test's clock.
class VideoSoundTest : public VideoNodeTest {
protected:
    void SetUp() override {
        VideoNodeTest::SetUp();
        sound = loopback.Make();
        ASSERT_NE(sound, nullptr);
        // Has to be in place before a node loads, since Load decides whether the movie gets a
        // sound stream.
        side.game.SetSoundSystem(sound.get());
    }
    void TearDown() override {
        // Detached first and destroyed last, so nothing that the base tears down can reach a sound
        // system that no longer exists.
        side.game.SetSoundSystem(nullptr);
        VideoNodeTest::TearDown();
        sound.reset();
    }
    // Declared before the sound system, so it is destroyed after it.
    testsupport::LoopbackSound loopback;
    std::unique_ptr<SoundSystem> sound;
};

// The movie's sound reaches the mix through the sound system's PCM stream, and the stream's
// position (not the node's own clock, which stands still here) picks the picture.
TEST_F(VideoSoundTest, TheSoundPlaysThroughAPcmStreamWhosePositionPicksThePicture) {
    movies::MovieSpec spec;
    spec.frames = 40;  // fewer than the queue Load waits for: decoded whole once it returns
    WriteMovie("movies/tone.ogv", spec);
    // The test tone advances 0.05 radians per sample, so its frequency is 0.05 * rate / 2 pi; a
    // rate of 48000 would give about 382 Hz.
    const double tone = 0.05 * spec.audioRate / (2.0 * std::numbers::pi);
    {
        auto node = Node();
        ASSERT_TRUE(node->Load("movies/tone.ogv"));
        ASSERT_TRUE(node->HasSoundStream());
        EXPECT_LT(testsupport::Rms(loopback.Render(*sound, 0.2), 0), 1e-5) << "loaded paused";
        node->Play();
        EXPECT_TRUE(Frame(*node)->mPlaceholder);

        const testsupport::StereoBlock block = loopback.Render(*sound, 0.5);
        // Measures the middle half of the block, which keeps the start of playback and the cut at
        // the end out of the amplitude.
        EXPECT_GT(testsupport::ToneAmplitude(block, 0, tone, block.Frames() / 4, block.Frames() * 3 / 4), 0.1);
        VideoRenderJob* job = Frame(*node);
        ASSERT_NE(job->mPixels, nullptr);
        // Picture n is flat with luma 16 + 9n and shows from 40n ms: about 500 ms in, picture 12.
        const long picture = std::lround((job->mPixels[0] - 16) / 9.0);
        // Picture 12 has luma 16 + 9 * 12 = 124, which the line above turns back into 12. One
        // picture either way is allowed for the stream's position.
        EXPECT_NEAR(picture, 12, 1);

        node->Pause();
        // Rendered and thrown away, so sound queued before the pause has time to drain ahead of
        // the silence check.
        loopback.Render(*sound, 0.1);
        EXPECT_LT(testsupport::Rms(loopback.Render(*sound, 0.2), 0), 1e-5) << "paused";
        node->Stop(true);
        EXPECT_FALSE(node->HasSoundStream());
    }
    EXPECT_LT(testsupport::Rms(loopback.Render(*sound, 0.2), 0), 1e-5) << "gone with the node";
}

class VideoWidgetTest : public VideoNodeTest {
protected:
    void SetUp() override {
        VideoNodeTest::SetUp();
        // The base has just installed a decoder, so it is taken out again here, before the widget
        // creates its node.
        if (!withDecoder) InstallMovieDecoder(nullptr);
        // The component type and its script proxy must both be registered before the script below
        // can add the widget.
        side.manager().GetFactory().RegisterPool<VideoWidget>(1);
        LuaBinder<VideoWidgetLuaProxy>::RegisterComponentProxy(side.L());
        entity = side.manager().CreateEntity();
        entity->CreateUINode();
        side.InstallScriptTable(entity, "ui");
        side.Run("v = ui.entity:AddVideoWidget() v:SetSize(200, 100)");
        widget = entity->GetComponent<VideoWidget>();
    }
    // Read during SetUp, so a derived fixture has to set it in its constructor.
    bool withDecoder = true;
    Entity* entity = nullptr;
    VideoWidget* widget = nullptr;
};

// The dedicated server installs no movie decoder.
class ServerVideoWidgetTest : public VideoWidgetTest {
protected:
    ServerVideoWidgetTest() { withDecoder = false; }
};

TEST_F(VideoWidgetTest, BoundsFollowTheAnchorsAndPicksTheCentredRegion) {
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(entity->GetRenderable(), widget);
    EXPECT_EQ(widget->GetNode()->GetParent(), entity->GetUINode());
    struct Case {
        int h, v;
        AABB bounds;
    };
    // For the 200x100 widget, horizontal anchor 1 spans x 0 to 200, 2 spans -200 to 0, and 0 moves
    // a full width on from the centre, to 100..300.
    const Case cases[] = {
        {0, 0, AABB(Vector3(100, 50, 0), Vector3(300, 150, 0))},
        {2, 2, AABB(Vector3(-200, -100, 0), Vector3(0, 0, 0))},
        {1, 3, AABB(Vector3(0, 0, 0), Vector3(200, 100, 0))},
    };
    for (const Case& c : cases) {
        side.Run("v:SetHAnchor(" + std::to_string(c.h) + ") v:SetVAnchor(" + std::to_string(c.v) + ")");
        AABB bounds;
        widget->GetBounds(bounds);
        EXPECT_EQ(bounds, c.bounds) << c.h << "," << c.v;
        Vector3 unused;
        // Hit testing ignores the anchors: the region stays centred on the node, 100 to each side
        // and 50 up and down, with the edge at exactly 100 outside.
        EXPECT_TRUE(widget->HitTest(false, Vector2(99, 49), unused));
        EXPECT_FALSE(widget->HitTest(false, Vector2(100, 0), unused));
    }
    // Out of range, so the anchor from the last case, 1, stays.
    side.Run("v:SetHAnchor(7)");
    EXPECT_EQ(widget->GetNode()->mHAnchor, 1);
    EXPECT_EQ(side.Eval("select(2, v:GetSize())"), "100");
}

TEST_F(VideoWidgetTest, IsDoneUntilLoadedAndAgainOnceReleased) {
    movies::MovieSpec spec;
    spec.frames = 4;
    spec.audio = false;
    WriteMovie("movies/tiny.ogv", spec);
    EXPECT_EQ(side.Eval("v:IsDone()"), "true");
    EXPECT_EQ(side.Eval("v:Load('movies/tiny.ogv')"), "true");
    side.Run("v:Play()");
    EXPECT_EQ(side.Eval("v:IsDone()"), "false");
    side.Run("v:Stop()");
    EXPECT_EQ(side.Eval("v:IsDone()"), "false") << "until the textures go";
    std::vector<RenderJob*> jobs;
    // Four cached frames use up the countdown; the clock isn't touched, so it is frames that count
    // and not time.
    for (int frame = 0; frame < 4; ++frame) widget->GetNode()->CacheRenderJob(Matrix4(), jobs);
    EXPECT_EQ(side.Eval("v:IsDone()"), "true");
    EXPECT_EQ(side.Eval("v:Load('movies/gone.ogv')"), "false");
}

TEST_F(ServerVideoWidgetTest, LoadsNothingIsAlwaysDoneAndDrawsNothing) {
    movies::MovieSpec spec;
    spec.frames = 4;
    spec.audio = false;
    WriteMovie("movies/tiny.ogv", spec);
    VideoNode& node = *widget->GetNode();
    EXPECT_EQ(node.GetEffect(), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(side.Eval("v:IsDone()"), "true");
    EXPECT_EQ(side.Eval("v:Load('movies/tiny.ogv')"), "false");
    EXPECT_EQ(node.GetFileName(), "") << "nothing is opened or kept";
    side.Run("v:Play()");
    EXPECT_EQ(side.Eval("v:IsDone()"), "true");
    // In any of these orders the calls leave the node unloaded, so scripts written for the client
    // run unchanged on the server.
    side.Run("v:Pause() v:Stop() v:Play()");
    EXPECT_EQ(side.Eval("v:IsDone()"), "true");
    EXPECT_EQ(node.GetState(), VideoNode::kUnloaded);
    // Load gives up before looking for the file, so not even the missing-file message appears.
    EXPECT_FALSE(log.Contains("Error Loading Video"));

    // Layout doesn't depend on the decoder: size and anchors are still stored and read back.
    side.Run("v:SetSize(320, 180) v:SetHAnchor(2)");
    EXPECT_EQ(side.Eval("select(1, v:GetSize())") + "," + side.Eval("select(2, v:GetSize())"), "320,180");
    EXPECT_EQ(node.mHAnchor, 2);
    std::vector<RenderJob*> jobs;
    node.CacheRenderJob(Matrix4(), jobs);
    EXPECT_TRUE(jobs.empty());
}

}  // namespace
}  // namespace componenttest
