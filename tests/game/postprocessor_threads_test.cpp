// The post processor between two threads as the frame loop runs it: the scripts edit it on the
// simulation thread while the render thread prepares and draws the frame cached before; caching
// alone runs while neither does. 300 frames of edits (values, links switched on and off, samplers
// added, a reset and a rebuilt chain) must hand over cleanly (ThreadSanitizer runs this too).
#include <gtest/gtest.h>

#include <semaphore>
#include <thread>

#include "game/render/postprocessor.h"
#include "gamelib/renderframedata.h"
#include "renderlib/gamerenderer.h"
#include "support/file_layer_fixture.h"
#include "support/object_device.h"
#include "util/event.h"
#include "util/hashedstring.h"

namespace {

constexpr int kFrames = 300;

class PostProcessorThreadsTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        for (const char* name : {"postprocess_none", "a", "b", "s"})
            WriteData(std::string("shaders/") + name + ".qsh", "fx");
        renderer.mWindowWidth = 64;
        renderer.mWindowHeight = 32;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        post = std::make_unique<PostProcessor>(renderer, &events);
    }
    void TearDown() override {
        post.reset();
        FileLayerTest::TearDown();
    }
    // A base effect sampling a sampler effect on a texture, and a second effect after it.
    void Build() {
        a = post->AddPostProcessEffect("shaders/a.qsh");
        b = post->AddPostProcessEffect("shaders/b.qsh");
        const uint32_t texture = post->AddTextureSampler(3);
        const uint32_t sampler = post->AddSamplerEffect("shaders/s.qsh", 0, 0.5f, 0.5f, true, 3, texture);
        post->AddSampler(a, SamplerEffectBase::kSamplerEffect, sampler);
        post->AddUniformVariable(kStrength, 1);
        const uint32_t hashes[] = {kStrength};
        post->SetEffectUniformVariables(a, hashes);
        post->SetBasePostProcessEffect(a);
        post->SetPostProcessEffectAfter(b, a);
        post->EnablePostProcessEffect(a, true);
        post->SetColourCubeSamplerEffect(sampler);
    }
    // One update's worth of script calls.
    void Edit(int frame) {
        const float value = static_cast<float>(frame);
        post->SetUniformVariable(kStrength, {&value, 1});
        if (frame % 10 == 0) post->EnablePostProcessEffect(b, frame % 20 == 0);
        if (frame % 25 == 0) post->AddSampler(b, SamplerEffectBase::kChainInput, std::nullopt);
        if (frame % 30 == 0) post->SetTextureSampler(0, static_cast<ResourceHandle>(4 + frame));
        if (frame == 150) {
            post->Reset();
            Build();
        }
        if (frame == 200) post->AddUniformVariable(kStrength, 2);
    }

    static constexpr uint32_t kStrength = HashStringNoCase("strength");
    testsupport::ObjectDevice& device = *new testsupport::ObjectDevice;
    GameRenderer renderer{std::unique_ptr<RenderDevice>(&device)};
    cEventDispatcher events;
    std::unique_ptr<PostProcessor> post;
    uint32_t a = 0, b = 0;
};

TEST_F(PostProcessorThreadsTest, ThreeHundredFramesOfEditsBesideTheDrawing) {
    Build();
    std::binary_semaphore cacheAsked{0}, cached{0};
    int drawn = 0;
    std::thread render([&] {
        device.renderThread = std::this_thread::get_id();
        WorldRenderData world;
        for (int frame = 0; frame < kFrames; ++frame) {
            cacheAsked.acquire();
            post->CacheForRender(world);
            cached.release();
            renderer.BeginFrame();
            post->PrepareFrame();
            post->Render(7);
            renderer.EndFrame();
            ++drawn;
        }
    });
    for (int frame = 0; frame < kFrames; ++frame) {
        cacheAsked.release();
        cached.acquire();
        Edit(frame);
    }
    render.join();
    EXPECT_EQ(drawn, kFrames);
    EXPECT_FALSE(post->GetRenderChain().empty());
    // The render thread made the targets: tear down on it, as the game does.
    device.renderThread = std::this_thread::get_id();
}

}  // namespace
