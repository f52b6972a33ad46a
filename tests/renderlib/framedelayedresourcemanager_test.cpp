// Frame-delayed release: what a last release keeps alive, for how many frame ends, and what the
// shutdown frees.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "renderlib/framedelayedresourcemanager.h"
#include "renderlib/renderer.h"
#include "support/test_support.h"

namespace {

// Atomic because the frame thread of the last test destroys Things while the main thread creates
// them.
std::atomic<int> gLive{0};

struct Thing {
    explicit Thing(std::string n) : name(std::move(n)) { ++gLive; }
    ~Thing() { --gLive; }
    std::string name;
};

// Opens the manager's protected slots and pending lists to the tests and counts the release hook.
class DelayedThings : public FrameDelayedResourceManager<Thing> {
public:
    explicit DelayedThings(Renderer* renderer) : FrameDelayedResourceManager<Thing>(renderer) {}
    const char* GetTypeName() const override { return "THING"; }
    // Includes the manager's own reference, so a resource with one user reads 2 and one waiting to
    // be freed reads 1.
    int RefCount(ResourceHandle h) const { return mResources[h].mRefCount; }
    std::vector<ResourceHandle> Pending(int list) const { return mPending[list]; }
    int releaseHooks = 0;

protected:
    // Both flags are ignored and no file is read, so any name loads.
    Thing* DoLoad(const char* name, bool, bool) override { return new Thing(name); }
    void OnRelease(Thing*) override { ++releaseHooks; }
};

class FrameDelayedTest : public testing::Test {
protected:
    ~FrameDelayedTest() override {
        // Runs in the destructor body, while renderer and things both still exist. Whatever a test
        // left pending is freed here, so the count below catches leaked Things in every test of
        // this fixture.
        things.ShutDown();
        EXPECT_EQ(gLive.load(), 0);
    }
    // Declared before things, which keeps a pointer to it: members are destroyed in reverse order,
    // so the renderer outlives the manager.
    Renderer renderer;
    DelayedThings things{&renderer};
};

TEST_F(FrameDelayedTest, ALastReleaseFreesAtTheSecondFrameEndAndForgetsTheNameAtOnce) {
    ResourceHandle h = things.Load("fx/bloom.qsh", true, false);
    EXPECT_EQ(things.Load("fx/bloom.qsh", true, false), h);
    // Two loads of the same name plus the manager's own reference.
    EXPECT_EQ(things.RefCount(h), 3);
    things.Release(h);
    EXPECT_EQ(things.FindHandle(HashStringNoCase("fx/bloom.qsh")), h);  // still one user

    things.Release(h);
    // Only the manager's reference is left. The name is already forgotten, but the object stays
    // reachable through its handle until the second frame end.
    EXPECT_EQ(things.RefCount(h), 1);
    EXPECT_EQ(things.FindHandle(HashStringNoCase("fx/bloom.qsh")), INVALID_RESOURCE_HANDLE);
    Thing* old = things.GetResource(h);
    ASSERT_NE(old, nullptr);

    // A load in between makes a second copy under another handle.
    ResourceHandle again = things.Load("fx/bloom.qsh", true, false);
    EXPECT_NE(again, h);
    // The old copy still waits in its pending list while the new one is in use.
    EXPECT_EQ(gLive.load(), 2);

    // The first frame end only switches lists; the one after it frees what was released before the
    // switch.
    renderer.EndFrame();
    EXPECT_EQ(things.GetResource(h), old);
    renderer.EndFrame();
    EXPECT_EQ(things.GetResource(h), nullptr);
    EXPECT_EQ(things.RefCount(h), 0);
    EXPECT_EQ(gLive.load(), 1);
    EXPECT_EQ(things.Add(new Thing("reuse")), h);  // the freed handle comes back first
    things.Release(h);
    things.Release(again);
}

TEST_F(FrameDelayedTest, ReleasesOfOneFrameGoToOneListAndARepeatIsQueuedOnce) {
    testsupport::LogCapture log;
    ResourceHandle a = things.Load("a", true, false), b = things.Load("b", true, false);
    things.Release(a);
    things.Release(a);  // already at the manager's own reference: reported, nothing else
    things.Release(b);
    // List 0 is the one being filled at the start, and it keeps the order of release.
    EXPECT_EQ(things.Pending(0), (std::vector<ResourceHandle>{a, b}));
    // One call each for a and b; the repeated release of a must not reach the hook.
    EXPECT_EQ(things.releaseHooks, 2);
    EXPECT_EQ(log.Count("THING resource handle 0 released with no user left; ignored"), 1u);
    things.Release(INVALID_RESOURCE_HANDLE);

    // From here on releases go to list 1, so c is freed one frame end later than a and b.
    renderer.EndFrame();
    ResourceHandle c = things.Load("c", true, false);
    things.Release(c);
    EXPECT_EQ(things.Pending(1), std::vector<ResourceHandle>{c});
    renderer.EndFrame();  // frees a and b
    EXPECT_EQ(gLive.load(), 1);
    renderer.EndFrame();  // frees c
    EXPECT_EQ(gLive.load(), 0);
}

TEST_F(FrameDelayedTest, ASecondReleaseAcrossAFrameEndIsReportedAndFreedOnce) {
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    ResourceHandle a = things.Load("a", true, false);
    things.Release(a);
    renderer.EndFrame();
    things.Release(a);  // would sit in both lists
    // The handle already waits in list 0. A second entry here would free the slot again one frame
    // end later.
    EXPECT_TRUE(things.Pending(1).empty());
    renderer.EndFrame();
    EXPECT_EQ(things.RefCount(a), 0);
    renderer.EndFrame();
    things.Release(a);  // free by now
    // One report for the release while a was pending, one for the release after it was freed.
    EXPECT_EQ(log.Count("released with no user left"), 2u);
    EXPECT_EQ(asserts.Count(), 0u);  // no second free of the slot
    EXPECT_EQ(things.Add(new Thing("one")), a);
    // With a on the free list twice, both calls to Add would have answered a.
    EXPECT_EQ(things.Add(new Thing("two")), a + 1);  // the handle was on the free list once
    things.Release(a);
    things.Release(a + 1);
}

TEST_F(FrameDelayedTest, ShutDownFlushesBothListsAndLeavesTheRenderer) {
    ResourceHandle a = things.Load("a", true, false), b = things.Load("b", true, false);
    things.Release(a);
    // Moves the filling on, so a waits in one list and b in the other when ShutDown comes.
    renderer.EndFrame();
    things.Release(b);
    EXPECT_EQ(gLive.load(), 2);
    things.ShutDown();
    EXPECT_TRUE(things.IsShutDown());
    EXPECT_EQ(gLive.load(), 0);
    renderer.EndFrame();  // no callback into the manager any more
}

TEST(FrameDelayedManager, DestroyedWithoutShutDownIsReportedAndStillFreesWhatIsPending) {
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    Renderer renderer;
    {
        DelayedThings things(&renderer);
        things.Release(things.Load("pending", true, false));
    }
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("mShutDown"));
    EXPECT_EQ(gLive.load(), 0);
    renderer.EndFrame();
}

// Seven names for 2000 rounds make loads keep meeting names whose earlier copy is still pending or
// just freed. The handle must resolve between Load and Release, because the caller's reference
// holds it whatever the frame thread frees.
TEST_F(FrameDelayedTest, ReleasesFromAnotherThreadWhileFramesEnd) {
    std::atomic<bool> done{false};
    std::thread frames([&] {
        while (!done.load()) renderer.EndFrame();
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "n" + std::to_string(i % 7);
        ResourceHandle h = things.Load(name.c_str(), true, false);
        EXPECT_NE(things.GetResource(h), nullptr);
        things.Release(h);
    }
    // The flag has to be set before the join, or the frame loop would never end. The fixture's
    // destructor then shuts down with no other thread running and checks that nothing is left
    // alive.
    done = true;
    frames.join();
}

}  // namespace
