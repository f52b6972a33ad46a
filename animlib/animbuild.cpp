/*
 * Answers which frame of a symbol to draw and prepares a build's vertices and textures for the
 * renderer. The loader hands over vertices, which CreateVertexBuffers repacks for drawing, while
 * SetVertexPositions keeps a flat copy on the CPU. BindTextures runs at draw time and may first
 * ask the owning file to load its real textures.
 */
#include "animlib/animbuild.h"

#include <algorithm>
#include <cmath>

#include "animlib/animation.h"
#include "animlib/animationfile.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"

void BuildFrame::SetBounds(float x, float y, float w, float h) {
    bounds = RectangleBounds(x, y, w, h);
    const float dx = bounds.max.x - bounds.min.x;
    const float dy = bounds.max.y - bounds.min.y;
    const float dz = bounds.max.z - bounds.min.z;
    // The box has no depth, so a 3 by 4 rectangle gives a diagonal of 5.
    diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
}

const BuildFrame* AnimBuild::FindSymbolFrame(uint32_t symbolHash, uint32_t frameNumber) const {
    // Needs the symbols in ascending hash order. The frames are then scanned one by one, and the
    // first that covers the number wins.
    auto symbol = std::lower_bound(symbols.begin(), symbols.end(), symbolHash,
                                   [](const BuildSymbol& s, uint32_t hash) { return s.name.GetHash() < hash; });
    if (symbol == symbols.end() || symbol->name.GetHash() != symbolHash) return nullptr;
    for (uint32_t i = 0; i < symbol->frameCount; ++i) {
        const BuildFrame& frame = symbol->frames[i];
        // The range is half open: frame number 4 with duration 3 covers 4, 5 and 6 but not 7, and
        // a duration of 0 covers nothing.
        if (frame.frameNumber <= frameNumber && frame.frameNumber + frame.duration > frameNumber) return &frame;
    }
    return nullptr;
}

bool AnimBuild::SetVertexPositions(uint32_t count, const BuildVertex* inVerts) {
    vertexCount = count;
    vertexPositions.resize(count);
    bool flat = true;
    for (uint32_t i = 0; i < count; ++i) {
        vertexPositions[i] = Vector2(inVerts[i].x, inVerts[i].y);
        // Testing flat first means the assertion is raised at most once per call, however many
        // vertices lie off the plane.
        if (flat && inVerts[i].z != 0.0f) {
            ORVU_ASSERT(inVerts[i].z == 0.0f);
            flat = false;
        }
    }
    return flat;
}

void AnimBuild::CreateVertexBuffers(Renderer* renderer, const std::vector<BuildVertex>& vertices) {
    if (!renderer) return;
    struct GpuVertex {
        float x, y, u, v;
    };
    // The atlas number travels in u: u = 0.25 in atlas 1 becomes 2.25. With u between 0 and 1, the
    // atlases occupy the separate ranges 0-1, 2-3 and 4-5.
    std::vector<GpuVertex> gpu(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i)
        gpu[i] = GpuVertex{vertices[i].x, vertices[i].y, vertices[i].w * 2.0f + vertices[i].u, vertices[i].v};
    primaryVertexBuffer = renderer->CreateVertexBuffer(kVertexBufferUsage, static_cast<uint32_t>(gpu.size()),
                                                       sizeof(GpuVertex), gpu.data());
    // The count comes from secondaryVertexCount, not from the vector, so the two must agree.
    if (!secondaryVertices.empty())
        secondaryVertexBuffer = renderer->CreateVertexBuffer(kVertexBufferUsage, secondaryVertexCount,
                                                             sizeof(BuildVertex), secondaryVertices.data());
}

void AnimBuild::BindTextures(Renderer* renderer, int filter, int mipFilter) {
    if (!renderer) return;
    if (!TextureManager::IsStreamingEnabled() && !texturesLoaded && owner) owner->LoadDynamicTextures(renderer);
    // kTextureUnits has kMaxTextures entries, so further textures are not bound. The third texture
    // goes to unit 5, not 2.
    for (size_t i = 0; i < textures.size() && i < kMaxTextures; ++i) {
        renderer->SetTexture(kTextureUnits[i], textures[i]);
        renderer->SetTextureFilter(kTextureUnits[i], static_cast<TextureFilter>(filter),
                                   static_cast<TextureFilter>(filter), static_cast<MipFilter>(mipFilter));
    }
}
