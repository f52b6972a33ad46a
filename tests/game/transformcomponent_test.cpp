/*
 * Tests the transform component on the server and client sides that the fixture supplies, from
 * headings and matrices to movement prediction. Setters change a transform and mark what changed;
 * Serialize turns the marks into bits, and Deserialize on a client applies them at once, keeps
 * them as samples to interpolate, or checks them against predicted positions. Marks add up until
 * ClearDirty or SetPristine, so the channel tests clear them between steps. Interpolation and
 * prediction read the network clock that the tests set, so the steps of those tests build on each
 * other and cannot be reordered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <functional>
#include <map>
#include <random>

#include "component_sides.h"
#include "transport/bitstream.h"

using RakNet::BitStream;
using testsupport::Bits;
using testsupport::Fill;
using testsupport::Strip;

namespace componenttest {
namespace {

class TransformTest : public SidesTest {};

// Headings are degrees, the camera looks along heading 0.
TEST_F(TransformTest, FacingFollowsTheModelsRules) {
    // A model, a heading in degrees and the facing value expected for them.
    struct Case {
        int32_t model;
        float heading;
        int32_t facing;
    };
    // Turns radians into degrees, so cases close to a limit can be given in radians. 0.78 and 0.79
    // become about 44.7 and 45.3 degrees and lie on either side of 45, where the four-faced model
    // changes from 3 to 2.
    const float deg = 1.0f / TransformComponent::kDegToRad;
    const Case cases[] = {
        {TransformComponent::kEightFaced, 0.0f, 3},        {TransformComponent::kEightFaced, 90.0f, 2},
        {TransformComponent::kEightFaced, -90.0f, 0},      {TransformComponent::kEightFaced, -135.0f, 4},
        {TransformComponent::kEightFaced, 135.0f, 5},      {TransformComponent::kEightFaced, 45.0f, 7},
        {TransformComponent::kEightFaced, -45.0f, 6},      {TransformComponent::kEightFaced, 180.0f, 1},
        {TransformComponent::kTwoFaced, 0.0f, 0},          {TransformComponent::kTwoFaced, 0.4f * deg, 2},
        {TransformComponent::kFourFaced, 0.78f * deg, 3},  {TransformComponent::kFourFaced, 0.79f * deg, 2},
        {TransformComponent::kFourFaced, -0.79f * deg, 0}, {TransformComponent::kFourFaced, 170.0f, 1},
        {TransformComponent::kSixFaced, 30.0f, 7},         {TransformComponent::kSixFaced, 150.0f, 5},
        {TransformComponent::kSixFaced, -90.0f, 0},        {TransformComponent::kNoFaced, 90.0f, 0},
        {TransformComponent::kNoFaced, -135.0f, 0},
    };
    for (const Case& c : cases) {
        // A new entity for each case, because the six-faced model can depend on the facing shown
        // before.
        Entity* e = server.Make(false);
        Side::T(e).SetFacingModel(c.model, false);
        Side::T(e).SetRotation(c.heading, true, true);
        EXPECT_EQ(Side::T(e).GetFacing(), c.facing) << "model " << c.model << " heading " << c.heading;
        // The facing rotation is a whole number of degrees above -180 and up to 180, so a half
        // turn has a single form.
        EXPECT_GE(Side::T(e).GetFacingRotation(), -179);
        EXPECT_LE(Side::T(e).GetFacingRotation(), 180);
    }
    // A predicted model overrides the model until cleared.
    Entity* e = server.Make(false);
    Side::T(e).SetFacingModel(TransformComponent::kNoFaced, false);
    Side::T(e).SetFacingModel(TransformComponent::kEightFaced, true);
    Side::T(e).SetRotation(90.0f, true, true);
    EXPECT_EQ(Side::T(e).GetFacing(), 2);
    // -1 clears the prediction. The no-faced model underneath applies again at once and gives 0
    // although the heading is still 90.
    Side::T(e).SetFacingModel(-1, true);
    EXPECT_EQ(Side::T(e).GetFacing(), 0);
}

TEST_F(TransformTest, SixFacedStraightAtTheCameraKeepsTheSideItWasSeenFrom) {
    Entity* e = server.Make(false);
    TransformComponent& t = Side::T(e);
    t.SetFacingModel(TransformComponent::kSixFaced, false);
    const float zero = 0.0f;
    // UpdateFacing takes the heading by pointer, and the parent's facing as the second argument.
    // At heading 0 the six-faced model has no straight view to show, so the parent's side decides:
    // 5 leads to 7, and 4 leads to 6.
    t.UpdateFacing(&zero, 5);  // the parent shows 5: right side, towards the camera
    EXPECT_EQ(t.GetFacing(), 7);
    t.UpdateFacing(&zero, 4);
    EXPECT_EQ(t.GetFacing(), 6);
    // Without a parent, facing 3 before: the sign of d (0, not negative) decides.
    Entity* lone = server.Make(false);
    Side::T(lone).SetFacingModel(TransformComponent::kEightFaced, false);  // shows 3 at heading 0
    // Makes sure that the previous facing really is 3, without which the next check would prove
    // nothing.
    ASSERT_EQ(Side::T(lone).GetFacing(), 3);
    Side::T(lone).SetFacingModel(TransformComponent::kSixFaced, false);
    EXPECT_EQ(Side::T(lone).GetFacing(), 7);
}

TEST_F(TransformTest, SettersMarkOnlyRealChanges) {
    Entity* e = server.Make(false);
    TransformComponent& t = Side::T(e);
    // 360 degrees is the same heading as the initial 0, so the value is normalized before it is
    // compared and nothing is marked.
    t.SetRotation(360.0f, true, true);
    EXPECT_EQ(t.GetDirty(), 0);
    t.SetScale({1.0f, 1.0f, 1.0f});
    EXPECT_EQ(t.GetDirty(), 0);
    t.SetPosition({0.0f, 0.0f, 0.0f});
    EXPECT_EQ(t.GetDirty(), 0);
    // Only y differs, so the general position mark comes with the mark of that one axis.
    t.SetPosition({0.0f, 2.0f, 0.0f});
    EXPECT_EQ(t.GetDirty(), TransformComponent::kDirtyPosition | TransformComponent::kDirtyPositionY);
    t.SetScale({1.0f, 1.0f, 3.0f});
    // The mask keeps bits 6, 7 and 8. The position marks from the step before are still set, since
    // nothing cleared them, and must not disturb the comparison.
    EXPECT_EQ(t.GetDirty() & 0x1C0, TransformComponent::kDirtyScaleZ);
    EXPECT_FLOAT_EQ(t.GetBoundsExtent(), 3.0f);
    // NaN is unequal to every number, but a test such as difference > epsilon is false for it. The
    // setter has to see the change all the same, so x is marked.
    t.SetPosition({NAN, 2.0f, 0.0f});
    EXPECT_TRUE(t.GetDirty() & TransformComponent::kDirtyPositionX);
}

TEST_F(TransformTest, PlatformsTurnAndCarryTheirRiders) {
    Entity* boat = server.Make(false);
    Entity* rider = server.Make(false);
    Entity* lying = server.Make(false);
    // Both riders start away from the boat's origin, at x = 1 and at z = 2, so that a turn of the
    // boat shows in their positions as well as in their headings.
    Side::T(rider).SetPosition({1.0f, 0.0f, 0.0f});
    Side::T(lying).SetPosition({0.0f, 0.0f, 2.0f});
    server.manager().AddComponent<AnimStateComponent>(lying)->GetNode()->mOrientation = 2;
    rider->SetPlatform(boat);
    lying->SetPlatform(boat);

    // A quarter turn maps (x, z) to (z, -x) about the boat: the rider goes from (1, 0) to (0, -1)
    // and the lying one from (0, 2) to (2, 0).
    Side::T(boat).SetRotation(90.0f, true, true);
    EXPECT_NEAR(Side::T(rider).GetRotationDegrees(), 90.0f, 1e-3f);
    const Vector3 r = Side::T(rider).GetWorldPosition();
    EXPECT_NEAR(r.x, 0.0f, 1e-5f);
    EXPECT_NEAR(r.z, -1.0f, 1e-5f);
    // Lying flat: carried, not turned.
    EXPECT_FLOAT_EQ(Side::T(lying).GetRotationDegrees(), 0.0f);
    EXPECT_NEAR(Side::T(lying).GetWorldPosition().x, 2.0f, 1e-5f);

    // Loading a heading turns the riders in place.
    Side::T(boat).SetRotation(180.0f, false, true);
    EXPECT_NEAR(std::fabs(Side::T(rider).GetRotationDegrees()), 180.0f, 1e-3f);
    EXPECT_NEAR(Side::T(rider).GetWorldPosition().z, -1.0f, 1e-5f);
}

TEST_F(TransformTest, ParentedEntitiesComposeTheirParentsMatrix) {
    Entity* parent = server.Make(false);
    Entity* child = server.Make(false);
    child->SetParent(parent, false);
    Side::T(parent).SetPosition({10.0f, 0.0f, 5.0f});
    Side::T(child).SetPosition({1.0f, 2.0f, 3.0f});
    // With an unturned parent the positions just add: (10, 0, 5) plus (1, 2, 3) is (11, 2, 8).
    Vector3 w = Side::T(child).GetWorldPosition();
    EXPECT_FLOAT_EQ(w.x, 11.0f);
    EXPECT_FLOAT_EQ(w.y, 2.0f);
    EXPECT_FLOAT_EQ(w.z, 8.0f);

    // Turning the parent moves the child round it; the world inverse maps back to local.
    Side::T(parent).SetRotation(90.0f, true, true);
    // The fourth component 1 makes the product include the parent's translation. The quarter turn
    // takes (1, 2, 3) to (3, 2, -1), and with the parent's position the child ends at (13, 2, 4).
    const Vector4 expected = Side::T(parent).GetWorldMatrix() * Vector4(1.0f, 2.0f, 3.0f, 1.0f);
    w = Side::T(child).GetWorldPosition();
    EXPECT_NEAR(w.x, expected.x, 1e-4f);
    EXPECT_NEAR(w.z, expected.z, 1e-4f);
    // The entity keeps its own copy of the world position, which has to follow when only the
    // parent turned.
    EXPECT_NEAR(child->GetWorldPosition().x, w.x, 1e-4f);
    // The child's own world position must map back to its local origin, which fails if the inverse
    // was not rebuilt after the parent's turn.
    const Vector4 local = Side::T(child).GetWorldInverseMatrix() * Vector4(w, 1.0f);
    EXPECT_NEAR(local.x, 0.0f, 1e-4f);
    EXPECT_NEAR(local.z, 0.0f, 1e-4f);
    EXPECT_NEAR(Side::T(child).GetWorldRotation(), 90.0f, 1e-3f);
}

// A move keeps the matrices that a full rebuild gives: the local matrix exactly, the inverse
// within rounding, whatever turned or scaled the transform before, with or without a rebuild of
// its own.
TEST_F(TransformTest, MovesKeepTheMatricesOfAFullRebuild) {
    // A name for the trace and the state a transform is brought into before the moves.
    struct Case {
        const char* what;
        std::function<void(TransformComponent&)> before;
    };
    // The later cases are those where adjusting only the translation would go wrong: matrices not
    // yet rebuilt after a turn, a zero scale that has no true inverse, and an infinite position,
    // from which a difference gives infinity or NaN instead of the new place.
    const Case cases[] = {
        {"plain", [](TransformComponent&) {}},
        {"turned and scaled",
         [](TransformComponent& t) {
             t.SetRotation(37.0f, true, true);
             t.SetScale({2.0f, 0.5f, 3.0f});
         }},
        {"turned without an update", [](TransformComponent& t) { t.SetRotation(120.0f, true, false); }},
        {"scaled to nothing", [](TransformComponent& t) { t.SetScale({0.0f, 1.0f, 1.0f}); }},
        {"at infinity", [](TransformComponent& t) { t.SetPosition({INFINITY, 0.0f, 0.0f}); }},
    };
    // Applied one after another to the same transform, so each starts from the matrices the last
    // one left. The offset, for example, takes (3, -2, 7) to (1.5, -1.75, 11).
    const std::function<void(TransformComponent&)> moves[] = {
        [](TransformComponent& t) { t.SetPosition({3.0f, -2.0f, 7.0f}); },
        [](TransformComponent& t) { t.OffsetPosition({-1.5f, 0.25f, 4.0f}); },
        [](TransformComponent& t) { t.SetPosition({1e4f, 1.0f, -1e4f}); },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransformComponent& t = Side::T(server.Make(false));
        // Gets the same scale, heading and position as t, then a full rebuild through
        // UpdateTransform, which gives the matrices to compare with.
        TransformComponent& reference = Side::T(server.Make(false));
        c.before(t);
        for (const auto& move : moves) {
            move(t);
            reference.SetScale(t.GetScale());
            // The last argument leaves out the update here; the one UpdateTransform call after the
            // position covers everything.
            reference.SetRotation(t.GetRotationDegrees(), true, false);
            reference.SetPosition(t.GetLocalPosition());
            reference.UpdateTransform();
            for (int i = 0; i < 16; ++i) {
                EXPECT_FLOAT_EQ(t.GetLocalMatrix()[i], reference.GetLocalMatrix()[i]) << i;
                const float expected = reference.GetLocalInverseMatrix()[i];
                // The tolerance grows with the value because rounding does: an entry of 10000 may
                // be off by 0.1, one below 1 only by 0.00001.
                EXPECT_NEAR(t.GetLocalInverseMatrix()[i], expected, 1e-5f * std::max(1.0f, std::fabs(expected))) << i;
            }
            // Neither entity has a parent, so the world matrices must equal the local ones
            // exactly, not just nearly.
            EXPECT_EQ(t.GetWorldMatrix(), t.GetLocalMatrix());
            EXPECT_EQ(t.GetWorldInverseMatrix(), t.GetLocalInverseMatrix());
            EXPECT_EQ(t.GetWorldPosition(), t.GetLocalPosition());
        }
    }
}

// The entity grid files an entity in the cell of its position when a move goes further than
// FLT_EPSILON on some axis, and keeps a copy of its world position after every move; a move
// writes that copy once, in its report.
TEST_F(TransformTest, MovesKeepTheEntityGridsCopyOfThePosition) {
    cEntityManager& manager = server.manager();
    const EntitySpatialGrid& grid = manager.GetEntityGrid();
    const float size = grid.GetCellSize();
    Entity* mover = server.Make(false);
    Entity* parent = server.Make(false);
    Entity* child = server.Make(false);
    // The child has a parent so that the test also covers an entity that moves without a setter
    // call of its own.
    child->SetParent(parent, false);
    Side::T(child).SetPosition({1.0f, 0.0f, 0.0f});
    manager.Flush();

    // The cell each entity is expected to be filed in. It is changed below only for moves over
    // FLT_EPSILON, so it can differ on purpose from the cell of the current position.
    std::map<const Entity*, EntitySpatialGrid::CellCoord> cells;
    for (const Entity* e : {mover, parent, child}) {
        const Vector3& p = e->GetWorldPosition();
        cells[e] = grid.CellOf({p.x, p.z});
    }
    // The stored position and the cell: a radius far below a cell's visits only the cell
    // around its centre.
    auto expectFiled = [&](const Entity* e) {
        const EntitySpatialGrid::CellCoord cell = cells[e];
        // The middle of the cell: its index plus one half, times the cell size. With a radius of a
        // hundredth of that size the search stays clear of the neighbours.
        const Vector2 centre{(static_cast<float>(cell.x) + 0.5f) * size, (static_cast<float>(cell.z) + 0.5f) * size};
        int found = 0;
        grid.ForEachEntryInRadius(centre, size / 100.0f, [&](const EntitySpatialGrid::Entry& entry, const Vector3& p, bool) {
            // Other entities may share the cell, so entries that belong to them are passed over.
            if (entry.item != e) return;
            ++found;
            EXPECT_EQ(p, e->GetWorldPosition());
        });
        EXPECT_EQ(found, 1) << "in cell " << cell.x << ", " << cell.z;
    };
    // One step of the mover, the parent or the child. The steps run in order on the same entities,
    // and an offset starts from where the step before ended.
    struct Move {
        const char* what;
        Entity* entity;
        Vector3 position;  // set, or added when offset is true
        bool offset;
    };
    // The two tiny steps change a coordinate by 2e-8, well under FLT_EPSILON of about 1.2e-7. The
    // first takes the mover from 1e-8 to -1e-8, across the border between cells 0 and -1, without
    // filing it again.
    const Move moves[] = {
        {"within its cell", mover, {0.25f, 2.0f, 0.5f}, false},
        {"into the next cell", mover, {size * 1.5f, 2.0f, 0.5f}, false},
        {"an offset across two cells", mover, {size * -2.0f, 0.0f, size}, true},
        {"onto the same position", mover, {size * -0.5f, 2.0f, size * 1.5f}, false},
        {"next to the boundary", mover, {1e-8f, 0.0f, 1e-8f}, false},
        {"over the boundary by less than FLT_EPSILON", mover, {-1e-8f, 0.0f, -1e-8f}, false},
        {"back by an offset of less than FLT_EPSILON", mover, {2e-8f, 0.0f, 0.0f}, true},
        {"a parent with its child", parent, {size * 3.25f, 0.0f, size * 0.5f}, false},
        {"the child alone", child, {size * -1.0f, 0.0f, 0.0f}, false},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.what);
        // World positions before the move are taken for all three entities, because moving the
        // parent also moves its child.
        std::map<const Entity*, Vector3> before;
        for (const Entity* e : {mover, parent, child}) before[e] = e->GetWorldPosition();
        if (move.offset)
            Side::T(move.entity).OffsetPosition(move.position);
        else
            Side::T(move.entity).SetPosition(move.position);
        for (const Entity* e : {mover, parent, child}) {
            // Compares world positions, not local ones: the step of the parent gives its child a
            // new cell although the child's local position is unchanged.
            const Vector3 p = e->GetWorldPosition(), d = p - before[e];
            if (std::fabs(d.x) > FLT_EPSILON || std::fabs(d.y) > FLT_EPSILON || std::fabs(d.z) > FLT_EPSILON)
                cells[e] = grid.CellOf({p.x, p.z});
            expectFiled(e);
        }
    }
    // After the tiny steps the mover is at x = 1e-8 and z = -1e-8. Its z lies in cell -1 while it
    // is still filed under cell 0, so the two must differ; equality would mean the tiny steps
    // never tested anything.
    EXPECT_NE(cells[mover], grid.CellOf({mover->GetWorldPosition().x, mover->GetWorldPosition().z}))
        << "the case under FLT_EPSILON stays where it was filed";
}

// --- The network channel ---

std::string Channel(TransformComponent& t, bool full = false) {
    // Returns what the transform would send now, as a string of 0 and 1. The tests clear the marks
    // themselves afterwards, so a call without that would show the same changes again.
    BitStream out;
    t.Serialize(out, full);
    return Bits(out);
}

// The channel has one leading bit per field in a fixed order: position, rotation, reset, scale,
// facing model, predicted facing model, resync. A field's values follow its bit directly, and
// unchanged fields at the end are left out.
TEST_F(TransformTest, ChannelBitsOfTypicalChanges) {
    Entity* e = server.Make(true);
    TransformComponent& t = Side::T(e);

    t.SetRotation(90.0f, true, true);
    // 0 for the unchanged position, 1 for the rotation, then the heading as a float; nothing is
    // written for the fields after it.
    EXPECT_EQ(Channel(t), "01" + FloatBits(t.GetRotationDegrees()));
    t.SetPristine();

    t.SetFacingModel(TransformComponent::kSixFaced, true);
    t.SetPristine();
    t.SetFacingModel(-1, true);
    // Five zeros for the unchanged fields, then a 1 in sixth place. Clearing the prediction needs
    // no model number after it.
    EXPECT_EQ(Channel(t), "000001");
    t.SetPristine();

    // Gives y a nonzero pristine value, so that its return to 0 below counts as a change.
    t.SetPosition({0.0f, 1.0f, 0.0f});
    t.SetPristine();
    t.SetPosition({3.0f, 0.0f, 5.0f});
    // x and z each send a 1 and their float. For y the 1 says it changed and the 0 that its new
    // value is zero, so no float is needed.
    EXPECT_EQ(Channel(t), Strip("1 1" + FloatBits(3.0f) + " 10 1" + FloatBits(5.0f)));
    t.SetPristine();

    t.SetScale({2.0f, 2.0f, 2.0f});
    // Three zeros for the fields before scale and a 1 for scale itself. The next 1 says that all
    // axes are equal, so a single float is enough.
    EXPECT_EQ(Channel(t), Strip("0001 1" + FloatBits(2.0f)));
    t.SetPristine();
    // Becomes the new pristine scale, so the step to (2, 1, 2) changes x and y but not z.
    t.SetScale({1.0f, 2.0f, 2.0f});
    t.SetPristine();
    t.SetScale({2.0f, 1.0f, 2.0f});
    // After the scale bit, a 0 says the axes differ. x and y then send their floats, and the
    // unchanged z at the end takes no bits.
    EXPECT_EQ(Channel(t), Strip("0001 0 1" + FloatBits(2.0f) + " 1 1" + FloatBits(1.0f)));

    // A full write adds what was kept since the pristine mark; reset and resync go out once.
    t.SetPristine();
    t.ClearTransformationHistory();
    t.ForceResync();
    // The position did not change, yet its bit is set: a reset or resync sends the position along,
    // so that the receiver has a place to start from.
    EXPECT_EQ(Channel(t).substr(0, 1), "1");
    t.ClearDirty();
    EXPECT_EQ(t.GetAccumulatedDirty() & (TransformComponent::kDirtyReset | TransformComponent::kDirtyResync), 0);
    EXPECT_EQ(Channel(t), "");
    // Nothing is marked any more, so an ordinary write is empty, while a full write still sends
    // what differs from the pristine state.
    EXPECT_NE(Channel(t, true), "");
}

TEST_F(TransformTest, RandomChangesRoundTrip) {
    // The fixed seed gives the same sequence on every run, so the round number printed by a
    // failure is enough to find it again.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    std::uniform_int_distribution<int> pick(0, 5);
    Entity* from = server.Make(true);
    Entity* to = client.Make(true);  // no prefab completion: updates apply at once
    TransformComponent& a = Side::T(from);
    TransformComponent& b = Side::T(to);
    for (int round = 0; round < 300; ++round) {
        switch (pick(random)) {
            case 0:
                // pick gives 0 to 5, so y is zero five times out of six. This keeps the short form
                // for a zero y in frequent use.
                a.SetPosition({value(random), pick(random) ? 0.0f : value(random), value(random)});
                break;
            case 1:
                a.SetRotation(value(random) * 7.0f, true, true);
                break;
            case 2: {
                const float s = value(random);
                // Half of the rounds scale all axes alike and use the single-float form. The
                // others vary y, and z mostly repeats x.
                a.SetScale(pick(random) < 3 ? Vector3{s, s, s} : Vector3{s, value(random), pick(random) ? s : 1.0f});
                break;
            }
            case 3:
                a.SetFacingModel(pick(random) % 5, false);
                break;
            case 4:
                // Gives -1 to 4, and -1 clears the prediction, so setting and clearing both occur.
                a.SetFacingModel(pick(random) - 1, true);
                break;
            default:
                a.SetPosition(a.GetLocalPosition() + Vector3{value(random), 0.0f, 0.0f});
                break;
        }
        BitStream out;
        // Every seventh round, starting with round 0, is a full write. The client already has most
        // of it, and applying it again must not change the result.
        a.Serialize(out, round % 7 == 0);
        // Clears only the marks of this update. SetPristine is never called here, so the changes
        // for full writes keep adding up over all rounds.
        a.ClearDirty();
        // A view on the bytes that out owns, not a copy, so out has to live until the reading is
        // done.
        BitStream in = BitStream::ReadOnlyView(out.GetData(), out.GetNumberOfBitsUsed());
        ASSERT_TRUE(b.Deserialize(in));
        ASSERT_EQ(b.GetLocalPosition().x, a.GetLocalPosition().x) << round;
        ASSERT_EQ(b.GetLocalPosition().z, a.GetLocalPosition().z) << round;
        // y alone gets a tolerance, just above FLT_EPSILON; x and z must arrive bit for bit.
        ASSERT_NEAR(b.GetLocalPosition().y, a.GetLocalPosition().y, 1.2e-7f) << round;
        // remainder folds the difference into -180 to 180, so headings of 180 and -180 count as
        // equal.
        ASSERT_NEAR(std::remainder(b.GetRotationDegrees() - a.GetRotationDegrees(), 360.0f), 0.0f, 1e-3f) << round;
        ASSERT_EQ(b.GetScale().x, a.GetScale().x) << round;
        ASSERT_EQ(b.GetScale().y, a.GetScale().y) << round;
        ASSERT_EQ(b.GetScale().z, a.GetScale().z) << round;
        ASSERT_EQ(b.GetFacingModel(), a.GetFacingModel()) << round;
        ASSERT_EQ(b.GetPredictedFacingModel(), a.GetPredictedFacingModel()) << round;
        ASSERT_EQ(b.GetFacing(), a.GetFacing()) << round;
    }
}

TEST_F(TransformTest, AFailedChannelAppliesNothing) {
    Entity* e = client.Make(true);
    TransformComponent& t = Side::T(e);
    // Bits that must be refused, and the field name that the error message has to contain.
    struct Case {
        std::string bits;
        const char* field;
    };
    // NaN and infinities are refused although their bits are complete. In the third case a valid x
    // of 4 comes before a scale float cut off after 9 of its 32 bits, so it shows that values
    // already read are dropped too.
    const Case cases[] = {
        {"1 1" + FloatBits(NAN), "position"},
        {"0 1" + FloatBits(INFINITY), "rotation"},
        {"1 1" + FloatBits(4.0f) + "0 0 0 0 1 1" + FloatBits(2.0f).substr(0, 9), "scale"},  // position, a cut scale
        {"0 0 0 1 1" + FloatBits(-INFINITY), "scale"},
        {"0 0 0 0 1 10", "facing model"},
        {"0 0 0 0 0 1 1 0", "predicted facing model"},
    };
    for (const Case& c : cases) {
        // Without this, a message from an earlier case could satisfy the check of a later one.
        log.Clear();
        BitStream in;
        Fill(in, c.bits);
        EXPECT_FALSE(t.Deserialize(in)) << c.field;
        EXPECT_TRUE(log.Contains(std::string("[Transform] Error deserializing ") + c.field + " for entity thing[" +
                                 std::to_string(e->GetGUID()) + "]"))
            << c.field;
        // All cases use the same entity, so its starting values must still be there after every
        // failure. The network position is checked as well, because it is stored apart from the
        // shown one.
        EXPECT_EQ(t.GetLocalPosition().x, 0.0f);
        EXPECT_EQ(t.GetNetworkPosition().x, 0.0f);
        EXPECT_EQ(t.GetScale().x, 1.0f);
        EXPECT_EQ(t.GetFacingModel(), TransformComponent::kNoFaced);
    }
    // Bits that simply end leave the rest unchanged.
    BitStream in;
    Fill(in, "01" + FloatBits(45.0f));
    EXPECT_TRUE(t.Deserialize(in));
    EXPECT_NEAR(t.GetRotationDegrees(), 45.0f, 1e-4f);
}

// --- Interpolation ---

TEST_F(TransformTest, InterpolationHistoryDependsOnTheTickRate) {
    // The tick rate is set before each entity is finished, because that is when the decision to
    // keep a history is made. At 30 ticks a second there is none; at 15 there is one with room for
    // 3 samples.
    client.net.SetTickRate(30);
    Entity* fast = client.Make(true);
    fast->CallPrefabConstructionComplete();
    EXPECT_EQ(Side::T(fast).GetInterpolationHistory(), nullptr);

    client.net.SetTickRate(15);
    Entity* e = client.Make(true);
    e->CallPrefabConstructionComplete();
    const TransformationHistory* history = Side::T(e).GetInterpolationHistory();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->GetMaxSamples(), 3u);

    // Two updates one tick (66 ms) apart; the entity is shown one tick less one update in the past.
    TransformComponent& t = Side::T(e);
    // Sets the clock before reading, since the arrival time belongs to the sample. The bits are
    // the position field with x alone changed.
    auto update = [&](uint32_t now, float x) {
        client.net.SetNetworkTime(now);
        BitStream in;
        Fill(in, "1 1" + FloatBits(x) + " 0 0");
        ASSERT_TRUE(t.Deserialize(in));
    };
    update(1000, 0.0f);
    EXPECT_EQ(t.GetLocalPosition().x, 0.0f);  // the first update applies at once
    update(1066, 6.6f);
    EXPECT_EQ(t.GetLocalPosition().x, 0.0f);  // later ones wait for the wall update
    t.WallUpdate(0.0f);
    // The entity is shown 66 - 33 = 33 ms in the past. At 1066 that is 1033, halfway between the
    // samples at 1000 and 1066, so x is half of 6.6.
    EXPECT_NEAR(t.GetLocalPosition().x, 3.3f, 1e-4f);
    client.net.SetNetworkTime(1099);
    t.WallUpdate(0.0f);
    // At 1099 the shown time is 1066, exactly that of the second sample.
    EXPECT_NEAR(t.GetLocalPosition().x, 6.6f, 1e-4f);

    // Rotation is taken from the later sample unless interpolation of it is asked for.
    BitStream turn;
    client.net.SetNetworkTime(1132);
    Fill(turn, "0 1" + FloatBits(90.0f));
    ASSERT_TRUE(t.Deserialize(turn));
    t.SetInterpolateRotation(true);
    t.WallUpdate(0.0f);
    // The turn arrived at 1132 and the shown time is 1099, halfway from the sample at 1066 with
    // heading 0, so 90 degrees shows as 45.
    EXPECT_NEAR(t.GetRotationDegrees(), 45.0f, 1.0f);
}

// --- Prediction ---

class PredictionTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        client.net.SetUpdatePeriodMs(33);
        player = client.Make(true, "player");
        player->CallPrefabConstructionComplete();
        t = &Side::T(player);
        // Switched on after the prefab is complete, and the state must then be in sync, the
        // starting point of every test here.
        t->EnablePrediction(true);
        ASSERT_EQ(t->GetDesyncState(), TransformComponent::kInSync);
        // Drops events sent while the player was made, so TakeEvents returns only what a test
        // causes.
        client.Run("events = {}");
    }
    // One frame of the player's own movement.
    void Step(float x) {
        // The clock and the update below advance by the same 33 ms, which is also the update
        // period set above.
        now += 33;
        client.net.SetNetworkTime(now);
        t->SetPosition({x, 0.0f, 0.0f});
        player->UpdateMovementPrediction(0.033f);
    }
    // Out to x = 3 and back to 0: the buffer fills without the player standing still.
    void WanderUntilWaiting() {
        // 60 steps of 0.1: i = 30 reaches 3.0 and i = 60 is back at 0. Each step changes the
        // position, so none of the samples is merged with the one before.
        for (int i = 1; i <= 60; ++i) Step(0.1f * (i <= 30 ? i : 60 - i));
    }
    // Sends x as the only changed axis. Then come zeros for rotation, reset, scale and both facing
    // models, and the last bit tells the client whether it may resync.
    void Server(float x, bool resync) {
        BitStream in;
        Fill(in, "1 1" + FloatBits(x) + " 00 0 0 0 0 0 " + (resync ? "1" : "0"));
        ASSERT_TRUE(t->Deserialize(in));
    }
    std::string Guid() const { return std::to_string(player->GetGUID()); }

    uint32_t now = 1000;
    Entity* player = nullptr;
    TransformComponent* t = nullptr;
};

TEST_F(PredictionTest, AHostsResyncResendsPositionAndResyncBits) {
    // Clears the marks left by the setup, so the comparison sees just those of the resync.
    t->ClearDirty();
    static_cast<TransformMotion*>(t)->ForceNetworkResync();
    EXPECT_EQ(t->GetDirty(), TransformComponent::kDirtyPosition | TransformComponent::kDirtyResync);
}

TEST_F(PredictionTest, WaitingBufferingResyncAndResume) {
    Step(0.0f);
    WanderUntilWaiting();
    // 61 entries of 64: the client waits for the server and asks it for a resync.
    EXPECT_EQ(t->GetPredictionHistory()->GetSampleCount(), 61u);
    EXPECT_EQ(t->GetDesyncState(), TransformComponent::kWaiting);
    EXPECT_TRUE(log.Contains("Locomotor: Waiting for server..."));
    // One request for the whole wait: the client does not ask again with every step.
    EXPECT_EQ(client.net.GetResyncRequestCount(), 1);
    EXPECT_EQ(client.TakeEvents(), Guid() + ":desync_waiting");

    // The server confirms an early position, no resync allowed: the buffer is still full.
    Server(0.02f, false);
    EXPECT_EQ(t->GetDesyncState(), TransformComponent::kBuffering);
    EXPECT_TRUE(log.Contains("Locomotor: Buffering..."));
    EXPECT_EQ(client.TakeEvents(), Guid() + ":desync_buffering");

    // With the resync bit and the newest prediction within reach: resynced.
    Server(0.02f, true);
    EXPECT_EQ(t->GetDesyncState(), TransformComponent::kInSync);
    EXPECT_TRUE(log.Contains("Locomotor: Resynced"));
    EXPECT_EQ(t->GetPredictionHistory()->GetSampleCount(), 1u);
    EXPECT_EQ(client.TakeEvents(), Guid() + ":desync_resumed");

    // Waiting again; the server catches up with the newest positions: resumed at once.
    for (int i = 1; i <= 60; ++i) Step(0.1f * i);
    ASSERT_EQ(t->GetDesyncState(), TransformComponent::kWaiting);
    client.TakeEvents();
    // 5.5 is the position of step 55, so only the five later predictions stay unconfirmed. There
    // is room again, and no resync bit is needed.
    Server(5.5f, false);
    EXPECT_EQ(t->GetDesyncState(), TransformComponent::kInSync);
    EXPECT_TRUE(log.Contains("Locomotor: Resumed"));
    EXPECT_EQ(client.TakeEvents(), Guid() + ":desync_resumed");
}

TEST_F(PredictionTest, AWaitingPlayersMotorStoresZero) {
    PhysicsComponent* physics = client.manager().AddComponent<PhysicsComponent>(player);
    physics->SetMass(1.0f);
    physics->SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    // Set while in sync and stored unchanged, so the zeros below come from the desync states and
    // not from the way the body was set up.
    physics->SetMotorVel({1.0f, 0.0f, 0.0f});
    EXPECT_EQ(physics->GetMotorVel(), Vector3(1.0f, 0.0f, 0.0f));
    Step(0.0f);
    WanderUntilWaiting();
    ASSERT_EQ(t->GetDesyncState(), TransformComponent::kWaiting);
    // While the client waits, a new motor velocity is stored as zero, so the player cannot run
    // further ahead of the server. Buffering is treated the same way, as checked below.
    physics->SetMotorVel({2.0f, 0.0f, 0.0f});
    EXPECT_EQ(physics->GetMotorVel(), Vector3::Zero);
    EXPECT_EQ(physics->GetVelocity(), Vector3::Zero);
    Server(0.02f, false);
    ASSERT_EQ(t->GetDesyncState(), TransformComponent::kBuffering);
    physics->SetMotorVel({2.0f, 0.0f, 0.0f});
    EXPECT_EQ(physics->GetMotorVel(), Vector3::Zero);
}

TEST_F(PredictionTest, StandingStillCollapsesAndAMismatchCancels) {
    // 70 steps are more than the 64 entries of the buffer, yet standing still keeps just one
    // sample, so the client never has to wait.
    for (int i = 0; i < 70; ++i) Step(0.0f);
    EXPECT_EQ(t->GetDesyncState(), TransformComponent::kInSync);
    EXPECT_EQ(t->GetPredictionHistory()->GetSampleCount(), 1u);

    // A server position that matches nothing: the prediction is dropped and held off.
    Step(0.5f);
    // No predicted position is near 40, so the history is emptied and a wait starts during which
    // nothing is recorded.
    Server(40.0f, false);
    EXPECT_EQ(t->GetPredictionHistory()->GetSampleCount(), 0u);
    EXPECT_GT(t->GetPredictionWait(), 0.0f);
    EXPECT_EQ(client.TakeEvents(), Guid() + ":cancelmovementprediction");

    // The server's reset bit, out of a desync state, logs the reset. Recording starts again
    // once the slide to the server's position has played out.
    for (int i = 1; i <= 200 && t->GetDesyncState() != TransformComponent::kWaiting; ++i) Step(0.1f * i);
    ASSERT_EQ(t->GetDesyncState(), TransformComponent::kWaiting);
    client.TakeEvents();
    BitStream reset;
    // The third bit is the reset; position and rotation before it are unchanged.
    Fill(reset, "001");
    ASSERT_TRUE(t->Deserialize(reset));
    EXPECT_TRUE(log.Contains("Locomotor: Reset"));
    // The reset first cancels the prediction and then ends the desync, and the scripts hear of
    // both in that order.
    EXPECT_EQ(client.TakeEvents(), Guid() + ":cancelmovementprediction " + Guid() + ":desync_resumed");

    // Switching prediction off also releases the history, so the pointer must not be used after
    // this.
    t->EnablePrediction(false);
    EXPECT_EQ(t->GetDesyncState(), TransformComponent::kNoPrediction);
    EXPECT_EQ(t->GetPredictionHistory(), nullptr);
}

}  // namespace
}  // namespace componenttest
