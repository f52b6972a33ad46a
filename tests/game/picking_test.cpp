/*
 * Tests which entity a screen point picks and how the list of hits is ranked. The first fixture
 * places entities whose stub renderables report a fixed hit point, so the search, the filters and
 * the ranking can be checked with plain distances; the tests update the simulation, then ask the
 * entity manager. World and interface picks go through the same call and differ in its first
 * argument. The second fixture loads a real figure and checks the hit test against its drawn
 * triangles.
 */
#include <cfloat>

#include "animlib/animmanager.h"
#include "component_sides.h"
#include "entity_fixture.h"
#include "game/components/animstatecomponent.h"
#include "renderlib/gamerenderer.h"
#include "simlib/cameracontroller.h"
#include "support/anim_fixture.h"

using namespace entitytest;

namespace {

constexpr uint32_t kTagFX = 0x661992;
constexpr uint32_t kTagInLimbo = 0x51C00138;
constexpr uint32_t kTagNoClick = 0xBD10E867;

// Answers a hit test the same way whatever the screen point, so a test sets the outcome through
// hits and hitPosition. The huge default radius keeps the frustum check from dropping an entity
// unless a test makes it smaller.
class StubRenderable : public RenderBoundsProvider {
public:
    bool HitTest(bool flag, const Vector2& point, Vector3& out) override {
        lastFlag = flag;
        out = hitPosition;
        return hits;
    }
    void GetBounds(AABB& out) override {}
    float GetBoundingRadius() override { return radius; }

    bool hits = true;
    bool lastFlag = false;
    Vector3 hitPosition;
    float radius = FLT_MAX;
};

class PickingTest : public EntityTest {
protected:
    void SetUp() override {
        EntityTest::SetUp();
        // The factory needs a pool for the type before Animate can add an AnimState.
        manager().GetFactory().RegisterPool<AnimStateComponent>(16);
        controller = new CameraController(&sim);
        sim.SetCameraController(controller);
        // Twenty units above the origin, looking straight down.
        controller->GetCamera()->Init({0, 20, 0}, {0, -1, 0}, {0, 0, 1}, 1, 200);
    }

    // A world entity drawn by a stub that reports a hit at hitPosition.
    Entity* Pickable(const Vector3& at, const Vector3& hitPosition) {
        // The position decides whether the search finds the entity, the hit point how near the hit
        // counts; tests set them apart to tell the two uses from each other.
        Entity* e = manager().CreateEntity();
        manager().AddComponent<TransformComponent>(e)->SetPosition(at);
        // Held by unique_ptr, so the raw pointer given to the entity stays valid when the vector
        // grows.
        renderables.emplace_back(std::make_unique<StubRenderable>());
        renderables.back()->hitPosition = hitPosition;
        e->SetRenderable(renderables.back().get());
        return e;
    }
    // An AnimState for the ranking; the stub keeps answering the picks in its place.
    AnimStateComponent* Animate(Entity* e, int layer, const Vector3& offset = {}) {
        // Adding an AnimState makes it the entity's renderable, which the figure test further down
        // relies on; the stub is therefore remembered and put back.
        RenderBoundsProvider* stub = e->GetRenderable();
        auto* anim = manager().AddComponent<AnimStateComponent>(e);
        e->SetRenderable(stub);
        anim->GetNode()->mLayer = layer;
        anim->GetNode()->mPickOffset = offset;
        return anim;
    }
    Entity* Pick(std::vector<cEntityManager::PickRecord>* records, Vector2 point = {640, 360}) {
        return manager().GetEntitiesAtScreenPoint(true, point, records);
    }

    CameraController* controller = nullptr;
    std::vector<std::unique_ptr<StubRenderable>> renderables;
};

// The returned entity and the first record follow different rules. By squared distance from the
// eye at (0, 20, 0), plainNear's hit point wins with 121 against 401, 404 and 409. The list goes
// by layer first, so high with layer 7 leads although its key of 404 is larger than low's 101, and
// entities without an AnimState come last.
TEST_F(PickingTest, NearestHitWinsWhileTheListRanksAnimationLayersFirst) {
    Entity* low = Pickable({1, 0, 0}, {1, 0, 0});
    Entity* high = Pickable({2, 0, 0}, {2, 0, 0});
    Entity* plainNear = Pickable({0, 0, 1}, {0, 9, 0});  // its hit point is the nearest to the eye
    Entity* plainFar = Pickable({0, 0, 3}, {0, 0, 3});
    Entity* outside = Pickable({20, 0, 0}, {20, 15, 0});  // beyond the radius-8 search
    auto* lowAnim = Animate(low, 6, {0, 10, 0});          // ranked from (1, 10, 0)
    auto* highAnim = Animate(high, 7);
    Tick();

    std::vector<cEntityManager::PickRecord> records{{1.0f, outside, nullptr}};  // emptied first
    EXPECT_EQ(Pick(&records), plainNear);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].entity, high);
    EXPECT_EQ(records[0].animState, highAnim);
    EXPECT_EQ(records[1].entity, low);
    EXPECT_EQ(records[1].animState, lowAnim);
    EXPECT_FLOAT_EQ(records[1].key, 1 + 10 * 10);  // eye (0, 20, 0) to (1, 10, 0)
    EXPECT_EQ(records[2].entity, plainNear);
    EXPECT_EQ(records[3].entity, plainFar);
    EXPECT_FLOAT_EQ(records[3].key, 9 + 20 * 20);
    EXPECT_TRUE(renderables[0]->lastFlag);  // world picks ask the world flag
    // The list is optional; without it the pick is the same.
    EXPECT_EQ(Pick(nullptr), plainNear);
}

// The hit points are chosen so that a filter that failed would show. The child's squared distance
// is 1 + 225 = 226, while limbo has 200, noClick 178, and the last two have 1, so any of them
// would win if it were let through.
TEST_F(PickingTest, HiddenChainsLimboAndFrustumAreSkipped) {
    Entity* parent = Pickable({0, 0, 1}, {0, 0, 1});
    Entity* child = Pickable({1, 0, 0}, {1, 5, 0});
    child->SetParent(parent, false);
    Entity* limbo = Pickable({2, 0, 0}, {2, 6, 0});
    limbo->AddTag(kTagInLimbo);
    Entity* noClick = Pickable({3, 0, 0}, {3, 7, 0});
    noClick->AddTag(kTagNoClick);
    Entity* above = Pickable({0, 30, 0}, {0, 19, 0});  // above the camera: outside the frustum
    // Belongs to the entity just made. With the default radius it would reach into the frustum and
    // not be dropped.
    renderables.back()->radius = 1.0f;
    Entity* missed = Pickable({1, 0, 1}, {0, 19, 0});
    renderables.back()->hits = false;
    Tick();

    std::vector<cEntityManager::PickRecord> records;
    EXPECT_EQ(Pick(&records), child);
    // Parent and child; the child's nearer hit won the pick.
    EXPECT_EQ(records.size(), 2u);
    parent->SetVisible(false);  // the child stays visible itself, but its parent is hidden
    EXPECT_EQ(Pick(&records), nullptr);
    // Hiding the parent takes out both, and the list filled by the pick before is emptied.
    EXPECT_TRUE(records.empty());
    (void)above;
    (void)missed;
}

TEST_F(PickingTest, EffectsReportTheirFirstAncestorThatIsNoEffect) {
    Entity* creature = Pickable({0, 0, 1}, {0, 0, 1});
    // The creature's own hit test fails, so it can get into the results only through its effects.
    renderables.back()->hits = false;
    Entity* glow = Pickable({1, 0, 0}, {1, 3, 0});
    Entity* spark = Pickable({2, 0, 0}, {2, 4, 0});
    glow->SetParent(creature, false);
    spark->SetParent(glow, false);
    glow->AddTag(kTagFX);
    spark->AddTag(kTagFX);
    auto* sparkAnim = Animate(spark, 6);
    // Its squared distance of 9 + 100 = 109 is the smallest here, against 260 for spark and 290
    // for glow, so it would win if it were not skipped.
    Entity* orphanFX = Pickable({3, 0, 0}, {3, 10, 0});  // an effect without a parent: skipped
    orphanFX->AddTag(kTagFX);
    Tick();

    std::vector<cEntityManager::PickRecord> records;
    EXPECT_EQ(Pick(&records), creature);
    // One record for each effect that was hit: spark climbs over glow to the creature, and the two
    // are not merged although they name the same entity.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].entity, creature);
    EXPECT_EQ(records[0].animState, sparkAnim);  // the AnimState is the hit entity's own
    EXPECT_EQ(records[1].entity, creature);
}

TEST_F(PickingTest, AFlatViewSearchesAStripTowardsTheCamera) {
    // The view drops 0.02 for each unit forward, so from a height of 2 it meets the ground at z =
    // 100. The strip runs back from there far enough to take in 75 but not 40.
    controller->GetCamera()->Init({0, 2, 0}, Vector3(0, -0.02f, 1).Normalised(), {0, 1, 0.02f}, 1, 200);
    Entity* atGround = Pickable({0, 0, 100}, {0, 0, 100});
    Entity* inStrip = Pickable({0, 0, 75}, {0, 0, 75});
    Entity* beyondStrip = Pickable({0, 0, 40}, {0, 0, 40});
    Tick();
    std::vector<cEntityManager::PickRecord> records;
    // The entity at 40 is nearer to the eye still, so this result also shows that the strip ends
    // before it.
    EXPECT_EQ(Pick(&records), inStrip);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].entity, inStrip);
    EXPECT_EQ(records[1].entity, atGround);
    (void)beyondStrip;
}

TEST_F(PickingTest, InterfacePickStartsAtTheRoot) {
    std::vector<cEntityManager::PickRecord> records;
    EXPECT_EQ(manager().GetEntitiesAtScreenPoint(false, {10, 10}, &records), nullptr);
    EXPECT_TRUE(records.empty());  // no root: nothing, not even a record

    Entity* root = manager().CreateEntity();
    manager().AddComponent<UITransformComponent>(root);
    StubRenderable button;
    root->SetRenderable(&button);
    Tick();
    manager().SetUIRoot(root);
    EXPECT_EQ(manager().GetEntitiesAtScreenPoint(false, {10, 10}, &records), root);
    button.hits = false;
    EXPECT_EQ(manager().GetEntitiesAtScreenPoint(false, {10, 10}, &records), nullptr);
    // After a miss the root keeps its record and one without an entity follows, so readers of the
    // list must expect a null entity.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].entity, root);
    EXPECT_EQ(records[1].entity, nullptr);
}

// A real figure as the pick provider: the ray must meet a triangle drawn, not just the box.
class FigurePickingTest : public animtest::AnimArchiveTest {
protected:
    void SetUp() override {
        AnimArchiveTest::SetUp();
        WriteData("scripts/main.lua", componenttest::kMainScript);
        // The archive has to be written before Load, and the managers handed to the game before
        // Start.
        WriteMembers("anim/hero.zip", animarchive::ArchiveMembers(animtest::FigureArchive(
                                          AnimStateComponent::kPickForced, AnimStateComponent::kNoClickLayer)));
        ASSERT_NE(anims.Load("anim/hero.zip", true, false), INVALID_RESOURCE_HANDLE);
        side.game.SetAnimManager(&anims);
        side.game.SetRenderer(&renderer);
        side.Start('n');
        auto* controller = new CameraController(side.sim.get());
        side.sim->SetCameraController(controller);
        camera = controller->GetCamera();
        // Above and behind, looking down at the origin.
        camera->Init({0.0f, 10.0f, -10.0f}, Vector3(0.0f, -1.0f, 1.0f).Normalised(), {0.0f, 1.0f, 0.0f}, 1.0f, 200.0f);
    }
    void TearDown() override {
        // The simulation goes first, while the animation manager and the renderer it uses still
        // exist and before the base fixture cleans up.
        side.sim.reset();
        AnimArchiveTest::TearDown();
    }

    // The order of these members matters: anims takes the renderer's address, so the renderer is
    // built before it and destroyed after it, and side, which uses both, is destroyed first.
    GameRenderer renderer;
    AnimManager anims{&renderer};
    componenttest::Side side;
    Camera* camera = nullptr;
};

TEST_F(FigurePickingTest, ADrawnTriangleIsPickedAndATransparentCornerIsNot) {
    Entity* figure = side.Make(false);
    auto* anim = side.manager().AddComponent<AnimStateComponent>(figure);
    anim->SetBank("hero");
    anim->SetBuild(HashedString("hero"));
    anim->PlayAnimation(HashedString("pose"), true);
    anim->SetScale(150.0f, 150.0f);
    side.manager().PostUpdate();
    // The points are given in the figure's own coordinates and projected through the camera, so
    // they follow the figure if the camera is set up differently.
    auto pick = [&](float x, float y) {
        return side.manager().GetEntitiesAtScreenPoint(true, animtest::FigureScreenPoint(*camera, {}, x, y), nullptr);
    };
    EXPECT_EQ(pick(3.5f, -0.5f), figure);
    EXPECT_EQ(pick(2.5f, 0.5f), nullptr);
}

}  // namespace
