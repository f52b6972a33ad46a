/*
 * Validates a loaded mesh block and exposes its meshes as views into the same bytes. FixUpPointers
 * checks the header, then the table, then each entry, and a failure at any point empties the
 * result through Refuse. No vertex data is copied, so the block must outlive the meshes.
 */
#include "game/level/waterfallmeshset.h"

#include <cstring>

#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {

// Copying with memcpy avoids reading through a misaligned pointer, since the block's own address
// is not checked.
template <class T>
T Read(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

bool Refuse(std::vector<WaterfallMesh>& meshes, const char* why) {
    meshes.clear();
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[WaterfallMeshSet] refused: %s", why);
    return false;
}

// Whether [offset, offset + count * size) lies inside the block, computed without overflow.
bool Inside(int64_t offset, uint64_t count, uint64_t size, size_t length) {
    if (offset < 0 || static_cast<uint64_t>(offset) > length) return false;
    // Dividing the room avoids overflow in count * size: at length 100 and offset 40, 60 bytes
    // remain, so three 20-byte vertices fit and four do not.
    const uint64_t room = length - static_cast<uint64_t>(offset);
    return size == 0 || count <= room / size;
}

}  // namespace

bool WaterfallMeshSet::FixUpPointers(const uint8_t* block, size_t length, std::vector<WaterfallMesh>& meshes) {
    meshes.clear();
    if (!block || length < kHeaderSize) return Refuse(meshes, "shorter than its header");
    const auto count = Read<int64_t>(block);
    const auto table = Read<int64_t>(block + 8);
    if (count < 0) return Refuse(meshes, "negative mesh count");
    if (table == -1) {
        ORVU_ASSERT_TEXT(false, "(Mesh*)mMeshes");
        return count == 0 ? true : Refuse(meshes, "meshes without a table");
    }
    if (table % 8 != 0 || !Inside(table, static_cast<uint64_t>(count), kMeshEntrySize, length))
        return Refuse(meshes, "mesh table outside the block");
    meshes.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* entry = block + table + i * static_cast<int64_t>(kMeshEntrySize);
        WaterfallMesh mesh;
        mesh.vertexCount = Read<uint32_t>(entry);
        const auto data = Read<int64_t>(entry + 8);
        if (data == -1) {
            if (mesh.vertexCount != 0) return Refuse(meshes, "vertices without data");
        } else {
            // Offsets must be multiples of 4 because the data is later read in place as floats.
            if (data % 4 != 0 || !Inside(data, mesh.vertexCount, kVertexStride, length))
                return Refuse(meshes, "vertex data outside the block");
            mesh.vertices = reinterpret_cast<const float*>(block + data);
        }
        meshes.push_back(mesh);
    }
    return true;
}
