// The waterfall mesh set ("levels/models/waterfalls.bin"), a relocatable block from the data
// folder. Input: the block itself.
// Promises: a block that is accepted hands out only meshes whose vertices lie inside it; a refused
// block hands out none.
#include <vector>

#include "fuzz_input.h"
#include "game/level/waterfallmeshset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An aligned copy, as the file manager's buffer is.
    std::vector<uint64_t> words((size + 7) / 8);
    if (size) std::memcpy(words.data(), data, size);
    const auto* block = reinterpret_cast<const uint8_t*>(words.data());
    std::vector<WaterfallMesh> meshes;
    const bool accepted = WaterfallMeshSet::FixUpPointers(block, size, meshes);
    FUZZ_CHECK(accepted || meshes.empty());
    for (const WaterfallMesh& mesh : meshes) {
        if (!mesh.vertices) {
            FUZZ_CHECK(mesh.vertexCount == 0);
            continue;
        }
        const auto* first = reinterpret_cast<const uint8_t*>(mesh.vertices);
        FUZZ_CHECK(first >= block && first + uint64_t{mesh.vertexCount} * WaterfallMeshSet::kVertexStride <= block + size);
        float sum = 0.0f;
        for (uint64_t i = 0; i < uint64_t{mesh.vertexCount} * 5; ++i) sum += mesh.vertices[i];
        (void)sum;
    }
    return 0;
}
