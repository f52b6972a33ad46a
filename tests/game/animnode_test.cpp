// The animation node over loaded archives: what it looks up and when, its override records,
// exchanges and followers, its matrices and the render jobs it caches.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "animlib/animation.h"
#include "animlib/animmanager.h"
#include "game/render/animnode.h"
#include "game/render/animrenderjob.h"
#include "gamelib/framescratch.h"
#include "renderlib/renderer.h"
#include "support/anim_fixture.h"

namespace {

// Bank "sample" with "idle" (two frames) and "pose" (one frame of two "part0" elements and a
// "part1"), over the sample build of two symbols.
class AnimNodeTest : public animtest::AnimArchiveTest {
protected:
    // The archive is written to the test's data folder first and then loaded by the path the game
    // uses, because the nodes find their bank and build only through anims. The scratch arena is
    // made here because CacheRenderJob places its jobs in it.
    void SetUp() override {
        AnimArchiveTest::SetUp();
        animarchive::AnimationSpec idle = animtest::Anim("sample", "idle", 0xFF);
        idle.frames.resize(2);
        animarchive::AnimationSpec pose = animtest::Anim("sample", "pose", 0xFF);
        // matrix[4] is the element's shift along x. It comes back as out[3] in the symbol
        // transform test, so each element can be told apart by its tx.
        auto element = [](const char* symbol, float tx) {
            animarchive::ElementSpec e;
            e.symbol = HashStringNoCase(symbol);
            e.matrix[4] = tx;
            return e;
        };
        // Two elements share the symbol "part0", at x 1 and x 3, so a lookup by symbol shows by
        // its result which of the two it took.
        pose.frames[0].elements = {element("part0", 1.0f), element("part1", 2.0f), element("part0", 3.0f)};
        WriteArchive("anim/sample.zip", {idle, pose}, "sample", 2);
        handle = anims.Load("anim/sample.zip", true, false);
        ASSERT_NE(handle, INVALID_RESOURCE_HANDLE);
        CreateFrameScratchArena();
    }
    // The nodes point at anims and use what it loaded, so they are destroyed before the base class
    // takes its own set-up down.
    void TearDown() override {
        nodes.clear();
        AnimArchiveTest::TearDown();
    }
    // Each node has its own allocation, so a returned reference stays good while later calls make
    // the vector grow. Several tests hold four or more at once.
    AnimNode& Node(const char* anim = "idle", const char* build = "sample") {
        nodes.push_back(std::make_unique<AnimNode>(&anims));
        AnimNode& node = *nodes.back();
        node.SetBankAnimBuild(HashedString(anim), HashedString("sample"), HashedString(build), 0, 1, 0.0f);
        return node;
    }
    // The jobs point into the frame's scratch arena and are good only until its next reset. An
    // empty list means that the node made no job.
    std::vector<RenderJob*> Cache(AnimNode& node) {
        std::vector<RenderJob*> jobs;
        node.CacheRenderJob(Matrix4(), jobs);
        return jobs;
    }

    // The order of these members matters: anims keeps a pointer to renderer and the nodes keep one
    // to anims, and members are destroyed in reverse order.
    Renderer renderer;
    AnimManager anims{&renderer};
    ResourceHandle handle = INVALID_RESOURCE_HANDLE;
    std::vector<std::unique_ptr<AnimNode>> nodes;
};

// The dirty flag of the bounds tells whether a call counted as a change. Changing only the last
// argument from 0 to 0.5 leaves it clear, while changing the fourth from 0 to 3 sets it.
TEST_F(AnimNodeTest, LooksUpAgainOnlyWhenSomethingChanged) {
    AnimNode& node = Node();
    ASSERT_NE(node.GetAnimation(), nullptr);
    ASSERT_NE(node.GetBuild(), nullptr);
    // Clears the flag left by the first lookup, without which the check after the next call would
    // say nothing about that call.
    node.UpdateBounds(Matrix4());
    node.SetBankAnimBuild(HashedString("idle"), HashedString("sample"), HashedString("sample"), 0, 1, 0.5f);
    EXPECT_FALSE(node.IsBoundsDirty());
    node.SetBankAnimBuild(HashedString("idle"), HashedString("sample"), HashedString("sample"), 3, 1, 0.5f);
    EXPECT_TRUE(node.IsBoundsDirty());
    // An empty build name keeps the build.
    AnimBuild* build = node.GetBuild();
    node.SetBankAnimBuild(HashedString("idle"), HashedString("sample"), HashedString(), 3, 1, 0.5f);
    EXPECT_EQ(node.GetBuild(), build);
}

// World x scale 4 times node scale 2 gives 8, and y gives 1 * 3, turned over to -3. Facings 2, 5
// and 7 mirror x as well. Facing 8 leaves the node's scale out, so 4 and -1 remain.
TEST_F(AnimNodeTest, FacingMatrices) {
    AnimNode& node = Node();
    node.mScale = Vector2(2.0f, 3.0f);
    Matrix4 world;
    world[0] = 4.0f;
    struct Case {
        uint32_t facing;
        float x, y;
    };
    for (const Case& c : {Case{0, 8.0f, -3.0f}, Case{2, -8.0f, -3.0f}, Case{5, -8.0f, -3.0f}, Case{7, -8.0f, -3.0f},
                          Case{6, 8.0f, -3.0f}, Case{8, 4.0f, -1.0f}}) {
        node.mFacing = c.facing;
        const Matrix4 m = node.GetFacingScaleMatrix(world);
        EXPECT_FLOAT_EQ(m[0], c.x) << c.facing;
        EXPECT_FLOAT_EQ(m[5], c.y) << c.facing;
        // The flip matrix holds the mirroring alone, without world or node scale, so its x is -1
        // or 1.
        EXPECT_EQ(node.GetFacingFlipMatrix()[0], (c.facing == 2 || c.facing == 5 || c.facing == 7) ? -1.0f : 1.0f);
    }
}

// A record lives as long as at least one flag is set in it, and the setters that return a bool
// answer whether they changed something. The steps build on each other: most blocks must leave the
// list empty for the next one.
TEST_F(AnimNodeTest, OverrideRecordsComeAndGoWithTheirFlags) {
    AnimNode& node = Node();
    const uint32_t arm = HashedString("arm").GetHash();
    EXPECT_TRUE(node.HideSymbol(arm));
    EXPECT_FALSE(node.HideSymbol(arm));
    EXPECT_TRUE(node.SetSymbolBloom(arm));
    EXPECT_TRUE(node.mAnySymbolBloom);
    EXPECT_TRUE(node.ClearSymbolFlags(arm, SymbolOverride::kHidden));
    EXPECT_EQ(node.GetSymbolOverrides().Size(), 1u);  // bloom keeps it
    EXPECT_TRUE(node.ClearSymbolFlags(arm, SymbolOverride::kBloom));
    // mAnySymbolBloom sums up all records, so it has to fall back when the last bloom flag goes,
    // even if the record itself stays for another flag.
    EXPECT_FALSE(node.mAnySymbolBloom);
    EXPECT_TRUE(node.GetSymbolOverrides().Empty());
    EXPECT_FALSE(node.ClearSymbolFlags(arm, SymbolOverride::kHidden));

    // A hue back at 0 with the other colours at their defaults drops the colour flag and record.
    EXPECT_TRUE(node.SetSymbolHue(arm, 100));
    // Equality, not a bit test: it also shows that the hidden and bloom flags of the earlier
    // record did not come back with the new one.
    EXPECT_EQ(node.GetSymbolOverrides().Find(arm)->mFlags, SymbolOverride::kColour);
    EXPECT_TRUE(node.SetSymbolHue(arm, 0));
    EXPECT_TRUE(node.GetSymbolOverrides().Empty());

    EXPECT_TRUE(node.SetSymbolLightOverride(arm, 40));
    // The same value again is no change. 0 is the default, so going back to it from 40 is a change
    // that also removes the record.
    EXPECT_FALSE(node.SetSymbolLightOverride(arm, 40));
    EXPECT_TRUE(node.SetSymbolLightOverride(arm, 0));
    EXPECT_TRUE(node.GetSymbolOverrides().Empty());

    // Build overrides: an unknown build is kept as none; clearing all drops pure build records.
    node.OverrideSymbolBuild(arm, HashedString("nosuchbuild"), HashedString("part0"));
    // An override whose build is not loaded answers null and does not fall back to the node's own
    // build. A symbol without a record, such as "leg" here, does get the node's own.
    EXPECT_EQ(node.GetSymbolBuild(arm), nullptr);
    EXPECT_EQ(node.GetSymbolBuild(HashedString("leg").GetHash()), node.GetBuild());
    node.HideSymbol(HashedString("leg").GetHash());
    node.OverrideSymbolBuild(HashedString("leg").GetHash(), HashedString("sample"), HashedString("part0"));
    // Before this call "arm" has only a build and "leg" has a build and the hidden flag. "arm"
    // loses its record, "leg" keeps one with just kHidden, so two records become one.
    EXPECT_TRUE(node.ClearAllBuildOverrides());
    ASSERT_EQ(node.GetSymbolOverrides().Size(), 1u);
    EXPECT_EQ(node.GetSymbolOverrides().Entries()[0].second.mFlags, SymbolOverride::kHidden);
}

// The four names are two pairs, in the order they were set: 0 and 1 hold the first exchange, 2 and
// 3 the second. After a clear the first pair is filled again from the start, and the second reads
// as kUnsetExchange.
TEST_F(AnimNodeTest, ExchangesAndFollowers) {
    AnimNode& node = Node();
    HashedString names[4];
    EXPECT_FALSE(node.GetSymbolExchanges(names));
    node.SetSymbolExchange(HashedString("a"), HashedString("b"));
    node.SetSymbolExchange(HashedString("c"), HashedString("d"));
    EXPECT_TRUE(node.GetSymbolExchanges(names));
    EXPECT_EQ(names[0], HashedString("a"));
    node.ClearSymbolExchanges();
    node.SetSymbolExchange(HashedString("c"), HashedString("d"));
    node.GetSymbolExchanges(names);
    EXPECT_EQ(names[0], HashedString("c"));
    EXPECT_EQ(names[2].GetHash(), AnimNode::kUnsetExchange);

    AnimNode& follower = Node();
    node.AddSymbolFollower(&follower, HashedString("hand"), Vector3(1, 0, 0));
    // The same follower on the same symbol is not listed twice: the second call replaces the
    // offset.
    node.AddSymbolFollower(&follower, HashedString("hand"), Vector3(2, 0, 0));
    ASSERT_EQ(node.GetSymbolFollowers().size(), 1u);
    EXPECT_EQ(node.GetSymbolFollowers().begin()->second.at(0).mOffset, Vector3(2, 0, 0));
    // A node follows one symbol at a time. Moving it to "head" also drops the "hand" entry, whose
    // list is now empty, so the map still has one key.
    node.AddSymbolFollower(&follower, HashedString("head"), Vector3());
    ASSERT_EQ(node.GetSymbolFollowers().size(), 1u);
    EXPECT_EQ(node.GetSymbolFollowers().begin()->first, HashedString("head").GetHash());
    node.RemoveSymbolFollower(&follower);
    EXPECT_TRUE(node.GetSymbolFollowers().empty());
}

TEST_F(AnimNodeTest, LeadersAndFollowersForgetEachOtherWhenEitherGoes) {
    AnimNode& leader = Node();
    AnimNode& other = Node();
    {
        // Lives only in this block, so that its destructor runs while "other" still lists it. The
        // list must then drop the pointer, or it would dangle.
        AnimNode follower(&anims);
        leader.AddSymbolFollower(&follower, HashedString("hand"), Vector3());
        // Following another leader leaves the first.
        other.AddSymbolFollower(&follower, HashedString("hand"), Vector3());
        EXPECT_TRUE(leader.GetSymbolFollowers().empty());
        EXPECT_EQ(follower.GetLeader(), &other);
    }
    EXPECT_TRUE(other.GetSymbolFollowers().empty());
    AnimNode& follower = Node();
    {
        // The opposite case: the leader is destroyed first, and the follower must not keep a
        // pointer to it.
        AnimNode gone(&anims);
        gone.AddSymbolFollower(&follower, HashedString("hand"), Vector3());
    }
    EXPECT_EQ(follower.GetLeader(), nullptr);
}

// The frame lists "part0" at x 1 and at x 3, and the answer is 3: the later element in the frame
// is the one drawn first. The offset's z of 5 arrives in out[11].
TEST_F(AnimNodeTest, TheSymbolTransformIsThatOfTheElementDrawnFirst) {
    AnimNode& node = Node("pose");
    Matrix4 out;
    EXPECT_TRUE(node.GetSymbolTransform(HashedString("part0").GetHash(), Vector3(0, 0, 5), out));
    EXPECT_FLOAT_EQ(out[3], 3.0f);
    EXPECT_FLOAT_EQ(out[11], 5.0f);
    // A symbol that is not in the frame returns false, yet out is still written: it holds the
    // offset alone, here x 1, not the 3 of the call before.
    EXPECT_FALSE(node.GetSymbolTransform(HashedString("nothing").GetHash(), Vector3(1, 0, 0), out));
    EXPECT_FLOAT_EQ(out[3], 1.0f);
}

TEST_F(AnimNodeTest, JobsAreCachedOnlyForDrawableLeaders) {
    AnimNode& node = Node();
    ASSERT_EQ(Cache(node).size(), 1u);
    // An attached follower caches no job of its own, since its leader's job carries a snapshot of
    // it.
    node.mFollowFlags = AnimNode::kFollowAttach;
    EXPECT_TRUE(Cache(node).empty());
    EXPECT_TRUE(Cache(Node("idle", "nosuchbuild")).empty());
}

TEST_F(AnimNodeTest, AJobAndItsCopiesLiveInTheFramesScratchMemory) {
    FrameScratchArena& arena = *GetFrameScratchArena();
    arena.Reset();
    AnimNode& node = Node();
    AnimNode& follower = Node();
    // Hidden layers, overrides and a follower with an override of its own give each copied array
    // something to hold, so that its data pointer can be tested.
    node.mHiddenLayers = {1, 2, 3};
    node.HideSymbol(HashedString("part1").GetHash());
    node.SetSymbolBloom(HashedString("part0").GetHash());
    node.AddSymbolFollower(&follower, HashedString("part0"), Vector3());
    follower.HideSymbol(HashedString("part0").GetHash());
    // Made and never drawn or destroyed: the arena's reset is all it needs (the leak check at exit
    // would see any heap copy).
    std::vector<RenderJob*> jobs = Cache(node);
    ASSERT_EQ(jobs.size(), 1u);
    const AnimFigureCopy& copy = static_cast<AnimRenderJob*>(jobs[0])->mFigure;
    // Only the part handed out since the last reset counts, from the base up to the current
    // offset, not the arena's whole size.
    auto inArena = [&arena](const void* p) {
        const auto* byte = static_cast<const uint8_t*>(p);
        return byte >= arena.GetBase() && byte < arena.GetBase() + arena.GetOffset();
    };
    EXPECT_TRUE(inArena(jobs[0]));
    EXPECT_TRUE(inArena(copy.mHiddenLayers.data()));
    EXPECT_TRUE(inArena(copy.mSymbolOverrides.data()));
    ASSERT_EQ(copy.mFollowers.size(), 1u);
    EXPECT_TRUE(inArena(copy.mFollowers[0].snapshots.data()));
    EXPECT_TRUE(inArena(copy.mFollowers[0].snapshots[0].mSymbolOverrides.data()));

    // A full arena makes no job, whether the job itself or one of its copies does not fit.
    const uint32_t jobSize = (sizeof(AnimRenderJob) + 15) / 16 * 16;
    for (uint32_t room : {0u, jobSize}) {
        arena.Reset();
        ASSERT_NE(arena.Allocate(FrameScratchArena::kSize - room), nullptr);
        EXPECT_TRUE(Cache(node).empty()) << room;
    }
    arena.Reset();
}

TEST_F(AnimNodeTest, FollowerSnapshotsLeaveOutWhatIsNotDrawnAndCycles) {
    AnimNode& leader = Node();
    AnimNode& shown = Node();
    AnimNode& hidden = Node();
    AnimNode& noBuild = Node("idle", "nosuchbuild");
    AnimNode& underHidden = Node();
    // Serves only as a parent, so it needs no manager. "underHidden" is not hidden itself and must
    // be left out because of the node above it.
    AnimNode hiddenParent;
    hidden.mHidden = true;
    hiddenParent.mHidden = true;
    hiddenParent.AddChild(&underHidden, false);
    for (AnimNode* f : {&shown, &hidden, &noBuild, &underHidden})
        leader.AddSymbolFollower(f, HashedString("part0"), Vector3());
    // A cycle: the shown follower leads the leader.
    shown.AddSymbolFollower(&leader, HashedString("part1"), Vector3());
    // Facing 5 is one of the mirrored ones. Since the follower keeps its own facing under a leader
    // that may be mirrored too, its snapshot asks for a mirror only when the leader has none.
    shown.mFollowFlags = AnimNode::kFollowOwnFacing;
    shown.mFacing = 5;

    AnimRenderJob job(leader, Matrix4());
    ASSERT_TRUE(job.IsComplete());
    ASSERT_EQ(job.mFigure.mFollowers.size(), 1u);
    const auto& list = job.mFigure.mFollowers[0].snapshots;
    ASSERT_EQ(list.size(), 1u);
    // The leader also follows "shown", but its snapshot is not taken again below it. Without that
    // stop the copying would go round the cycle without end.
    EXPECT_TRUE(list[0].mFollowers.empty());
    EXPECT_EQ(list[0].mMirrorMode, AnimFollowerSnapshot::kMirrorWhenLeaderIsNot);
    EXPECT_FALSE(job.HasBloomFollower());
    shown.mBloomEffect = 3;
    // A job copies its figure when it is made, so a new one is needed to see the bloom effect set
    // just above.
    EXPECT_TRUE(AnimRenderJob(leader, Matrix4()).HasBloomFollower());
    // "underHidden" belongs to the fixture and outlives the local parent, so the link between them
    // is undone before the parent goes.
    hiddenParent.RemoveChild(&underHidden);
}

TEST_F(AnimNodeTest, OverrideBuildsAreFoundAgainAfterAnUnload) {
    AnimNode& node = Node();
    const uint32_t arm = HashedString("arm").GetHash();
    node.OverrideSymbolBuild(arm, HashedString("sample"), HashedString("part0"));
    ASSERT_NE(node.GetSymbolBuild(arm), nullptr);
    // Release alone is not relied on to unload the archive: two frame ends follow before the node
    // is expected to find nothing.
    anims.Release(handle);
    renderer.EndFrame();
    renderer.EndFrame();
    EXPECT_EQ(node.GetSymbolBuild(arm), nullptr);
    EXPECT_EQ(node.GetBuild(), nullptr);
    handle = anims.Load("anim/sample.zip", true, false);
    // A new load does not move the generation: the node looks again only when told of a change.
    node.SetBankAnimBuild(HashedString("idle"), HashedString("sample"), HashedString("other"), 0, 1, 0.0f);
    node.SetBankAnimBuild(HashedString("idle"), HashedString("sample"), HashedString("sample"), 0, 1, 0.0f);
    EXPECT_EQ(node.GetBuild(), anims.FindBuild(HashedString("sample")));
}

}  // namespace
