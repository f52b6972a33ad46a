/*
 * Tests spatial entity searches with tag filters, their per-entity result cache, tag scans,
 * physics and platform queries, and light sampling. Entities are placed, flushed by Tick into the
 * lists the searches use, and then queried. The cached, uncached and registered searches must
 * return the same entities in the same order, nearest first with ties by GUID. Their common
 * reference is a plain scan over all flushed entities. A cached answer is valid only while the
 * entity's tags stay the same, and old entries are cleared by periodic ageing. The light cases
 * call UpdateMaxLightRadius after the flush and before they sample.
 */
#include <algorithm>
#include <cmath>
#include <random>

#include "entity_fixture.h"
#include "game/components/animstatecomponent.h"
#include "game/components/physicscomponent.h"
#include "simlib/entityfinder.h"

using namespace entitytest;

namespace {

// The searches take pointers to tag sets, so callers keep the returned set in a local variable for
// as long as it is in use.
TagSet Tags(std::initializer_list<uint32_t> tags) {
    TagSet set;
    for (uint32_t t : tags) set.Add(t);
    return set;
}

class EntityQueryTest : public EntityTest {
protected:
    // The base fixture is set up first, because the pools are registered with its manager. Both
    // types must be registered before a test attaches them.
    void SetUp() override {
        EntityTest::SetUp();
        manager().GetFactory().RegisterPool<PhysicsComponent>(16);
        manager().GetFactory().RegisterPool<AnimStateComponent>(16);
    }

    Entity* At(const Vector3& p) {
        Entity* e = manager().CreateEntity();
        manager().AddComponent<TransformComponent>(e)->SetPosition(p);
        return e;
    }

    // A null set leaves its condition out of the filter, so a call with only centre and radius
    // returns everything in range.
    std::vector<Entity*> Find(const Vector3& c, float r, TagSet* must = nullptr, TagSet* cant = nullptr,
                              TagSet* oneOf = nullptr) {
        std::vector<Entity*> out;
        manager().FindEntities(c, r, must, cant, oneOf, out);
        return out;
    }
};

// The reference: every flushed, live entity in range that passes the filter, nearest first.
std::vector<Entity*> BruteForce(const std::vector<Entity*>& all, const Vector3& centre, float radius,
                                const TagFilter& filter) {
    std::vector<Entity*> found;
    for (Entity* e : all) {
        // Retired entities remain in the list until the flush but must not be found, and entities
        // without a world position have no distance to compare.
        if (e->IsRetired() || !e->IsWorldSpace()) continue;
        // Only strictly greater distances are dropped, so an entity exactly at the radius is
        // found.
        if ((e->GetWorldPosition() - centre).LengthSquared() > radius * radius) continue;
        TagSet tags = e->GetTags();
        if (PassesTagFilter(tags, filter)) found.push_back(e);
    }
    // Breaking ties by GUID leaves exactly one correct order, which allows the test to compare
    // whole result vectors.
    std::stable_sort(found.begin(), found.end(), [&](Entity* a, Entity* b) {
        const float da = (a->GetWorldPosition() - centre).LengthSquared();
        const float db = (b->GetWorldPosition() - centre).LengthSquared();
        return da != db ? da < db : a->GetGUID() < b->GetGUID();
    });
    return found;
}

// Runs 12 rounds of 40 random queries and changes the world after each round, so that cached
// answers from earlier rounds would show up as differences if they were not dropped.
TEST_F(EntityQueryTest, CachedAndUncachedSearchesAgreeWithBruteForce) {
    // The fixed seed repeats the same generator sequence on each run, so a failing round and query
    // number can be reproduced.
    std::mt19937 rng(99);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    const uint32_t kTags[] = {11, 22, 33, 44, 55};

    std::vector<Entity*> entities;
    for (int i = 0; i < 400; ++i) {
        // Integer positions make equal distances common, so the tie order is exercised too.
        Entity* e =
            At({std::round(uniform(-80, 80)), pick(3) == 0 ? uniform(-5, 5) : 0.0f, std::round(uniform(-80, 80))});
        // Each tag is given with a chance of one in three, so entities range from no tags to all
        // five.
        for (uint32_t tag : kTags)
            if (pick(3) == 0) e->AddTag(tag);
        entities.push_back(e);
    }
    Tick();

    // Returns null in a third of the cases, otherwise the caller's set with zero to two picks.
    // This covers both a missing set and an empty one, and a repeated pick adds the same tag
    // twice. The pointer refers to the caller's variable, which must outlive the query.
    auto randomSet = [&](TagSet& set) -> TagSet* {
        set.Clear();
        if (pick(3) == 0) return nullptr;
        for (int n = pick(3); n > 0; --n) set.Add(kTags[pick(5)]);
        return &set;
    };
    for (int round = 0; round < 12; ++round) {
        for (int q = 0; q < 40; ++q) {
            TagSet must, cant, oneOf;
            const TagFilter filter{randomSet(must), randomSet(cant), randomSet(oneOf)};
            // Centres on cell borders and whole radii too: with integer positions, some entities
            // then lie exactly at the radius.
            const Vector3 centre = pick(2) == 0 ? Vector3{16.0f * pick(11) - 80, 0, std::round(uniform(-90, 90))}
                                                : Vector3{uniform(-90, 90), 0, uniform(-90, 90)};
            // One query in ten draws from up to 300, enough to cover the whole field: the farthest
            // pair, from (90, 90) to (-80, -80), is about 240 apart. The rest stay within 40, half
            // of them rounded to whole numbers.
            const float radius =
                pick(10) == 0 ? uniform(0, 300) : (pick(2) == 0 ? std::round(uniform(0, 40)) : uniform(0, 40));
            std::vector<Entity*> cached, uncached;
            manager().FindEntities(centre, radius, filter.must, filter.cant, filter.oneOf, cached);
            manager().FindEntitiesUncached(centre, radius, filter.must, filter.cant, filter.oneOf, uncached);
            // The reference scans GetEntities, which holds flushed entities only. Entities that
            // are still pending are therefore not expected in any result.
            const std::vector<Entity*> expected = BruteForce(manager().GetEntities(), centre, radius, filter);
            ASSERT_EQ(cached, expected) << "round " << round << " query " << q;
            ASSERT_EQ(uncached, expected) << "round " << round << " query " << q;
            // That is queries 0, 8, 16, 24 and 32, so at most 60 registrations over the 12 rounds.
            if (q % 8 == 0) {  // the registered table is small and shared: a few filters only
                const uint16_t line = cEntityManager::RegisterFindTags(filter.must, filter.cant, filter.oneOf);
                std::vector<Entity*> registered;
                manager().FindEntitiesRegistered(centre, radius, line, registered);
                ASSERT_EQ(registered, expected) << "round " << round << " query " << q;
            }
        }
        // Change the world between rounds: tags, moves, retirements, new entities.
        for (int n = 0; n < 30; ++n) {
            const size_t at = rng() % entities.size();
            Entity* e = entities[at];
            const uint32_t tag = kTags[pick(5)];
            switch (pick(4)) {
                case 0:
                    e->AddTag(tag);
                    break;
                case 1:
                    e->RemoveTag(tag);
                    break;
                case 2:
                    e->GetComponent<TransformComponent>()->SetPosition({uniform(-80, 80), 0, uniform(-80, 80)});
                    break;
                default:  // the next flush destroys it
                    e->Retire();
                    // The entity also leaves the local list, because a later flush destroys it and
                    // a further change through this pointer would touch freed memory.
                    entities.erase(entities.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
            }
        }
        entities.push_back(At({uniform(-80, 80), 0, uniform(-80, 80)}));
        // The round number serves as the current time of the cache, so entries grow older from
        // round to round.
        manager().RefreshQueryCache(static_cast<uint8_t>(round));  // ages some cached results
        if (round % 2 == 0) Tick();  // odd rounds query with retired entities not yet flushed
    }
}

// A child moves when its parent turns, without a move of its own: the search still finds it
// where it stands (the grid's copy of its position follows the entity's).
TEST_F(EntityQueryTest, ChildrenTurnedWithTheirParentAreFoundWhereTheyStand) {
    Entity* pivot = At({8, 0, 8});
    Entity* rider = At({0, 0, 0});
    // The position is set after parenting and so counts relative to the pivot: 8 + 3 puts the
    // rider at (11, 0, 8) in the world.
    rider->SetParent(pivot, false);
    rider->GetComponent<TransformComponent>()->SetPosition({3, 0, 0});
    Tick();
    ASSERT_EQ(Find({11, 0, 8}, 0.5f), std::vector<Entity*>{rider});

    pivot->GetComponent<TransformComponent>()->SetRotation(90.0f, true, true);
    const Vector3 now = rider->GetWorldPosition();
    // Guards the last two checks: the turn must have moved the rider more than one unit, or a
    // search of radius 0.5 at the old place could not tell the two positions apart.
    ASSERT_GT((now - Vector3{11, 0, 8}).LengthSquared(), 1.0f);
    EXPECT_EQ(Find(now, 0.5f), std::vector<Entity*>{rider});
    EXPECT_TRUE(Find({11, 0, 8}, 0.5f).empty());
}

// The answer of a filter is remembered per entity. Both adding and removing a tag have to drop it;
// otherwise the wolf would still be found with tag 9, or stay hidden after losing it.
TEST_F(EntityQueryTest, ATagChangeDropsTheCachedResult) {
    Entity* wolf = At({1, 0, 1});
    wolf->AddTag(7);
    Tick();
    TagSet must = Tags({7}), cant = Tags({9});
    EXPECT_EQ(Find({0, 0, 0}, 5, &must, &cant), std::vector<Entity*>{wolf});
    EXPECT_EQ(Find({0, 0, 0}, 5, &must, &cant), std::vector<Entity*>{wolf});  // from the cache
    wolf->AddTag(9);
    EXPECT_TRUE(Find({0, 0, 0}, 5, &must, &cant).empty());
    wolf->RemoveTag(9);
    EXPECT_EQ(Find({0, 0, 0}, 5, &must, &cant), std::vector<Entity*>{wolf});
}

// Both (3, 0, 4) and (0, 5, 0) are exactly 5 away, 25 squared, and are included. At a height of
// 5.01 the square is 25.1 and the entity is out.
TEST_F(EntityQueryTest, DistanceIsThreeDimensionalAndTheRadiusInclusive) {
    Entity* ground = At({3, 0, 4});
    Entity* high = At({0, 5, 0});
    Entity* far = At({0, 5.01f, 0});
    Tick();
    EXPECT_EQ(Find({0, 0, 0}, 5), (std::vector<Entity*>{ground, high}));  // equal distances by GUID
    EXPECT_TRUE(Find({0, 0, 0}, 0).empty());
    // With a radius of 0 the search still finds an entity standing exactly at the centre.
    EXPECT_EQ(Find({3, 0, 4}, 0), std::vector<Entity*>{ground});
    (void)far;
}

// A registered filter is stored once and then named by its line number. Registering the same sets
// again returns the same line, so repeated calls do not use up the table.
TEST_F(EntityQueryTest, RegisteredFiltersSearchLikeDynamicOnes) {
    Entity* a = At({1, 0, 0});
    Entity* b = At({2, 0, 0});
    a->AddTag(0xABC);
    b->AddTag(0xABC);
    b->AddTag(0xDEF);
    Tick();
    TagSet must = Tags({0xABC}), cant = Tags({0xDEF});
    const uint16_t line = cEntityManager::RegisterFindTags(&must, &cant, nullptr);
    ASSERT_NE(line, kNoQueryLine);
    EXPECT_EQ(cEntityManager::RegisterFindTags(&must, &cant, nullptr), line);
    std::vector<Entity*> out;
    for (int i = 0; i < 2; ++i) {  // uncached, then cached under the registered id
        manager().FindEntitiesRegistered({0, 0, 0}, 10, line, out);
        EXPECT_EQ(out, std::vector<Entity*>{a});
    }
    bool cachedPass = false;
    EXPECT_TRUE(querycache::Lookup(a->GetQueryCache(), static_cast<int16_t>(line | 0x8000), 0, cachedPass));
    EXPECT_TRUE(cachedPass);

    testsupport::LogCapture log;
    // The vector still holds the result of the loop above, so this also shows that an invalid line
    // empties the output instead of leaving old entries in it.
    manager().FindEntitiesRegistered({0, 0, 0}, 10, 0xFFFE, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.Contains("index < numRegistered"));
}

#ifndef NDEBUG
// The checked search compares the cached result with an uncached one and logs a failed assert when
// they differ. The case is built only when NDEBUG is not defined.
TEST_F(EntityQueryTest, CheckedSearchReportsACacheThatDisagrees) {
    Entity* e = At({1, 0, 0});
    e->AddTag(0x51);
    Tick();
    TagSet oneOf = Tags({0x51});
    std::vector<Entity*> out;
    manager().FindEntitiesChecked({0, 0, 0}, 5, nullptr, nullptr, &oneOf, out);
    EXPECT_EQ(out, std::vector<Entity*>{e});
    EXPECT_EQ(asserts.Count(), 0u);

    // Turns the stored answer from pass to fail without touching the tags, so nothing drops the
    // entry. The search returns the cached, now empty, result and logs the mismatch.
    e->GetQueryCache()[0].result = 0;  // a stale slot
    testsupport::LogCapture log;
    manager().FindEntitiesChecked({0, 0, 0}, 5, nullptr, nullptr, &oneOf, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.Contains("ents_test == ents"));
}
#endif

// Ageing works through the entity list in slices of 512 and remembers where it stopped. With 600
// entities one call covers 0 to 511, the next 512 to 599, and the one after starts again at the
// front.
TEST_F(EntityQueryTest, RefreshAgesFiveHundredTwelveEntitiesPerCall) {
    std::vector<Entity*> entities;
    for (int i = 0; i < 600; ++i) entities.push_back(At({0, 0, 0}));
    Tick();  // the flush ages entities 0..511 and moves the cursor on
    // Entries are stored after the Tick, so its ageing slice cannot affect them. Each has id 4 and
    // time 0.
    for (Entity* e : entities) querycache::Store(e->GetQueryCache(), 4, 0, true);
    // This call covers only 512 to 599. Their entries lag by two and are cleared to id -1, while
    // the first 512 are not looked at.
    manager().RefreshQueryCache(2);
    EXPECT_EQ(entities[0]->GetQueryCache()[0].id, 4);
    EXPECT_EQ(entities[511]->GetQueryCache()[0].id, 4);
    EXPECT_EQ(entities[512]->GetQueryCache()[0].id, -1);
    EXPECT_EQ(entities[599]->GetQueryCache()[0].id, -1);
    manager().RefreshQueryCache(1);  // back to the start; a lag of one minute keeps the slot
    EXPECT_EQ(entities[0]->GetQueryCache()[0].id, 4);
    // Two calls are needed: the first covers the tail of the list again, and only the second
    // returns to entity 0, whose entry now lags by two.
    manager().RefreshQueryCache(2);
    manager().RefreshQueryCache(2);
    EXPECT_EQ(entities[0]->GetQueryCache()[0].id, -1);
}

// The sleeping entity was created first, so a plain scan in list order would return it. The awake
// one must win, and pending entities must be found as well.
TEST_F(EntityQueryTest, TagScansPreferAwakeEntities) {
    Entity* asleep = At({500, 0, 500});  // far from the focus: sleeps after the flush
    Entity* awake = At({1, 0, 1});
    asleep->AddTag(5);
    awake->AddTag(5);
    Tick();
    ASSERT_TRUE(asleep->IsSleeping());
    EXPECT_EQ(manager().FindFirstEntityWithTag(5), awake);
    Entity* pending = manager().CreateEntity();
    pending->AddTag(6);
    EXPECT_EQ(manager().FindFirstEntityWithTag(6), pending);
    EXPECT_EQ(manager().FindFirstEntityWithTag(7), nullptr);

    // No Tick follows, so one component belongs to a sleeping entity and the other to a pending
    // one. Hiding and showing must reach both.
    auto* animAsleep = manager().AddComponent<AnimStateComponent>(asleep);
    auto* animPending = manager().AddComponent<AnimStateComponent>(pending);
    pending->AddTag(5);
    manager().HideAnimOnEntitiesWithTag(5, 0x77);  // awake has no AnimState: skipped
    EXPECT_EQ(animAsleep->GetHiddenLayers(), std::vector<uint32_t>{0x77});
    EXPECT_EQ(animPending->GetHiddenLayers(), std::vector<uint32_t>{0x77});
    manager().ShowAnimOnEntitiesWithTag(5, 0x77);
    EXPECT_TRUE(animAsleep->GetHiddenLayers().empty());
    EXPECT_TRUE(animPending->GetHiddenLayers().empty());
}

// A body counts when its centre is within the search radius plus its own radius, here 8 + 2 = 10.
// The body at 12 is out, and the entity without a physics component is not considered.
TEST_F(EntityQueryTest, PhysicsFinderAddsTheBodyRadius) {
    Entity* near = At({3, 0, 0});
    Entity* edge = At({10, 0, 0});
    Entity* beyond = At({12, 0, 0});
    Entity* plain = At({1, 0, 0});
    for (Entity* e : {near, edge, beyond}) manager().AddComponent<PhysicsComponent>(e)->mRadius = 2.0f;
    Tick();
    std::vector<PhysicsComponent*> found;
    manager().FindPhysicsComponents({0, 0, 0}, 8, 16, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->GetEntity(), near);
    EXPECT_EQ(found[1]->GetEntity(), edge);  // (2 + 8)² = 10²
    // There is no Tick after the retirement, so the finder itself has to skip entities that are
    // marked but not yet destroyed.
    near->Retire();
    found.clear();
    manager().FindPhysicsComponents({0, 0, 0}, 8, 16, found);
    EXPECT_EQ(found.size(), 1u);
    (void)plain;
}

// Moving the platform shifts its riders at once, with or without a physics component, and each
// keeps its offset: 1 becomes 41 and 2 becomes 42.
TEST_F(EntityQueryTest, RidersOfAMovingPlatformAreCarried) {
    Entity* platform = At({0, 0, 0});
    Entity* walker = At({1, 0, 0});
    Entity* body = At({2, 0, 0});
    manager().AddComponent<PhysicsComponent>(body);
    Tick();
    walker->SetPlatform(platform);
    body->SetPlatform(platform);
    platform->GetComponent<TransformComponent>()->SetPosition({40, 0, 0});
    EXPECT_EQ(walker->GetWorldPosition(), Vector3(41, 0, 0));
    EXPECT_EQ(body->GetWorldPosition(), Vector3(42, 0, 0));
    // Finds the platform and both riders without a Tick in between, at distances 0, 1 and 2.
    EXPECT_EQ(Find({40, 0, 0}, 3).size(), 3u);  // every rider moved in the grid too
}

// --- Light ---

class LightQueryTest : public EntityQueryTest {
protected:
    // The defaults describe a white light of intensity 1, whose contribution is 1 inside the
    // cut-off. The lowest byte of the colour is red, so 0x0000FF is pure red.
    LightComponent* Light(const Vector3& at, float cutoff, uint32_t colour = 0xFFFFFF, float intensity = 1.0f,
                          float radius = 1.0f, float falloff = 1.0f) {
        Entity* e = At(at);
        e->SetCanSleep(false);  // lights far from the focus stay awake
        auto* light = manager().AddComponent<LightComponent>(e);
        light->mCutoffDistance = cutoff;
        light->mColour = PackedColour::FromUInt32(colour);
        light->mIntensity = intensity;
        light->mRadius = radius;
        light->mFalloff = falloff;
        return light;
    }
    // The default threshold is far above any sum in these tests, so the sampling does not stop
    // early and adds up every light in reach.
    float ValueAt(const Vector3& p, float threshold = 1e9f) {
        float total = 0.0f;
        manager().GetLightValue(p, total, threshold);
        return total;
    }
};

// The colour is weighted by the usual luminance factors: 0.2126 for red, 0.7152 for green and
// 0.0722 for blue. One light of each colour, 100 units apart, lets each factor be read alone.
TEST_F(LightQueryTest, ContributionFollowsTheFalloffFormula) {
    Light({0, 0, 0}, 10, 0x0000FF);                      // pure red, intensity 1: full value inside the cut-off
    Light({100, 0, 0}, 10, 0x00FF00, 0.5f, 2.0f, 3.0f);  // green, the falloff curve
    Light({-100, 0, 0}, 10, 0xFF0000);                   // blue
    Tick();
    manager().UpdateMaxLightRadius();
    EXPECT_EQ(cEntityManager::GetMaxLightRadius(), 10.0f);

    EXPECT_NEAR(ValueAt({0, 0, 0}), 0.2126f, 1e-6f);
    EXPECT_NEAR(ValueAt({6, 50, 8}), 0.2126f, 1e-6f);  // height is ignored; d = 10 is still inside
    // The horizontal distance is about 10.008, just past the cut-off, and the contribution drops
    // to exactly 0 there.
    EXPECT_EQ(ValueAt({6, 0, 8.01f}), 0.0f);
    EXPECT_NEAR(ValueAt({-100, 0, 3}), 0.0722f, 1e-6f);

    // d = 4: exp((4 / 2)^(-3 / ln 0.5) * ln 0.5)
    const double ln = std::log(0.5);
    // 2.0 is the distance 4 over the light's radius 2, 3.0 is its falloff, and the intensity 0.5
    // enters through its logarithm.
    const double expected = std::exp(std::pow(2.0, -3.0 / ln) * ln) * 0.7152;
    EXPECT_NEAR(ValueAt({104, 0, 0}), expected, 1e-5);
    EXPECT_NEAR(ValueAt({100, 0, 0}), 0.7152f, 1e-6f);  // right under it: full value
}

// The reach of a query is capped even when a light's own cut-off is larger. The light at 160 has a
// cut-off of 200, yet a point 170 units away gets nothing from it.
TEST_F(LightQueryTest, QueriesReachAtMost153Point6AndStopAtTheThreshold) {
    LightComponent* far = Light({160, 0, 0}, 200);
    Light({0, 0, 0}, 5);
    Light({1, 0, 0}, 5);
    Tick();
    manager().UpdateMaxLightRadius();
    EXPECT_EQ(cEntityManager::GetMaxLightRadius(), 200.0f);
    EXPECT_EQ(ValueAt({-10, 0, 0}, 100), 0.0f);         // in the far light's cut-off, beyond the query
    // The far light is 158 units away here, again beyond the cap, so the two near lights add 1
    // each.
    EXPECT_NEAR(ValueAt({2, 0, 0}, 100), 2.0f, 1e-5f);  // both near lights
    EXPECT_NEAR(ValueAt({2, 0, 0}, 0), 1.0f, 1e-5f);    // a threshold of 0 stops after the first

    // Disabled lights do not count towards the maximum, which falls back to the 5 of the near
    // lights.
    far->mEnabled = false;
    manager().UpdateMaxLightRadius();
    EXPECT_EQ(cEntityManager::GetMaxLightRadius(), 5.0f);
}

// Each light's offset is divided by its horizontal distance and weighted by its value, and the sum
// is divided by the total value. A light directly at the point adds to that total but has no
// direction, so it only shortens the result.
TEST_F(LightQueryTest, DirectionPointsTowardsTheLights) {
    Light({4, 2, 0}, 10);
    Light({0, 0, 0}, 10, 0x0000FF);  // right under the point: value but no direction
    Tick();
    manager().UpdateMaxLightRadius();
    // Starts from a value no result would have, so that a component left unwritten would be
    // noticed.
    Vector3 direction(9, 9, 9);
    const float z = manager().GetLightDirection({0, 0, 0}, direction);
    const float sum = 1.0f + 0.2126f;
    EXPECT_NEAR(direction.x, 1.0f / sum, 1e-5f);  // (4, 2, 0) / 4, weighted 1
    EXPECT_NEAR(direction.y, 0.5f / sum, 1e-5f);
    EXPECT_EQ(z, direction.z);

    direction = Vector3(9, 9, 9);
    // Without any light the total is 0. The direction must then be set to zero rather than divided
    // by that total or left at its old value.
    EXPECT_EQ(manager().GetLightDirection({50, 0, 50}, direction), 0.0f);  // no light there
    EXPECT_EQ(direction, Vector3::Zero);
}

}  // namespace
