// Prefab animation assets load and release their archives through the animation manager.
#include <gtest/gtest.h>

#include "animlib/animmanager.h"
#include "gamelib/prefabmanager.h"
#include "renderlib/renderer.h"
#include "support/anim_fixture.h"

namespace {

using animtest::Anim;

// Joins a prefab registry to a real AnimManager: PrefabAssetsOf wraps the manager, and the
// registry reaches it through the anim slot of its Resources().
class PrefabAnimTest : public animtest::AnimArchiveTest {
protected:
    void SetUp() override {
        AnimArchiveTest::SetUp();
        registry.Resources().anim = &animAssets;
    }
    void TearDown() override {
        // Unloads before the base fixture is torn down, so the archives are released while it is
        // still set up.
        registry.UnloadAllPrefabs();
        AnimArchiveTest::TearDown();
    }

    Renderer renderer;
    AnimManager anims{&renderer};
    PrefabAssetsOf<AnimManager> animAssets{anims};
    PrefabManager registry;
};

TEST_F(PrefabAnimTest, AnimAndDynamicAnimAssetsReachTheAnimationManager) {
    WriteArchive("anim/hero.zip", {Anim("hero", "idle", 0xFF)}, "hero");
    WriteArchive("anim/hat.zip", {}, "hat");
    std::unique_ptr<Prefab> prefab = registry.MakePrefab("hero");
    prefab->AddAsset("ANIM", "anim/hero.zip", 0.0f);
    prefab->AddAsset("DYNAMIC_ANIM", "anim/hat.zip", 0.0f);
    registry.RegisterPrefab(std::move(prefab));

    registry.LoadPrefab("hero");
    EXPECT_NE(anims.FindAnimation(HashedString("hero"), HashedString("idle"), 0), nullptr);
    EXPECT_NE(anims.FindBuild(HashedString("hat")), nullptr);
    // Finding the handle by the file's name here gives the later check its meaning: the same
    // lookup fails after the unload because the archive went, not because the name was wrong.
    const ResourceHandle hat = anims.FindHandle(HashStringNoCase("anim/hat.zip"));
    ASSERT_NE(hat, INVALID_RESOURCE_HANDLE);

    registry.UnloadPrefab("hero");
    EXPECT_EQ(anims.FindBuild(HashedString("hat")), nullptr);
    EXPECT_EQ(anims.FindHandle(HashStringNoCase("anim/hat.zip")), INVALID_RESOURCE_HANDLE);
    // Two archives were unloaded, hero.zip and hat.zip, and the generation stands at 2.
    EXPECT_EQ(anims.GetUnloadGeneration(), 2u);
}

}  // namespace
