/*
 * Tests for flat shadow quads laid under entities, from component to draw call, with their network
 * channel and script classes. Shadow components hold a switch and a size; the manager component
 * gathers them and owns a scene node. Caching that node yields a job holding the dynamic quads as
 * they are at that moment, whereas static quads go into a buffer built only when asked for.
 * Executing the job draws both. The fixture puts the effect into the renderer before it adds the
 * manager, whose node looks the effect up.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "component_sides.h"
#include "game/components/shadowluaproxies.h"
#include "game/render/shadowrenderer.h"
#include "gamelib/framescratch.h"
#include "logging_game_renderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "simlib/cameracontroller.h"

using RakNet::BitStream;
using testsupport::Fill;
using testsupport::Strip;

namespace componenttest {
namespace {

// Adds a logging renderer, the three shadow component types and a shadow manager on the server to
// the two-sided fixture. Most tests work on the server side; the client serves to read back what
// the server has written.
class ShadowTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        CreateFrameScratchArena();
        // The effect and the renderer have to be in place before the manager is added below, or
        // its node would find no effect to load.
        effect = renderer.PutEffect(ShadowRenderer::kEffectName);
        for (Side* side : {&server, &client}) {
            side->game.SetRenderer(&renderer);
            auto& factory = side->manager().GetFactory();
            factory.RegisterPool<ShadowManagerComponent>(1);
            factory.RegisterPool<DynamicShadowComponent>(16);
            factory.RegisterPool<StaticShadowComponent>(16);
            LuaBinder<ShadowManagerLuaProxy>::RegisterComponentProxy(side->L());
            LuaBinder<DynamicShadowLuaProxy>::RegisterComponentProxy(side->L());
            LuaBinder<StaticShadowLuaProxy>::RegisterComponentProxy(side->L());
        }
        // The quads are turned with the camera, so the server needs a controller to take the
        // heading from.
        server.sim->SetCameraController(new CameraController());
        manager = server.manager().AddComponent<ShadowManagerComponent>(server.Make(false));
        // Throws away the calls logged during set-up, so that the tests can compare the log
        // exactly.
        renderer.Take();
    }
    void TearDown() override {
        if (GetFrameScratchArena()) GetFrameScratchArena()->Reset();
        SidesTest::TearDown();
    }

    template <class Shadow>
    Shadow* Cast(float x, float z, float width, float height) {
        Entity* e = server.Make(false);
        Side::T(e).SetPosition({x, 1.0f, z});
        // Sleeping entities cast no shadow, so the entity is kept from falling asleep by itself; a
        // test that wants it asleep says so.
        e->SetCanSleep(false);
        auto* shadow = server.manager().AddComponent<Shadow>(e);
        shadow->SetSize(width, height);
        return shadow;
    }
    // The job of this frame, as the scene's collection caches it.
    ShadowRenderJob* Job() {
        // Each call caches afresh, so the job shows the positions and switches of that moment.
        // Anything but exactly one job gives null. The cast relies on the manager's node adding a
        // ShadowRenderJob and nothing else.
        std::vector<RenderJob*> jobs;
        manager->GetNode()->CacheRenderJob(Matrix4::Identity, jobs);
        return jobs.size() == 1 ? static_cast<ShadowRenderJob*>(jobs[0]) : nullptr;
    }
    // Writes the component's network state as a string of bits: the changes by default, or the
    // full state for a receiver that has none yet.
    static std::string Channel(ShadowComponent& shadow, bool full = false) {
        BitStream out;
        shadow.Serialize(out, full);
        return testsupport::Bits(out);
    }

    rendertest::LoggingGameRenderer renderer;
    ResourceHandle effect = INVALID_RESOURCE_HANDLE;
    ShadowManagerComponent* manager = nullptr;
};

TEST_F(ShadowTest, TheNodeLoadsItsEffectAndLayoutAndIsNeverCulled) {
    ShadowRenderer& node = *manager->GetNode();
    EXPECT_EQ(node.GetEffect(), effect);
    EXPECT_EQ(node.mLayer, 5);
    EXPECT_EQ(node.GetSortOrder(), 1);
    HWVertexDescription* layout = renderer.GetVertexDescriptionManager()->GetResource(node.GetVertexDescription());
    ASSERT_NE(layout, nullptr);
    // Five floats a vertex: three for the position and two for the texture coordinates.
    EXPECT_EQ(layout->Stride(), 20u);
    // The bounds are made so large that culling by them keeps the node; the quads themselves may
    // lie far from the manager's entity.
    EXPECT_EQ(node.GetBounds(Matrix4::Identity, Matrix4::Identity).max, Vector3(10000.0f, 10000.0f, 10000.0f));
    EXPECT_EQ(node.GetParent(), manager->GetEntity()->GetNode());
}

// Heading 0 turns the quad a quarter: corner (u, v) lies at (cx - v, cz + u).
TEST_F(ShadowTest, QuadsLieAroundTheEntityTurnedWithTheCamera) {
    // Width 2 and height 4 give half sizes a = 1 and b = 2. Corner (-1, -2) then lands at x = 10 +
    // 2 = 12 and z = 20 - 1 = 19, the first vertex below. The y of 1 is the entity's own.
    DynamicShadowComponent* shadow = Cast<DynamicShadowComponent>(10, 20, 2, 4);
    const ResourceHandle buffer = manager->BuildShadowBuffer({shadow});
    ASSERT_EQ(renderer.Take(), std::vector<std::string>{"Create 10 6 20 -> " + std::to_string(buffer)});
    const std::vector<float> expected = {
        12, 1, 19, 1, 0,  // (-a, -b)
        12, 1, 21, 1, 1,  // (+a, -b)
        8,  1, 21, 0, 1,  // (+a, +b)
        12, 1, 19, 1, 0,  // (-a, -b)
        8,  1, 21, 0, 1,  // (+a, +b)
        8,  1, 19, 0, 0,  // (-a, +b)
    };
    const std::vector<float>& got = renderer.buffers[buffer];
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f) << i;
}

TEST_F(ShadowTest, QuadsFollowTheirEntitiesAndLeaveOutDisabledAndSleepingShadows) {
    DynamicShadowComponent* a = Cast<DynamicShadowComponent>(0, 0, 1, 1);
    DynamicShadowComponent* b = Cast<DynamicShadowComponent>(5, 0, 1, 1);
    Cast<DynamicShadowComponent>(9, 0, 1, 1)->Enable(false);
    server.manager().PostUpdate();
    // Six vertices a quad: two shadows count, the disabled third does not.
    EXPECT_EQ(Job()->mDynamicCount, 12u);
    server.manager().SetEntitySleeping(b->GetEntity(), true);
    EXPECT_EQ(Job()->mDynamicCount, 6u);
    // The first vertex is corner (-a, -b), and at heading 0 its x is the centre plus half the
    // height, hence 0.5.
    EXPECT_EQ(Job()->mDynamicVertices[0].x, a->GetEntity()->GetWorldPosition().x + 0.5f);
    server.manager().SetEntitySleeping(b->GetEntity(), false);
    EXPECT_EQ(Job()->mDynamicCount, 12u);
    // The quads follow their entities, moved on their own or by a parent.
    Side::T(a->GetEntity()).SetPosition({20.0f, 1.0f, 0.0f});
    // No update runs between the move and the caching: the quad is worked out from the entity's
    // position when the job is made.
    EXPECT_EQ(Job()->mDynamicVertices[0].x, 20.5f);
    b->GetEntity()->SetParent(a->GetEntity(), false);
    Side::T(a->GetEntity()).SetPosition({30.0f, 1.0f, 0.0f});
    // Only the parent has moved, yet the centre follows, because it is the world position and not
    // the local one.
    EXPECT_EQ(b->GetCentre(), b->GetEntity()->GetWorldPosition());
    EXPECT_NE(b->GetCentre().x, 5.0f);
    a->Enable(false);
    b->Enable(false);
    EXPECT_EQ(Job()->mDynamicCount, 0u);
    // With all shadows disabled there is nothing to put in a buffer, so none is created and the
    // caller must expect an invalid handle.
    EXPECT_EQ(manager->BuildShadowBuffer(*manager->GetShadows(DynamicShadowComponent::kComponentID)),
              INVALID_RESOURCE_HANDLE);
}

// The static buffer is built on request and drawn first; the dynamic quads written at caching
// become a buffer that is made, drawn and released at once; only the final pass draws.
TEST_F(ShadowTest, TheJobDrawsStaticThenDynamicShadowsInTheFinalPass) {
    Cast<StaticShadowComponent>(0, 0, 1, 1);
    Cast<StaticShadowComponent>(3, 0, 1, 1);
    Cast<DynamicShadowComponent>(6, 0, 1, 1);
    server.manager().PostUpdate();
    // Static shadows are baked here and not on each frame, so later changes to them show only
    // after another call.
    manager->GenerateStaticShadows();
    const ResourceHandle first = manager->GetStaticBuffer();
    manager->GenerateStaticShadows();
    const ResourceHandle second = manager->GetStaticBuffer();
    EXPECT_NE(first, second);
    // Two quads make 12 vertices. Generating again releases the old buffer before creating the new
    // one, so the manager holds one static buffer at a time.
    EXPECT_EQ(renderer.Take(), (std::vector<std::string>{"Create 10 12 20 -> " + std::to_string(first),
                                                         "Release " + std::to_string(first),
                                                         "Create 10 12 20 -> " + std::to_string(second)}));

    ShadowRenderJob* job = Job();
    ASSERT_NE(job, nullptr);
    const ViewData view{};
    // The same job is executed in several passes of a frame. Outside the normal pass it must leave
    // no trace, not even the short-lived dynamic buffer.
    for (int pass : {GameRenderer::kPassZPrepass, GameRenderer::kPassBloom}) {
        renderer.SetCurrentPass(pass);
        job->Execute(renderer, view, nullptr);
        EXPECT_TRUE(renderer.Take().empty()) << pass;
    }
    renderer.SetCurrentPass(GameRenderer::kPassNormal);
    job->Execute(renderer, view, nullptr);
    const std::string fx = std::to_string(effect);
    const std::vector<std::string> calls = renderer.Take();
    ASSERT_EQ(calls.size(), 5u);
    // The handle of the dynamic buffer is not known beforehand, so it is read from the end of the
    // logged Create call. The size check above guarantees that the third entry exists.
    const std::string dynamic = calls[2].substr(calls[2].rfind(' ') + 1);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "Texture 0 -",  // none yet: the stage keeps what it has
                         "Draw vb=" + std::to_string(second) + " 0+4294967295 fx=" + fx,
                         "Create 10 6 20 -> " + dynamic,
                         "Draw vb=" + dynamic + " 0+4294967295 fx=" + fx,
                         "Release " + dynamic,
                     }));
    EXPECT_EQ(renderer.GetRenderState().mSelectedVertexDescription, manager->GetNode()->GetVertexDescription());

    // A texture is bound before the draws once the manager has one.
    HWTexture* texture = new HWTexture(&renderer, "images/blob.tex");
    const ResourceHandle handle = renderer.GetTextureManager()->AddNamed(texture, "images/blob.tex", nullptr);
    manager->SetTexture("images/blob.tex");
    Job()->Execute(renderer, view, nullptr);
    EXPECT_EQ(renderer.Take().front(), "Texture 0 " + std::to_string(handle));
    renderer.GetTextureManager()->ReleaseTexture(handle);
}

// The node takes a reference of its own: replacing or losing its texture never frees one that
// others still use, and its destruction gives its reference back.
TEST_F(ShadowTest, TheNodeHoldsItsOwnTextureReference) {
    TextureManager& textures = *renderer.GetTextureManager();
    const ResourceHandle shared = textures.AddNamed(new HWTexture(&renderer, "images/blob.tex"), "images/blob.tex",
                                                    nullptr);  // the other user's reference
    // A release may take effect only at the end of a later frame. Running three frames lets it
    // finish, so the checks see the final state.
    auto frames = [&] {
        for (int i = 0; i < 3; ++i) renderer.EndFrame();
    };
    manager->SetTexture("images/blob.tex");
    // The texture now has two references, one from the test and one from the node. Setting the
    // same name again must leave it at two.
    EXPECT_EQ(manager->GetNode()->GetTexture(), shared);
    manager->SetTexture("images/blob.tex");  // again: one reference still
    // An unknown name still drops the old texture: the node ends with an invalid handle and the
    // count is back to the test's one.
    manager->SetTexture("images/none.tex");
    EXPECT_EQ(manager->GetNode()->GetTexture(), INVALID_RESOURCE_HANDLE);
    frames();
    EXPECT_NE(textures.GetResource(shared), nullptr);

    manager->SetTexture("images/blob.tex");
    // The manager pointer is dead once the PostUpdate below has run, so nothing after it may use
    // manager.
    manager->GetEntity()->Retire();
    server.manager().PostUpdate();  // the manager and its node go
    frames();
    EXPECT_NE(textures.GetResource(shared), nullptr);
    // This was the last reference, so the texture must now go. Had the node kept one it would
    // stay; had the node given back one too many, the log would tell of it.
    textures.ReleaseTexture(shared);
    frames();
    EXPECT_EQ(textures.GetResource(shared), nullptr);
    EXPECT_FALSE(log.Contains("no user left"));
}

TEST_F(ShadowTest, ChannelOfSwitchAndSize) {
    DynamicShadowComponent* shadow = Cast<DynamicShadowComponent>(0, 0, 1, 1);
    // Makes the present state the baseline against which later changes are counted.
    shadow->SetPristine();
    shadow->Enable(false);
    shadow->Enable(true);
    EXPECT_EQ(Channel(*shadow), "");  // the toggles cancel
    shadow->SetSize(2, 2);
    // The switch comes first, sent even though it has not changed. A 1 and the width follow, and
    // the last 1 says that the height equals the width, which saves sending it.
    EXPECT_EQ(Channel(*shadow), Strip("1 1" + FloatBits(2.0f) + " 1"));
    shadow->ClearDirty();
    shadow->SetSize(2, 3);
    // The width is unchanged, so its flag is 0 and no equality bit follows. The height then has a
    // flag and a value of its own.
    EXPECT_EQ(Channel(*shadow), Strip("1 0 1" + FloatBits(3.0f)));
    shadow->Enable(false);
    shadow->ClearDirty();
    // ClearDirty empties only the set for the next delta. The accumulated set keeps all that
    // changed since the baseline, over several clears.
    EXPECT_EQ(shadow->GetAccumulatedDirty(),
              ShadowComponent::kDirtyEnabled | ShadowComponent::kDirtyWidth | ShadowComponent::kDirtyHeight);
    const std::string full = Channel(*shadow, true);
    // Switch off, width 2, a 0 because the height differs, then the height's flag and 3.
    EXPECT_EQ(full, Strip("0 1" + FloatBits(2.0f) + " 0 1" + FloatBits(3.0f)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    shadow->SetSize(nan, 3);  // a NaN is a change, every time
    shadow->ClearDirty();
    shadow->SetSize(nan, 3);
    // NaN compares unequal even to itself, so the width is marked again. The height stays 3 and is
    // not.
    EXPECT_EQ(shadow->GetDirty(), ShadowComponent::kDirtyWidth);

    auto* copy = client.manager().AddComponent<DynamicShadowComponent>(client.Make(true));
    BitStream in;
    Fill(in, full);
    ASSERT_TRUE(copy->Deserialize(in));
    EXPECT_FALSE(copy->IsEnabled());
    EXPECT_EQ(copy->GetWidth(), 2.0f);
    EXPECT_EQ(copy->GetHeight(), 3.0f);
    BitStream empty;
    // An empty stream means no change and is a success.
    EXPECT_TRUE(copy->Deserialize(empty));
    BitStream bad;
    // The width is NaN and the closing 1 gives the height the same value. The read fails and logs
    // an error, and the width from the last good read stays.
    Fill(bad, "1 1" + FloatBits(nan) + " 1");
    EXPECT_FALSE(copy->Deserialize(bad));
    EXPECT_TRUE(log.Contains("[DynamicShadow] Error deserializing size for entity thing["));
    EXPECT_EQ(copy->GetWidth(), 2.0f);
}

TEST_F(ShadowTest, ScriptClassesRefuseStaleHandles) {
    Entity* e = server.Make(false);
    server.InstallScriptTable(e, "scout");
    server.InstallScriptTable(manager->GetEntity(), "world");
    // shadow and flat are Lua globals, so the handles outlive this chunk and can be used again
    // after the entity is gone.
    server.Run(R"lua(
        shadow = scout.entity:AddDynamicShadow()
        shadow:SetSize(2, 3)
        shadow:Enable(false)
        flat = scout.entity:AddStaticShadow()
        flat:SetSize(4, 4)
        world.entity:AddShadowManager():GenerateStaticShadows()
    )lua");
    auto* dynamic = e->GetComponent<DynamicShadowComponent>();
    ASSERT_NE(dynamic, nullptr);
    EXPECT_EQ(dynamic->GetHeight(), 3.0f);
    EXPECT_FALSE(dynamic->IsEnabled());
    EXPECT_EQ(e->GetComponent<StaticShadowComponent>()->GetWidth(), 4.0f);
    e->Retire();
    server.manager().PostUpdate();
    log.Clear();
    // All three calls stand in one chunk, and all three are counted: a stale handle logs and
    // returns instead of raising a Lua error, which would have stopped the chunk at the first.
    server.Run("shadow:SetSize(5, 5) shadow:Enable(true) flat:SetSize(1, 1)");
    EXPECT_EQ(log.Count("Stale Component Reference"), 3u);
}

}  // namespace
}  // namespace componenttest
