// Mod file manifests ("mod.manifest" ships inside mods). Input: the manifest's bytes.
// Promises: an accepted manifest holds exactly the count of distinct hashes it declares, no more
// than its bytes carry.
#include "fuzz_input.h"
#include "systemlib/manifestmanager.h"
#include "util/byteorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ManifestManager::FileSet set{1, 2, 3};
    if (ManifestManager::ParseManifest(data, size, set)) {
        FUZZ_CHECK(size >= 12 && set.size() == LoadLittle32(data + 8));
        FUZZ_CHECK(set.size() <= (size - 12) / 4);
    } else {
        FUZZ_CHECK(size < 12 || set.size() != LoadLittle32(data + 8) || set.empty());
    }
    return 0;
}
