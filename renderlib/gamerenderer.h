#pragma once
// The game's renderer: the Renderer with what the game adds, as far as the simulation sees it
// today: numbered debug layers that queue texts and lines for the next frame, the font manager,
// the game's atlas manager, the effects by name and the default effect of each render pass. The
// simulation reaches it as its render service (simlib/renderservice.h).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "renderlib/atlasmanager.h"
#include "renderlib/fontmanager.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "simlib/renderservice.h"

class DebugRenderer {
public:
    struct Text {
        std::string text;
        float x = 0.0f, y = 0.0f, z = 0.0f;
        float size = 0.0f;
        int32_t anchorX = 0, anchorY = 0;
    };

    // Queues the text for the next frame; the anchor codes choose which corner sits at the position.
    void AddText(const char* text, float x, float y, float z, float size, int32_t anchorX, int32_t anchorY);
    const std::vector<Text>& GetTexts() const { return mTexts; }
    // Called once the frame that showed the queued texts has been drawn.
    void Clear() { mTexts.clear(); }

private:
    std::vector<Text> mTexts;
};

class GameRenderer : public Renderer, public RenderService {
public:
    static constexpr int kDebugLayerCount = 10;
    static constexpr int kRenderPassCount = 16;
    static constexpr int32_t kInvalidEffect = -1;
    // The render passes, by index.
    enum Pass : int { kPassZPrepass = 0, kPassBloom = 1, kPassNormal = 2 };

    using Renderer::Renderer;

    // Render thread, window initialisation: the device's information and first state.
    bool Initialize() { return Renderer::Initialize(); }
    // Render thread: the resource managers and the constant set.
    bool InitializeOffMainThread();

    // Null for an index without a layer.
    DebugRenderer* GetDebugRenderer(int index) override;
    void AddDebugText(int layer, const char* text, float x, float y, float z, float size, int32_t anchorX,
                      int32_t anchorY) override;

    FontManager& GetFontManager() { return mFonts; }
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

    // Failing to load logs "Failed to load font: %s (%s)" and is reported as an assertion.
    void LoadFont(const char* file, const char* name, bool option) override;
    void UnloadFont(uint32_t nameHash) override { mFonts.UnloadFont(nameHash); }
    void AddFontFallback(uint32_t fontHash, uint32_t fallbackHash) override {
        mFonts.AddFallback(fontHash, fallbackHash);
    }
    void AdjustFontAdvance(uint32_t fontHash, float advance) override { mFonts.AdjustAdvance(fontHash, advance); }
    bool AtlasContains(uint32_t atlasHash, uint32_t elementHash) override {
        return mAtlases && mAtlases->Contains(atlasHash, elementHash);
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

    // The pass being drawn; set per pass.
    void SetCurrentPass(int pass) { mCurrentPass = pass; }
    int GetCurrentPass() const { return mCurrentPass; }
    // The effects of animated figures of interface entities (plain and hologram) and the colour
    // cube of the post-processor: none until those are made.
    ResourceHandle mUIAnimEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mUIHoloAnimEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mColourCubeTexture = INVALID_RESOURCE_HANDLE;

private:
    int mCurrentPass = kPassNormal;
    std::array<DebugRenderer, kDebugLayerCount> mDebugLayers;
    FontManager mFonts;
    AtlasManager* mAtlases = nullptr;
    std::map<uint32_t, int32_t> mEffects;
    std::array<int32_t, kRenderPassCount> mDefaultEffects = MakeNoEffects();

    static std::array<int32_t, kRenderPassCount> MakeNoEffects() {
        std::array<int32_t, kRenderPassCount> effects;
        effects.fill(kInvalidEffect);
        return effects;
    }
};
