#pragma once
// Animation archives written into a temporary data folder (tools/animarchive; link animarchivelib).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simlib/camera.h"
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

// A figure to pick and draw: bank "hero", animation "pose" of one frame (box x -5..5, y -2..4)
// over build "hero", whose pictures (frame 0) are squares of +-1 around their element:
//   "part0" on layer "body" at (-3, 0), the full square;
//   "part1" on layer "arm" at (3, 0), only its lower right triangle (below the diagonal y = x);
//   the symbol of hash forcedSymbol on layer "cape" at (0, 3);
//   "part0" again on the layer of hash noClickLayer at (0, -1).
inline animarchive::ArchiveSpec FigureArchive(uint32_t forcedSymbol, uint32_t noClickLayer) {
    animarchive::ArchiveSpec spec = animarchive::SampleArchive(4, 5, 2);
    spec.build->name = "hero";
    spec.build->symbols[1].frames[0].vertexCount = 3;  // part1's first triangle only
    animarchive::SymbolSpec forced = spec.build->symbols[0];
    forced.hash = forcedSymbol;
    spec.build->symbols.push_back(forced);

    animarchive::AnimationSpec pose = Anim("hero", "pose", 0xFF);
    animarchive::FrameSpec& frame = pose.frames[0];
    frame.x = 0.0f, frame.y = 1.0f, frame.w = 10.0f, frame.h = 6.0f;
    auto element = [](uint32_t symbol, uint32_t layer, float tx, float ty) {
        animarchive::ElementSpec e;
        e.symbol = symbol;
        e.layer = layer;
        e.matrix[4] = tx;
        e.matrix[5] = ty;
        return e;
    };
    frame.elements = {element(HashStringNoCase("part0"), HashStringNoCase("body"), -3.0f, 0.0f),
                      element(HashStringNoCase("part1"), HashStringNoCase("arm"), 3.0f, 0.0f),
                      element(forcedSymbol, HashStringNoCase("cape"), 0.0f, 3.0f),
                      element(HashStringNoCase("part0"), noClickLayer, 0.0f, -1.0f)};
    spec.anim->animations = {pose};
    return spec;
}

// The screen point (viewport pixels) over the point (x, y) of a camera-facing world figure of
// scale 1 standing at `at`: its x runs along the camera's right, its y down the camera's up.
inline Vector2 FigureScreenPoint(const Camera& camera, const Vector3& at, float x, float y) {
    const Matrix4& view = camera.GetViewMatrix();
    const Vector3 right(view[0], view[1], view[2]), up(view[4], view[5], view[6]);
    const Vector2 ndc = camera.WorldToScreen(at + right * x - up * y);
    return {(ndc.x + 1.0f) * 0.5f * camera.GetViewportWidth(), (ndc.y + 1.0f) * 0.5f * camera.GetViewportHeight()};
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
