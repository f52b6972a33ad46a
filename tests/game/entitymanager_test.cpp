/*
 * Tests an entity manager through gtest cases: the life of an entity from creation to destruction,
 * sleeping around a focus point, and the passes that update components. A created entity stays
 * pending until a Tick flushes it into the manager's lists, and Retire only marks it, so a later
 * flush destroys it. The cases therefore build a small world, call Tick, and then read the lists,
 * counters or journal. Components are kept in one list per type plus a list of the awake ones,
 * which the awake-only passes walk. Cases that want a sleep check call RequestSleeperCheck first
 * and CheckSleepers after it.
 */
#include "entity_fixture.h"

using namespace entitytest;

namespace {

class EntityManagerTest : public EntityTest {};

// GUIDs count up from 100000 in creation order. Lookup has to succeed in each stage before
// destruction: pending, flushed, and retired but not yet flushed. Only the flush after Retire
// makes the GUID unknown.
TEST_F(EntityManagerTest, HandsOutGuidsAndFindsPendingAndRetiredEntitiesUntilTheFlush) {
    Entity* a = manager().CreateEntity();
    Entity* b = manager().CreateEntity();
    Entity* c = manager().CreateEntity();
    EXPECT_EQ(a->GetGUID(), 100000u);
    EXPECT_EQ(b->GetGUID(), 100001u);
    EXPECT_EQ(c->GetGUID(), 100002u);
    EXPECT_EQ(manager().GetEntityByGUID(100001), b);  // still pending
    Tick();
    EXPECT_EQ(manager().GetEntities().size(), 3u);
    b->Retire();
    EXPECT_EQ(manager().GetEntityByGUID(100001), b);  // retired, not yet flushed
    Tick();
    EXPECT_EQ(manager().GetEntityByGUID(100001), nullptr);
    EXPECT_EQ(manager().GetEntityByGUID(100002), c);
    // A GUID that was not handed out gives null, just like one whose entity is gone.
    EXPECT_EQ(manager().GetEntityByGUID(7), nullptr);

    // Reset also puts the GUID counter back, so the next entity gets 100000 again and not 100003.
    manager().Reset();
    EXPECT_EQ(manager().CreateEntity()->GetGUID(), 100000u);
}

// The flush must not skip an entity that is already retired when it arrives. It is announced as
// added first and destroyed in the same Tick, so that listeners see a matched pair of events.
TEST_F(EntityManagerTest, EntityCreatedAndRetiredInOneTickIsAddedThenDestroyed) {
    Entity* e = WorldEntity(0, 0);
    manager().AddComponent<CompA>(e);
    // The GUID is copied now because Tick destroys the entity, and e must not be read after that.
    const uint32_t guid = e->GetGUID();
    e->Retire();
    Tick();
    const std::string prefix = "3:";
    EXPECT_NE(std::find(Journal().begin(), Journal().end(), "3:OnEntityAdded:" + std::to_string(guid)),
              Journal().end());
    // From here on each place that could still hold the entity or its component is checked: the
    // live count, the pool, the awake list, the grid and the type list.
    EXPECT_EQ(CompA::sLive, 0);
    EXPECT_EQ(manager().GetEntityPool().GetCurrent(), 0u);
    EXPECT_TRUE(manager().GetAwakeEntities().empty());
    EXPECT_EQ(manager().GetEntityGrid().GetItemCount(), 0u);
    // The type record outlives its last component, so it is non-null with an empty list.
    ASSERT_NE(manager().GetTypeRecord(CompA::kComponentID), nullptr);
    EXPECT_TRUE(manager().GetTypeRecord(CompA::kComponentID)->mComponents.empty());
    // Destroying an entity that was not retired is refused.
    Entity* live = manager().CreateEntity();
    // The refusal shows in two ways: one assert is raised, and the entity does not slip into the
    // retired list.
    manager().DestroyEntity(live);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(manager().GetRetiredEntities().empty());
}

// A component attached after its entity's first flush lands behind newer entities' ones in
// its type list; destroying the entity must still take exactly its own component.
TEST_F(EntityManagerTest, LateAttachedComponentIsDestroyedWithItsEntity) {
    // The entity order is early, later, but the component order becomes later's, then early's.
    // Removal that assumed both lists run in the same order would take the wrong component.
    Entity* early = manager().CreateEntity();
    Entity* later = manager().CreateEntity();
    manager().AddComponent<CompA>(later);
    Tick();
    auto* late = manager().AddComponent<CompA>(early);
    Tick();
    // This is a reference to the manager's own list, so the checks after the next Tick see the
    // removal without fetching the list again.
    const auto& list = manager().GetTypeRecord(CompA::kComponentID)->mComponents;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.back(), late);

    early->Retire();
    Tick();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->GetEntity(), later);
    EXPECT_EQ(CompA::sLive, 1);
}

// Three entities cover the cases Clear has to handle: one in both grids, one in the entity grid
// only, and one still pending when the Tick begins. Only the two with a transform count as grid
// items.
TEST_F(EntityManagerTest, ClearEmptiesTheGridsAndReturnsEverything) {
    Entity* lit = WorldEntity(1, 1);
    manager().AddComponent<LightComponent>(lit);
    WorldEntity(40, 40);
    manager().CreateEntity();  // pending
    Tick();
    EXPECT_EQ(manager().GetEntityGrid().GetItemCount(), 2u);
    EXPECT_EQ(manager().GetLightGrid().GetItemCount(), 1u);
    manager().Clear();
    EXPECT_EQ(manager().GetEntityGrid().GetItemCount(), 0u);
    EXPECT_EQ(manager().GetLightGrid().GetItemCount(), 0u);
    // The pool count covers the entity without a transform too, which neither grid count would
    // reveal.
    EXPECT_EQ(manager().GetEntityPool().GetCurrent(), 0u);
    EXPECT_TRUE(manager().GetEntities().empty());
    EXPECT_TRUE(manager().GetAwakeEntities().empty());
}

// An awake entity falls asleep beyond a squared distance of 5898.24 (76.8 units), while a sleeping
// one wakes only within 4096 (64 units). Between the two limits an entity keeps its state, which
// stops it from flickering at the border.
TEST_F(EntityManagerTest, SleepRangeHasHysteresisAroundTheFocus) {
    Entity* near = WorldEntity(-10, 0);
    Entity* far = WorldEntity(70, 0);
    Entity* farther = WorldEntity(80, 0);
    Tick();  // the flush forces each entity's state
    EXPECT_FALSE(near->IsSleeping());
    EXPECT_FALSE(far->IsSleeping());  // 4900 < 5898.24 for an awake entity
    // 80 units is 6400 squared, beyond even the wider limit.
    EXPECT_TRUE(farther->IsSleeping());
    EXPECT_TRUE(manager().IsOutOfRange(far, Vector3::Zero, true));  // 4900 > 4096 while asleep
    EXPECT_FALSE(manager().IsOutOfRange(far, Vector3::Zero, false));

    // Asleep at 70 units it stays asleep when the sleep check runs again.
    manager().SetEntitySleeping(far, true);
    manager().RequestSleeperCheck();
    manager().CheckSleepers();
    EXPECT_TRUE(far->IsSleeping());

    // Moving the focus wakes what comes into range.
    sim.SetActiveAreaCenterpoint({80, 0, 0});
    manager().RequestSleeperCheck();
    manager().CheckSleepers();
    EXPECT_FALSE(farther->IsSleeping());
    EXPECT_FALSE(far->IsSleeping());
    EXPECT_TRUE(near->IsSleeping());
    EXPECT_EQ(manager().CountAwakeEntities(), 2);
}

TEST_F(EntityManagerTest, SleepingAnEntityOutsideTheAwakeListOnlyChangesItsOwnState) {
    Entity* e = manager().CreateEntity();  // no transform: never in the awake list
    manager().AddComponent<CompA>(e);
    Tick();
    // The component enters the awake list of its type although its entity has no place in the
    // awake entity list. The size of 1 is the baseline for the check after the sleep call.
    ASSERT_EQ(manager().GetTypeRecord(CompA::kComponentID)->mAwakeComponents.size(), 1u);
    manager().SetEntitySleeping(e, true);
    EXPECT_TRUE(e->IsSleeping());
    // The component stays listed as awake: moving components between lists happens only for
    // entities that are in the awake entity list.
    EXPECT_EQ(manager().GetTypeRecord(CompA::kComponentID)->mAwakeComponents.size(), 1u);
}

// On a server the sleep check records where players are. A player that retires must not leave a
// stale entry in that map, nor a recheck point that survives its one use.
TEST_F(EntityManagerTest, RetiredPlayerLeavesItsPositionForTheNextServerCheck) {
    net.SetRoles(true, false);
    Entity* player = WorldEntity(5, 5);
    manager().AddComponent<cNetworkComponent>(player);
    Tick();
    AddNetworkUser(1, player);
    manager().RequestSleeperCheck();
    manager().CheckSleepers();
    ASSERT_EQ(manager().GetPlayerPositions().count(player->GetGUID()), 1u);

    // The user goes before its entity is retired, so the check in the coming Tick has no connected
    // player to record again.
    net.DestroyClientObject(RakNet::RakNetGUID(1), true);
    player->Retire();
    Tick();  // the flush records the place, the sleep check of the same pass consumes it
    EXPECT_TRUE(manager().GetPlayerPositions().empty());
    EXPECT_TRUE(manager().GetSleepRecheckPoints().empty());
}

// --- Update passes and awake lists ---

class UpdatePassTest : public EntityTest {};

// The second registration argument chooses the list to walk: true takes awake components only,
// false takes all of them. Registrations are not merged, so a type registered twice is updated
// twice per pass.
TEST_F(UpdatePassTest, AwakeOnlyTypesSkipSleepersAndAllEntityTypesDoNot) {
    manager().RegisterForUpdate(CompA::kComponentID, true);
    manager().RegisterForUpdate(CompB::kComponentID, false);
    manager().RegisterForUpdate(CompB::kComponentID, false);  // twice: two calls per tick
    Entity* e = WorldEntity(200, 0);                          // out of range: asleep after the flush
    auto* a = manager().AddComponent<CompA>(e);
    auto* b = manager().AddComponent<CompB>(e);
    Tick();
    ASSERT_TRUE(e->IsSleeping());
    manager().Update(0.033f);
    EXPECT_EQ(a->updates, 0);
    EXPECT_EQ(b->updates, 2);

    // Waking takes effect on the next pass without a Tick in between. The awake walk now finds a,
    // whose count goes from 0 to 1.
    manager().SetEntitySleeping(e, false);
    manager().Update(0.033f);
    EXPECT_EQ(a->updates, 1);
}

// Waking appends, so a component that slept loses its old place: {a1, a2} becomes {a2} and then
// {a2, a1}. Update order within a type therefore changes with sleep history.
TEST_F(UpdatePassTest, SleepAndWakeMoveComponentsOutOfAndToTheEndOfAwakeLists) {
    Entity* first = WorldEntity(0, 0);
    Entity* second = WorldEntity(1, 0);
    auto* a1 = manager().AddComponent<CompA>(first);
    auto* a2 = manager().AddComponent<CompA>(second);
    Tick();
    const auto& awake = manager().GetTypeRecord(CompA::kComponentID)->mAwakeComponents;
    EXPECT_EQ(awake, (std::vector<cComponent*>{a1, a2}));
    manager().SetEntitySleeping(first, true);
    EXPECT_EQ(awake, (std::vector<cComponent*>{a2}));
    // The flag on the component must follow the list, or the two would disagree about membership.
    EXPECT_FALSE(a1->mInAwakeList);
    manager().SetEntitySleeping(first, false);
    EXPECT_EQ(awake, (std::vector<cComponent*>{a2, a1}));
}

// The handler is a plain function with no state of its own, so it reports through these globals.
// The test using them resets the counter first.
int gHandlerCalls = 0;
cEntityManager* gHandlerManager = nullptr;
void CountHandler(cEntityManager& manager, float) {
    ++gHandlerCalls;
    gHandlerManager = &manager;
}

// A handler given with an awake-only registration is called once per pass in place of the
// component walk. Given with an all-entities registration it is ignored, and the components are
// walked as usual.
TEST_F(UpdatePassTest, WallHandlerReplacesAwakeWalksOnly) {
    gHandlerCalls = 0;
    manager().RegisterForWallUpdate(CompA::kComponentID, true, CountHandler);
    manager().WallUpdate(0.1f);
    EXPECT_EQ(gHandlerCalls, 1);  // no component needed
    EXPECT_EQ(gHandlerManager, &manager());

    manager().RegisterForWallUpdate(CompB::kComponentID, false, CountHandler);
    auto* b = manager().AddComponent<CompB>(WorldEntity(0, 0));
    Tick();
    manager().WallUpdate(0.1f);
    // The second call comes from the CompA registration, which is still active. Had the CompB
    // handler run as well, the count would be 3.
    EXPECT_EQ(gHandlerCalls, 2);
    EXPECT_EQ(b->wallUpdates, 1);
}

TEST_F(UpdatePassTest, StaticAndPostPassesWalkTheirRegisteredTypes) {
    manager().RegisterForStaticUpdate(CompA::kComponentID, true);
    manager().RegisterForPostUpdate(CompA::kComponentID, true);
    manager().RegisterForPausedUpdate(CompA::kComponentID, true);
    auto* a = manager().AddComponent<CompA>(WorldEntity(0, 0));
    Tick();  // the flush brings the component in before the post walk
    EXPECT_EQ(a->postUpdates, 1);
    manager().StaticUpdate(0.033f);
    EXPECT_EQ(a->staticUpdates, 1);
    manager().Update(0.033f);
    EXPECT_EQ(a->pausedUpdates, 0);  // running
}

// Components that retire, create, wake and put to sleep entities in the middle of a pass.
TEST_F(UpdatePassTest, ListsStayValidWhenUpdatesChangeTheWorld) {
    // Each callback below changes the awake list while the pass is walking it. The six components
    // are visited in the order they were attached, so every change falls at a known place relative
    // to the walk.
    manager().RegisterForUpdate(CompA::kComponentID, true);
    std::vector<Entity*> others;
    std::vector<CompA*> comps;
    for (int i = 0; i < 6; ++i) {
        Entity* e = WorldEntity(static_cast<float>(i), 0);
        others.push_back(e);
        comps.push_back(manager().AddComponent<CompA>(e));
    }
    Tick();
    int created = 0;
    // This runs first, at index 0. It removes an entry ahead of the walk, retires another, and
    // adds three entities that stay pending, so created is 3 after the pass.
    comps[0]->onUpdate = [&](CompA&) {
        manager().SetEntitySleeping(others[1], true);  // not yet visited: skipped
        others[2]->Retire();                           // retired: still updated this tick
        for (int i = 0; i < 3; ++i) {
            Entity* fresh = WorldEntity(0, 1);
            manager().AddComponent<CompA>(fresh);
            ++created;
        }
    };
    // Here the removed entry lies behind the walk, which shifts the remaining ones down. The
    // component at index 4 then removes itself during its own update. Index 5 must still be
    // updated exactly once after both.
    comps[3]->onUpdate = [&](CompA&) { manager().SetEntitySleeping(others[0], true); };
    comps[4]->onUpdate = [&](CompA& self) { manager().SetEntitySleeping(self.GetEntity(), true); };
    manager().Update(0.033f);
    EXPECT_EQ(comps[1]->updates, 0);
    EXPECT_EQ(comps[2]->updates, 1);
    EXPECT_EQ(comps[5]->updates, 1);

    Tick();  // destroys the retired one, brings the new ones in
    // Six components minus the retired one plus the three new ones makes 8.
    EXPECT_EQ(CompA::sLive, 5 + created);
    // More passes over the changed lists, followed by a check that each component still points
    // back to the entity that holds it.
    for (int i = 0; i < 3; ++i) manager().Update(0.033f);
    for (Entity* e : manager().GetEntities())
        for (cComponent* c : e->GetComponents()) EXPECT_EQ(c->GetEntity(), e);
}

// --- Sleep markers ---

class SleepMarkerTest : public EntityTest {
protected:
    // Places the entity 300 units from the origin, far outside the waking range, so that only a
    // marker keeps it awake. The parent may be null.
    Entity* Networked(Entity* parent) {
        Entity* e = WorldEntity(300, 0);
        manager().AddComponent<cNetworkComponent>(e);
        if (parent) e->SetParent(parent, false);
        return e;
    }
};

// The walk goes down from the marker's entity through children that have a network component. A
// child without one ends its branch, so hidden is not reached although it is networked itself.
TEST_F(SleepMarkerTest, ServerNonSleepableWakesOnlyNetworkedDescendants) {
    Entity* root = WorldEntity(0, 0);
    auto* marker = manager().AddComponent<ServerNonSleepable>(root);
    Entity* plain = WorldEntity(300, 0);
    plain->SetParent(root, false);
    Entity* hidden = Networked(plain);  // under a child without Network: not reached
    Entity* child = Networked(root);
    Entity* grandchild = Networked(child);
    Tick();
    // All four are put to sleep by hand, so any that is awake later was woken by the marker.
    for (Entity* e : {plain, hidden, child, grandchild}) manager().SetEntitySleeping(e, true);

    // Not a server: wakes the networked children, sets no masks.
    marker->KeepAwake(0x5);
    EXPECT_FALSE(child->IsSleeping());
    EXPECT_FALSE(grandchild->IsSleeping());
    EXPECT_TRUE(plain->IsSleeping());
    EXPECT_TRUE(hidden->IsSleeping());
    EXPECT_EQ(child->GetComponent<cNetworkComponent>()->GetNetSleepMask(), 0u);

    // On a server without players the mask is 0: asleep for every user.
    net.SetRoles(true, false);
    EXPECT_EQ(GetAwakeUserMask(&net), 0u);
    // The sleep mask is the complement of the awake mask: 0 awake users gives all bits set, and
    // 0x2 gives every bit except 0x2.
    marker->KeepAwake(GetAwakeUserMask(&net));
    EXPECT_EQ(child->GetComponent<cNetworkComponent>()->GetNetSleepMask(), ~0ull);
    // The first user has no entity, so its slot does not count as awake. Only the second user's
    // bit, 0x2, appears in the mask.
    AddNetworkUser(1, nullptr);                                   // slot 0x1
    EXPECT_EQ(AddNetworkUser(2, root).GetClientSlotBit(), 0x2u);  // slot 0x2
    EXPECT_EQ(GetAwakeUserMask(&net), 0x2u);
    marker->KeepAwake(GetAwakeUserMask(&net));
    EXPECT_EQ(grandchild->GetComponent<cNetworkComponent>()->GetNetSleepMask(), ~0x2ull);
}

TEST_F(SleepMarkerTest, ClientSleepableActsOnlyOnClients) {
    manager().RegisterForPostUpdate(ClientSleepable::kComponentID, true);
    Entity* e = WorldEntity(0, 0);
    auto* marker = manager().AddComponent<ClientSleepable>(e);
    Tick();
    // The focus moves far from the entity before either call, so distance already favours sleeping
    // and the client role alone decides the outcome.
    sim.SetActiveAreaCenterpoint({500, 0, 500});
    marker->PostUpdate();
    EXPECT_FALSE(e->IsSleeping());  // not a client: nothing happens

    net.SetRoles(false, true);
    marker->PostUpdate();
    EXPECT_TRUE(e->IsSleeping());
}

}  // namespace

namespace {

class RunStateTest : public EntityTest {};

// In run states 1 and 2 the update, wall and post walks are suspended, while static and paused
// updates go on. Flushing must go on too, or entities created during a pause could not be found.
TEST_F(RunStateTest, PausedRunStatesRunOnlyStaticPausedFlushAndSleepChecks) {
    manager().RegisterForUpdate(CompA::kComponentID, true);
    manager().RegisterForWallUpdate(CompA::kComponentID, true);
    manager().RegisterForPostUpdate(CompA::kComponentID, true);
    manager().RegisterForStaticUpdate(CompA::kComponentID, true);
    manager().RegisterForPausedUpdate(CompA::kComponentID, true);
    auto* a = manager().AddComponent<CompA>(WorldEntity(0, 0));
    Tick();
    // The Tick before the pause accounts for this one post update. The count must still be 1 after
    // both paused rounds.
    ASSERT_EQ(a->postUpdates, 1);

    for (int runState : {1, 2}) {
        game.SetRunState(runState);
        Entity* late = WorldEntity(200, 0);
        manager().RequestSleeperCheck();
        manager().Update(0.033f);
        manager().WallUpdate(0.033f);  // the sleep check runs and, paused, only drops the request
        EXPECT_FALSE(manager().IsSleepCheckRequested());
        manager().StaticUpdate(0.033f);
        manager().PostUpdate();  // flushes the new entity in
        EXPECT_EQ(manager().GetEntityByGUID(late->GetGUID()), late);
        // The paused sleep check did not touch this entity; the flush itself put it to sleep, at
        // 200 units from the focus.
        EXPECT_TRUE(late->IsSleeping());
    }
    EXPECT_EQ(a->updates, 0);
    EXPECT_EQ(a->wallUpdates, 0);
    EXPECT_EQ(a->postUpdates, 1);
    // One call for each of the two paused run states.
    EXPECT_EQ(a->staticUpdates, 2);
    EXPECT_EQ(a->pausedUpdates, 2);

    // Back in state 0 the suspended walks resume at once, with no calls made up for the pause.
    game.SetRunState(0);
    manager().Update(0.033f);
    manager().WallUpdate(0.033f);
    EXPECT_EQ(a->updates, 1);
    EXPECT_EQ(a->wallUpdates, 1);
}

// Waking an entity that is already awake normally does nothing. While the step count still equals
// its creation step, the wake is carried out again, so OnWake is logged twice.
TEST_F(RunStateTest, FreshEntitiesRepeatTheirWakeUntilTheStepAdvances) {
    Entity* e = WorldEntity(0, 0);
    manager().AddComponent<CompA>(e);
    Tick();                                 // the forced flush wakes it: OnWake
    manager().SetEntitySleeping(e, false);  // created in this step: runs again
    const std::string wake = "3:OnWake:" + std::to_string(e->GetGUID());
    EXPECT_EQ(std::count(Journal().begin(), Journal().end(), wake), 2);

    sim.FrameUpdate(0.034f, false);  // one tick: the step count advances
    ASSERT_GT(sim.GetStepCount(), e->GetCreationStep());
    manager().SetEntitySleeping(e, false);
    // The count stays at 2 because the step has moved past the creation step and the repeated wake
    // is now ignored.
    EXPECT_EQ(std::count(Journal().begin(), Journal().end(), wake), 2);
}

}  // namespace
