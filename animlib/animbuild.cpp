#include "animlib/animbuild.h"

#include <algorithm>
#include <cmath>

#include "animlib/animation.h"
#include "systemlib/assert.h"

void BuildFrame::SetBounds(float x, float y, float w, float h) {
    bounds = RectangleBounds(x, y, w, h);
    const float dx = bounds.max.x - bounds.min.x;
    const float dy = bounds.max.y - bounds.min.y;
    const float dz = bounds.max.z - bounds.min.z;
    diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
}

const BuildFrame* AnimBuild::FindSymbolFrame(uint32_t symbolHash, uint32_t frameNumber) const {
    auto symbol = std::lower_bound(symbols.begin(), symbols.end(), symbolHash,
                                   [](const BuildSymbol& s, uint32_t hash) { return s.name.GetHash() < hash; });
    if (symbol == symbols.end() || symbol->name.GetHash() != symbolHash) return nullptr;
    for (uint32_t i = 0; i < symbol->frameCount; ++i) {
        const BuildFrame& frame = symbol->frames[i];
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
        if (flat && inVerts[i].z != 0.0f) {
            ORVU_ASSERT(inVerts[i].z == 0.0f);
            flat = false;
        }
    }
    return flat;
}
