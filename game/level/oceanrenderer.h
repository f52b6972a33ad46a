#pragma once
// The ocean renderer of the world map. Each ground layer carries five colour slots for the water
// drawn over its tiles; they are painted into five per-tile textures (one texel a tile), smoothed
// with box blurs a 256 x 256 block at a time over several map updates, two of them blended by a
// script-set amount, and each frame a screen-space "combined" ocean texture is rendered from a
// ground-covering quad with scrolling noise. The ground renderer draws the transparent-ocean tiles
// through the ocean effect, which samples that texture; waterfalls and figures sample the combined
// or blended texture with the ocean's shader constants.
//
// Threads: building, tile changes, Update and the setters run on the simulation thread; the
// texture passes, the minimap ocean, DrawOceanMesh and the constant pushes on the render thread,
// at the same time. The settings both sides touch (blend amount, noise, minimap edges, texture
// transform) are guarded by a lock the render side holds only to copy them. Uploads are queued
// render commands that own a copy of the texels.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "game/render/offscreentarget.h"
#include "maplib/tile.h"
#include "util/event.h"
#include "util/resourcemanager.h"

class HWTexture;
class MapComponentBase;
class MapLayerRenderData;
class Renderer;
class TileGrid;

// The blur a texture gets: box radius in texels and passes, for the colour and for the alpha.
struct OceanBlur {
    int32_t colourRadius = 0;
    int32_t colourPasses = 0;
    int32_t alphaRadius = 0;
    int32_t alphaPasses = 0;
};

// What the five builders share: the grid's flags (1 byte a tile) and the ping-pong buffer.
struct OceanTextureShared {
    int width = 0, height = 0;
    // The map's grid the textures were built from; null once the map let go of it.
    const TileGrid* grid = nullptr;
    std::vector<uint8_t> transparent;
    std::vector<uint8_t> impassable;
    // Per tile, the index of the nearest passable tile within 15 rings (-1: none).
    std::vector<int32_t> nearest;
    std::vector<uint8_t> scratch;
    // The colour slots of a tile's ground layer (null: the tile has no layer).
    std::function<const MapLayerRenderData*(Tile)> layerOf;
};

// One per-tile ocean texture: its source texels, the blur passes that run a block a step, and the
// upload of what they made.
class OceanTextureBuilder {
public:
    static constexpr int kBlock = 256;

    OceanTextureBuilder(Renderer* renderer, OceanTextureShared& shared, int slot, bool minimapKind, OceanBlur blur);
    ~OceanTextureBuilder();
    OceanTextureBuilder(const OceanTextureBuilder&) = delete;
    OceanTextureBuilder& operator=(const OceanTextureBuilder&) = delete;

    // Every source texel anew, impassable tiles take their nearest passable colour, then every
    // step at once.
    void FullRebuild();
    // One block of one blur pass, or the upload that ends the work: false once uploaded.
    bool Step();
    // The tile at index has changed (its flags already): true when its source texel did, which
    // restarts the blur work.
    bool OnTileChanged(int index);

    // The texel the tile starts from, before any blur.
    std::array<uint8_t, 4> SourceTexel(int index) const;
    // The nearest passable colour of an impassable tile, false when none lies within 15 rings.
    bool NearestPassableColour(int index, std::array<uint8_t, 4>& out) const;

    const std::vector<uint8_t>& GetSource() const { return mSource; }
    const std::vector<uint8_t>& GetResult() const { return mResult; }
    // What the last upload sent (the source or the result).
    const std::vector<uint8_t>* GetLastUpload() const { return mLastUpload; }
    int GetUploads() const { return mUploads; }
    ResourceHandle GetTexture() const { return mTexture; }
    int StepsPerBuild() const;

private:
    void ColourBlock();
    void AlphaBlock();
    void AdvanceBlock(int passes);
    void ResetWork();
    void Upload(const std::vector<uint8_t>& texels);
    // Blurs the block (mBlockX, mBlockY) from mInput into mOutput: the colour (or only the alpha).
    void BlurBlock(bool alphaOnly, int radius);

    Renderer* mRenderer;
    OceanTextureShared& mShared;
    ResourceHandle mTexture = INVALID_RESOURCE_HANDLE;
    HWTexture* mTextureObject = nullptr;
    std::vector<uint8_t> mResult;
    std::vector<uint8_t> mSource;
    int mStep = 0;
    int mBlocksAcross, mBlocksDown;
    bool mMinimapKind;
    OceanBlur mBlur;
    int mSlot;
    int mBlockX = 0, mBlockY = 0, mPass = 0;
    std::vector<uint8_t>* mInput = nullptr;
    std::vector<uint8_t>* mOutput = nullptr;
    const std::vector<uint8_t>* mLastUpload = nullptr;
    int mUploads = 0;
    // Column sums of one block row's window, reused from block to block.
    std::vector<uint64_t> mColumnSums;
};

class OceanRenderer {
public:
    static constexpr int kTextureCount = 5;
    static constexpr int MAX_NOISE_PARAMETERS = 3;
    static constexpr int kMinimapEdgeVectors = 8;

    static constexpr uint32_t kTextureTransformConstant = 0xF4743A1B;
    static constexpr uint32_t kBlendParametersConstant = 0x33C51807;
    static constexpr uint32_t kNoiseLayerConstants[3] = {0xC82CC7F7, 0x6B3E79B6, 0x0E502B75};
    static constexpr uint32_t kMinimapEdgeConstants[kMinimapEdgeVectors] = {
        0x4A0397B4, 0x824EB323, 0x4A0397B5, 0x824EB324, 0xAEBCE1AB, 0x5BB951DE, 0xF28CFCA2, 0x29230752};
    static constexpr uint32_t kBlendAmountConstant = 0xB44FCD39;

    static constexpr const char* kBlendEffect = "shaders/blendoceantexture.qsh";
    static constexpr const char* kOceanEffect = "shaders/ocean.qsh";
    static constexpr const char* kCombinedEffect = "shaders/ocean_combined.qsh";
    static constexpr const char* kMinimapEffect = "shaders/minimapocean.qsh";
    static constexpr const char* kNoiseTexture = "levels/textures/ocean_noise.tex";
    static constexpr const char* kPaperTexture = "images/minimap_paper.tex";
    static constexpr const char* kBlendedTextureName = "blended_ocean_texture";
    static constexpr const char* kCombinedTextureName = "combined_ocean_texture";

    // Minimap edge vectors, in the order of their constants.
    enum EdgeVector : int {
        kEdgeColour0 = 0,
        kEdgeParams0,
        kEdgeColour1,
        kEdgeParams1,
        kEdgeShadowColour,
        kEdgeShadowParams,
        kEdgeFadeParams,
        kEdgeNoiseParams
    };

    // Listens for the window-size events of the game's two dispatchers when they are given.
    OceanRenderer(Renderer* renderer, MapComponentBase* map, cEventDispatcher* first = nullptr,
                  cEventDispatcher* second = nullptr);
    ~OceanRenderer();
    OceanRenderer(const OceanRenderer&) = delete;
    OceanRenderer& operator=(const OceanRenderer&) = delete;

    // Builds the flags and the five textures from the grid (no texels while every tile is
    // impassable), then the two passes.
    void Initialize(const TileGrid& grid);
    // New flags and all five textures at once; nothing dirty after. Ignored once the grid was
    // replaced: textures of one size are not rebuilt from a grid of another.
    void RebuildAll(const TileGrid& grid);
    // The map's grid is about to be freed (the map is sized again): the ocean lets go of it and
    // ignores tile changes and rebuilds until Initialize builds it from the new one.
    void OnGridReplaced();
    // Ignored before Initialize. Never allocates: a server changes tiles all game long.
    void OnTileChanged(int tx, int ty, int index, Tile oldTile, Tile newTile);
    // One step of the lowest dirty texture.
    void Update(float dt);

    // The setters and the public settings below are the simulation thread's; the render thread
    // reads them under mSettingsLock.
    void SetTextureBlendAmount(float amount);
    // An index outside 0..2 is reported and changes nothing.
    void SetNoiseParameters(int index, float a, float b, float c, float d);
    void SetMinimapEdge(EdgeVector which, const float* values, int count);
    // Texture i's blur (taken by the builders Initialize makes); radius and passes below 0 act as 0.
    void SetBlur(int texture, const OceanBlur& blur);
    const OceanBlur& GetBlur(int texture) const { return mBlur[texture]; }

    // Render thread.
    void SetNoiseUniforms(Renderer& renderer, bool withLayers) const;
    void PopShaderConstants(Renderer& renderer, bool withLayers) const;
    // The blend pass when marked, then the combined pass.
    void RenderTextures(Renderer& renderer);
    void RenderMinimapOcean(Renderer& renderer);
    // Draws the vertex buffer and description the caller selected through the ocean effect.
    void DrawOceanMesh(Renderer& renderer);

    ResourceHandle GetCombinedTexture() const { return mCombined.GetTexture(); }
    ResourceHandle GetBlendedTexture() const { return mBlended.GetTexture(); }
    // What figures blended into the ocean sample.
    ResourceHandle GetTexture() const { return GetBlendedTexture(); }

    // Set when the minimap textures have finished a rebuild; the map hands it to the minimap.
    bool TakeMinimapRedraw() { return std::exchange(mMinimapRedraw, false); }
    bool IsDirty(int texture) const { return mDirty[texture] != 0; }
    bool IsBlendDirty() const { return mBlendDirty; }
    bool IsInitialized() const { return mShared != nullptr && mShared->grid != nullptr; }
    const OceanTextureBuilder* GetBuilder(int i) const { return mBuilders[i].get(); }
    const OceanTextureShared* GetShared() const { return mShared.get(); }
    // Window width / 2 (/ 4 with small textures) by height likewise.
    static void CombinedSize(int windowWidth, int windowHeight, int& width, int& height);
    // For tests: the layer lookup a map without layers would give.
    void SetLayerLookup(std::function<const MapLayerRenderData*(Tile)> lookup) { mLayerLookup = std::move(lookup); }

    float mTextureTransform[4] = {};
    float mBlendParameters[4] = {};
    float mNoise[MAX_NOISE_PARAMETERS][4] = {};
    float mMinimapEdge[kMinimapEdgeVectors][4] = {};

private:
    class SizeListener : public cEventListener {
    public:
        explicit SizeListener(OceanRenderer& owner) : mOwner(owner) {}
        ~SizeListener() override { StopListening(); }
        bool HandleEvent(const cEvent& event) override;

    private:
        OceanRenderer& mOwner;
    };

    void BuildFlags(const TileGrid& grid);
    void MakePasses(const TileGrid& grid);
    void ReleasePasses();
    // The combined target at the window's size; render thread (or before any frame).
    void RemakeCombinedTarget(Renderer& renderer);
    void BlendPass(Renderer& renderer);
    void CombinedPass(Renderer& renderer);

    Renderer* mRenderer;
    MapComponentBase* mMap;
    std::function<const MapLayerRenderData*(Tile)> mLayerLookup;
    std::unique_ptr<OceanTextureShared> mShared;
    std::unique_ptr<OceanTextureBuilder> mBuilders[kTextureCount];
    uint8_t mDirty[kTextureCount] = {};
    OceanBlur mBlur[kTextureCount];
    bool mMinimapRedraw = false;

    // The blend pass: textures 1 and 2 mixed by the amount into "blended_ocean_texture".
    OffscreenTarget mBlended;
    ResourceHandle mBlendBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle mBlendDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mBlendEffect = INVALID_RESOURCE_HANDLE;
    float mBlendAmount[4] = {};
    std::atomic<bool> mBlendDirty{true};
    mutable std::mutex mSettingsLock;

    // The combined pass: the ground quad with noise into "combined_ocean_texture".
    OffscreenTarget mCombined;
    ResourceHandle mGroundBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle mGroundDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mOceanEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mCombinedEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mMinimapEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mNoiseTexture = INVALID_RESOURCE_HANDLE;
    bool mPassesMade = false;
    // Set by the window-size events (any thread), taken by the next texture pass.
    std::atomic<bool> mResized{false};

    cEventDispatcher* mFirstEvents;
    cEventDispatcher* mSecondEvents;
    std::unique_ptr<SizeListener> mFirstListener, mSecondListener;
};
