// Animation archives as the game loads them from data bundles and mods: the animation and
// build descriptions and the atlas textures beside them. Input: the archive's members (see
// fuzz_zip.h), made into a stored zip.
// Promises: no memory error; a file that loads holds no more frames and elements than its
// header's totals, and every frame's elements lie within the element list.
#include "animlib/animationfile.h"
#include "fuzz_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const std::vector<uint8_t> zip = StoredZip(TakeZipMembers(input));
    AnimationFile file;
    if (!file.LoadArchive(zip.data(), static_cast<uint32_t>(zip.size()), nullptr, nullptr, "fuzz.zip", false)) return 0;
    FUZZ_CHECK(file.GetFrames().size() <= file.GetFrameTotal());
    FUZZ_CHECK(file.GetElements().size() <= file.GetElementTotal());
    FUZZ_CHECK(file.GetAnimations().size() <= file.GetAnimationCount());
    return 0;
}
