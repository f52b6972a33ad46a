#pragma once
// Animation archives written into a temporary data folder (tools/animarchive; link animarchivelib).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_layer_fixture.h"
#include "tools/animarchive/animarchive.h"
#include "util/hashedstring.h"

namespace animtest {

// An animation of one frame and no elements.
inline animarchive::AnimationSpec Anim(const char* bank, const char* name, uint8_t mask) {
    animarchive::AnimationSpec a;
    a.name = name;
    a.bank = HashStringNoCase(bank);
    a.facingMask = mask;
    a.frames.resize(1);
    return a;
}

class AnimArchiveTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        SetHashStringLookup(&names);
    }

    // An archive in the data folder with these animations and, when buildName is given, the
    // sample build under that name. Returns its path.
    std::string WriteArchive(const std::string& path, const std::vector<animarchive::AnimationSpec>& animations,
                             const char* buildName = nullptr, uint32_t atlasCount = 1) {
        animarchive::ArchiveSpec spec = animarchive::SampleArchive(4, 5, atlasCount);
        spec.anim->animations = animations;
        if (buildName)
            spec.build->name = buildName;
        else
            spec.build.reset(), spec.atlases.clear();
        WriteMembers(path, animarchive::ArchiveMembers(spec));
        return path;
    }
    void WriteMembers(const std::string& path, const std::vector<animarchive::Member>& members) {
        std::filesystem::create_directories(std::filesystem::path(Sub("data/" + path)).parent_path());
        ASSERT_TRUE(animarchive::WriteZip(Sub("data/" + path), members));
    }

    HashStringLookup names;  // so that names registered at load time show in messages
};

}  // namespace animtest
