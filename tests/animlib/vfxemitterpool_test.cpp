// The pool of visual-effect emitters: slots taken lowest first, the two-step drain of released
// emitters, suspension, and placing and collecting the emitters' nodes.
#include "animlib/vfxemitterpool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mathlib/frustum.h"
#include "simlib/entity.h"
#include "simlib/scenegraphnode.h"

namespace {

// A drawn node whose bounds are the unit box around its place.
class DotNode : public SceneGraphNode {
public:
    bool IsOpaque() const override { return true; }
    // Elements 3, 7 and 11 of the matrix hold the translation. A node placed at x = 6 therefore
    // spans 5 to 7, which is what the view test in the pool is given.
    AABB GetBounds(const Matrix4& world, const Matrix4&) override {
        return AABB(Vector3(world[3] - 1, world[7] - 1, world[11] - 1),
                    Vector3(world[3] + 1, world[7] + 1, world[11] + 1));
    }
};

// An emitter with a settable number of live particles.
class TestEmitter : public PooledVFXEmitter {
public:
    // The counter belongs to the test and must outlive the emitter, whose destructor writes to it.
    explicit TestEmitter(int& deletions) : mDeletions(deletions) {}
    // Counting destructor calls lets the tests tell a slot that was freed from an emitter that was
    // really deleted.
    ~TestEmitter() override { ++mDeletions; }
    void Update(float dt) override {
        ++updates;
        lastDt = dt;
    }
    int GetLiveParticleCount() const override { return live; }
    // The emitter owns its node and hands out a bare pointer, so a collected node is valid only as
    // long as its emitter lives.
    SceneGraphNode* GetNode() const override { return node.get(); }

    int live = 0;
    int updates = 0;
    float lastDt = 0.0f;
    std::unique_ptr<DotNode> node = std::make_unique<DotNode>();

private:
    int& mDeletions;
};

class VFXEmitterPoolTest : public ::testing::Test {
protected:
    // The cast holds because this fixture's factory makes nothing but TestEmitter. A free slot
    // gives null, so callers check that the slot is in use before they dereference the result.
    TestEmitter* At(int index) { return static_cast<TestEmitter*>(pool.Get(index)); }

    // Declared before the pool so that it is destroyed after it: emitters deleted by the pool's
    // destructor still add to this counter.
    int deletions = 0;
    VFXEmitterPool pool{[this] { return std::make_unique<TestEmitter>(deletions); }};
};

TEST_F(VFXEmitterPoolTest, SlotsAreTakenLowestFirstUntilAllAreInUse) {
    for (int i = 0; i < VFXEmitterPool::kSlotCount; ++i) ASSERT_EQ(pool.Allocate(), i);
    EXPECT_EQ(pool.Allocate(), VFXEmitterPool::kNoSlot) << "the 513th";
    EXPECT_EQ(deletions, 0);
    // The higher slot is freed first. The allocations below still return 7 before 300, so the
    // choice goes by index and not by the order of freeing.
    pool.Destroy(300);
    pool.Destroy(7);
    EXPECT_EQ(deletions, 2);
    EXPECT_EQ(pool.Get(7), nullptr);
    EXPECT_EQ(pool.Allocate(), 7);
    EXPECT_EQ(pool.Allocate(), 300);
    EXPECT_EQ(pool.Allocate(), VFXEmitterPool::kNoSlot);
    EXPECT_EQ(pool.CountInUse(), VFXEmitterPool::kSlotCount);

    // Indices outside the slots address nothing.
    for (int index : {VFXEmitterPool::kNoSlot, VFXEmitterPool::kSlotCount, -5}) {
        EXPECT_EQ(pool.Get(index), nullptr);
        pool.Release(index);
        pool.SetSuspended(index, true);
        pool.Destroy(index);
    }
    pool.DestroyAll();
    EXPECT_EQ(pool.CountInUse(), 0);
    // All the slots were filled once and two were refilled, so 512 + 2 emitters were made. Two
    // went through Destroy and the remaining 512 through DestroyAll.
    EXPECT_EQ(deletions, VFXEmitterPool::kSlotCount + 2);
}

TEST_F(VFXEmitterPoolTest, AReleasedEmitterIsFreedOnTheSecondUpdateThatFindsItEmpty) {
    // The first update that finds a released emitter empty marks it, and a later one that finds it
    // empty frees it. With 4, 2, 0, 0 particles the third update marks and the fourth frees. With
    // 0, 5, 0 the first marks, the second keeps it for its particles, and the third frees.
    const struct {
        const char* what;
        bool released;
        std::vector<int> live;  // particles alive at each update
        int freedAt;            // 1-based update that frees the slot; 0 never
    } cases[] = {
        {"owned emitters stay, empty or not", false, {0, 0, 0, 3}, 0},
        {"empty at once", true, {0, 0}, 2},
        {"finishes its particles first", true, {4, 2, 0, 0}, 4},
        {"the drained mark survives particles in between", true, {0, 5, 0}, 3},
        {"particles keep it", true, {1, 1, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int slot = pool.Allocate();
        // Slot 0 each time, because DestroyAll at the end of the loop has emptied the pool for the
        // next case.
        ASSERT_EQ(slot, 0);
        if (c.released) pool.Release(slot);
        int freedAt = 0;
        for (size_t i = 0; i < c.live.size(); ++i) {
            At(slot)->live = c.live[i];
            pool.Update(0.25f);
            // Tested before At is used again, since a freed slot has no emitter to return.
            if (!pool.GetSlot(slot).mInUse) {
                freedAt = static_cast<int>(i) + 1;
                break;
            }
            EXPECT_EQ(At(slot)->updates, static_cast<int>(i) + 1);
            EXPECT_EQ(At(slot)->lastDt, 0.25f);
        }
        EXPECT_EQ(freedAt, c.freedAt);
        // The emitter pointer and the in-use flag change together: the slot lets go of its emitter
        // exactly in the cases that free it.
        EXPECT_EQ(pool.GetSlot(slot).mEmitter == nullptr, freedAt != 0);
        pool.DestroyAll();
    }
}

TEST_F(VFXEmitterPoolTest, ASuspendedReleasedEmitterWaitsForDestroyAll) {
    const int slot = pool.Allocate();
    pool.SetSuspended(slot, true);
    pool.Release(slot);
    for (int i = 0; i < 5; ++i) pool.Update(0.1f);
    ASSERT_TRUE(pool.GetSlot(slot).mInUse);
    // Release alone does not get rid of a suspended emitter. Draining happens during updates, and
    // a suspended slot is passed over by them.
    EXPECT_EQ(At(slot)->updates, 0) << "neither updated nor drained";

    // Suspension belongs to the slot: a new user finds it as the last one left it.
    pool.Destroy(slot);
    EXPECT_EQ(pool.Allocate(), slot);
    // Destroy does not clear the flag, so whoever allocates a slot and needs its emitter to run
    // must set the suspension state itself.
    EXPECT_TRUE(pool.GetSlot(slot).mSuspended);
    pool.Release(slot);
    pool.DestroyAll();
    EXPECT_FALSE(pool.GetSlot(slot).mInUse);
    // One emitter was deleted by Destroy and its successor by DestroyAll.
    EXPECT_EQ(deletions, 2);
}

// A transform with its own world matrix, deliberately not its parent's times its local one.
class FixedTransform : public TransformProvider {
public:
    FixedTransform(const Vector3& local, const Vector3& world) {
        mLocal.MakeTranslationXYZ(local.x, local.y, local.z);
        MoveTo(world);
    }
    // Moves the world matrix alone; the local one keeps the value given at construction.
    void MoveTo(const Vector3& world) { mWorld.MakeTranslationXYZ(world.x, world.y, world.z); }
    const Matrix4& GetLocalMatrix() const override { return mLocal; }
    const Matrix4& GetLocalInverseMatrix() const override { return mLocal; }
    const Matrix4& GetWorldMatrix() const override { return mWorld; }
    const Matrix4& GetWorldInverseMatrix() const override { return mWorld; }
    float GetBoundsExtent() const override { return 0.0f; }
    Vector3 GetLocalPosition() const override { return Vector3(mLocal[3], mLocal[7], mLocal[11]); }
    Vector3 GetWorldPosition() const override { return Vector3(mWorld[3], mWorld[7], mWorld[11]); }
    bool IsUISpace() const override { return false; }
    bool IsWorldSpace() const override { return true; }

private:
    Matrix4 mLocal;
    Matrix4 mWorld;
};

TEST_F(VFXEmitterPoolTest, NodesFollowTheirEntityAndOnlyVisibleOnesAreCollected) {
    Entity parent, child, loner;
    // The numbers show which matrix was used. The child must appear at the parent's world plus its
    // own local, (5, 0, 0) + (1, 2, 0) = (6, 2, 0). Its own world at 100, or the loner's local at
    // 30, would lie out of view and be missing from the list.
    FixedTransform parentTransform({0, 0, 0}, {5, 0, 0});
    FixedTransform childTransform({1, 2, 0}, {100, 100, 100});
    FixedTransform lonerTransform({30, 0, 0}, {-3, 0, 0});
    parent.SetTransformProvider(&parentTransform);
    child.SetTransformProvider(&childTransform);
    loner.SetTransformProvider(&lonerTransform);
    child.SetParent(&parent, false);

    // The emitters take slots 0 to 4 in this order, and the list below is expected in slot order.
    const int followed = pool.Allocate(), alone = pool.Allocate(), released = pool.Allocate();
    const int hidden = pool.Allocate(), far = pool.Allocate();
    At(followed)->SetEntity(&child);
    At(alone)->SetEntity(&loner);
    At(released)->SetEntity(&loner);
    At(hidden)->SetEntity(&loner);
    At(far)->SetEntity(&child);
    At(far)->node->mHidden = true;  // collected by nobody
    pool.SetSuspended(hidden, true);

    ViewData view;
    // Everything with x <= 10 is in view.
    view.mFrustum.mPlanes[Frustum::Right] = Plane{Vector3(1, 0, 0), -10.0f};
    std::vector<CollectedNode> list;
    pool.CacheForRender(view, list, 0);
    // Five emitters give three entries: the suspended one and the one whose node is hidden are
    // left out.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].mNode, At(followed)->GetNode());
    EXPECT_EQ(list[0].mPosition, Vector3(6, 2, 0)) << "the parent's world times the entity's local";
    EXPECT_EQ(list[1].mPosition, Vector3(-3, 0, 0)) << "an entity without a parent: its world";
    EXPECT_EQ(list[2].mNode, At(released)->GetNode());

    // A released emitter stays where it was; out of view it is not collected.
    pool.Release(released);
    // At x = 50 the emitter that still follows this entity leaves the view, while the released one
    // keeps its last place at -3 and stays in the list.
    lonerTransform.MoveTo({50, 0, 0});
    list.clear();
    pool.CacheForRender(view, list, 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].mNode, At(followed)->GetNode());
    EXPECT_EQ(list[1].mNode, At(released)->GetNode());
    EXPECT_EQ(list[1].mPosition, Vector3(-3, 0, 0));
    pool.DestroyAll();
}

// The frame drawn last may still run jobs of a freed emitter's node while the next tick frees it:
// once frames collect from the pool, freed emitters live until the next collection. Without frames
// (the dedicated server) they go at once.
TEST_F(VFXEmitterPoolTest, FreedEmittersOutliveTheFrameThatMayStillDrawThem) {
    const int destroyed = pool.Allocate(), drained = pool.Allocate();
    pool.Destroy(destroyed);
    EXPECT_EQ(deletions, 1) << "no frame has collected yet";

    const int again = pool.Allocate();
    std::vector<CollectedNode> list;
    // This first collection changes how the pool frees: from here on emitters are retired instead
    // of being deleted at once.
    pool.CacheForRender(ViewData{}, list, 0);
    // Both ways out are covered, a direct Destroy and a release drained by two updates.
    pool.Destroy(again);
    pool.Release(drained);
    pool.Update(0.1f);
    pool.Update(0.1f);
    // The slots are free again at once; it is only the emitters that wait, held apart from the
    // slots.
    EXPECT_EQ(pool.CountInUse(), 0);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(pool.CountRetired(), 2u);
    list.clear();
    pool.CacheForRender(ViewData{}, list, 0);
    // The next collection deletes the two retired emitters, which with the one deleted earlier
    // makes three.
    EXPECT_EQ(deletions, 3);
    EXPECT_EQ(pool.CountRetired(), 0u);
}

TEST(VFXEmitterPool, ASlotWhoseEmitterCouldNotBeMadeIsSkipped) {
    VFXEmitterPool pool([]() -> std::unique_ptr<PooledVFXEmitter> { return nullptr; });
    const int slot = pool.Allocate();
    EXPECT_EQ(slot, 0);
    // A slot can be in use without an emitter, so a null from Get does not mean that the slot is
    // free.
    EXPECT_TRUE(pool.GetSlot(slot).mInUse);
    EXPECT_EQ(pool.Get(slot), nullptr);
    // With no emitter there is nothing to drain, so the release and both updates leave the slot
    // taken, and collecting must step over it.
    pool.Release(slot);
    pool.Update(0.1f);
    pool.Update(0.1f);
    std::vector<CollectedNode> list;
    pool.CacheForRender(ViewData{}, list, 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(pool.Allocate(), 1) << "the slot stays taken until destroyed";
    pool.DestroyAll();
    EXPECT_EQ(pool.CountInUse(), 0);
}

TEST(VFXEmitterPool, WithoutAFactoryEverySlotHoldsTheNeutralEmitter) {
    VFXEmitterPool pool;
    const int slot = pool.Allocate();
    ASSERT_NE(pool.Get(slot), nullptr);
    // The neutral emitter has no node, so code that collects or places nodes has to accept null
    // here as well.
    EXPECT_EQ(pool.Get(slot)->GetNode(), nullptr);
    pool.Release(slot);
    pool.Update(0.1f);
    pool.Update(0.1f);
    EXPECT_EQ(pool.CountInUse(), 0) << "no particles: drained in two updates";
}

}  // namespace
