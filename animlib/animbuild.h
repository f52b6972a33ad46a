#pragma once
// A build: the symbols an archive's animations draw, each a run of frames that cover ranges of
// frame numbers and draw ranges of the build's vertices from up to three atlas textures. The
// records point into the build's own arrays and are read-only once loaded.
#include <cstdint>
#include <string>
#include <vector>

#include "mathlib/aabb.h"
#include "mathlib/vector.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class AnimationFile;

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

    const AnimationFile* owner = nullptr;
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
