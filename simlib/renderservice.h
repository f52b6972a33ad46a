#pragma once
// What the simulation asks of the game's renderer: its numbered debug layers, fonts, atlases,
// texture diagnostics and the default effect of each render pass. The default has no renderer:
// there are no debug layers, nothing loads, nothing is found and nothing is printed.
#include <cstdint>

#include "mathlib/vector.h"

class DebugRenderer;

class RenderService {
public:
    static constexpr int kWorldDebugLayer = 7;
    static constexpr int kScreenDebugLayer = 9;

    virtual ~RenderService() = default;

    // The numbered debug layer that queues texts and lines for the next frame; null for an index
    // without a layer. The components draw into it.
    virtual DebugRenderer* GetDebugRenderer(int index) { return nullptr; }
    // Queues the text on the numbered layer (when there is one); the anchor codes choose which
    // corner sits at the position.
    virtual void AddDebugText(int layer, const char* text, float x, float y, float z, float size, int32_t anchorX,
                              int32_t anchorY) {}
    // Queues a line (colour 0xAARRGGBB) on a layer that GetDebugRenderer gave.
    virtual void AddDebugLine(DebugRenderer* layer, const Vector3& from, const Vector3& to, uint32_t colour) {}

    // Loads the font file and registers it under the name (its hash); option is the scripts'
    // flag. A font that cannot be loaded is reported.
    virtual void LoadFont(const char* file, const char* name, bool option) {}
    virtual void UnloadFont(uint32_t nameHash) {}
    virtual void AddFontFallback(uint32_t fontHash, uint32_t fallbackHash) {}
    virtual void AdjustFontAdvance(uint32_t fontHash, float advance) {}
    // Whether the atlas with that name hash holds the element.
    virtual bool AtlasContains(uint32_t atlasHash, uint32_t elementHash) { return false; }

    // The loaded textures' report, into a data-folder file or (null or "") the standard output.
    virtual void PrintTextureInfo(const char* fileName) {}
    virtual void PrintLoadedTextureInfo() {}
    virtual void SetTextureStreamingGroup(uint32_t textureHash, int32_t group) {}

    // The effect (by name hash) the render pass draws with unless told otherwise; a missing
    // effect or pass is reported.
    virtual void SetRenderPassDefaultEffect(int pass, uint32_t effectHash) {}
};
