// The AnimState as its entity's pick provider, on a figure written by tools/animarchive: world and
// interface rays, degenerate scales, the box-only modes, layers and symbols that are never or
// always picked, the bounds, and where symbols are.
#include <gtest/gtest.h>

#include "animlib/animmanager.h"
#include "component_sides.h"
#include "renderlib/gamerenderer.h"
#include "simlib/camera.h"
#include "simlib/cameracontroller.h"
#include "support/anim_fixture.h"

namespace componenttest {
namespace {

using AS = AnimStateComponent;

// Loads a small figure from a written archive and places it at the origin in front of a fixed
// camera. Tests name points in figure units, Screen turns them into screen points, and HitTest
// sends the ray back through them, so the expected hits can be read off the figure's layout.
class AnimStatePickingTest : public animtest::AnimArchiveTest {
protected:
    void SetUp() override {
        AnimArchiveTest::SetUp();
        WriteData("scripts/main.lua", kMainScript);
        // The archive is built with the component's own hashes for the forced symbol and the
        // no-click layer, so figure and component agree on which parts are special.
        WriteMembers("anim/hero.zip",
                     animarchive::ArchiveMembers(animtest::FigureArchive(AS::kPickForced, AS::kNoClickLayer)));
        ASSERT_NE(anims.Load("anim/hero.zip", true, false), INVALID_RESOURCE_HANDLE);
        side.game.SetAnimManager(&anims);
        side.game.SetRenderer(&renderer);
        // The managers are handed to the game before the start, while the steps below need the
        // simulation and its entity manager and so come after it.
        side.Start('n');
        side.manager().GetFactory().RegisterPool<UITransformComponent>(4);
        controller = new CameraController(side.sim.get());
        side.sim->SetCameraController(controller);
        camera().Init({0.0f, 0.0f, -10.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, 1.0f, 200.0f);
        figure = Figure(side.Make(false));
        figure->SetScale(150.0f, 150.0f);  // one figure unit is one world unit
    }
    void TearDown() override {
        // The simulation goes first, while the animation manager and renderer its figures refer to
        // still exist. figure and controller must not be used after this.
        side.sim.reset();
        AnimArchiveTest::TearDown();
    }
    Camera& camera() { return *controller->GetCamera(); }
    // The entity must have its transform already, since that decides whether the figure lives in
    // the world or in the interface.
    AS* Figure(Entity* e) {
        AS* anim = side.manager().AddComponent<AS>(e);
        anim->SetBank("hero");
        anim->SetBuild(HashedString("hero"));
        anim->PlayAnimation(HashedString("pose"), true);
        return anim;
    }
    // Assumes a figure at the origin. Once a test has moved the entity, these points no longer
    // fit.
    Vector2 Screen(float x, float y) { return animtest::FigureScreenPoint(camera(), Vector3(), x, y); }
    bool Hits(AS* anim, float x, float y) {
        Vector3 hit;
        return anim->HitTest(true, Screen(x, y), hit);
    }

    // The order matters: anims takes the renderer's address, and members are destroyed from the
    // last to the first, so the side goes before both.
    GameRenderer renderer;
    AnimManager anims{&renderer};
    Side side;
    CameraController* controller = nullptr;
    AS* figure = nullptr;
};

// Picking follows the drawn triangles and not the frame's box: the points between the elements and
// in part1's empty corner lie inside the box and still miss.
TEST_F(AnimStatePickingTest, WorldRaysMeetTheTrianglesDrawn) {
    EXPECT_EQ(figure->GetEntity()->GetRenderable(), figure);
    struct Case {
        float x, y;
        bool hit;
        const char* what;
    };
    const Case cases[] = {
        {-3.0f, 0.0f, true, "part0's square"},
        {3.5f, -0.5f, true, "part1's triangle"},
        {2.5f, 0.5f, false, "part1's transparent corner"},
        {0.0f, -1.0f, false, "a NOCLICK element"},
        {0.0f, 3.0f, true, "the forced symbol"},
        {0.0f, 0.5f, false, "between the elements"},
        {7.0f, 0.0f, false, "outside the frame's box"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hits(figure, c.x, c.y), c.hit) << c.what;

    // The hit lies on the figure, where the ray meets it.
    Vector3 hit;
    ASSERT_TRUE(figure->HitTest(true, Screen(-3.0f, 0.0f), hit));
    // The figure faces the camera, so its x axis is the camera's. The view matrix supplies the
    // direction in which figure x runs in the world, and the test needs no assumption about
    // handedness.
    EXPECT_NEAR(hit.x, (camera().GetViewMatrix()[0] * -3.0f), 1e-3f);
    EXPECT_NEAR(hit.z, 0.0f, 1e-3f);
    // World figures answer no interface test.
    EXPECT_FALSE(figure->HitTest(false, Screen(-3.0f, 0.0f), hit));
}

// What is hidden is not picked, with the forced symbol as the exception: it is hit even with both
// its layer and the symbol itself hidden.
TEST_F(AnimStatePickingTest, HiddenLayersAndSymbolsExceptTheForcedOnes) {
    figure->Hide(HashedString("body").GetHash());
    EXPECT_FALSE(Hits(figure, -3.0f, 0.0f));
    // Shown again, so that the next miss can only come from the hidden symbol.
    figure->Show(HashedString("body").GetHash());
    figure->HideSymbol(HashedString("part0"));
    EXPECT_FALSE(Hits(figure, -3.0f, 0.0f));
    figure->Hide(HashedString("cape").GetHash());
    figure->HideSymbol(HashedString::FromHash(AS::kPickForced));
    EXPECT_TRUE(Hits(figure, 0.0f, 3.0f));
    // A symbol drawn from a build that is not there draws nothing and is not hit.
    figure->OverrideSymbol(HashedString("part1"), HashedString("nothing"), HashedString("part1"));
    EXPECT_FALSE(Hits(figure, 3.5f, -0.5f));
}

// With the box test on, a no-click element and a transparent corner both count, because layers and
// triangles are not looked at. The point (4.9, -1.9) lies just inside the corner at (5, -2).
TEST_F(AnimStatePickingTest, TheBoxAloneWhenAskedOrGiven) {
    figure->SetRayTestOnBB(true);
    EXPECT_TRUE(Hits(figure, 2.5f, 0.5f));
    EXPECT_TRUE(Hits(figure, 0.0f, -1.0f));
    EXPECT_TRUE(Hits(figure, 4.9f, -1.9f));
    EXPECT_FALSE(Hits(figure, 7.0f, 0.0f));
    // Switched off first, to show that a manual box works without the flag. It replaces the
    // triangles, so part0 at x = -3 is no longer hit.
    figure->SetRayTestOnBB(false);
    figure->SetManualBB(3.0f, 0.0f, 2.0f, 2.0f);  // x 2..4, y -1..1: only the manual box counts
    EXPECT_TRUE(Hits(figure, 2.5f, 0.5f));
    EXPECT_FALSE(Hits(figure, -3.0f, 0.0f));
}

// A zero in the figure's own scale or in the entity's flattens it to nothing that a ray could
// meet, and a missing animation has no frame to test.
TEST_F(AnimStatePickingTest, DegenerateFiguresAreNeverHit) {
    figure->SetScale(0.0f, 150.0f);
    EXPECT_FALSE(Hits(figure, -3.0f, 0.0f));
    figure->SetScale(150.0f, 150.0f);
    Side::T(figure->GetEntity()).SetScale({0.0f, 1.0f, 1.0f});
    EXPECT_FALSE(Hits(figure, -3.0f, 0.0f));
    Side::T(figure->GetEntity()).SetScale({1.0f, 1.0f, 1.0f});
    // Confirms that the misses above came from the scales and that nothing stays behind once they
    // are restored.
    EXPECT_TRUE(Hits(figure, -3.0f, 0.0f));
    figure->PlayAnimation(HashedString("missing"), true);
    EXPECT_FALSE(Hits(figure, -3.0f, 0.0f));
}

TEST_F(AnimStatePickingTest, InterfaceFiguresAnswerInterfaceRays) {
    Entity* panel = side.manager().CreateEntity();
    // Added before the AnimState. With this transform the figure answers interface rays and
    // refuses world rays, the reverse of the one in the fixture.
    side.manager().AddComponent<UITransformComponent>(panel);
    AS* icon = Figure(panel);
    Vector3 hit;
    // The interface figure's y runs down the screen.
    EXPECT_TRUE(icon->HitTest(false, {-3.0f, 0.0f}, hit));
    // The same triangle and the same empty corner as in the world test, with the sign of y turned
    // round: -0.5 there is 0.5 here.
    EXPECT_TRUE(icon->HitTest(false, {3.5f, 0.5f}, hit));
    EXPECT_FALSE(icon->HitTest(false, {2.5f, -0.5f}, hit));
    EXPECT_FALSE(icon->HitTest(true, {-3.0f, 0.0f}, hit));
    icon->SetScale(0.0f, 0.0f);
    EXPECT_FALSE(icon->HitTest(false, {-3.0f, 0.0f}, hit));
}

TEST_F(AnimStatePickingTest, BoundsRadiusAndSymbolPositions) {
    AABB box;
    figure->GetBounds(box);
    EXPECT_EQ(box, AABB(Vector3(-5.0f, -2.0f, 0.0f), Vector3(5.0f, 4.0f, 0.0f)));
    // The radius is the box's longest reach along one axis. The distance to its far corner would
    // be about 6.4.
    EXPECT_EQ(figure->GetBoundingRadius(), 5.0f);
    figure->SetManualBB(0.0f, 0.0f, 1.0f, 1.0f);  // not the bounds
    figure->GetBounds(box);
    EXPECT_EQ(box.max.x, 5.0f);

    // A world figure's absent symbol sits at the entity, moved by the offset in figure space.
    Side::T(figure->GetEntity()).SetPosition({4.0f, 0.0f, 2.0f});
    Matrix4 at;
    // False says that the symbol is absent, yet the matrix is still filled, so a caller gets a
    // usable place either way. Elements 3, 7 and 11 are its translation.
    EXPECT_FALSE(figure->GetSymbolPosition(HashedString("tail"), Vector3(), at));
    EXPECT_EQ(Vector3(at[3], at[7], at[11]), Vector3(4.0f, 0.0f, 2.0f));
    EXPECT_TRUE(figure->GetSymbolPosition(HashedString("part1"), Vector3(), at));
    // Only the distance is compared, since the direction of figure x in the world depends on the
    // camera.
    EXPECT_NEAR((Vector3(at[3], at[7], at[11]) - Vector3(4.0f, 0.0f, 2.0f)).Length(), 3.0f, 1e-4f);

    // An interface figure's is its node's placement plus the offset.
    Entity* panel = side.manager().CreateEntity();
    side.manager().AddComponent<UITransformComponent>(panel);
    AS* icon = Figure(panel);
    Matrix4 placed;
    Matrix4Translation(placed, Vector3(10.0f, 20.0f, 0.0f));
    // Places the node directly, as no frame is drawn here that would do it. The expected point is
    // 10 + 1, 20 + 2 and 0 + 3.
    icon->GetNode()->SetTransform(placed);
    EXPECT_FALSE(icon->GetSymbolPosition(HashedString("tail"), Vector3(1.0f, 2.0f, 3.0f), at));
    EXPECT_EQ(Vector3(at[3], at[7], at[11]), Vector3(11.0f, 22.0f, 3.0f));
    // Several elements show part0, and the last one decides: 10 + 0 + 1 = 11, 20 - 1 + 2 = 21, 0 +
    // 3 = 3.
    EXPECT_TRUE(icon->GetSymbolPosition(HashedString("part0"), Vector3(1.0f, 2.0f, 3.0f), at));
    EXPECT_EQ(Vector3(at[3], at[7], at[11]), Vector3(11.0f, 21.0f, 3.0f));  // the last part0 element, at (0, -1)
    AABB none;
    icon->PlayAnimation(HashedString("missing"), true);
    icon->GetBounds(none);
    EXPECT_EQ(none, AABB());
}

// The link is held at both ends, in the leader's followers by symbol and in the follower's leader
// pointer, and removal has to clear both.
TEST_F(AnimStatePickingTest, FollowersJoinTheLeadersSymbol) {
    AS* hat = Figure(side.Make(false));
    figure->AddSymbolFollower(*hat, HashedString("part0"), Vector3(0.0f, 1.0f, 0.0f));
    // A reference and not a copy, so the check after the removal sees the leader's current map. It
    // must be empty, which means that the symbol's entry goes with its last follower.
    const auto& followers = figure->GetNode()->GetSymbolFollowers();
    ASSERT_EQ(followers.size(), 1u);
    EXPECT_EQ(followers.begin()->second.at(0).mFollower, hat->GetNode());
    EXPECT_EQ(hat->GetNode()->GetLeader(), figure->GetNode());
    figure->RemoveSymbolFollower(*hat);
    EXPECT_TRUE(followers.empty());
    EXPECT_EQ(hat->GetNode()->GetLeader(), nullptr);
}

}  // namespace
}  // namespace componenttest
