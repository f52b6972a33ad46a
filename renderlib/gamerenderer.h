#pragma once
// The game's renderer: the Renderer with what the game adds, as far as the simulation sees it
// today: numbered debug layers that queue labels, lines and shapes for the next frame (7 and 9
// keep only labels and shapes, 10 everything), the font manager with the font and interface
// renderers,
// the game's atlas manager, the effects by name and the default effect of each render pass. The
// simulation reaches it as its render service (simlib/renderservice.h).
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "renderlib/atlasmanager.h"
#include "renderlib/bitmapfontrenderer.h"
#include "renderlib/debugrenderer.h"
#include "renderlib/fontmanager.h"
#include "renderlib/renderer.h"
#include "renderlib/spritebatch.h"
#include "renderlib/uirenderer.h"
#include "renderlib/texturemanager.h"
#include "simlib/renderservice.h"

class GameRenderer : public Renderer, public RenderService {
public:
    static constexpr int kDebugLayerCount = 11;
    static constexpr int kRenderPassCount = 16;
    static constexpr int32_t kInvalidEffect = -1;
    // The render passes, by index.
    enum Pass : int { kPassZPrepass = 0, kPassBloom = 1, kPassNormal = 2 };

    GameRenderer();
    explicit GameRenderer(std::unique_ptr<RenderDevice> device);

    // Render thread, window initialisation: the device's information and first state.
    bool Initialize() { return Renderer::Initialize(); }
    // Render thread: the resource managers and the constant set, then the font renderer and the
    // interface renderer.
    bool InitializeOffMainThread();
    // The font and interface renderers give their resources back before the managers go.
    void DestroyResourceManagers() override;

    // Null for an index without a layer.
    DebugRenderer* GetDebugRenderer(int index) override;
    // While the render state is cached: the layer's snapshot (null for no layer), then every
    // layer but 10 emptied.
    std::unique_ptr<DebugRenderer::Snapshot> CacheDebugLayer(int layer);
    void ClearDebugLayers();
    // Render thread: the snapshot's labels, lines and shapes, then the layer's immediate lines.
    void RenderDebugLayer(int layer, const DebugRenderer::Snapshot* snapshot);
    void ClearImmediateDebugLines(int layer);
    void AddDebugText(int layer, const char* text, float x, float y, float z, float size, int32_t anchorX,
                      int32_t anchorY) override;

    FontManager& GetFontManager() { return mFonts; }
    // Null before InitializeOffMainThread.
    BitmapFontRenderer* GetFontRenderer() const { return mFontRenderer.get(); }
    UIRenderer* GetUIRenderer() const { return mUIRenderer.get(); }
    // The game object's atlas manager; null until it is handed over.
    AtlasManager* GetAtlasManager() const { return mAtlases; }
    void SetAtlasManager(AtlasManager* atlases) { mAtlases = atlases; }

    // The effect table: effect handles by name hash, filled as effects load.
    void RegisterEffect(uint32_t nameHash, int32_t handle) { mEffects[nameHash] = handle; }
    // kInvalidEffect for a name without an effect.
    int32_t FindEffect(uint32_t nameHash) const;
    // False (nothing stored) for a pass outside 0..kRenderPassCount-1.
    bool SetDefaultEffect(int pass, int32_t handle);
    // kInvalidEffect for a pass without one.
    int32_t GetDefaultEffect(int pass) const;
    // A missing effect is reported as an assertion; a pass outside the table is logged and
    // refused rather than written past it.
    void SetRenderPassDefaultEffect(int pass, uint32_t effectHash) override;

    // Loads the font and registers it under the name, which then holds the font's one reference;
    // option set, the glyphs take the text colour. Failing to load logs "Failed to load font: %s
    // (%s)" and is reported as an assertion.
    void LoadFont(const char* file, const char* name, bool option) override;
    void UnloadFont(uint32_t nameHash) override { mFonts.UnloadFont(nameHash); }
    void AddFontFallback(uint32_t fontHash, uint32_t fallbackHash) override {
        mFonts.AddFallback(fontHash, fallbackHash);
    }
    void AdjustFontAdvance(uint32_t fontHash, float advance) override { mFonts.AdjustAdvance(fontHash, advance); }
    bool AtlasContains(uint32_t atlasHash, uint32_t elementHash) override {
        return mAtlases && mAtlases->AtlasContains(atlasHash, elementHash);
    }
    // The texture diagnostics answer nothing before the managers exist.
    void PrintTextureInfo(const char* fileName) override {
        if (TextureManager* textures = GetTextureManager()) textures->PrintTextureInfo(fileName);
    }
    void PrintLoadedTextureInfo() override {
        if (TextureManager* textures = GetTextureManager()) textures->PrintLoadedTextureInfo();
    }
    void SetTextureStreamingGroup(uint32_t textureHash, int32_t group) override {
        if (TextureManager* textures = GetTextureManager()) textures->SetStreamingGroup(textureHash, group);
    }

    // The interface renderer's sprite batch (not owned), none before the interface renderer
    // hands it over; SpriteBatch::Flush of it, which figures call before they draw.
    void SetSpriteBatch(SpriteBatch* batch) { mSpriteBatch = batch; }
    void FlushSpriteBatch() {
        if (mSpriteBatch) mSpriteBatch->Flush();
    }

    // The particle vertex layouts: position, texture coordinate and colour (24 bytes), and the
    // same with the particle's age as a third texture coordinate (28 bytes). Made with the
    // resource managers.
    ResourceHandle GetParticleVertexDescription() const { return mParticleLayout; }
    ResourceHandle GetVFXVertexDescription() const { return mVFXLayout; }

    // The pass being drawn; set per pass.
    void SetCurrentPass(int pass) { mCurrentPass = pass; }
    int GetCurrentPass() const { return mCurrentPass; }
    // The effects of animated figures of interface entities (plain and hologram) and the colour
    // cube of the post-processor: none until those are made.
    ResourceHandle mUIAnimEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mUIHoloAnimEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mColourCubeTexture = INVALID_RESOURCE_HANDLE;

private:
    void CreateParticleLayouts();

    int mCurrentPass = kPassNormal;
    ResourceHandle mParticleLayout = INVALID_RESOURCE_HANDLE;
    ResourceHandle mVFXLayout = INVALID_RESOURCE_HANDLE;
    SpriteBatch* mSpriteBatch = nullptr;
    std::array<std::unique_ptr<DebugRenderer>, kDebugLayerCount> mDebugLayers;
    FontManager mFonts{this};
    std::unique_ptr<BitmapFontRenderer> mFontRenderer;
    std::unique_ptr<UIRenderer> mUIRenderer;
    AtlasManager* mAtlases = nullptr;
    std::map<uint32_t, int32_t> mEffects;
    std::array<int32_t, kRenderPassCount> mDefaultEffects = MakeNoEffects();

    static std::array<int32_t, kRenderPassCount> MakeNoEffects() {
        std::array<int32_t, kRenderPassCount> effects;
        effects.fill(kInvalidEffect);
        return effects;
    }
};
