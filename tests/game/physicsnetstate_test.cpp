// The Physics channel: golden bits of typical changes, the toggled booleans, what a client
// re-inserts or rebuilds, and malformed channels that change nothing.
#include <gtest/gtest.h>

#include <limits>

#include "physics_sides.h"

namespace componenttest {
namespace {

using RakNet::BitStream;
using testsupport::Field;
using testsupport::Fill;
using testsupport::Strip;

// The tests change a server component and either compare its channel bit by bit or pass the
// channel on to a client component and look at the Bullet body there.
class PhysicsNetStateTest : public PhysicsSidesTest {
protected:
    // The server's channel applied to the client's component.
    static bool Replicate(PhysicsComponent& from, PhysicsComponent& to, bool full = false) {
        BitStream out;
        // Written before the dirty bits are cleared, so the next partial channel holds just what
        // changed since. The result tells whether the client accepted the channel.
        from.Serialize(out, full);
        from.ClearDirty();
        return to.Deserialize(out);
    }
};

// The layout the cases pin down: three booleans, then a marker bit with an optional value for
// mask, group, mass, friction and restitution, then a shape type of three bits, a marked radius
// and an unmarked height. Unchanged fields at the end are left out.
TEST_F(PhysicsNetStateTest, GoldenBits) {
    PhysicsComponent& friction = Body(server, {});
    friction.SetFriction(0.25f);
    // active, collides, no temporary zero mass, three 0 markers, friction; restitution cut.
    EXPECT_EQ(Channel(friction), Strip("1 1 0 0 0 0 1" + FloatBits(0.25f)));
    // Seven single bits and one 32-bit float make 39.
    EXPECT_EQ(Channel(friction).size(), 39u);

    PhysicsComponent& active = Body(server, {});
    active.SetActive(false);
    // Nothing after the first boolean has changed, so the channel ends there.
    EXPECT_EQ(Channel(active), "0");

    PhysicsComponent& shaped = Body(server, {});
    shaped.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    EXPECT_EQ(Channel(shaped),
              Strip("1 1 0 00000 010 1" + FloatBits(0.5f) + FloatBits(0.0f)));  // nothing cut

    PhysicsComponent& masked = Body(server, {});
    masked.SetCollisionMask(11);
    masked.SetMass(2.0f);
    // The mask takes 15 bits with the low eight first: 11 comes as eight bits, followed by seven
    // zero bits.
    EXPECT_EQ(Channel(masked), Strip("1 1 0 1" + Field(11, 8) + Field(0, 7) + "0 1" + FloatBits(2.0f)));

    // Height alone follows a 0 marker.
    PhysicsComponent& tall = Body(server, {});
    tall.SetShape(PhysicsComponent::kCylinder, 1.0f, 3.0f);
    // With a radius of 1 the marker is 0 and no radius bits follow, so the float read next is the
    // height, 3.
    EXPECT_EQ(Channel(tall), Strip("1 1 0 00000 011 0" + FloatBits(3.0f)));

    // A triangle mesh is never announced.
    shaped.SetPristine();
    shaped.SetTriangleMeshShape(PhysicsComponent::kTriangleMesh, nullptr, 1.0f);
    EXPECT_EQ(Channel(shaped, true), "");
}

TEST_F(PhysicsNetStateTest, TogglesCancelAndFoldIntoThePristineSet) {
    PhysicsComponent& p = Body(server, {});
    p.SetActive(false);
    p.SetActive(true);
    // Setting a boolean flips its dirty bit, so off and on again within a tick cancel out and
    // nothing is sent.
    EXPECT_EQ(p.GetDirty(), 0);
    p.ClearDirty();
    EXPECT_EQ(Channel(p, true), "");

    // Toggles across ticks: the second fold clears the pristine bit again.
    p.SetCollides(false);
    p.ClearDirty();
    // The pristine set gathers what differs from the pristine state, and it is what a full channel
    // is written from.
    EXPECT_EQ(p.GetPristineDirty(), PhysicsComponent::kDirtyCollides);
    p.SetCollides(true);
    p.SetMass(3.0f);
    p.ClearDirty();
    // Folding flips the collides bit back out, while the mass bit is added and stays.
    EXPECT_EQ(p.GetPristineDirty(), PhysicsComponent::kDirtyMass);
    p.SetTempMass0(true);
    p.SetTempMass0(false);
    EXPECT_EQ(p.GetDirty(), 0);
    p.SetPristine();
    EXPECT_EQ(Channel(p, true), "");
}

TEST_F(PhysicsNetStateTest, TheClientReinsertsRebuildsOrOnlyStores) {
    PhysicsComponent& s = Body(server, {});
    PhysicsComponent& c = Body(client, {}, true);
    s.SetMass(1.0f);
    s.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    ASSERT_TRUE(Replicate(s, c, true));
    ASSERT_NE(c.GetBody(), nullptr);
    EXPECT_EQ(c.GetMass(), 1.0f);
    EXPECT_FLOAT_EQ(c.GetBody()->getInvMass(), 1.0f);
    // Bullet hands out a new id when a body enters the broadphase, so a changed id shows a
    // re-insertion and an equal one an update in place.
    auto proxyId = [&] { return c.GetBody()->getBroadphaseHandle()->m_uniqueId; };
    int id = proxyId();

    s.SetFriction(0.1f);
    ASSERT_TRUE(Replicate(s, c));
    EXPECT_FLOAT_EQ(c.GetBody()->getFriction(), 0.1f);
    EXPECT_EQ(proxyId(), id);

    s.SetCollisionGroup(4);
    ASSERT_TRUE(Replicate(s, c));
    // The filter group is stored in the broadphase proxy when the body is added, so a new group
    // takes a re-insertion; friction above did not.
    EXPECT_NE(proxyId(), id);
    EXPECT_EQ(c.GetBody()->getBroadphaseHandle()->m_collisionFilterGroup, 4);

    // Same radius and height, another type: a new body.
    s.SetShape(PhysicsComponent::kCapsule, 0.5f, 0.0f);
    ASSERT_TRUE(Replicate(s, c));
    EXPECT_EQ(c.GetShapeType(), PhysicsComponent::kCapsule);
    // Read from the Bullet shape itself, to show that the body was rebuilt and not merely the
    // stored type changed.
    EXPECT_EQ(c.GetCompound()->getChildShape(0)->getShapeType(), CAPSULE_SHAPE_PROXYTYPE);

    // Drains the calls recorded so far, so that the comparison below sees those of the
    // deactivation alone.
    TakeCalls(client);
    s.SetActive(false);
    ASSERT_TRUE(Replicate(s, c));
    EXPECT_FALSE(c.IsInWorld());
    EXPECT_EQ(TakeCalls(client), "sleep:" + Guid(c));
}

TEST_F(PhysicsNetStateTest, MalformedChannelsChangeNothing) {
    const std::string nan = testsupport::Field(0x7FC00000u, 32);
    const std::string inf = testsupport::Field(0x7F800000u, 32);
    struct Case {
        const char* name;
        std::string bits;
    } cases[] = {
        {"mask cut short", "1 1 0 1 0101"},
        {"mass cut short", "1 1 0 0 0 1 0101"},
        {"mass no number", "1 1 0 0 0 1" + nan},
        {"friction infinite", "1 1 0 0 0 0 1" + inf},
        {"restitution cut short", "1 1 0 0 0 0 0 1 11"},
        {"shape type cut short", "1 1 0 00000 01"},
        {"radius no number", "1 1 0 00000 010 1" + nan},
        {"radius negative", "1 1 0 00000 010 1" + FloatBits(-1.0f)},
        {"height missing", "1 1 0 00000 010 0"},
        {"height negative", "1 1 0 00000 010 0" + FloatBits(-2.0f)},
    };
    // Matched to the cases by index: a case added above needs its field name at the same place
    // here.
    const char* fields[] = {"collision mask",
                            "mass",
                            "mass",
                            "friction",
                            "restitution",
                            "collision shape",
                            "collision radius",
                            "collision radius",
                            "collision height",
                            "collision height"};
    PhysicsComponent& c = Body(client, {}, true);
    c.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    btRigidBody* body = c.GetBody();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Emptied for each case, as several share a field name and an older message would satisfy
        // the check.
        log.Clear();
        // The active bit comes first and is 0 here: a read that applied it would take the body out.
        BitStream flipped;
        // Strip removes the spaces first, so substr(1) cuts exactly the leading active bit, which
        // the 0 replaces.
        Fill(flipped, "0" + Strip(cases[i].bits).substr(1));
        EXPECT_FALSE(c.Deserialize(flipped));
        EXPECT_TRUE(log.Contains(std::string("Error deserializing ") + fields[i]));
        EXPECT_TRUE(c.IsActive());
        EXPECT_EQ(c.GetBody(), body);
        // Mass 0 and friction 1 are the values from before the read, so fields that precede the
        // faulty one were not applied either.
        EXPECT_EQ(c.GetMass(), 0.0f);
        EXPECT_EQ(c.GetFriction(), 1.0f);
    }
    // An empty channel and a short one are no errors.
    BitStream empty, shortOne;
    EXPECT_TRUE(c.Deserialize(empty));
    Fill(shortOne, "1 1");
    // This one ends between two fields, which counts as the rest being unchanged; the cases above
    // end inside a value or hold a bad one.
    EXPECT_TRUE(c.Deserialize(shortOne));
    EXPECT_EQ(c.GetBody(), body);
}

}  // namespace
}  // namespace componenttest
