// Contacts between entity bodies reported to the scripts' OnPhysicsCollision: who asks, the
// argument order, each sub-step, removals from the handler, and simulations side by side.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "physics_fixture.h"
#include "sim_fixture.h"
#include "simlib/entitymanager.h"
#include "simlib/worldcollisionmesh.h"

namespace {

using physicstest::BodyComponent;

// Each call's arguments are stored raw as one table, so the tests can check both their number and
// their order. The record is appended before onContact runs, so a handler that removes the
// entities still leaves the report that triggered it. onContact is looked up on every call, which
// lets a test install it after the script has started.
constexpr const char* kContactScript = R"(
contacts = {}
function OnPhysicsCollision(...)
    local contact = {...}
    contacts[#contacts + 1] = contact
    if onContact then onContact(contact[1], contact[2]) end
end
)";

// One record of the script, unpacked in argument order: two GUIDs, three vectors and the lifetime,
// 2 + 3 * 3 + 1 = 12 numbers.
struct Contact {
    uint32_t a, b;
    btVector3 onA, onB, normalOnB;
    float lifetime;
};

class PhysicsContactTest : public simtest::SimFixture {
protected:
    // A simulation over the contact script whose manager makes test bodies.
    static void Prepare(Simulation& sim) { sim.GetEntityManager()->GetFactory().RegisterPool<BodyComponent>(8); }
    void StartContacts() {
        Start(kContactScript);
        Prepare(*mSim);
        RegisterRemove(*mSim);
    }

    // The shape passes to the body, whose Leave has it deleted, so every call needs a shape of its
    // own; one shape given to two bodies would be deleted twice.
    static BodyComponent& AddBody(Simulation& sim, btCollisionShape* shape, const btVector3& at, float mass,
                                  bool callback) {
        Entity* entity = sim.GetEntityManager()->CreateEntity();
        auto* body = sim.GetEntityManager()->AddComponent<BodyComponent>(entity);
        body->callback = callback;
        // Enter stores GetEntity() in Bullet's user pointer, so the component must already be
        // attached to its entity here.
        body->Enter(*sim.GetPhysicsWorld(), shape, at, mass);
        return *body;
    }
    // A ball resting on a static block: one lasting contact.
    struct Pair {
        BodyComponent* ball;
        BodyComponent* block;
    };
    // The block's top is at y = 1 + 1 = 2 and the ball's lowest point at 2.49 - 0.5 = 1.99. They
    // overlap by 0.01 from the start, so the first sub-step already has a contact and no falling
    // time is needed.
    static Pair RestingPair(Simulation& sim, bool ballCallback, bool blockCallback) {
        Pair pair;
        pair.block = &AddBody(sim, new btBoxShape(btVector3(1, 1, 1)), btVector3(0, 1, 0), 0.0f, blockCallback);
        pair.ball = &AddBody(sim, new btSphereShape(0.5f), btVector3(0, 2.49f, 0), 1.0f, ballCallback);
        return pair;
    }
    static uint32_t Guid(const BodyComponent* body) { return body->GetEntity()->GetGUID(); }

    // Reads the records gathered since the last call and empties the list, so successive calls
    // return separate batches.
    static std::vector<Contact> TakeContacts(Simulation& sim) {
        lua_State* L = sim.GetLuaState();
        std::vector<Contact> contacts;
        lua_getglobal(L, "contacts");
        // Every pass leaves the Lua stack as it found it, with the contacts table on top, which is
        // why index -1 is right again in the loop condition.
        for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
            lua_rawgeti(L, -1, i);
            float v[12];
            for (int k = 0; k < 12; ++k) {
                // Lua counts from 1, so argument k sits at k + 1. The value is popped before the
                // next read, because -1 must mean the record again.
                lua_rawgeti(L, -1, k + 1);
                v[k] = static_cast<float>(lua_tonumber(L, -1));
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            contacts.push_back({static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), btVector3(v[2], v[3], v[4]),
                                btVector3(v[5], v[6], v[7]), btVector3(v[8], v[9], v[10]), v[11]});
        }
        lua_pop(L, 1);
        // The handler looks up the global contacts on each call, so it appends to the new table
        // from here on.
        luaL_dostring(L, "contacts = {}");
        return contacts;
    }

    // Remove(guid): the entity retires and its body leaves the world, from inside the step.
    static void RegisterRemove(Simulation& sim) {
        lua_State* L = sim.GetLuaState();
        // A Lua C function cannot capture anything, so the simulation travels as the closure's
        // upvalue and each Lua state's Remove acts on its own simulation.
        lua_pushlightuserdata(L, &sim);
        lua_pushcclosure(
            L,
            [](lua_State* state) -> int {
                auto* owner = static_cast<Simulation*>(lua_touserdata(state, lua_upvalueindex(1)));
                Entity* entity =
                    owner->GetEntityManager()->GetEntityByGUID(static_cast<uint32_t>(lua_tonumber(state, 1)));
                if (!entity) return 0;
                // Leave also clears the component's body pointer, so the Leave in its destructor
                // finds nothing left to do.
                static_cast<BodyComponent*>(entity->GetPhysicsBody())->Leave();
                entity->Retire();
                return 0;
            },
            1);
        lua_setglobal(L, "Remove");
    }
};

TEST_F(PhysicsContactTest, ALastingContactIsReportedEverySubStepWithItsLifetime) {
    StartContacts();
    const Pair pair = RestingPair(*mSim, true, true);
    // A step of 1/30 s runs as two sub-steps of 1/60 s, and the single contact point is reported
    // in both.
    mSim->GetPhysicsWorld()->Step(1.0f / 30.0f);
    std::vector<Contact> contacts = TakeContacts(*mSim);
    mSim->GetPhysicsWorld()->Step(1.0f / 30.0f);
    const std::vector<Contact> more = TakeContacts(*mSim);
    contacts.insert(contacts.end(), more.begin(), more.end());
    ASSERT_EQ(contacts.size(), 4u) << "one point, two sub-steps a step";
    // The lifetimes must also run on across the two Step calls, which shows that the point
    // persists instead of being made anew.
    for (size_t i = 1; i < contacts.size(); ++i) EXPECT_EQ(contacts[i].lifetime, contacts[i - 1].lifetime + 1);

    // The arguments follow Bullet's order: positions on A and B, the normal on B pointing at A.
    const Contact& c = contacts.front();
    // Either body may be Bullet's A. The ball lies above the block, so the normal on B points up
    // when the ball is A and down when the block is.
    const bool ballFirst = c.a == Guid(pair.ball);
    EXPECT_EQ(ballFirst ? c.b : c.a, Guid(pair.block));
    EXPECT_NEAR(c.onA.y(), 2.0f, 0.02f);
    EXPECT_NEAR(c.onB.y(), 2.0f, 0.02f);
    EXPECT_NEAR(c.normalOnB.y(), ballFirst ? 1.0f : -1.0f, 1e-4f);
}

TEST_F(PhysicsContactTest, OnlyBodiesAskingForReportsAreReportedAndTheGroundNever) {
    StartContacts();
    RestingPair(*mSim, false, false);
    // A box resting on the ground plane, which carries no entity.
    AddBody(*mSim, new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)), btVector3(10, 0.49f, 0), 1.0f, true);
    // The box's bottom is at 0.49 - 0.5 = -0.01, so it touches the ground from the first sub-step.
    // It asks for reports, yet none may come in these six sub-steps.
    for (int i = 0; i < 3; ++i) mSim->GetPhysicsWorld()->Step(1.0f / 30.0f);
    EXPECT_TRUE(TakeContacts(*mSim).empty());
}

TEST_F(PhysicsContactTest, EitherSideAsksAndTheOrderStaysBullets) {
    StartContacts();
    Pair pair = RestingPair(*mSim, true, true);
    mSim->GetPhysicsWorld()->Step(1.0f / 60.0f);
    const std::vector<Contact> both = TakeContacts(*mSim);
    ASSERT_EQ(both.size(), 1u);
    // With both sides asking, this first report fixes which body is A; the loop then lets one side
    // ask at a time and expects the same order.
    const bool ballIsA = both[0].a == Guid(pair.ball);
    for (bool askA : {true, false}) {
        // The ball asks when the asking side is its own. If the block is A and askA is true, the
        // ball gets false and the block true.
        pair.ball->callback = askA == ballIsA;
        pair.block->callback = askA != ballIsA;
        mSim->GetPhysicsWorld()->Step(1.0f / 60.0f);
        const std::vector<Contact> one = TakeContacts(*mSim);
        ASSERT_EQ(one.size(), 1u) << askA;
        EXPECT_EQ(one[0].a, both[0].a) << "A's GUID first, also when only B asks";
        EXPECT_EQ(one[0].b, both[0].b);
    }
}

TEST_F(PhysicsContactTest, AWallOfTheCollisionMeshNamesTheMapEntity) {
    TileGroupManager groups;
    const uint32_t ground = groups.AddTileGroup(0), cliff = groups.AddTileGroup(0);
    groups.SetValidTileRange(ground, 1, 1);
    groups.SetValidTileRange(cliff, 2, 2);
    InstallTileGroupManager(&groups);
    StartContacts();
    // Two tiles: ground at x -6..-2 with a wall on its edge to the cliff at x = -2.
    TileGrid grid(2, 1);
    // Tile 1 falls in the ground group's range and tile 2 in the cliff group's, so the border
    // between the two cells gets the wall.
    grid.At(0, 0) = 1;
    grid.At(1, 0) = 2;
    Entity* map = mSim->GetEntityManager()->CreateEntity();
    PhysicsWorld& physics = *mSim->GetPhysicsWorld();
    physics.AddTileCollisionSet(8, ground, true, cliff, true, 0.0f, 4);
    physics.SetCollisionMap(&grid, map);
    const BodyComponent& ball = AddBody(*mSim, new btSphereShape(0.5f), btVector3(-2.49f, 0.5f, -2.0f), 1.0f, true);
    // The ball reaches x = -2.49 + 0.5 = -1.99, just through the wall at -2. It also touches the
    // ground plane, but that has no entity, so each report must name the map.
    physics.Step(1.0f / 30.0f);
    const std::vector<Contact> contacts = TakeContacts(*mSim);
    ASSERT_FALSE(contacts.empty());
    for (const Contact& c : contacts) EXPECT_TRUE(c.a == map->GetGUID() || c.b == map->GetGUID());
    EXPECT_TRUE(contacts[0].a == Guid(&ball) || contacts[0].b == Guid(&ball));
    // The grid and the group manager are locals of this test while mSim belongs to the fixture, so
    // both are detached before they go out of scope.
    physics.SetCollisionMap(nullptr, nullptr);
    InstallTileGroupManager(nullptr);
}

TEST_F(PhysicsContactTest, AHandlerRemovingBothEntitiesEndsTheirReports) {
    StartContacts();
    const Pair pair = RestingPair(*mSim, true, true);
    Entity* ball = pair.ball->GetEntity();
    Entity* block = pair.block->GetEntity();
    ASSERT_EQ(Eval("onContact = function(a, b) Remove(a) Remove(b) end return ''"), "");
    // The handler runs in the first sub-step, where Leave can only queue the removal. Both bodies
    // are still in Bullet's world for the second sub-step, which must stay silent all the same.
    mSim->GetPhysicsWorld()->Step(1.0f / 30.0f);
    EXPECT_EQ(TakeContacts(*mSim).size(), 1u) << "the second sub-step skips the retired entities";
    EXPECT_TRUE(ball->IsRetired());
    EXPECT_TRUE(block->IsRetired());
    EXPECT_EQ(mSim->GetPhysicsWorld()->GetDynamicsWorld().getNumCollisionObjects(), 1) << "the ground alone";
    mSim->GetEntityManager()->Flush();
    mSim->GetPhysicsWorld()->Step(1.0f / 30.0f);
    EXPECT_TRUE(TakeContacts(*mSim).empty());
}

TEST_F(PhysicsContactTest, SimulationsSideBySideHearOnlyTheirOwnAndOutliveEachOther) {
    StartContacts();
    auto second = std::make_unique<simtest::TestSimulation>(nullptr);
    ASSERT_TRUE(second->Reset());
    Prepare(*second);
    RestingPair(*mSim, true, false);
    RestingPair(*second, false, true);
    // Each simulation is stepped alone by one sub-step, so a report in the other's list could only
    // come from shared state.
    mSim->GetPhysicsWorld()->Step(1.0f / 60.0f);
    EXPECT_EQ(TakeContacts(*mSim).size(), 1u);
    EXPECT_TRUE(TakeContacts(*second).empty());
    second->GetPhysicsWorld()->Step(1.0f / 60.0f);
    EXPECT_EQ(TakeContacts(*second).size(), 1u);
    EXPECT_TRUE(TakeContacts(*mSim).empty());

    // The earlier calls have emptied the second list, so the one report expected below comes from
    // the step made after the first simulation is gone.
    mSim.reset();
    second->GetPhysicsWorld()->Step(1.0f / 60.0f);
    EXPECT_EQ(TakeContacts(*second).size(), 1u) << "the first world's end leaves the second reporting";
}

}  // namespace
