/*
 * Tests how an interface transform turns position, scale, rotation, anchors and scissor into the
 * matrix and clip rectangle of its entity's scene node, and how parents pass these on to children.
 * Setters take effect at once, while a new window size reaches placed widgets only through a
 * resize event or, for the window's own event, in the next game update. Scissors are shared by
 * pointer down the tree, so reparenting, clearing and removing entities must each reset the nodes
 * below. The last test drives the same component from Lua, including a call on a component that is
 * gone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "component_sides.h"
#include "game/components/uitransformcomponent.h"
#include "game/render/scene.h"
#include "gamelib/game.h"
#include "renderlib/windowmanager.h"
#include "script_fixture.h"
#include "simlib/scenegraphnode.h"
#include "util/event.h"

namespace componenttest {
namespace {

// Runs a whole simulation with a scene and a 1280 x 720 window. Each test builds its tree with
// Widget and reads the results from the components or their scene nodes.
class UITransformTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteData("scripts/main.lua", kMainScript);
        side.Start('n');
        // The component type is registered before Widget is first called, as AddComponent needs
        // its pool.
        side.manager().GetFactory().RegisterPool<UITransformComponent>(32);
        side.sim->SetScene(&scene);
        Resize(1280, 720);
    }
    void TearDown() override {
        // The simulation and its entities go first, while the scene and the file layer set up by
        // the base class still exist.
        side.sim.reset();
        FileLayerTest::TearDown();
    }

    // Changes the size alone and sends no event, so widgets placed earlier keep their old place
    // until something updates them.
    void Resize(float width, float height) { side.game.SetWindowSize(width, height); }

    // An interface entity, under the parent when one is given.
    UITransformComponent* Widget(UITransformComponent* parent = nullptr) {
        // The parent is attached before the component is added, so a new component finds its place
        // in the tree from the start.
        Entity* e = side.manager().CreateEntity();
        if (parent) e->SetParent(parent->GetEntity(), false);
        return side.manager().AddComponent<UITransformComponent>(e);
    }

    // Read from the world matrix, which includes the anchor's offset; GetWorldPosition leaves that
    // offset out.
    static Vector3 Origin(const UITransformComponent& ui) {
        const Matrix4& m = ui.GetWorldMatrix();
        return {m[3], m[7], m[11]};
    }

    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    testsupport::InstalledTileGroups tileGroups;
    Scene scene;
    Side side;
};

// A render job as the collection caches it: a copy of the node's scissor.
struct CopiedJob : RenderJob {
    using RenderJob::RenderJob;
    // The job is never drawn; the test reads only the scissor that the base constructor copies
    // from the node.
    void Execute(Renderer&, const ViewData&, const PassData*) override {}
};

TEST_F(UITransformTest, ScaleModesFollowTheWindow) {
    struct Case {
        float width, height;
        int32_t mode;
        float limit;
        Vector3 scale;
    };
    // Mode 2 uses the smaller of width / 1280 and height / 720 on all axes, capped by the limit:
    // 1920 x 1080 gives 1.5, or 1.2 under a limit of 1.2. Modes 3 and 4 scale each axis by itself,
    // so 1920 x 1440 gives 1.5 and 2, with z at 1.
    const Case cases[] = {
        {1920, 1080, 2, 3.0f, {1.5f, 1.5f, 1.5f}}, {1920, 1080, 2, 1.2f, {1.2f, 1.2f, 1.2f}},
        {640, 480, 2, 0.1f, {0.5f, 0.5f, 0.5f}},  // the limit only bounds upscaling
        {1920, 1440, 3, 3.0f, {1.5f, 2.0f, 1.0f}}, {1920, 1440, 4, 3.0f, {1.5f, 2.0f, 1.0f}},
        {1920, 1440, 1, 3.0f, {1.0f, 1.0f, 1.0f}},  // no pick bounds
        {1920, 1440, 7, 3.0f, {2.0f, 3.0f, 4.0f}},  // unknown modes keep the scale
    };
    for (const Case& c : cases) {
        Resize(c.width, c.height);
        UITransformComponent* ui = Widget();
        // Three different values, so a mode that replaces the scale can be told from one that
        // keeps it.
        ui->SetScale({2, 3, 4});
        ui->SetMaxPropUpscale(c.limit);
        ui->SetScaleMode(c.mode);
        EXPECT_EQ(ui->GetScale(), c.scale) << "mode " << c.mode << " at " << c.width << "x" << c.height;
        // Modes 1 to 4 cut the node off from its parent's transform; the unknown mode 7 leaves it
        // inheriting.
        EXPECT_EQ(ui->GetEntity()->GetUINode()->mInheritParentTransform, c.mode == 7);
    }
}

TEST_F(UITransformTest, AnchorsPlaceTheOriginButNotTheWorldPosition) {
    UITransformComponent* ui = Widget();
    ui->SetHAnchor(2);
    ui->SetVAnchor(1);
    ui->SetPosition({-10, -10, 0});
    // Horizontal anchor 2 is the right edge and vertical anchor 1 the top: 1280 - 10 = 1270 and
    // 720 - 10 = 710. With both at 0 the origin counts from the centre, 640 - 10 = 630 and 360 -
    // 10 = 350.
    EXPECT_EQ(Origin(*ui), Vector3(1270, 710, 0));
    EXPECT_EQ(ui->GetWorldPosition(), Vector3(-10, -10, 0));
    EXPECT_EQ(ui->GetEntity()->GetWorldPosition(), Vector3(-10, -10, 0));

    ui->SetHAnchor(0);
    ui->SetVAnchor(0);
    EXPECT_EQ(Origin(*ui), Vector3(630, 350, 0));
    ui->SetRotation(450);  // wraps to 90 degrees
    EXPECT_NEAR(ui->GetRotationDegrees(), 90.0f, 1e-3f);
    // The inverse undoes the local matrix.
    const Matrix4 product = ui->GetLocalMatrix() * ui->GetLocalInverseMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], Matrix4::Identity[i], 1e-4f);
}

TEST_F(UITransformTest, ChildrenFollowTheirParentUnlessScreenPlaced) {
    UITransformComponent* parent = Widget();
    parent->SetPosition({100, 50, 0});
    parent->SetScale({2, 2, 1});
    UITransformComponent* follower = Widget(parent);
    follower->SetPosition({10, 10, 0});
    // The parent's scale applies to the child's offset: 100 + 2 * 10 = 120 and 50 + 2 * 10 = 70.
    EXPECT_EQ(Origin(*follower), Vector3(120, 70, 0));
    EXPECT_EQ(follower->GetWorldPosition(), Vector3(120, 70, 0));
    EXPECT_TRUE(follower->GetEntity()->GetUINode()->mInheritParentTransform);

    UITransformComponent* anchored = Widget(parent);
    anchored->SetHAnchor(1);
    anchored->SetPosition({10, 10, 0});
    // One anchor is enough to place the child by the screen: neither the parent's position nor its
    // scale enters on either axis.
    EXPECT_EQ(Origin(*anchored), Vector3(10, 10, 0));
    EXPECT_FALSE(anchored->GetEntity()->GetUINode()->mInheritParentTransform);
    EXPECT_EQ(anchored->GetEntity()->GetUINode()->GetWorldTransform(), anchored->GetLocalMatrix());

    // Moving the parent moves the parent-relative child at once.
    parent->SetPosition({0, 0, 0});
    EXPECT_EQ(Origin(*follower), Vector3(20, 20, 0));
}

TEST_F(UITransformTest, ResizeEventsUpdateTheTreeAndTellEachEntityOnce) {
    UITransformComponent* root = Widget();
    root->SetHAnchor(2);
    UITransformComponent* middle = Widget(root);
    UITransformComponent* leaf = Widget(middle);
    leaf->SetVAnchor(1);
    // Empties the queue, so the events counted below come from the resize alone.
    side.TakeEvents();

    Resize(1920, 1080);
    cEvent input;
    input.type = UITransformComponent::kInputEventWindowResized;
    EXPECT_FALSE(side.game.GetEventDispatcher()->Dispatch(input));  // left for other listeners
    EXPECT_EQ(Origin(*root).x, 1920.0f);
    EXPECT_EQ(Origin(*leaf).y, 1080.0f);
    const std::string events = side.TakeEvents();
    for (UITransformComponent* ui : {root, middle, leaf}) {
        const std::string one = std::to_string(ui->GetEntity()->GetGUID()) + ":windowresize";
        // The first and the last match being the same means there is no second one. That also
        // holds when the text is missing, so the next check is needed as well.
        EXPECT_EQ(events.find(one), events.rfind(one)) << events;
        EXPECT_NE(events.find(one), std::string::npos) << events;
    }

    // The window's own resize comes on the render thread: it re-places nothing there.
    Resize(640, 480);
    cEvent window;
    window.type = kSystemEventWindowResized;
    // The same resize on the second dispatcher must leave the interface alone: the root stays at
    // the 1920 of the earlier size, not 640.
    side.game.GetSecondEventDispatcher()->Dispatch(window);
    EXPECT_EQ(Origin(*root).x, 1920.0f);
    EXPECT_EQ(side.TakeEvents(), "");
}

TEST_F(UITransformTest, TheWindowsResizeReachesTheScriptsInTheNextUpdateOnItsThread) {
    UITransformComponent* root = Widget();
    root->SetHAnchor(2);
    UITransformComponent* leaf = Widget(root);
    side.TakeEvents();

    // The window's resize, raised where the window runs: the interface is left alone there.
    Resize(1920, 1080);
    cEvent resize = MakeWindowEvent(kWindowEventResized, 1920, 1080);
    EXPECT_TRUE(side.game.GetSecondEventDispatcher()->Dispatch(resize));
    // The window is already 1920 wide, but the root still stands at the old right edge, since only
    // the next update handles the event.
    EXPECT_EQ(Origin(*root).x, 1280.0f);
    EXPECT_EQ(side.TakeEvents(), "");

    // The next update, on a thread of its own, re-places it and tells each entity once.
    std::thread update([&] { side.game.Update(1.0f / 30.0f); });
    // Joined before anything is read, so the checks never run alongside the update.
    update.join();
    EXPECT_EQ(Origin(*root).x, 1920.0f);
    const std::string events = side.TakeEvents();
    for (UITransformComponent* ui : {root, leaf}) {
        const std::string one = std::to_string(ui->GetEntity()->GetGUID()) + ":windowresize";
        EXPECT_NE(events.find(one), std::string::npos) << events;
        EXPECT_EQ(events.find(one), events.rfind(one)) << events;
    }
    side.game.Update(1.0f / 30.0f);
    EXPECT_EQ(side.TakeEvents(), "") << "told once per resize";
}

TEST_F(UITransformTest, ScissorsClipTheSubtreeInScreenSpace) {
    UITransformComponent* panel = Widget();
    panel->SetPosition({100, 100, 0});
    panel->SetScale({2, 2, 1});
    UITransformComponent* item = Widget(panel);
    UITransformComponent* grandchild = Widget(item);
    panel->SetScissor(0, 0, 50, 25);
    ASSERT_NE(panel->GetWorldScissor(), nullptr);
    // Position and size both pass through the panel's matrix: the corner lands at (100, 100) and
    // 50 x 25 doubles to 100 x 50.
    EXPECT_EQ(*panel->GetWorldScissor(), (UITransformComponent::ScissorRect{100, 100, 100, 50}));
    // The nodes point at the panel's own array, not at copies of it. The pointers are therefore
    // good only as long as the panel's component lives.
    for (UITransformComponent* ui : {panel, item, grandchild})
        EXPECT_EQ(ui->GetEntity()->GetUINode()->mScissor, panel->GetWorldScissor()->data());

    // The hit test sees the world rectangle.
    struct PickAll : RenderBoundsProvider {
        bool HitTest(bool, const Vector2&, Vector3&) override { return true; }
        void GetBounds(AABB& out) override { out = AABB({0, 0, 0}, {1, 1, 1}); }
        float GetBoundingRadius() override { return 1.0f; }
    } pick;
    item->GetEntity()->SetRenderable(&pick);
    EXPECT_EQ(panel->GetEntity()->HitTestUI({150, 120}), item->GetEntity());
    // The clip runs from x = 100 to 200, so 150 is inside it and 250 is not.
    EXPECT_EQ(panel->GetEntity()->HitTestUI({250, 120}), nullptr);
    // The stub is a local of this test while the entity lives until TearDown, so the entity must
    // let go of it here.
    item->GetEntity()->SetRenderable(nullptr);

    // Moved to an unclipped parent, the item takes none.
    UITransformComponent* other = Widget();
    item->GetEntity()->SetParent(other->GetEntity(), false);
    EXPECT_EQ(item->GetEntity()->GetUINode()->mScissor, nullptr);
    EXPECT_EQ(grandchild->GetEntity()->GetUINode()->mScissor, nullptr);
}

TEST_F(UITransformTest, ClearedScissorsStayCleared) {
    UITransformComponent* panel = Widget();
    UITransformComponent* item = Widget(panel);
    UITransformComponent* inner = Widget(item);
    panel->SetScissor(0, 0, 10, 10);
    item->ClearScissor();
    EXPECT_EQ(item->GetEntity()->GetUINode()->mScissor, nullptr);
    EXPECT_EQ(inner->GetEntity()->GetUINode()->mScissor, nullptr);

    // Setting a new rectangle on a cleared entity does not bring clipping back, and neither does a
    // change or update of its parent.
    item->SetScissor(1, 1, 5, 5);
    panel->SetScissor(0, 0, 20, 20);
    panel->UpdateTransform();
    float x, y, w, h;
    EXPECT_FALSE(item->GetClipRect(x, y, w, h));
    EXPECT_TRUE(panel->GetClipRect(x, y, w, h));
    EXPECT_EQ(item->GetEntity()->GetUINode()->mScissor, nullptr);
    EXPECT_EQ(inner->GetEntity()->GetUINode()->mScissor, nullptr);
    // A child added later below a cleared entity is not clipped either.
    EXPECT_EQ(Widget(item)->GetEntity()->GetUINode()->mScissor, nullptr);
}

TEST_F(UITransformTest, RemovingAScissoredParentLeavesNoPointerBehind) {
    UITransformComponent* panel = Widget();
    UITransformComponent* item = Widget(panel);
    panel->SetScissor(0, 0, 10, 10);
    // The node pointer is taken before the panel goes, to look at the very node that pointed into
    // the panel's component.
    SceneGraphNode* node = item->GetEntity()->GetUINode();
    ASSERT_NE(node->mScissor, nullptr);

    const uint32_t itemGuid = item->GetEntity()->GetGUID();
    panel->GetEntity()->Retire();
    side.manager().PostUpdate();  // the panel and its component go; the scripts keep the item
    // The item has to outlive its parent, otherwise the node read next would be gone too.
    ASSERT_NE(side.manager().GetEntityByGUID(itemGuid), nullptr);
    EXPECT_EQ(node->mScissor, nullptr);
    // The constructor reads through the node's scissor pointer, so it must be null by now; -1 in
    // the first value then stands for no scissor.
    CopiedJob job(node);  // what collecting the item copies
    EXPECT_EQ(job.mScissor[0], -1);
}

TEST_F(UITransformTest, WorldScissorValuesSaturate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Fractions are cut towards zero, values beyond 16 bits stop at the nearest limit and NaN
    // becomes 0. The limits must be applied before the conversion, as C++ leaves converting an
    // out-of-range float to an integer undefined.
    const std::pair<float, int16_t> cases[] = {
        {12.9f, 12}, {-12.9f, -12}, {40000.0f, 32767}, {-40000.0f, -32768}, {nan, 0}, {inf, 32767}, {-inf, -32768},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(UITransformComponent::ToScissorValue(value), expected) << value;

    UITransformComponent* panel = Widget();
    panel->SetScale({1000, 1000, 1});
    panel->SetScissor(0, 0, 100, 100);
    // 100 * 1000 = 100000 is above the 16-bit limit, so the world width and height stop at 32767.
    EXPECT_EQ(*panel->GetWorldScissor(), (UITransformComponent::ScissorRect{0, 0, 32767, 32767}));
}

}  // namespace
}  // namespace componenttest

namespace scripttest {
namespace {

class UITransformScriptTest : public ScriptFixture {};

TEST_F(UITransformScriptTest, ScriptsPlaceAndClipThroughTheClass) {
    game.SetWindowSize(1280, 720);
    // Run returns an empty string when the script raised no error. The script leaves guid and ent
    // as globals, which the C++ checks and the later scripts use. A rotation of -270 comes back as
    // 90, and the upscale limit of 1 keeps mode 2 at 1 in this 1280 x 720 window.
    EXPECT_EQ(Run(R"(
        local e = RurIze:CreateEntity()
        local ui = e:AddUITransform()
        eq(Ents[e:GetGUID()].UITransform ~= nil, true, "filed")
        ui:SetPosition(-10, -10, 0)
        ui:SetHAnchor(2) ui:SetVAnchor(1)
        ui:SetHAnchor(7) ui:SetVAnchor(-1)  -- ignored
        local x, y, z = ui:GetWorldPosition()
        eq(x, -10, "x") eq(y, -10, "y") eq(z, 0, "z")
        x, y = ui:GetLocalPosition()
        eq(x, -10, "local x")
        ui:SetRotation(-270)
        eq(math.floor(ui:GetRotation() + 0.5), 90, "wrapped rotation")
        ui:SetScale(2, 3, 4)
        local sx, sy, sz = ui:GetScale()
        eq(sx, 2, "sx") eq(sy, 3, "sy") eq(sz, 4, "sz")
        ui:SetMaxPropUpscale(1)
        ui:SetScaleMode(2)
        sx = ui:GetScale()
        eq(sx, 1, "proportional")
        ui:SetFacing(3.7)
        ui:SetScissor(0, 0, 10.9, 10)
        ui:ClearScissor()
        ui:UpdateTransform()
        eq(pcall(ui.SetPosition, ui, "a", 1, 1), false, "numbers checked")
        guid = e:GetGUID()
        ent = e
    )"),
              "");
    Flush();
    lua_getglobal(L(), "guid");
    Entity* e = manager().GetEntityByGUID(static_cast<uint32_t>(lua_tonumber(L(), -1)));
    // The pop takes the global's value off again, so the Lua stack is left as it was.
    lua_pop(L(), 1);
    ASSERT_NE(e, nullptr);
    const auto* ui = e->GetComponent<UITransformComponent>();
    // The script passed 3.7, which is cut to 3. The anchors still hold 2 and 1, as the
    // out-of-range 7 and -1 changed nothing.
    EXPECT_EQ(ui->GetFacing(), 3);
    EXPECT_EQ(ui->GetHAnchor(), 2);
    EXPECT_EQ(ui->GetVAnchor(), 1);
    EXPECT_TRUE(ui->IsScissorCleared());
    EXPECT_EQ((*ui->GetWorldScissor())[2], 10);  // kept, no longer applied

    // Keeps the Lua side of the component in a global, so that it outlives the entity retired on
    // the next line.
    EXPECT_EQ(Run(R"(
        stale = Ents[guid].UITransform
        ent:Retire()
    )"),
              "");
    Flush();
    // After the flush the component is gone, and the call on its leftover Lua object returns no
    // values at all instead of raising an error.
    EXPECT_EQ(Run(R"(
        eq(select("#", stale:GetScale()), 0, "stale")
    )"),
              "");
}

}  // namespace
}  // namespace scripttest
