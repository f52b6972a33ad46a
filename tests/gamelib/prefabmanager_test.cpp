/*
 * Loads, unloads, registers and removes prefabs against fake resource managers, and checks which
 * resources are held at each point. Loading a prefab sends its assets to the managers set in the
 * registry's Resources() and loads its dependencies, which the registry finds by name. The fakes
 * write to one shared journal, which shows the order across managers, while their reference counts
 * show what is still held. The registry owns the registered records, so a pointer to one is good
 * only until that name is unregistered or replaced.
 */
#include "gamelib/prefabmanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/flavour_scope.h"
#include "support/test_support.h"

namespace {

struct FakeResource {
    std::string name;
};

// A resource manager whose loads always succeed and are written to a shared journal.
class FakeManager : public ResourceManager<FakeResource> {
public:
    FakeManager(const char* tag, std::vector<std::string>& journal) : mTag(tag), mJournal(journal) {}
    ~FakeManager() override = default;

    // Users of the named resource; 0 when it is not loaded.
    int Users(const char* name) {
        ResourceHandle handle = FindHandle(HashStringNoCase(name));
        // The stored count is one above the number of users, so a resource loaded once is stored
        // as 2 and gives 1 here.
        return handle == INVALID_RESOURCE_HANDLE ? 0 : mResources[handle].mRefCount - 1;
    }
    ResourceHandle LoadAtlasBuild(const char* file, float param) {
        // Writes its own entry before the ordinary Load, so an atlas build that is not loaded yet
        // leaves two entries: "anim-build:x" and then "anim:x".
        mJournal.push_back(mTag + "-build:" + file);
        return Load(file, true, false);
    }
    // The option of each DoLoad call in order, which lets a test see how an asset kind was
    // translated for its manager.
    std::vector<bool> options;

protected:
    // Reached through the base class's Load. The new object is handed over to the base, which
    // keeps it under a handle.
    FakeResource* DoLoad(const char* name, bool option, bool report) override {
        mJournal.push_back(mTag + ":" + name);
        options.push_back(option);
        return new FakeResource{name};
    }

private:
    std::string mTag;
    std::vector<std::string>& mJournal;
};

class PrefabTest : public ::testing::Test {
protected:
    // Seven slots serve more kinds than seven: ANIM, DYNAMIC_ANIM and ATLAS_BUILD share the anim
    // slot, and ATLAS and DYNAMIC_ATLAS share the atlas slot.
    PrefabTest() {
        PrefabResources& resources = registry.Resources();
        resources.anim = &animAssets;
        resources.soundBank = &soundAssets;
        resources.texture = &textureAssets;
        resources.effect = &effectAssets;
        resources.font = &fontAssets;
        resources.textFile = &fileAssets;
        resources.atlas = &atlasAssets;
    }

    // Builds a prefab and gives it to the registry without loading it. Dependencies are kept as
    // names and looked up on load, so they may be registered later than the prefab that needs
    // them.
    Prefab* Register(const char* name, std::vector<std::pair<const char*, const char*>> assets,
                     std::vector<const char*> deps = {}) {
        std::unique_ptr<Prefab> prefab = registry.MakePrefab(name);
        for (auto& [type, file] : assets) prefab->AddAsset(type, file, 0.0f);
        for (const char* dep : deps) prefab->AddDependency(dep);
        // Taken before the move, since the unique_ptr is empty afterwards.
        Prefab* raw = prefab.get();
        registry.RegisterPrefab(std::move(prefab));
        return raw;
    }

    // The managers below keep a reference to this journal, so it has to be declared before them.
    std::vector<std::string> journal;
    FakeManager anim{"anim", journal}, sound{"sound", journal}, texture{"texture", journal}, effect{"effect", journal},
        font{"font", journal}, file{"file", journal}, atlas{"atlas", journal};
    // These wrappers refer to the managers above and are what the registry's slots point to, so
    // they stand between the two.
    PrefabAssetsOf<FakeManager> animAssets{anim}, soundAssets{sound}, textureAssets{texture}, effectAssets{effect},
        fontAssets{font}, fileAssets{file}, atlasAssets{atlas};
    testsupport::LogCapture log;
    // Declared last: destroyed first, while the managers above still exist.
    PrefabManager registry;
};

TEST_F(PrefabTest, TypeNamesAreMatchedWithoutCaseAndUnknownNamesAddNothing) {
    const struct {
        const char* name;
        uint32_t type;
    } cases[] = {
        {"ANIM", ASSET_ANIMATION},
        {"anim", ASSET_ANIMATION},
        {"Dynamic_Anim", ASSET_DYNAMIC_ANIMATION},
        {"ATLAS_BUILD", ASSET_ATLAS_ANIM_BUILD},
        {"SOUND", ASSET_SOUND},
        {"SOUNDPACKAGE", ASSET_SOUNDPACKAGE},
        {"IMAGE", ASSET_TEXTURE},
        {"FILE", ASSET_FILE},
        {"SHADER", ASSET_SHADER},
        {"FONT", ASSET_FONT},
        {"PKGREF", ASSET_PKGREF},
        {"ATLAS", ASSET_ATLAS},
        {"DYNAMIC_ATLAS", ASSET_DYNAMIC_ATLAS},
        {"ANIMS", 0},
        {"", 0},
    };
    // Made directly and not registered: the test owns this record, and the registry is only passed
    // to it.
    Prefab prefab("p", 1, "", &registry);
    size_t expected = 0;
    for (const auto& c : cases) {
        prefab.AddAsset(c.name, "f", 0.0f);
        // Type 0 marks a name that must be ignored, so the count stays where it was. "ANIMS" shows
        // that the whole name has to match, not just its beginning.
        if (c.type != 0) ++expected;
        ASSERT_EQ(prefab.GetAssets().size(), expected) << c.name;
        if (c.type != 0) {
            EXPECT_EQ(prefab.GetAssets().back().type, c.type) << c.name;
            EXPECT_EQ(prefab.GetAssets().back().handle, INVALID_RESOURCE_HANDLE);
        }
    }
}

TEST_F(PrefabTest, AssetsStayLoadedUntilTheLastUnload) {
    Prefab* tree = Register("tree", {{"ANIM", "anim/tree.zip"}, {"IMAGE", "images/tree.tex"}});
    EXPECT_TRUE(tree->Load());
    // Only the first load answers true. The second raises the load count to 2 without loading the
    // assets again, so each manager still sees one user.
    EXPECT_FALSE(tree->Load());
    EXPECT_EQ(anim.Users("anim/tree.zip"), 1);
    EXPECT_EQ(texture.Users("images/tree.tex"), 1);

    // The count falls from 2 to 1 here and the assets stay; the next unload reaches 0, releases
    // them and answers true.
    EXPECT_FALSE(tree->Unload(false));
    EXPECT_EQ(anim.Users("anim/tree.zip"), 1);
    EXPECT_TRUE(tree->Unload(false));
    EXPECT_EQ(anim.Users("anim/tree.zip"), 0);
    EXPECT_EQ(texture.Users("images/tree.tex"), 0);
    EXPECT_FALSE(tree->Unload(false));  // nothing left to drop
}

TEST_F(PrefabTest, EveryKindLoadsThroughItsManagerWithItsOption) {
    Prefab* all = Register("all", {{"ANIM", "a"},
                                   {"DYNAMIC_ANIM", "da"},
                                   {"SOUND", "s"},
                                   {"SOUNDPACKAGE", "sp"},
                                   {"IMAGE", "i"},
                                   {"FILE", "f"},
                                   {"FONT", "fo"},
                                   {"PKGREF", "pk"},
                                   {"ATLAS", "at"},
                                   {"DYNAMIC_ATLAS", "dat"}});
    // Register gives every asset the parameter 0.0f, so the shaders, whose parameter matters here,
    // are added by hand to a prefab that stays outside the registry.
    std::unique_ptr<Prefab> shaders = registry.MakePrefab("shaders");
    // The parameter becomes the manager's option: 0.5 gives false and 1.0 gives true.
    shaders->AddAsset("SHADER", "plain", 0.5f);
    shaders->AddAsset("SHADER", "flagged", 1.0f);
    all->Load();
    shaders->Load();
    // Assets load in the order they were added. "s" and "pk" are missing because SOUND and PKGREF
    // assets are not sent to a manager.
    EXPECT_EQ(journal, (std::vector<std::string>{"anim:a", "anim:da", "sound:sp", "texture:i", "file:f", "font:fo",
                                                 "atlas:at", "atlas:dat", "effect:plain", "effect:flagged"}));
    // The option separates the kinds that share a manager: false for ANIM, true for DYNAMIC_ANIM,
    // and likewise for the two atlas kinds below.
    EXPECT_EQ(anim.options, (std::vector<bool>{false, true}));
    EXPECT_EQ(atlas.options, (std::vector<bool>{false, true}));
    EXPECT_EQ(effect.options, (std::vector<bool>{false, true}));
    all->Unload(false);
    shaders->Unload(false);
    // Each name is asked of each manager; one that a manager never loaded also counts 0 users, so
    // a single expectation fits all.
    for (FakeManager* manager : {&anim, &sound, &texture, &effect, &font, &file, &atlas})
        for (const char* name : {"a", "da", "sp", "i", "f", "fo", "at", "dat", "plain", "flagged"})
            EXPECT_EQ(manager->Users(name), 0) << name;
}

// A dedicated server loads no atlas builds, sound banks, textures or ".fsb" files; their handles
// stay invalid and unloading releases nothing for them.
TEST_F(PrefabTest, TheServerSkipsWhatOnlyDrawingAndSoundUse) {
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    Prefab* all = Register("all", {{"ATLAS_BUILD", "anim/b.zip"},
                                   {"SOUNDPACKAGE", "sp"},
                                   {"IMAGE", "i"},
                                   {"FILE", "sound/bank.fsb"},
                                   {"FILE", "f.txt"},
                                   {"ANIM", "a"}});
    all->Load();
    EXPECT_EQ(journal, (std::vector<std::string>{"file:f.txt", "anim:a"}));
    const std::vector<PrefabAsset>& assets = all->GetAssets();
    // Skipped assets keep their place in the list, so indexes 0 to 3 are the build, the sound
    // package, the image and the ".fsb" file, and index 4 is the text file that loads.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(assets[i].handle, INVALID_RESOURCE_HANDLE) << assets[i].file;
    EXPECT_NE(assets[4].handle, INVALID_RESOURCE_HANDLE);
    all->Unload(false);
    EXPECT_EQ(file.Users("f.txt"), 0);
    EXPECT_EQ(anim.Users("a"), 0);
}

TEST_F(PrefabTest, AtlasBuildsLoadAfterTheOtherAssets) {
    // The build is listed first on purpose, so that the journal shows it being moved behind the
    // plain animation.
    Prefab* hat = Register("hat", {{"ATLAS_BUILD", "anim/hat_build.zip"}, {"ANIM", "anim/hat.zip"}});
    hat->Load();
    EXPECT_EQ(journal, (std::vector<std::string>{"anim:anim/hat.zip", "anim-build:anim/hat_build.zip",
                                                 "anim:anim/hat_build.zip"}));
}

TEST_F(PrefabTest, DependenciesLoadOnceAndStayWhileAnyUserHoldsThem) {
    Prefab* common = Register("common", {{"FILE", "common.txt"}});
    Prefab* a = Register("a", {}, {"common"});
    Prefab* b = Register("b", {}, {"common"});
    a->Load();
    // This repeated load only raises the count of "a" to 2 and does not reach "common", which gets
    // one load from "a" and one from "b".
    a->Load();
    b->Load();
    EXPECT_EQ(common->GetLoadCount(), 2);  // once per dependent prefab's first load
    EXPECT_EQ(file.Users("common.txt"), 1);
    a->Unload(true);  // a forced unload releases the dependency once
    EXPECT_EQ(common->GetLoadCount(), 1);
    EXPECT_EQ(file.Users("common.txt"), 1);
    b->Unload(false);
    EXPECT_EQ(common->GetLoadCount(), 0);
    EXPECT_EQ(file.Users("common.txt"), 0);
}

TEST_F(PrefabTest, AForcedUnloadReleasesEverythingOnce) {
    Register("dep", {{"FILE", "dep.txt"}});
    Prefab* p = Register("p", {{"ANIM", "p.zip"}}, {"dep"});
    // Three loads of "p" give "dep" a single load, so the one forced unload must bring both counts
    // to 0.
    for (int i = 0; i < 3; ++i) p->Load();
    EXPECT_TRUE(p->Unload(true));
    EXPECT_EQ(p->GetLoadCount(), 0);
    EXPECT_EQ(anim.Users("p.zip"), 0);
    EXPECT_EQ(registry.FindPrefab("dep")->GetLoadCount(), 0);
    EXPECT_EQ(file.Users("dep.txt"), 0);
}

TEST_F(PrefabTest, DestroyingALoadedRecordReleasesAllItsLoads) {
    Prefab* dep = Register("dep", {{"FILE", "dep.txt"}});
    {
        // A local record outside the registry, so the end of the block destroys it with a load
        // count of 2. It can still name "dep", which it finds through the registry.
        Prefab twice("twice", 1, "", &registry);
        twice.AddAsset("ANIM", "twice.zip", 0.0f);
        twice.AddDependency("dep");
        twice.Load();
        twice.Load();
        ASSERT_EQ(anim.Users("twice.zip"), 1);
    }
    EXPECT_EQ(anim.Users("twice.zip"), 0);
    EXPECT_EQ(dep->GetLoadCount(), 0);
    EXPECT_EQ(file.Users("dep.txt"), 0);
}

TEST_F(PrefabTest, KindsWithoutAManagerLoadAndReleaseNothing) {
    // Emptying the slot before any load also leaves ATLAS_BUILD without a manager, since builds go
    // through the same slot as ANIM. FILE has its own slot and still loads.
    registry.Resources().anim = nullptr;
    Prefab* p = Register("p", {{"ANIM", "p.zip"}, {"ATLAS_BUILD", "b.zip"}, {"FILE", "p.txt"}});
    p->Load();
    EXPECT_EQ(p->GetAssets()[0].handle, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(p->GetAssets()[1].handle, INVALID_RESOURCE_HANDLE);
    EXPECT_NE(p->GetAssets()[2].handle, INVALID_RESOURCE_HANDLE);
    p->Unload(false);
    EXPECT_EQ(journal, (std::vector<std::string>{"file:p.txt"}));
    EXPECT_EQ(file.Users("p.txt"), 0);
}

TEST_F(PrefabTest, UnknownNamesAreLoggedByTheRegistry) {
    // Adding an unknown dependency is accepted; the name is looked up on load and again on unload,
    // and each failed lookup logs its own line.
    Prefab* p = Register("p", {}, {"missing"});
    p->Load();
    p->Unload(false);
    registry.LoadPrefab("nothing");
    EXPECT_EQ(log.Count("Could not preload undefined prefab (missing)"), 1u);
    EXPECT_EQ(log.Count("Could not unload undefined prefab (missing)"), 1u);
    EXPECT_EQ(log.Count("Could not preload undefined prefab (nothing)"), 1u);
}

TEST_F(PrefabTest, TheRegistryIsSortedAndReplacesRecordsOfTheSameName) {
    // Registered out of alphabetical order, so that finding each name depends on the registry
    // keeping its records sorted.
    for (const char* name : {"zebra", "apple", "mango", "kiwi"}) Register(name, {});
    ASSERT_EQ(registry.GetPrefabCount(), 4u);
    // "ZEBRA" was not registered in that form: it finds "zebra" because lookup ignores case.
    for (const char* name : {"zebra", "apple", "mango", "kiwi", "ZEBRA"})
        EXPECT_NE(registry.FindPrefab(name), nullptr) << name;
    EXPECT_EQ(registry.FindPrefab("pear"), nullptr);

    Prefab* old = registry.FindPrefab("kiwi");
    old->AddAsset("FILE", "kiwi.txt", 0.0f);
    old->Load();
    // The new name differs only in case, so it takes the place of the old record. That record is
    // destroyed here and old must not be used afterwards.
    Prefab* replacement = Register("KIWI", {});
    EXPECT_EQ(registry.GetPrefabCount(), 4u);
    EXPECT_EQ(registry.FindPrefab("kiwi"), replacement);
    // Register loads nothing, so this 1 is the load count carried over from the replaced record.
    EXPECT_EQ(replacement->GetLoadCount(), 1);
    EXPECT_EQ(file.Users("kiwi.txt"), 0);  // the old record released its load
}

TEST_F(PrefabTest, UnregisteringUnloadsCompletelyAndKeepsGlobalPrefabs) {
    Prefab* tree = Register("tree", {{"ANIM", "tree.zip"}});
    Prefab* forest = Register("forest_global", {{"ANIM", "forest.zip"}});
    Register("rock", {{"ANIM", "rock.zip"}});
    tree->Load();
    tree->Load();
    forest->Load();
    // From here on tree points to a destroyed record, while forest is kept along with its load.
    registry.UnregisterAllPrefabs();
    EXPECT_EQ(registry.GetPrefabCount(), 1u);
    EXPECT_EQ(registry.FindPrefab("forest_global"), forest);
    EXPECT_EQ(anim.Users("tree.zip"), 0);
    EXPECT_EQ(anim.Users("forest.zip"), 1);

    // The exception for global prefabs holds only when everything is unregistered at once; one
    // asked for by name is removed and its load released.
    registry.UnregisterPrefab("forest_global");
    // An unknown name changes nothing.
    registry.UnregisterPrefab("never_registered");
    EXPECT_EQ(registry.GetPrefabCount(), 0u);
    EXPECT_EQ(anim.Users("forest.zip"), 0);
}

TEST_F(PrefabTest, UnloadAllIgnoresLoadCounts) {
    Prefab* a = Register("a", {{"ANIM", "a.zip"}});
    Prefab* b = Register("b", {{"ANIM", "b.zip"}});
    a->Load();
    a->Load();
    b->Load();
    // Drops the two loads of "a" and the one of "b" but keeps the records registered, so both
    // pointers can still be read below.
    registry.UnloadAllPrefabs();
    EXPECT_EQ(a->GetLoadCount(), 0);
    EXPECT_EQ(b->GetLoadCount(), 0);
    EXPECT_EQ(anim.Users("a.zip") + anim.Users("b.zip"), 0);
}

TEST_F(PrefabTest, UnregisterAllKeepsExactlyTheNamesEndingInGlobal) {
    // The ending must be "global" in lower case: "xglobal" needs no underscore and "global" itself
    // counts, but "Cave_GLOBAL" is removed even though name lookup ignores case.
    const struct {
        const char* name;
        bool kept;
    } cases[] = {
        {"global", true},       {"forest_global", true}, {"xglobal", true},          {"glob", false},
        {"lobal", false},       {"globalx", false},      {"my_global_thing", false}, {"global_forest", false},
        {"Cave_GLOBAL", false},
    };
    // Each prefab uses its own name as its file, so the users of that file tell whether this one
    // prefab kept its load.
    for (const auto& c : cases) Register(c.name, {{"FILE", c.name}})->Load();
    registry.UnregisterAllPrefabs();
    for (const auto& c : cases) {
        EXPECT_EQ(registry.FindPrefab(c.name) != nullptr, c.kept) << c.name;
        EXPECT_EQ(file.Users(c.name), c.kept ? 1 : 0) << c.name;
    }
}

TEST_F(PrefabTest, LoadCountsThroughTheRegistry) {
    // Each way out of the registry releases every load, however many there were.
    for (bool all : {false, true}) {
        // "thrice" is registered before its dependency exists, which works because the name is
        // looked up when the first load comes.
        Prefab* p = Register("thrice", {{"FILE", "thrice.txt"}}, {"dep"});
        Register("dep", {{"FILE", "dep.txt"}});
        for (int i = 0; i < 3; ++i) registry.LoadPrefab("thrice");
        ASSERT_EQ(p->GetLoadCount(), 3);
        if (all)
            registry.UnregisterAllPrefabs();
        else
            registry.UnregisterPrefab("thrice");
        EXPECT_EQ(file.Users("thrice.txt"), 0) << all;
        EXPECT_EQ(file.Users("dep.txt"), 0) << all;
        // Unregistering "thrice" alone leaves "dep" in the registry, so it is cleared before the
        // next round registers both again.
        registry.UnregisterAllPrefabs();
        ASSERT_EQ(registry.GetPrefabCount(), 0u);
    }

    Prefab* p = Register("p", {{"FILE", "p.txt"}});
    registry.UnloadPrefab("p");  // not loaded: nothing to drop
    EXPECT_EQ(p->GetLoadCount(), 0);
    registry.LoadPrefab("p");
    registry.UnloadAllPrefabs();
    EXPECT_EQ(file.Users("p.txt"), 0);
    // Unloading everything left the record registered with a count of 0, so this counts as a first
    // load again.
    registry.LoadPrefab("p");  // loads the assets again
    EXPECT_EQ(file.Users("p.txt"), 1);
    // Unlike RegisterPrefab, which replaces a record of the same name, this call refuses and
    // answers null; "P" and "p" are the same name to it.
    EXPECT_EQ(registry.RegisterNewPrefab("P"), nullptr);  // a registered name keeps its record
    EXPECT_EQ(registry.FindPrefab("p"), p);
    EXPECT_EQ(registry.GetPrefabCount(), 1u);
}

}  // namespace
