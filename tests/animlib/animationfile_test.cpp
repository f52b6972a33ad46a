/*
 * Loads generated animation archives from disk and checks what the loader makes of them:
 * animations, frames, elements and builds in several format versions, and its answer to damaged or
 * misplaced files. An archive is described by a spec, turned into zip members (optionally with one
 * corruption), written into the test's data folder and read back through AnimationFile::LoadFile.
 * The log and an assert counter then show whether the loader complained, and how often.
 */
#include "animlib/animationfile.h"

#include <gtest/gtest.h>

#include "support/file_layer_fixture.h"
#include "tools/animarchive/animarchive.h"

namespace {

using animarchive::ArchiveMembers;
using animarchive::Corruption;
using animarchive::SampleArchive;

// The loader gets the bare name while the archive is written under "data/", because LoadFile
// resolves paths inside the data folder. A failed write is reported but does not stop the load, so
// such a test shows both failures.
class AnimationFileTest : public testsupport::FileLayerTest {
protected:
    // Writes the archive into the data folder under name and loads it.
    bool Load(AnimationFile& file, const std::vector<animarchive::Member>& members, const std::string& name = "a.zip") {
        EXPECT_TRUE(animarchive::WriteZip(Sub("data/" + name), members));
        return file.LoadFile(nullptr, nullptr, name.c_str(), false);
    }
};

TEST_F(AnimationFileTest, VersionOneAnimationsServeEveryFacing) {
    AnimationFile file;
    ASSERT_TRUE(Load(file, ArchiveMembers(SampleArchive(1))));
    ASSERT_EQ(file.GetAnimations().size(), 1u);
    const Animation& idle = file.GetAnimations()[0];
    // A version 1 animation gets all eight facing bits, so a lookup by any of the facings 0 to 7
    // can match it.
    EXPECT_EQ(idle.facingMask, 0xFF);
    EXPECT_EQ(idle.name, "idle");
    EXPECT_EQ(idle.bank.GetHash(), HashStringNoCase("sample"));
    EXPECT_EQ(idle.owner, &file);
    EXPECT_EQ(idle.frameCount, 2u);
    // Two frames at 30 a second.
    EXPECT_FLOAT_EQ(idle.duration, 2.0f / 30.0f);
    EXPECT_EQ(file.GetPath(), "a.zip");
}

TEST_F(AnimationFileTest, RecordsAreReadInEveryAnimVersion) {
    for (uint32_t version : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(version);
        // The arguments are the animation version, the build version and the number of parts. Two
        // parts give each frame two elements, hence 4 elements over the 2 frames.
        animarchive::ArchiveSpec spec = SampleArchive(version, 5, 2);
        // Set for version 1 as well, where it must have no effect: the loaded mask is still 0xFF
        // there.
        spec.anim->animations[0].facingMask = 0x0F;
        AnimationFile file;
        ASSERT_TRUE(Load(file, ArchiveMembers(spec)));
        EXPECT_EQ(file.GetAnimationCount(), 1u);
        EXPECT_EQ(file.GetFrameTotal(), 2u);
        EXPECT_EQ(file.GetElementTotal(), 4u);
        const Animation& idle = file.GetAnimations()[0];
        EXPECT_EQ(idle.facingMask, version >= 2 ? 0x0F : 0xFF);
        // Frames and elements are consecutive runs of the shared arrays; version 3 and later
        // frames skip their counted values before the elements.
        ASSERT_EQ(idle.frames, file.GetFrames().data());
        const AnimFrame& second = idle.frames[1];
        // The first frame takes elements 0 and 1, so the second starts at 2. A reader that lost
        // its place in the first frame's record would miss this offset or the values below.
        EXPECT_EQ(second.elements, file.GetElements().data() + 2);
        ASSERT_EQ(second.elementCount, 2u);
        EXPECT_EQ(second.elements[1].symbol.GetHash(), HashStringNoCase("part1"));
        EXPECT_EQ(second.elements[1].layer.GetHash(), HashStringNoCase("body"));
        EXPECT_EQ(second.elements[1].buildFrame, 1u);
        EXPECT_EQ(UnpackHalf(second.elements[1].tx), 1.0f);
        EXPECT_EQ(UnpackHalf(second.elements[1].a), 1.0f);
        EXPECT_EQ(second.bounds.min.x, -1.0f);
        EXPECT_EQ(second.bounds.max.y, 5.0f);
    }
}

TEST_F(AnimationFileTest, BuildLayoutsByVersion) {
    struct Case {
        uint32_t version;
        bool rectangles;
        bool secondary;
    } cases[] = {{3, false, true}, {4, true, true}, {5, true, false}, {6, true, false}};
    // Three symbols of two frames make 6 frames. At 6 vertices each that is 36, and at 3 secondary
    // vertices each, where the version has them, 18.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        AnimationFile file;
        ASSERT_TRUE(Load(file, ArchiveMembers(SampleArchive(4, c.version, 3))));
        const AnimBuild* build = file.GetBuild();
        ASSERT_NE(build, nullptr);
        EXPECT_EQ(build->name, "sample");
        EXPECT_EQ(build->owner, &file);
        EXPECT_EQ(build->atlasNames, (std::vector<std::string>{"atlas-0.tex", "atlas-1.tex", "atlas-2.tex"}));
        EXPECT_EQ(build->symbolCount, 3u);
        EXPECT_EQ(build->frameTotal, 6u);
        EXPECT_EQ(build->vertexCount, 36u);
        ASSERT_EQ(build->vertexPositions.size(), 36u);
        EXPECT_EQ(build->vertexPositions[7].x, 2.0f);  // second frame of the first symbol: a quad of 2
        EXPECT_EQ(build->vertexPositions[7].y, -2.0f);
        EXPECT_EQ(build->secondaryVertexCount, c.secondary ? 18u : 0u);
        EXPECT_EQ(build->secondaryVertices.size(), c.secondary ? 18u : 0u);

        const BuildFrame* frame = build->FindSymbolFrame(HashStringNoCase("part2"), 1);
        ASSERT_NE(frame, nullptr);
        // Frame 1 of "part2" is the last of the six, index 5, so its vertices start at 5 * 6 = 30
        // and its secondary ones at 5 * 3 = 15. Without secondary vertices the start is 0xFFFFFFFF
        // and the count 0.
        EXPECT_EQ(frame->firstVertex, 30u);
        EXPECT_EQ(frame->vertexCount, 6u);
        EXPECT_EQ(frame->secondaryFirstVertex, c.secondary ? 15u : 0xFFFFFFFFu);
        EXPECT_EQ(frame->secondaryVertexCount, c.secondary ? 3u : 0u);
        if (c.rectangles) {
            EXPECT_EQ(frame->bounds.min.x, -1.0f);
            EXPECT_EQ(frame->bounds.max.y, 5.0f);
            // The box is 4 wide and 6 high, so the diagonal is the root of 16 + 36.
            EXPECT_FLOAT_EQ(frame->diagonal, std::sqrt(52.0f));
        } else {
            // Version 3 stores no rectangles, so the frame gets a fixed box of 50 to each side and
            // a diagonal of 0.
            EXPECT_EQ(frame->bounds.min.x, -50.0f);
            EXPECT_EQ(frame->bounds.max.y, 50.0f);
            EXPECT_EQ(frame->diagonal, 0.0f);
        }
        EXPECT_EQ(build->FindSymbolFrame(HashStringNoCase("part2"), 2), nullptr);  // past the last frame
        EXPECT_EQ(build->FindSymbolFrame(HashStringNoCase("nothing"), 0), nullptr);
    }
}

TEST_F(AnimationFileTest, MissingDescriptionsLeaveTheFileEmptyWithoutComplaint) {
    AnimationFile file;
    // The archive itself is sound but holds neither description, which counts as a successful
    // load.
    ASSERT_TRUE(Load(file, {{"other.txt", {'x'}}}));
    EXPECT_TRUE(file.GetAnimations().empty());
    EXPECT_EQ(file.GetBuild(), nullptr);
    EXPECT_EQ(log.Count("AnimationFile::LoadFile"), 0u);
}

// Every damage the tool can do, each loaded from its own archive under the sanitizers.
TEST_F(AnimationFileTest, DamagedArchivesAreRefused) {
    for (const auto& [name, corruption] : animarchive::CorruptionNames()) {
        SCOPED_TRACE(name);
        log.Clear();
        testsupport::AssertCounter asserts;
        // Animation versions 1, 3 and 5 are paired with build versions 2, 4 and 6, so one pass
        // covers old and new layouts of both. Three loads per corruption are also where the counts
        // of 3 below come from.
        for (uint32_t version : {1u, 3u, 5u}) {
            AnimationFile file;
            const bool loaded = Load(file, ArchiveMembers(SampleArchive(version, version + 1, 3), corruption));
            switch (corruption) {
                case Corruption::kNone:
                    EXPECT_TRUE(loaded);
                    break;
                // A wrong magic number costs only the description it stands in: the load succeeds
                // and the other half of the archive is kept. Other damage fails the whole load.
                case Corruption::kAnimBadMagic:
                    EXPECT_TRUE(loaded);
                    EXPECT_TRUE(file.GetAnimations().empty());
                    EXPECT_NE(file.GetBuild(), nullptr);
                    break;
                case Corruption::kBuildBadMagic:
                    // No nameless, empty build is kept for the manager to register.
                    EXPECT_TRUE(loaded);
                    EXPECT_EQ(file.GetBuild(), nullptr);
                    EXPECT_EQ(file.GetAnimations().size(), 1u);
                    break;
                default:
                    EXPECT_FALSE(loaded) << version;
            }
        }
        if (corruption == Corruption::kNone) {
            EXPECT_EQ(log.Count("AnimationFile::LoadFile"), 0u);
        } else {
            // One line per load, also for the bad magic cases that return true, so a dropped half
            // is never silent.
            EXPECT_EQ(log.Count("AnimationFile::LoadFile a.zip"), 3u);
        }
        // Only a vertex off the plane raises an assert, once for each of the three loads. The
        // counter is made anew for each corruption.
        EXPECT_EQ(asserts.Count(), corruption == Corruption::kVertexOffPlane ? 3u : 0u);
    }
}

TEST_F(AnimationFileTest, PathsOutsideTheDataFolderAndMissingFilesAreNotOpened) {
    // The file really exists, one level above the data folder, so the refusal of "../secret.zip"
    // comes from the path check and not from a missing file.
    Write("secret.zip", "PK");
    for (const char* path : {"../secret.zip", "/etc/passwd", "missing.zip"}) {
        AnimationFile file;
        EXPECT_FALSE(file.LoadFile(nullptr, nullptr, path, false)) << path;
    }
    // The first two paths stop at the path check. "missing.zip" passes it and fails only on
    // opening, with its own message.
    EXPECT_EQ(log.Count("not a path in the data folder"), 2u);
    EXPECT_TRUE(log.Contains("AnimationFile::LoadFile Failed to open missing.zip"));

    WriteData("plain.zip", "not an archive at all");
    AnimationFile file;
    EXPECT_FALSE(file.LoadFile(nullptr, nullptr, "plain.zip", false));
    EXPECT_TRUE(log.Contains("plain.zip: not a zip archive"));
}

}  // namespace
