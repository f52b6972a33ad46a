#pragma once
// A build: the symbols an archive's animations draw, each a run of frames that cover ranges of
// frame numbers and draw ranges of the build's vertices from up to three atlas textures. The
// records point into the build's own arrays and are read-only once loaded.
#include <cstdint>
#include <string>
#include <vector>

#include "mathlib/aabb.h"
#include "mathlib/vector.h"
#include "renderlib/hwbuffer.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class AnimationFile;
class Renderer;

struct BuildFrame {
    uint32_t frameNumber = 0;  // the first frame number it covers
    uint32_t duration = 0;     // how many frame numbers it covers
    uint32_t firstVertex = 0xFFFFFFFFu;
    uint32_t vertexCount = 0;
    uint32_t secondaryFirstVertex = 0xFFFFFFFFu;
    uint32_t secondaryVertexCount = 0;
    AABB bounds{Vector3(-50.0f, -50.0f, 0.0f), Vector3(50.0f, 50.0f, 0.0f)};
    float diagonal = 0.0f;

    // The box and its diagonal from a rectangle given by centre and size.
    void SetBounds(float x, float y, float w, float h);
};

struct BuildSymbol {
    HashedString name;
    const BuildFrame* frames = nullptr;
    uint32_t frameCount = 0;
};

// One vertex as the formats store it: w is the vertex's atlas (0, 1 or 2).
struct BuildVertex {
    float x, y, z, u, v, w;
};
static_assert(sizeof(BuildVertex) == 24);

class AnimBuild {
public:
    static constexpr size_t kMaxTextures = 3;

    // The frame of the symbol that covers the frame number; null for an unknown symbol or a
    // number no frame covers.
    const BuildFrame* FindSymbolFrame(uint32_t symbolHash, uint32_t frameNumber) const;

    // Keeps x and y of each vertex on the CPU. A vertex off the z = 0 plane is reported
    // ("inVerts[i].z == 0.0f") and answers false; the positions are kept either way.
    bool SetVertexPositions(uint32_t count, const BuildVertex* vertices);
    // The primary vertex buffer, kind 9, of (x, y, u + 2 * w, v) per vertex: the atlas number
    // folded into u. Also the secondary buffer of the raw vertices, when there are any.
    void CreateVertexBuffers(Renderer* renderer, const std::vector<BuildVertex>& vertices);

    // Binds texture i to unit 0, 1 or 5 with the filters (filter, filter, mipFilter). With
    // streaming off a build whose textures are not real yet reads its ".dyn" file first.
    void BindTextures(Renderer* renderer, int filter, int mipFilter);
    // The units of textures 0, 1 and 2.
    static constexpr int kTextureUnits[kMaxTextures] = {0, 1, 5};
    static constexpr BufferUsage kVertexBufferUsage = BufferUsage::Static;

    AnimationFile* owner = nullptr;
    std::string name;
    std::vector<std::string> atlasNames;  // in texture-unit order
    std::vector<ResourceHandle> textures;
    std::vector<BuildSymbol> symbols;  // ascending by name hash
    std::vector<BuildFrame> frames;
    ResourceHandle primaryVertexBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle secondaryVertexBuffer = INVALID_RESOURCE_HANDLE;
    std::vector<Vector2> vertexPositions;
    std::vector<BuildVertex> secondaryVertices;
    uint32_t vertexCount = 0;
    uint32_t secondaryVertexCount = 0;
    uint32_t symbolCount = 0;
    uint32_t frameTotal = 0;
    bool texturesLoaded = false;
};
