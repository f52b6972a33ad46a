/*
 * Exercises component pools and the entity object directly from C++, with no scripts. The tests
 * create entities and components through the fixture's manager, change them, then compare the
 * entity's own lists and dirty bits with the scene nodes and the hook journal. The journal is
 * shared by all counting components, so a test clears it just before the step it measures.
 * Retiring an entity is not the end of it: destruction waits for the flush that Tick runs, so
 * checks on what is left behind come after a Tick.
 */
#include "entity_fixture.h"

#include <set>

#include "game/render/scene.h"
#include "renderlib/debugrenderer.h"
#include "renderlib/gamerenderer.h"
#include "simlib/scenegraphnode.h"
#include "util/stringbuilder.h"

using namespace entitytest;

namespace {

// Uses its own factory rather than the fixture's, so the pools registered here are the complete
// set. sLive rises in the constructor and falls in the destructor, which shows that Create and
// Destroy really build and tear down the object.
TEST(ComponentFactoryTest, CreatesFromRegisteredPoolsAndRefusesMisuse) {
    testsupport::AssertCounter asserts;
    ComponentFactory factory;
    EXPECT_EQ(factory.Create(CompA::kComponentID), nullptr);  // unregistered id

    factory.RegisterPool<CompA>(2);
    cComponent* a = factory.Create(CompA::kComponentID);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ComponentID(), 3u);
    EXPECT_EQ(a->GetEntity(), nullptr);
    EXPECT_EQ(CompA::sLive, 1);

    // A second registration is reported; the pool already serving components stays.
    factory.RegisterPool<CompA>(8);
    // The count is exactly one, so the earlier Create with an unregistered id returned null
    // without raising an assert.
    EXPECT_EQ(asserts.Count(), 1u);
    factory.Destroy(a);
    EXPECT_EQ(CompA::sLive, 0);

    // A component of a type without a pool is reported and left alone.
    CompB stray;
    // The stray lives on the stack and must not be freed through the factory. The assert count
    // going from 1 to 2 is the whole effect.
    factory.Destroy(&stray);
    EXPECT_EQ(asserts.Count(), 2u);
}

class EntityObjectTest : public EntityTest {};

// Components are added in the order 5, 0x80000000, 3 and must end up as 3, 5, 0x80000000. Read as
// a signed 32-bit number the high id would be negative and sort first, so its last place proves
// the unsigned comparison.
TEST_F(EntityObjectTest, ComponentsStaySortedByUnsignedIdAndCacheWellKnownOnes) {
    Entity* e = manager().CreateEntity();
    auto* b = manager().AddComponent<CompB>(e);
    auto* high = manager().AddComponent<CompHigh>(e);
    auto* a = manager().AddComponent<CompA>(e);
    ASSERT_EQ(e->GetComponents().size(), 3u);
    EXPECT_EQ(e->GetComponents()[0], a);
    EXPECT_EQ(e->GetComponents()[1], b);
    EXPECT_EQ(e->GetComponents()[2], high);
    EXPECT_EQ(e->GetComponent(0x80000000u), high);
    // Id 4 falls between the stored 3 and 5, so a search that settled for the nearest entry
    // instead of an exact match would fail here.
    EXPECT_EQ(e->GetComponent(4), nullptr);
    EXPECT_EQ(a->GetEntity(), e);
    // The typed creation returns the existing component instead of a second one.
    EXPECT_EQ(manager().AddComponent<CompB>(e), b);

    auto* network = manager().AddComponent<cNetworkComponent>(e);
    EXPECT_EQ(e->GetNetworkComponent(), network);
    EXPECT_TRUE(e->HasNetworkComponent());
}

TEST_F(EntityObjectTest, VisibilityTogglesItsDirtyBitAndHidesNodes) {
    Entity* e = WorldEntity(0, 0);
    const uint8_t before = e->GetNetDirtyBits();
    e->SetVisible(true);
    EXPECT_EQ(e->GetNetDirtyBits(), before);
    e->SetVisible(false);
    // The bit is flipped, not set, so hiding and then showing again cancels out and leaves the
    // starting bits. Setting the value the entity already has must not flip it.
    EXPECT_EQ(e->GetNetDirtyBits(), before ^ Entity::kNetDirtyVisible);
    ASSERT_NE(e->GetNode(), nullptr);
    EXPECT_TRUE(e->GetNode()->mHidden);
    e->SetVisible(true);
    EXPECT_EQ(e->GetNetDirtyBits(), before);
    EXPECT_FALSE(e->GetNode()->mHidden);
}

TEST_F(EntityObjectTest, ParentsAndPlatformsKeepBothHierarchiesConsistent) {
    Entity* parent = manager().CreateEntity();
    Entity* platform = manager().CreateEntity();
    Entity* child = manager().CreateEntity();
    manager().AddComponent<CompA>(child);
    Journal().clear();

    child->SetParent(parent, false);
    EXPECT_EQ(child->GetParent(), parent);
    EXPECT_EQ(parent->GetChildren(), std::vector<Entity*>{child});
    EXPECT_TRUE(child->GetNetDirtyBits() & Entity::kNetDirtyParent);

    // The same parent again: no dirty bit, no hook.
    child->SetNetDirtyBits(0);
    Journal().clear();
    child->SetParent(parent, false);
    EXPECT_EQ(child->GetNetDirtyBits(), 0);
    EXPECT_TRUE(Journal().empty());

    // A platform first detaches from the parent, then reports the platform.
    child->SetPlatform(platform);
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_TRUE(parent->GetChildren().empty());
    EXPECT_EQ(child->GetPlatform(), platform);
    EXPECT_EQ(platform->GetRiders(), std::vector<Entity*>{child});
    const std::string at = ":" + std::to_string(child->GetGUID());
    // With GUID 100001 for the platform and 100002 for the child, the journal reads
    // "3:OnParentChanged:none:100002", then "3:OnPlatformChanged:100001:100002".
    EXPECT_EQ(Journal(), (std::vector<std::string>{"3:OnParentChanged:none" + at,
                                                   "3:OnPlatformChanged:" + std::to_string(platform->GetGUID()) + at}));

    // No parent to drop: the platform stays.
    child->SetParent(nullptr, false);
    EXPECT_EQ(child->GetPlatform(), platform);
    // The child has no parent here, so the root is reached through the platform link.
    EXPECT_EQ(child->GetRootEntity(), platform);

    // Loops are refused.
    testsupport::LogCapture log;
    // The child already rides the platform, so this would close a ring, and a climb towards the
    // root would find no end.
    platform->SetPlatform(child);
    EXPECT_EQ(platform->GetPlatform(), nullptr);
    EXPECT_TRUE(log.Contains("its own ancestor"));

    // Destroying the platform (at the flush) leaves the rider without a platform.
    platform->Retire();
    Tick();
    EXPECT_EQ(child->GetPlatform(), nullptr);
}

TEST_F(EntityObjectTest, SceneNodesFollowParentsAndDrawOrder) {
    Scene scene;
    // Set before the entities are placed, because their nodes are expected under this scene's
    // roots. The scene is a local and is destroyed before the fixture's simulation, hence the
    // Clear at the end.
    sim.SetScene(&scene);
    Entity* parent = WorldEntity(0, 0);
    Entity* first = WorldEntity(1, 0);
    Entity* second = WorldEntity(2, 0);
    ASSERT_NE(parent->GetNode(), nullptr);
    EXPECT_EQ(parent->GetNode()->GetName(), HashedString("ENT_100000"));
    EXPECT_EQ(parent->GetNode()->GetParent(), scene.GetWorldRoot());

    first->SetParent(parent, false);
    second->SetParent(parent, true);  // at front: first among the children and the nodes
    EXPECT_EQ(parent->GetChildren(), (std::vector<Entity*>{second, first}));
    EXPECT_EQ(parent->GetNode()->GetChildren(), (std::vector<SceneGraphNode*>{second->GetNode(), first->GetNode()}));

    // Front here means the end of the list: {second, first} becomes {first, second}. The true
    // passed to SetParent above chose the opposite end, the start.
    second->MoveToFront();
    EXPECT_EQ(parent->GetChildren(), (std::vector<Entity*>{first, second}));
    EXPECT_EQ(parent->GetNode()->GetChildren().back(), second->GetNode());

    // A retired entity keeps its place among the entities but its node still moves.
    second->Retire();
    second->MoveToBack();
    EXPECT_EQ(parent->GetChildren(), (std::vector<Entity*>{first, second}));
    // From here the two orders differ on purpose: the entities stay {first, second} while the
    // nodes are {second, first}.
    EXPECT_EQ(parent->GetNode()->GetChildren().front(), second->GetNode());

    testsupport::LogCapture log;
    parent->SetName("lonely");
    parent->MoveToFront();
    EXPECT_TRUE(log.Contains("Error: MoveToFront cannot be called on an entity(lonely) with no parent."));

    // An interface node sits on layer 8 under the interface root.
    Entity* widget = manager().CreateEntity();
    manager().AddComponent<UITransformComponent>(widget);
    ASSERT_NE(widget->GetUINode(), nullptr);
    EXPECT_EQ(widget->GetUINode()->mLayer, SceneGraphNode::kUILayer);
    EXPECT_EQ(widget->GetUINode()->GetParent(), scene.GetUIRoot());
    manager().Clear();  // nodes leave the scene before it goes
}

// Reports a hit for any point, so the result of a hit test depends on child order and tags alone.
class PickAll : public RenderBoundsProvider {
public:
    bool HitTest(bool, const Vector2&, Vector3&) override { return true; }
    void GetBounds(AABB& out) override { out = AABB({0, 0, 0}, {1, 1, 1}); }
    float GetBoundingRadius() override { return 1.0f; }
};

TEST_F(EntityObjectTest, InterfaceHitTestPrefersLaterChildrenAndHonoursNoClick) {
    PickAll pick;
    Entity* root = manager().CreateEntity();
    Entity* back = manager().CreateEntity();
    Entity* front = manager().CreateEntity();
    for (Entity* e : {root, back, front}) {
        manager().AddComponent<UITransformComponent>(e);
        e->SetRenderable(&pick);
    }
    back->SetParent(root, false);
    front->SetParent(root, false);
    EXPECT_EQ(root->HitTestUI({1, 1}), front);
    front->AddTag(HashStringNoCase("NOCLICK"));
    EXPECT_EQ(root->HitTestUI({1, 1}), back);
    root->AddTag(HashStringNoCase("NOCLICK"));
    // The back entity has no tag and was picked a moment ago, so the null shows that a tag on the
    // root shuts out its children too.
    EXPECT_EQ(root->HitTestUI({1, 1}), nullptr);

    // Without providers the forwarders give their neutral answers.
    Entity* bare = manager().CreateEntity();
    AABB box({0, 0, 0}, {0, 0, 0});
    bare->GetBounds(box);
    EXPECT_EQ(box, AABB());
    EXPECT_EQ(bare->GetBoundingRadius(), FLT_MAX);
    EXPECT_EQ(bare->GetWorldMatrix(), Matrix4::Identity);
}

TEST_F(EntityObjectTest, DebugStringListsIdentityParentAndComponents) {
    Entity* parent = manager().CreateEntity();
    Entity* e = manager().CreateEntity();
    e->SetName("rock");
    e->SetPrefabName("rock_prefab");
    e->SetParent(parent, false);
    manager().AddComponent<CompA>(e);
    StringBuilder builder(256);
    e->GetDebugString(builder);
    // The parent was created first and holds 100000, which leaves 100001 for the entity.
    // "Counting" is what CompA's GetName returns.
    EXPECT_EQ(std::string(builder.GetString()),
              "GUID:100001 Name: rock Tags: \nPrefab: rock_prefab\nParent:100000\nCounting: \n");
}

TEST_F(EntityObjectTest, DebugRenderOutlinesTheWorldNodesBoxInRed) {
    GameRenderer renderer;
    game.SetRenderer(&renderer);
    Entity* e = WorldEntity(0, 0);
    ASSERT_NE(e->GetNode(), nullptr);
    // All six coordinates differ, so a line that put one axis's value on another would fail the
    // corner check below.
    e->GetNode()->mBounds = AABB({1, 2, 3}, {4, 6, 8});
    DebugRenderer layer;
    e->DebugRender(&layer, nullptr);
    // Twelve different edges, each along one axis from one corner of the box to another.
    const AABB& box = e->GetNode()->mBounds;
    auto at = [](const Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; };
    std::set<std::vector<float>> edges;
    for (const DebugRenderer::Line& line : layer.GetLines()) {
        EXPECT_EQ(line.colour, 0xFFFF0000u);
        std::vector<float> from = {line.x1, line.y1, line.z1}, to = {line.x2, line.y2, line.z2};
        int axesChanged = 0;
        for (int axis = 0; axis < 3; ++axis) {
            // Each comparison adds 0 or 1. A sum of 1 is an edge; 2 or 3 would be a diagonal of a
            // face or of the box.
            axesChanged += from[axis] != to[axis];
            for (float value : {from[axis], to[axis]})
                EXPECT_TRUE(value == at(box.min, axis) || value == at(box.max, axis)) << value;
        }
        EXPECT_EQ(axesChanged, 1);
        // Orders the two ends so that an edge drawn either way gives the same key: (1,2,3) to
        // (4,2,3) and its reverse both become 1,2,3,4,2,3.
        if (to < from) std::swap(from, to);
        from.insert(from.end(), to.begin(), to.end());
        edges.insert(from);
    }
    // Twelve lines and twelve different keys together mean that no edge is missing and none is
    // drawn twice.
    EXPECT_EQ(layer.GetLines().size(), 12u);
    EXPECT_EQ(edges.size(), 12u);

    // Nothing without a world node or without a renderer to draw on.
    DebugRenderer other;
    manager().CreateEntity()->DebugRender(&other, nullptr);
    e->DebugRender(nullptr, &other);
    EXPECT_TRUE(other.GetLines().empty());
    // The renderer is a local and the fixture's game outlives it, so the pointer is withdrawn
    // before it dangles.
    game.SetRenderer(nullptr);
}

}  // namespace
