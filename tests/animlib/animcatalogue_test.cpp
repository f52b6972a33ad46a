/*
 * Checks which loaded archive answers a lookup when several offer the same animation or build.
 * Files are loaded first and then added to or removed from the catalogue by hand, so the order of
 * those calls is the thing under test. The newest file added wins, facing by facing for animations
 * and by name for builds. Removing it brings back an older one that is still added.
 */
#include "animlib/animcatalogue.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/anim_fixture.h"

namespace {

using animtest::Anim;

// The catalogue answers with pointers into the loaded files, so the files must outlive it. Members
// are destroyed in reverse order, which makes the catalogue go first.
class AnimCatalogueTest : public animtest::AnimArchiveTest {
protected:
    const AnimationFile& Load(const std::string& path) {
        // Held by pointer, so references returned earlier stay valid when the vector grows.
        files.push_back(std::make_unique<AnimationFile>());
        EXPECT_TRUE(files.back()->LoadFile(nullptr, nullptr, path.c_str(), false)) << path;
        return *files.back();
    }
    const Animation* Find(const char* bank, const char* name, int facing) {
        return catalogue.FindAnimation(HashedString(bank), HashedString(name), facing);
    }

    std::vector<std::unique_ptr<AnimationFile>> files;
    AnimCatalogue catalogue;
};

TEST_F(AnimCatalogueTest, MasksOfTwoArchivesMergeAndLeaveOneByOne) {
    const AnimationFile& low = Load(WriteArchive("low.zip", {Anim("hero", "idle", 0x0F)}));
    const AnimationFile& high = Load(WriteArchive("high.zip", {Anim("hero", "idle", 0xF0)}));
    // Mask 0x0F covers facings 0 to 3 and 0xF0 covers 4 to 7. The two do not overlap, so one entry
    // serves both files.
    catalogue.AddFile(low);
    catalogue.AddFile(high);
    for (int facing = 0; facing < 8; ++facing)
        EXPECT_EQ(Find("hero", "idle", facing), &(facing < 4 ? low : high).GetAnimations()[0]) << facing;

    catalogue.RemoveFile(low);
    for (int facing = 0; facing < 4; ++facing) EXPECT_EQ(Find("hero", "idle", facing), nullptr);
    EXPECT_EQ(Find("hero", "idle", 4), &high.GetAnimations()[0]);

    // The last facing gone, the entry goes; the bank stays, empty.
    catalogue.RemoveFile(high);
    ASSERT_EQ(catalogue.GetBanks().size(), 1u);
    EXPECT_TRUE(catalogue.GetBanks()[0].entries.empty());
    EXPECT_EQ(Find("hero", "idle", 4), nullptr);
    EXPECT_TRUE(log.Contains("Could not find anim [idle] in bank [FROMNUM]"));
}

TEST_F(AnimCatalogueTest, AnOverriddenFacingComesBackFromTheArchiveStillLoaded) {
    const AnimationFile& base = Load(WriteArchive("base.zip", {Anim("hero", "idle", 0xFF)}));
    const AnimationFile& skin = Load(WriteArchive("skin.zip", {Anim("hero", "idle", 0x01)}));
    const AnimationFile& third = Load(WriteArchive("third.zip", {Anim("hero", "idle", 0x01)}));
    // Facing 0 passes from base to skin to third, while facings 1 to 7 stay with base throughout.
    catalogue.AddFile(base);
    catalogue.AddFile(skin);
    catalogue.AddFile(third);
    EXPECT_EQ(Find("hero", "idle", 0), &third.GetAnimations()[0]);

    // Removing an archive whose facing was already taken over changes nothing.
    catalogue.RemoveFile(skin);
    EXPECT_EQ(Find("hero", "idle", 0), &third.GetAnimations()[0]);
    catalogue.RemoveFile(third);
    // The facing goes to base and not to skin, which was added later but has left. Falling back to
    // skin would hand out an animation of a removed file.
    EXPECT_EQ(Find("hero", "idle", 0), &base.GetAnimations()[0]);
    EXPECT_EQ(Find("hero", "idle", 1), &base.GetAnimations()[0]);
}

TEST_F(AnimCatalogueTest, FacingNoneIsFacingZeroAndOthersAreNothing) {
    const AnimationFile& file = Load(WriteArchive("a.zip", {Anim("hero", "idle", 0x01), Anim("hero", "run", 0)}));
    catalogue.AddFile(file);
    // Drops what loading and adding may have logged, so that the empty log checked below speaks
    // for the lookups alone.
    log.Clear();
    EXPECT_EQ(Find("hero", "idle", kFacingNone), &file.GetAnimations()[0]);
    EXPECT_EQ(Find("hero", "idle", 9), nullptr);
    EXPECT_EQ(Find("hero", "idle", -1), nullptr);
    EXPECT_EQ(Find("hero", "idle", 1), nullptr);
    // A mask of 0 serves no facing: it is never found.
    for (int facing = 0; facing <= kFacingNone; ++facing) EXPECT_EQ(Find("hero", "run", facing), nullptr);
    // A known animation without the wanted facing is an ordinary miss and stays quiet. An unknown
    // bank is reported.
    EXPECT_TRUE(log.Texts().empty());
    EXPECT_EQ(Find("nobank", "idle", 0), nullptr);
    // Bank names come from archives as hashes only.
    EXPECT_TRUE(log.Contains("Could not find anim bank [FROMNUM]"));
}

TEST_F(AnimCatalogueTest, ABuildReplacedByANewerArchiveIsRestoredWhenThatOneGoes) {
    const AnimationFile& first = Load(WriteArchive("first.zip", {}, "hat"));
    const AnimationFile& second = Load(WriteArchive("second.zip", {}, "hat"));
    catalogue.AddFile(first);
    catalogue.AddFile(second);
    EXPECT_TRUE(log.Contains(
        "Tried to add build [hat] from file [second.zip] but we've already added a build with that name!"));
    // Build names are matched without regard to case.
    EXPECT_EQ(catalogue.FindBuild(HashedString("HAT")), second.GetBuild());

    catalogue.RemoveFile(second);
    EXPECT_EQ(catalogue.FindBuild(HashedString("hat")), first.GetBuild());
    catalogue.AddFile(second);
    catalogue.RemoveFile(first);  // not the one in the table: it stays
    EXPECT_EQ(catalogue.FindBuild(HashedString("hat")), second.GetBuild());
    // No build is left to restore, since first went while second was in its place. The lookup must
    // not bring first back.
    catalogue.RemoveFile(second);
    EXPECT_EQ(catalogue.FindBuild(HashedString("hat")), nullptr);  // registered by the first add
    EXPECT_TRUE(log.Contains("Could not find anim build hat"));
    EXPECT_EQ(catalogue.GetBuildCount(), 0u);
}

}  // namespace
