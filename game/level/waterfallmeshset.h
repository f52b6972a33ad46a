#pragma once
// The waterfall mesh set ("levels/models/waterfalls.bin"): a relocatable little-endian block read
// whole from the data folder. Header: mesh count (int64), offset of the mesh table (int64, -1 for
// none). Table entry, 16 bytes: vertex count (uint32), 4 reserved bytes, offset of the vertex data
// (int64, -1 for none). Vertex data: x, y, z, u, v as floats, 20 bytes a vertex, a triangle list.
// Mesh i serves the waterfall spots of kind i (0 straight, 1 corner).
//
// The block comes from a file, so every offset and count is checked against its length before a
// mesh is handed out; a block with any bad entry is refused whole. The block is read through
// views and never rewritten, so the loaded file stays as it was for whoever shares it.
#include <cstddef>
#include <cstdint>
#include <vector>

struct WaterfallMesh {
    uint32_t vertexCount = 0;
    const float* vertices = nullptr;  // 5 floats a vertex; null for a mesh without data
};

struct WaterfallMeshSet {
    static constexpr uint32_t kVertexStride = 20;
    static constexpr size_t kHeaderSize = 16;
    static constexpr size_t kMeshEntrySize = 16;

    // Turns the block's offsets into meshes over its bytes (-1 becomes null). False, logged, with
    // no meshes, for a block that is refused: short, a negative count, no table for a non-empty
    // set, or an entry or vertex range outside the block or misaligned.
    static bool FixUpPointers(const uint8_t* block, size_t length, std::vector<WaterfallMesh>& meshes);
};
