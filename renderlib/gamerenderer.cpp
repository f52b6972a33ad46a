#include "renderlib/gamerenderer.h"

void DebugRenderer::AddText(const char* text, float x, float y, float z, float size, int32_t anchorX,
                            int32_t anchorY) {
    mTexts.push_back(Text{text ? text : "", x, y, z, size, anchorX, anchorY});
}

DebugRenderer* GameRenderer::GetDebugRenderer(int index) {
    if (index < 0 || index >= kDebugLayerCount) return nullptr;
    return &mDebugLayers[static_cast<size_t>(index)];
}
