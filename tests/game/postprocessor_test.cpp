// The post processor over a device that writes down each draw's effect, target and stage-0 input:
// the chain's tree order, ping-pong through the two buffers, sampler effects drawn once or again
// per effect, what reaches the drawing only at caching, and Reset.
#include "game/render/postprocessor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gamelib/renderframedata.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/shaderconstantset.h"
#include "support/draw_log_device.h"
#include "support/file_layer_fixture.h"
#include "util/event.h"
#include "util/hashedstring.h"

namespace {

using testsupport::DrawLogDevice;

// Remembers the bound target and the textures of the first four stages, so that the draw hook can
// tell where a draw goes and what it reads. An invalid bound handle stands for the screen.
class TargetDevice : public DrawLogDevice {
public:
    void BindRenderTarget(ResourceHandle target, int) override { bound = target; }
    void UnbindRenderTarget() override { bound = INVALID_RESOURCE_HANDLE; }
    void SetTexture(int stage, ResourceHandle texture) override {
        DrawLogDevice::SetTexture(stage, texture);
        // Stages outside the array are still passed to the base class but not remembered here.
        if (stage >= 0 && stage < 4) stages[stage] = texture;
    }
    ResourceHandle bound = INVALID_RESOURCE_HANDLE;
    ResourceHandle stages[4] = {INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE,
                                INVALID_RESOURCE_HANDLE};
};

// A bare number standing for the scene, with no texture behind it. It must differ from the handles
// the texture manager gives out, or Target would call a buffer the scene.
constexpr ResourceHandle kScene = 900;

class PostProcessorTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        // The content is no real shader, as this device compiles none; an effect counts as loaded
        // if its file is there. A new effect name in a test needs an entry here.
        for (const char* name : {"postprocess_none", "a", "b", "c", "d", "s1", "s2"})
            WriteData(std::string("shaders/") + name + ".qsh", "effect");
        renderer.mWindowWidth = 64;
        renderer.mWindowHeight = 32;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        post = std::make_unique<PostProcessor>(renderer, &events);
        // One renderer frame spans the whole test and ends in TearDown, however many times Frame
        // runs in between.
        renderer.BeginFrame();
        // Called at each draw, while the effect, target and input are still set. The line it
        // writes, such as "a into A from scene", is what the tests compare.
        device.onDraw = [this] {
            const ResourceHandle fx = renderer.GetRenderState().mSelectedEffect;
            draws.push_back(Name(fx) + " into " + Target(device.bound) + " from " + Target(device.stages[0]));
        };
    }
    void TearDown() override {
        // Destroyed while the renderer is still in its frame, so its effects and buffers are given
        // back to managers that exist.
        post.reset();
        renderer.EndFrame();
        FileLayerTest::TearDown();
    }

    uint32_t Effect(const char* name) {
        return post->AddPostProcessEffect((std::string("shaders/") + name + ".qsh").c_str());
    }
    // The kind says what the sampler effect reads, and input is the id of another sampler for the
    // kinds that need one; the chain input needs none.
    uint32_t Sampler(const char* name, int kind, std::optional<uint32_t> input = std::nullopt) {
        return post->AddSamplerEffect((std::string("shaders/") + name + ".qsh").c_str(), 0, 0.5f, 0.5f, true, kind,
                                      input);
    }
    // The effect file an effect handle was loaded from, without folder and extension.
    std::string Name(ResourceHandle fx) {
        const HWEffect* effect = renderer.GetEffectManager()->GetResource(fx);
        if (!effect) return "?";
        std::string file = effect->GetFileName();
        // "shaders/" has 8 characters and ".qsh" has 4, together 12: "shaders/s1.qsh" with its 14
        // leaves the 2 of "s1".
        return file.substr(8, file.size() - 12);
    }
    std::string Target(ResourceHandle handle) {
        if (handle == INVALID_RESOURCE_HANDLE) return "screen";
        if (handle == kScene) return "scene";
        // A buffer has one handle as a target and another as a texture; both give the same letter,
        // so a write and the later read can be matched. Invalid handles were dealt with above, so
        // a buffer not yet made is not mistaken for the screen.
        for (int i = 0; i < 2; ++i)
            if (handle == post->GetBufferTarget(i) || handle == post->GetBufferTexture(i)) return i ? "B" : "A";
        // Other handles appear as their number, such as "7" for the texture sampler in a later
        // test.
        return std::to_string(handle);
    }
    // One frame's post-processing: caching, preparing, drawing; the draws.
    std::vector<std::string> Frame() {
        // The three steps depend on their order: caching takes over what scripts changed,
        // preparing works from that, and Render draws. The list is cleared just before Render, so
        // it holds the draws of that step alone.
        post->CacheForRender(world);
        post->PrepareFrame();
        draws.clear();
        post->Render(kScene);
        return draws;
    }
    // Lists the linked effects whether enabled or not, while Chain below lists those that will
    // draw.
    std::vector<std::string> Order() {
        std::vector<std::string> names;
        for (const EffectChainNode* node : post->GetLinks()) names.push_back(Name(node->effect->GetEffect()));
        return names;
    }
    std::vector<std::string> Chain() {
        std::vector<std::string> names;
        for (const PostProcessEffect* effect : post->GetEnabledChain()) names.push_back(Name(effect->GetEffect()));
        return names;
    }

    // The renderer takes ownership of the device through the unique_ptr on the next line, so this
    // reference must not be used after the renderer is gone, and the two declarations must keep
    // their order.
    TargetDevice& device = *new TargetDevice;
    GameRenderer renderer{std::unique_ptr<RenderDevice>(&device)};
    cEventDispatcher events;
    std::unique_ptr<PostProcessor> post;
    WorldRenderData world;
    std::vector<std::string> draws;
    testsupport::AssertCounter asserts;
};

using Names = std::vector<std::string>;

TEST_F(PostProcessorTest, LinkedEffectsTakeTreeOrderAndTheChainFollowsIt) {
    struct Link {
        const char* effect;
        const char* target;  // null: the base
        bool after;
    };
    // In the first case c goes before a, and b and d after it, which reads c, a, b, d. In the
    // third, c goes before b, which itself lies after a, so c lands between the two: a link places
    // an effect next to its target, not at an end of the whole chain.
    const struct {
        std::vector<Link> links;
        Names order;
    } cases[] = {
        // d is made after b: on the same side the smaller id goes first.
        {{{"a", nullptr, false}, {"b", "a", true}, {"c", "a", false}, {"d", "a", true}}, {"c", "a", "b", "d"}},
        {{{"a", nullptr, false}, {"b", "a", true}, {"c", "b", true}}, {"a", "b", "c"}},
        {{{"a", nullptr, false}, {"b", "a", true}, {"c", "b", false}}, {"a", "c", "b"}},
    };
    for (const auto& c : cases) {
        // Clears the base and the links of the case before; otherwise the new base would be
        // refused.
        post->Reset();
        std::map<std::string, uint32_t> ids;
        for (const Link& link : c.links) {
            ids[link.effect] = Effect(link.effect);
            // Effect ids have their top bit set, which keeps them apart from small numbers such as
            // the 0 used for no id yet.
            EXPECT_GE(ids[link.effect], 0x80000000u);
            if (!link.target)
                post->SetBasePostProcessEffect(ids[link.effect]);
            else
                EXPECT_TRUE(link.after ? post->SetPostProcessEffectAfter(ids[link.effect], ids[link.target])
                                       : post->SetPostProcessEffectBefore(ids[link.effect], ids[link.target]));
        }
        EXPECT_EQ(Order(), c.order);
        // Enabled from the last linked to the first: each still takes its place in the chain.
        for (auto it = c.links.rbegin(); it != c.links.rend(); ++it)
            EXPECT_TRUE(post->EnablePostProcessEffect(ids[it->effect], true));
        EXPECT_EQ(Chain(), c.order);
        // A second base and a link to an effect without a place change nothing.
        post->SetBasePostProcessEffect(ids["b"]);
        // A second effect from the same file gets its own id and is not linked, so it cannot serve
        // as a target although an effect of that name has a place.
        const uint32_t loose = Effect("a");
        EXPECT_FALSE(post->SetPostProcessEffectAfter(ids["b"], loose));
        EXPECT_EQ(Order(), c.order);
    }
}

TEST_F(PostProcessorTest, TheChainPingPongsThroughTheBuffersAndTheLastEffectDrawsToTheScreen) {
    // A chain of n effects makes n - 1 passes into the buffers and one to the screen. Each effect
    // reads what the one before wrote, so a target is never also the input of the same draw. An
    // empty chain still needs one pass to bring the scene to the screen.
    const struct {
        int effects;
        Names draws;
    } cases[] = {
        {0, {"postprocess_none into screen from scene"}},
        {1, {"a into screen from scene"}},
        {2, {"a into A from scene", "b into screen from A"}},
        {3, {"a into A from scene", "b into B from A", "c into screen from B"}},
    };
    for (const auto& c : cases) {
        post->Reset();
        const char* names[] = {"a", "b", "c"};
        // The id of the effect linked last; the next one is placed after it, which gives a
        // straight chain.
        uint32_t previous = 0;
        for (int i = 0; i < c.effects; ++i) {
            const uint32_t id = Effect(names[i]);
            if (i == 0)
                post->SetBasePostProcessEffect(id);
            else
                post->SetPostProcessEffectAfter(id, previous);
            post->EnablePostProcessEffect(id, true);
            previous = id;
        }
        EXPECT_EQ(Frame(), c.draws) << c.effects << " effects";
    }
    // Switched off, the scene goes through as it is.
    post->SetPostProcessingEnabled(false);
    // The three effects of the last case are still enabled here, so it is the switch that keeps
    // them from drawing.
    EXPECT_EQ(Frame(), (Names{"postprocess_none into screen from scene"}));
}

TEST_F(PostProcessorTest, AnEffectThatDidNotLoadEnablesButNeverDraws) {
    const uint32_t missing = post->AddPostProcessEffect("shaders/missing.qsh");
    post->SetBasePostProcessEffect(missing);
    // The result says that the effect has a place among the links, not that it can draw; the
    // enabled chain leaves out what did not load.
    EXPECT_TRUE(post->EnablePostProcessEffect(missing, true));
    EXPECT_TRUE(post->GetEnabledChain().empty());
    EXPECT_EQ(Frame(), (Names{"postprocess_none into screen from scene"}));
    // The reverse case: this effect loaded, but without a link it cannot be enabled.
    EXPECT_FALSE(post->EnablePostProcessEffect(Effect("a"), true));  // never linked
}

TEST_F(PostProcessorTest, SamplersOfUnknownIdsOrKindsAddNothing) {
    const uint32_t a = Effect("a");
    post->SetBasePostProcessEffect(a);
    // Three bad requests follow, with one assertion each: a sampler effect without an id, a
    // texture sampler id that was not added, and a kind that does not exist.
    const int before = asserts.Count();
    post->AddSampler(a, SamplerEffectBase::kSamplerEffect, std::nullopt);
    post->AddSampler(a, SamplerEffectBase::kTexture, 5u);
    post->AddSampler(a, 7, std::nullopt);
    EXPECT_EQ(asserts.Count() - before, 3);
    EXPECT_TRUE(log.Contains("7 is not a valid SamplerEffectBase"));
    post->EnablePostProcessEffect(a, true);
    EXPECT_EQ(Frame(), (Names{"a into screen from scene"}));
    // Stage 0 is the chain's input and an effect's own samplers start at stage 1, so an untouched
    // stage 1 shows that none was added.
    EXPECT_EQ(device.stages[1], INVALID_RESOURCE_HANDLE);
}

TEST_F(PostProcessorTest, SamplerEffectsOnTheChainInputDrawBeforeEachEffectOthersOncePerFrame) {
    const uint32_t texture = post->AddTextureSampler(7);
    // Its input is a texture that stays the same during the frame, so one draw serves all three
    // effects. The next one reads the chain input, which differs for each effect, and so has to be
    // drawn again each time.
    const uint32_t fixed = Sampler("s1", SamplerEffectBase::kTexture, texture);
    const uint32_t following = Sampler("s2", SamplerEffectBase::kChainInput);
    const char* names[] = {"a", "b", "c"};
    uint32_t previous = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t id = Effect(names[i]);
        post->AddSampler(id, SamplerEffectBase::kSamplerEffect, fixed);
        post->AddSampler(id, SamplerEffectBase::kSamplerEffect, following);
        if (i == 0)
            post->SetBasePostProcessEffect(id);
        else
            post->SetPostProcessEffectAfter(id, previous);
        post->EnablePostProcessEffect(id, true);
        previous = id;
    }
    // The second round shows that the fixed sampler effect is drawn again in a new frame and not
    // kept from the first.
    for (int frame = 0; frame < 2; ++frame) {
        const Names drawn = Frame();
        // Three chain effects, three draws of s2 and one of s1 make seven.
        ASSERT_EQ(drawn.size(), 7u) << testing::PrintToString(drawn);
        // What each sampler effect drew from, in order; the chain's effects between them.
        Names s1, s2, effects;
        for (const std::string& d : drawn) {
            // The input is the last word of the draw's line, and the effect is told by how the
            // line begins, so the chain effects must not have names starting with s1 or s2.
            const std::string from = d.substr(d.rfind(' ') + 1);
            (d.rfind("s1", 0) == 0 ? s1 : d.rfind("s2", 0) == 0 ? s2 : effects).push_back(from);
        }
        EXPECT_EQ(s1, (Names{"7"}));  // its texture sampler at stage 0
        // The same inputs as the chain effects below: s2 is drawn from what the effect that uses
        // it is about to read.
        EXPECT_EQ(s2, (Names{"scene", "A", "B"}));
        EXPECT_EQ(effects, (Names{"scene", "A", "B"}));
    }
}

TEST_F(PostProcessorTest, ScriptChangesReachTheDrawingOnlyAtCaching) {
    const uint32_t a = Effect("a");
    post->SetBasePostProcessEffect(a);
    const uint32_t strength = HashStringNoCase("strength");
    // The hash of the name serves as the variable's id, and the same number is used below to look
    // the constant up.
    EXPECT_EQ(post->AddUniformVariable(strength, 2), strength);
    const uint32_t hashes[] = {strength};
    post->SetEffectUniformVariables(a, hashes);
    post->EnablePostProcessEffect(a, true);
    // Longer than the two floats declared, so the 99 is left over.
    const float first[] = {1, 2, 99};
    post->SetUniformVariable(strength, first);
    // Frame is taken apart here, so that changes can be made between caching and drawing.
    post->CacheForRender(world);
    post->PrepareFrame();
    // Set after caching: pending until the next.
    const float second[] = {3, 4};
    post->SetUniformVariable(strength, second);
    post->AddSampler(a, SamplerEffectBase::kChainInput, std::nullopt);
    std::vector<float> seen;
    // Replaces the fixture's hook to read the constant at the moment of the draw. It refers to
    // locals of this test, so no draw may happen after the test body ends.
    device.onDraw = [&] {
        const ShaderConstantSet::Value* top = renderer.GetShaderConstants()->GetTop(strength);
        seen.assign(top->mData, top->mData + 2);
    };
    // Cleared so that the check after Render shows whether that call set stage 1.
    device.stages[1] = INVALID_RESOURCE_HANDLE;
    post->Render(kScene);
    EXPECT_EQ(seen, (std::vector<float>{1, 2}));
    EXPECT_EQ(device.stages[1], INVALID_RESOURCE_HANDLE);
    post->CacheForRender(world);
    post->PrepareFrame();
    post->Render(kScene);
    EXPECT_EQ(seen, (std::vector<float>{3, 4}));
    EXPECT_EQ(device.stages[1], kScene);  // the chain input at stage 1

    // A replacement under the same name leaves the enabled effect its old variable until Reset.
    EXPECT_EQ(post->AddUniformVariable(strength, 1), strength);
    post->CacheForRender(world);
    post->Render(kScene);
    EXPECT_EQ(seen, (std::vector<float>{3, 4}));
}

TEST_F(PostProcessorTest, BuffersAreMadeWhenAChainFindsThemMissingAndAgainAfterAResize) {
    Frame();  // the first caching spends the dirty flag on an empty chain
    // An empty chain draws straight to the screen, so no buffer was made.
    EXPECT_EQ(post->GetBufferTarget(0), INVALID_RESOURCE_HANDLE);
    const uint32_t a = Effect("a"), b = Effect("b");
    post->SetBasePostProcessEffect(a);
    post->SetPostProcessEffectAfter(b, a);
    post->EnablePostProcessEffect(a, true);
    post->EnablePostProcessEffect(b, true);
    // With the flag already spent, the buffers exist here because the chain found them missing.
    EXPECT_EQ(Frame(), (Names{"a into A from scene", "b into screen from A"}));
    const HWTexture* made = renderer.GetTextureManager()->GetResource(post->GetBufferTexture(0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), "postprocessing_buffer");
    EXPECT_EQ(made->Width(), 64u);

    renderer.mWindowWidth = 128;
    post->Resize();
    // The frame after Resize makes the new buffers. The handle is looked up again afterwards, as
    // the texture seen before may be gone.
    Frame();
    EXPECT_EQ(renderer.GetTextureManager()->GetResource(post->GetBufferTexture(0))->Width(), 128u);
}

TEST_F(PostProcessorTest, ResetDropsEverythingAndTheColourCubeWithIt) {
    const uint32_t cube = Sampler("s1", SamplerEffectBase::kChainInput);
    const uint32_t a = Effect("a");
    post->AddSampler(a, SamplerEffectBase::kSamplerEffect, cube);
    post->SetBasePostProcessEffect(a);
    post->EnablePostProcessEffect(a, true);
    post->SetColourCubeSamplerEffect(cube);
    // The cube's texture reaches the renderer only when a frame has been processed, so this has to
    // come before the handle is read.
    Frame();
    const ResourceHandle cubeTexture = renderer.mColourCubeTexture;
    ASSERT_NE(cubeTexture, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(renderer.GetTextureManager()->GetResource(cubeTexture)->GetName(), "sampler_buffer");

    post->Reset();
    EXPECT_EQ(post->GetColourCube(), nullptr);
    EXPECT_TRUE(post->GetLinks().empty());
    // An id kept from before Reset may now name another effect, so callers have to drop their ids
    // along with it.
    EXPECT_EQ(Effect("b"), 0x80000000u);  // the ids start again
    EXPECT_EQ(Frame(), (Names{"postprocess_none into screen from scene"}));
    // The renderer holds its own copy of the handle, which must not go on naming a texture that
    // Reset released.
    EXPECT_EQ(renderer.mColourCubeTexture, INVALID_RESOURCE_HANDLE);
}

}  // namespace
