/*
 * Exercises the reference-counted resource manager through a small subclass that makes named
 * objects instead of reading files. Load and AddNamed share one object per name, compared without
 * case, and return a handle; AddRef and Release move its count, and the last release deletes the
 * object and puts the handle on a free list. A global count of living objects shows whether
 * anything leaked or went too early. Log and assertion captures cover the reports on loading, bad
 * handles and orphans.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "systemlib/timer.h"
#include "util/resourcemanager.h"

namespace {

// Atomic because the threads of the last test create and delete objects at the same time.
std::atomic<int> gLiveThings{0};

struct Thing {
    explicit Thing(std::string n) : name(std::move(n)) { ++gLiveThings; }
    ~Thing() { --gLiveThings; }
    std::string name;
};

// Loads any name except those starting with "missing"; counts its hooks.
class ThingManager : public ResourceManager<Thing> {
public:
    explicit ThingManager(const char* managerName = "") { SetManagerName(managerName); }
    const char* GetTypeName() const override { return "THING"; }

    // Indexes without a range check, so it may be called just with handles the manager has given
    // out.
    int RefCount(ResourceHandle h) const { return mResources[h].mRefCount; }
    std::vector<ResourceHandle> FreeList() const { return mFreeList; }

    int loads = 0, adds = 0, releases = 0;

protected:
    Thing* DoLoad(const char* name, bool option, bool report) override {
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // null result turns into an invalid handle in Load.
        if (std::string(name).rfind("missing", 0) == 0) return nullptr;
        return new Thing(name);
    }
    void OnLoad(Thing*) override { ++loads; }
    void OnAdd(Thing*) override { ++adds; }
    void OnRelease(Thing*) override { ++releases; }
};

class ResourceManagerTest : public testing::Test {
protected:
    // Runs after the test body, when its local manager is already destroyed, so objects deleted by
    // the manager's destructor count as gone too.
    void TearDown() override { EXPECT_EQ(gLiveThings.load(), 0); }
};

TEST_F(ResourceManagerTest, SharedLoadsCountFromTwoAndFreeAtTheLastRelease) {
    ThingManager m;
    ResourceHandle h = m.Load("anim/hero.zip", true, false);
    ASSERT_NE(h, INVALID_RESOURCE_HANDLE);
    // The count stands one above the number of holders. Two loads make 3, the first release gives
    // 2, and the second would give 1, which frees the resource and sets the count to 0.
    EXPECT_EQ(m.RefCount(h), 2);
    EXPECT_EQ(m.Load("ANIM/Hero.zip", true, false), h);  // names compare without case
    EXPECT_EQ(m.RefCount(h), 3);
    // The second Load found the name and did not load again.
    EXPECT_EQ(m.loads, 1);
    EXPECT_EQ(m.FindHandle(HashStringNoCase("anim/hero.zip")), h);
    EXPECT_EQ(m.FindResource(HashStringNoCase("anim/hero.zip"))->name, "anim/hero.zip");

    m.Release(h);
    EXPECT_NE(m.GetResource(h), nullptr);
    EXPECT_EQ(m.releases, 0);
    m.Release(h);
    EXPECT_EQ(m.RefCount(h), 0);
    EXPECT_EQ(m.releases, 1);
    EXPECT_EQ(m.GetResource(h), nullptr);
    EXPECT_EQ(m.FindHandle(HashStringNoCase("anim/hero.zip")), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(m.FindResource(HashStringNoCase("anim/hero.zip")), nullptr);
    EXPECT_EQ(m.FreeList(), std::vector<ResourceHandle>{h});
    EXPECT_EQ(gLiveThings.load(), 0);

    // A different name gets the old handle, so a handle kept after its last release would now
    // refer to another resource.
    EXPECT_EQ(m.Load("other", true, false), h);  // the freed handle comes back
    m.Release(h);
}

TEST_F(ResourceManagerTest, FreedHandlesAreReusedLastFreedFirst) {
    ThingManager m;
    ResourceHandle a = m.Load("a", true, false), b = m.Load("b", true, false), c = m.Load("c", true, false);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(c, 2u);
    m.AddRef(b);
    EXPECT_EQ(m.RefCount(b), 3);
    m.Release(a);
    m.Release(c);
    EXPECT_EQ(m.FreeList(), (std::vector<ResourceHandle>{0, 2}));
    // The free list is {0, 2} and is used from its end: "d" gets 2, the unnamed one gets 0, and
    // "e" finds it empty and gets the new handle 3.
    EXPECT_EQ(m.Load("d", true, false), 2u);
    EXPECT_EQ(m.Add(new Thing("unnamed")), 0u);
    EXPECT_EQ(m.Load("e", true, false), 3u);
    EXPECT_EQ(m.adds, 1);
    // AddRef left b at 3, so handle 1 needs two releases and reaches the free list last.
    for (ResourceHandle h : {0u, 2u, 3u, 1u, 1u}) m.Release(h);
    EXPECT_EQ(m.FreeList(), (std::vector<ResourceHandle>{0, 2, 3, 1}));
}

TEST_F(ResourceManagerTest, LoadLogsItsTimingAndFailuresOnlyWhenAsked) {
    // Static, so that the lambda can use it without capturing.
    static int64_t now = 0;
    SetTimeStampSource([] { return now += 1500000; });  // every stamp 1.5 ms after the last
    testsupport::LogCapture log;
    ThingManager m;
    ResourceHandle h = m.Load("images/a.tex", true, false);
    // Puts the normal time source back before other code asks for a stamp.
    SetTimeStampSource(nullptr);

    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Start and end stamps follow each other directly, 1500000 ns apart, hence 1.50ms. One more
    // stamp taken between them would change the text.
    EXPECT_EQ(lines[0].text, "THING Resource images/a.tex loaded in 1.50ms");
    EXPECT_EQ(lines[0].level, LOG_LEVEL_INFO);
    EXPECT_EQ(lines[0].channels, static_cast<uint32_t>(LOG_CHANNEL_RESOURCE));

    log.Clear();
    // The last argument asks for silence about a failure, while the same load with true below logs
    // one error.
    EXPECT_EQ(m.Load("missing.tex", false, false), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(m.Load("missing.tex", true, false), INVALID_RESOURCE_HANDLE);
    lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Error loading THING resource missing.tex. Is the filename case correct?");
    EXPECT_EQ(lines[0].level, LOG_LEVEL_ERROR);
    EXPECT_EQ(lines[0].channels, static_cast<uint32_t>(LOG_CHANNEL_RESOURCE));
    m.Release(h);
}

TEST_F(ResourceManagerTest, AddNamedKeepsThePresentResource) {
    testsupport::LogCapture log;
    ThingManager m;
    ResourceHandle h = m.AddNamed(new Thing("first"), "font");
    EXPECT_EQ(m.adds, 1);
    EXPECT_EQ(m.AddNamed(new Thing("second"), "FONT"), h);
    EXPECT_TRUE(log.Contains("Incremented THING resource refcount : FONT is now 3"));
    EXPECT_EQ(gLiveThings.load(), 1);  // the offered one is deleted
    EXPECT_EQ(m.GetResource(h)->name, "first");
    // The offered object is the held one, so it must not be deleted like the rejected "second"
    // above; the count still goes up.
    EXPECT_EQ(m.AddNamed(m.GetResource(h), "font"), h);  // offering the held one keeps it
    EXPECT_EQ(m.GetResource(h)->name, "first");
    EXPECT_EQ(m.Load("font", true, false), h);
    // 2 from the first AddNamed, then one more for each of two further AddNamed calls and the
    // Load. Four releases bring it down to 1, where the resource is freed.
    EXPECT_EQ(m.RefCount(h), 5);

    EXPECT_EQ(m.AddNamed(nullptr, "nothing"), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(m.Add(nullptr), INVALID_RESOURCE_HANDLE);
    for (int i = 0; i < 4; ++i) m.Release(h);
    EXPECT_EQ(gLiveThings.load(), 0);
}

TEST_F(ResourceManagerTest, BadHandlesAreHarmless) {
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    ThingManager m;
    ResourceHandle h = m.Load("a", true, false);
    // The invalid handle is what a failed Load returns, so releasing it is ignored without an
    // assertion.
    m.Release(INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(asserts.Count(), 0u);
    // One resource is loaded, so handle 7 lies beyond the table.
    m.Release(h + 7);  // reported, nothing written
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("handle < mResources.size()"));
    m.AddRef(h + 7);
    EXPECT_EQ(m.GetResource(INVALID_RESOURCE_HANDLE), nullptr);
    EXPECT_EQ(m.GetResource(h + 7), nullptr);
    EXPECT_EQ(m.RefCount(h), 2);
    m.Release(h);
}

TEST_F(ResourceManagerTest, DestructionReportsAndDeletesOrphans) {
    testsupport::LogCapture log;
    {
        ThingManager m("Test");
        ResourceHandle a = m.Load("a.tex", true, false);
        m.Load("a.tex", true, false);
        m.Add(new Thing("unnamed"));
        m.Load("b.tex", true, false);
        // Loaded and released at once, so it must not show up among the orphans.
        m.Release(m.Load("gone.tex", true, false));
        // "a.tex" was loaded twice and stands at 3, so this release leaves the 2 reported below.
        m.Release(a);
        EXPECT_EQ(gLiveThings.load(), 3);
        // Drops the lines logged by loading, so the ones counted below come from the destructor.
        log.Clear();
    }
    EXPECT_EQ(gLiveThings.load(), 0);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "Test Manager - ORPHANED UNKNOWN RESOURCES:");
    EXPECT_EQ(lines[0].level, LOG_LEVEL_WARNING);
    EXPECT_EQ(lines[1].text, "a.tex - 2");  // the map is ordered by name hash
    EXPECT_EQ(lines[2].text, "b.tex - 2");
    // Confirms the hash order that the two lines above depend on, since the names alone would not
    // show it.
    EXPECT_TRUE(HashStringNoCase("a.tex") < HashStringNoCase("b.tex"));
    EXPECT_EQ(lines[3].text,
              "Orphaned unnamed resource. This resource must have used Add( resource ) to insert itself into the "
              "manager.");
    EXPECT_EQ(lines[3].level, LOG_LEVEL_ERROR);

    log.Clear();
    { ThingManager clean; }
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ResourceManagerTest, SharedBetweenThreads) {
    ThingManager m;
    const char* names[] = {"n0", "n1", "n2", "n3", "n4", "n5"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&m, &names, t] {
            for (int i = 0; i < 1500; ++i) {
                // The offset by t makes the threads begin on different names, so they meet on a
                // name at changing moments.
                const char* name = names[(i + t) % 6];
                ResourceHandle h = m.Load(name, true, false);
                Thing* found = m.FindResource(HashStringNoCase(name));
                EXPECT_NE(found, nullptr);
                EXPECT_EQ(m.FindHandle(HashStringNoCase(name)), h);
                EXPECT_EQ(m.GetResource(h)->name, name);
                // Released after the last use of the pointer: until then this thread's own
                // reference keeps the object alive, whatever the others release.
                m.Release(h);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // The manager still exists here, so it was the releases, not its destructor, that deleted the
    // objects.
    EXPECT_EQ(gLiveThings.load(), 0);
}

}  // namespace
