/*
 * Follows archives through the manager from load to deletion: reference counts, the tables that
 * names are looked up in, and the delay before a released file is freed. The last release takes a
 * file out of the tables at once, but its object stays readable until the second frame end after
 * that. Frame ends come from the renderer, which the manager is built on, so the tests advance
 * them by hand. The last test runs them on a second thread.
 */
#include "animlib/animmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/anim_fixture.h"
#include "renderlib/renderer.h"

namespace {

using animtest::Anim;

// The manager is built with the renderer's address, so it is declared after it and destroyed
// before it.
class AnimManagerTest : public animtest::AnimArchiveTest {
protected:
    const Animation* Find(const char* bank, const char* name, int facing) {
        return anims.FindAnimation(HashedString(bank), HashedString(name), facing);
    }
    // The frame loop's end of frame.
    void EndFrame() { renderer.EndFrame(); }

    Renderer renderer;
    AnimManager anims{&renderer};
};

TEST_F(AnimManagerTest, AReleasedArchiveLeavesTheTablesAtOnceAndIsDeletedAtTheSecondFrameEnd) {
    WriteArchive("anim/hero.zip", {Anim("hero", "idle", 0xFF)}, "hero");
    ResourceHandle h = anims.Load("anim/hero.zip", true, false);
    ASSERT_NE(h, INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("ANIM Resource anim/hero.zip loaded in"));
    EXPECT_EQ(anims.Load("anim/hero.zip", true, false), h);  // count 3
    // Taken while the archive is in use, and compared later to show that the same object stays
    // behind the handle after the last release.
    const AnimationFile* file = anims.GetResource(h);
    EXPECT_EQ(Find("hero", "idle", 3), &file->GetAnimations()[0]);

    // The count stands one above the number of users: two loads make 3, and the drop from 2 to 1
    // is the last user's.
    anims.Release(h);  // count 2: still in use
    EXPECT_EQ(anims.FindBuild(HashedString("hero")), file->GetBuild());
    EXPECT_EQ(anims.GetUnloadGeneration(), 0u);

    anims.Release(h);  // the last user
    // The generation moves at the release, not at the deletion two frames later. Whoever compares
    // it thus has notice while the old pointers can still be read.
    EXPECT_EQ(anims.GetUnloadGeneration(), 1u);
    EXPECT_EQ(Find("hero", "idle", 3), nullptr);
    EXPECT_EQ(anims.FindBuild(HashedString("hero")), nullptr);
    EXPECT_EQ(anims.FindHandle(HashStringNoCase("anim/hero.zip")), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(anims.GetResource(h), file);  // render jobs of this frame may still read it
    EndFrame();
    EXPECT_EQ(anims.GetResource(h), file);
    EndFrame();
    EXPECT_EQ(anims.GetResource(h), nullptr);

    // The handle comes back for the next archive.
    WriteArchive("anim/other.zip", {Anim("other", "idle", 0xFF)});
    // A handle kept past its last release may therefore name a different archive later on.
    EXPECT_EQ(anims.Load("anim/other.zip", true, false), h);
    anims.Release(h);
}

TEST_F(AnimManagerTest, MasksOfTwoArchivesMergeAndUnloadOneByOne) {
    WriteArchive("low.zip", {Anim("hero", "idle", 0x0F)});
    WriteArchive("high.zip", {Anim("hero", "idle", 0xF0)});
    ResourceHandle low = anims.Load("low.zip", true, false), high = anims.Load("high.zip", true, true);
    for (int facing = 0; facing < 8; ++facing) EXPECT_NE(Find("hero", "idle", facing), nullptr) << facing;
    anims.Release(low);
    for (int facing = 0; facing < 4; ++facing) EXPECT_EQ(Find("hero", "idle", facing), nullptr) << facing;
    for (int facing = 4; facing < 8; ++facing) EXPECT_NE(Find("hero", "idle", facing), nullptr) << facing;
    // This lookup stands for facing 0, which left with the low archive.
    EXPECT_EQ(Find("hero", "idle", kFacingNone), nullptr);
    EXPECT_EQ(Find("hero", "idle", 9), nullptr);
    anims.Release(high);
}

TEST_F(AnimManagerTest, ABuildReplacedByANewerArchiveComesBackWhenItIsReleased) {
    WriteArchive("base.zip", {}, "hat");
    WriteArchive("skin.zip", {}, "hat");
    ResourceHandle base = anims.Load("base.zip", true, false);
    ResourceHandle skin = anims.Load("skin.zip", true, false);
    EXPECT_TRUE(log.Contains("Tried to add build [hat] from file [skin.zip]"));
    EXPECT_EQ(anims.FindBuild(HashedString("hat")), anims.GetResource(skin)->GetBuild());
    anims.Release(skin);
    // Base was loaded before skin and is still in use, so its build takes the name again.
    EXPECT_EQ(anims.FindBuild(HashedString("hat")), anims.GetResource(base)->GetBuild());
    anims.Release(base);
}

TEST_F(AnimManagerTest, FailedLoadsAndBadBuildsRegisterNothing) {
    WriteMembers("damaged.zip",
                 animarchive::ArchiveMembers(animarchive::SampleArchive(), animarchive::Corruption::kNaNFrameRate));
    EXPECT_EQ(anims.Load("damaged.zip", true, false), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("Error loading ANIM resource damaged.zip. Is the filename case correct?"));
    EXPECT_EQ(anims.Load("missing.zip", true, false), INVALID_RESOURCE_HANDLE);
    // Neither failed load may leave as much as an empty bank behind.
    EXPECT_TRUE(anims.GetCatalogue().GetBanks().empty());

    WriteMembers("nameless.zip",
                 animarchive::ArchiveMembers(animarchive::SampleArchive(), animarchive::Corruption::kBuildBadMagic));
    ResourceHandle h = anims.Load("nameless.zip", true, false);
    // The archive still loads for the sake of its animation, so it has a valid handle that must be
    // released, though it adds no build.
    ASSERT_NE(h, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(anims.GetCatalogue().GetBuildCount(), 0u);
    EXPECT_EQ(anims.FindBuild(HashedString("")), nullptr);
    anims.Release(h);
}

TEST_F(AnimManagerTest, AddNamedOfAKnownNameKeepsTheLoadedArchive) {
    WriteArchive("a.zip", {Anim("hero", "idle", 0xFF)});
    ResourceHandle h = anims.Load("a.zip", true, false);
    const AnimationFile* loaded = anims.GetResource(h);
    // AddNamed takes ownership of the file it is given, even when the name is taken, so the caller
    // must not use or delete it afterwards. The name matches "a.zip" without regard to case, and
    // the call counts as one more user.
    EXPECT_EQ(anims.AddNamed(new AnimationFile, "A.ZIP"), h);  // the offered file is deleted
    EXPECT_TRUE(log.Contains("Incremented ANIM resource refcount : A.ZIP is now 3"));
    EXPECT_EQ(anims.GetResource(h), loaded);
    EXPECT_EQ(anims.AddNamed(nullptr, "none.zip"), INVALID_RESOURCE_HANDLE);
    // One release for the load and one for AddNamed.
    anims.Release(h);
    anims.Release(h);
}

TEST_F(AnimManagerTest, ADoubleReleaseIsReportedOnceAndUnloadsOnce) {
    WriteArchive("a.zip", {Anim("hero", "idle", 0xFF)});
    ResourceHandle h = anims.Load("a.zip", true, false);
    anims.Release(h);
    // One frame end leaves the file waiting for deletion, so the second release meets a handle
    // that still has an object but no user. It must neither unload the file again nor raise the
    // generation.
    EndFrame();
    anims.Release(h);
    EXPECT_EQ(log.Count("ANIM resource handle 0 released with no user left; ignored"), 1u);
    EXPECT_EQ(anims.GetUnloadGeneration(), 1u);
    // More frame ends than the deletion needs, so a file queued twice would also be freed twice
    // here.
    EndFrame();
    EndFrame();
    EXPECT_EQ(anims.GetResource(h), nullptr);
}

// Archives released on one thread while another ends frames.
TEST_F(AnimManagerTest, ReleasesFromAnotherThreadWhileFramesEnd) {
    WriteArchive("a.zip", {Anim("hero", "idle", 0xFF)}, "a");
    WriteArchive("b.zip", {Anim("hero", "idle", 0x01)}, "b");
    std::atomic<bool> done{false};
    // Deletions happen on this thread while the other loads and releases, often with files of
    // earlier rounds still waiting to be freed.
    std::thread frames([&] {
        while (!done.load()) EndFrame();
    });
    for (int i = 0; i < 100; ++i) {
        ResourceHandle a = anims.Load("a.zip", true, false);
        ResourceHandle b = anims.Load("b.zip", true, false);
        // Odd rounds release a first and even rounds b first. Both archives offer facing 0 of the
        // same animation, so both orders of leaving are exercised.
        anims.Release(i % 2 ? a : b);
        anims.Release(i % 2 ? b : a);
    }
    // Must be set before the join, or the frame loop never ends.
    done = true;
    frames.join();
    // 100 rounds of two archives, each released by its only user, make 200 unloads. A smaller
    // number would mean a lost one.
    EXPECT_EQ(anims.GetUnloadGeneration(), 200u);
    EXPECT_EQ(anims.GetCatalogue().GetBuildCount(), 0u);
}

}  // namespace
